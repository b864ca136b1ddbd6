#include "text/functions.h"

#include "text/lexer.h"
#include "text/names.h"

namespace hookcc {
namespace {

bool IsTagWord(std::string_view w) {
  return w == "struct" || w == "union" || w == "enum";
}

// A token at file level (outside every brace pair).
struct Token {
  size_t pos;
  size_t len;
  char c;            // the punctuator, or 'a' for a word, '"' for a literal, '0' a number
  size_t match = 0;  // for '(' and ')': the index of the other one
};

class Finder {
 public:
  Finder(std::string_view view, const std::vector<uint8_t>& cls) : v_(view), cls_(cls) {}

  std::vector<Function> Run() {
    std::vector<size_t> parens;
    for (size_t p = 0; p < v_.size();) {
      const int kind = KindOf(cls_[p]);
      if ((cls_[p] & (kSplice | kDirective)) || kind == kComment) {  // no code
        ++p;
        continue;
      }
      if (kind == kString || kind == kChar) {
        const size_t start = p;
        while (p < v_.size() && KindOf(cls_[p]) == kind && (p == start || !(cls_[p] & kStart))) ++p;
        toks_.push_back({start, p - start, '"'});
        continue;
      }
      const char c = v_[p];
      if (IsIdentStart(c) || (c >= '0' && c <= '9')) {
        const size_t start = p;
        while (p < v_.size() && IsIdentChar(v_[p]) && KindOf(cls_[p]) == kCode) ++p;
        toks_.push_back({start, p - start, IsIdentStart(c) ? 'a' : '0'});
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        ++p;
        continue;
      }
      if (c == '{') {
        p = Block(p);
        continue;
      }
      Token t{p, 1, c};
      if (c == '(') {
        parens.push_back(toks_.size());
      } else if (c == ')' && !parens.empty()) {
        t.match = parens.back();
        toks_[parens.back()].match = toks_.size();
        parens.pop_back();
      }
      if (c == ';' || c == '}') parens.clear();
      toks_.push_back(t);
      ++p;
    }
    return std::move(funcs_);
  }

 private:
  std::string_view Text(const Token& t) const { return v_.substr(t.pos, t.len); }

  // The offset after the '}' that matches the '{' at `p` (or the end of the text).
  size_t Match(size_t p, size_t* close) const {
    int depth = 0;
    for (size_t q = p; q < v_.size(); ++q) {
      if (KindOf(cls_[q]) != kCode) continue;
      if (v_[q] == '{') ++depth;
      if (v_[q] == '}' && --depth == 0) {
        *close = q;
        return q + 1;
      }
    }
    *close = std::string::npos;
    return v_.size();
  }

  // A '{' at file level: a function body, or a block of another kind that is skipped.
  size_t Block(size_t p) {
    Function f;
    const size_t after = Match(p, &f.close);
    f.open = p;
    if (IsFunction(&f)) {
      // The name is the identifier before the parameter list, as names.h reads it (a
      // line splice inside it, a '$' in it, an array-returning declarator).
      if (std::string name = FunctionName(v_, cls_, p); !name.empty()) f.name = std::move(name);
      f.line = Line(f.name_pos != std::string::npos ? f.name_pos : p);
      funcs_.push_back(std::move(f));
      toks_.push_back({p, 1, '}'});  // ends the declaration like a ';'
    } else {
      toks_.push_back({p, 1, 'b'});  // a braced part of a declaration
    }
    return after;
  }

  // The 1-based line of `pos`, counted on from the last one asked for (they only grow).
  int Line(size_t pos) {
    if (pos < counted_) {
      counted_ = 0;
      line_ = 1;
    }
    for (; counted_ < pos; ++counted_) line_ += v_[counted_] == '\n';
    return line_;
  }

  // The index of the token that starts the declaration that ends at `end` (exclusive).
  size_t DeclarationStart(size_t end) const {
    while (end > 0 && toks_[end - 1].c != ';' && toks_[end - 1].c != '}') --end;
    return end;
  }

  bool IsFunction(Function* f) {
    const size_t n = toks_.size();
    if (n == 0) return false;
    const size_t start = DeclarationStart(n);
    for (size_t k = start; k < n; ++k) {
      if (toks_[k].c == '=') return false;  // an initializer
    }
    size_t last = n - 1;
    if (toks_[last].c == ';') return OldStyle(f);
    if (start >= n) return false;
    f->head = toks_[start].pos;
    // Attributes and macros between ')' and '{' are skipped.
    size_t k = last;
    while (true) {
      const Token& t = toks_[k];
      if (t.c == ')') {
        const size_t open = t.match;
        if (open <= start || open >= k) return false;
        const Token& before = toks_[open - 1];
        if (before.c == 'a' && IsAnnotationWord(Text(before))) {
          if (open - 1 == start) return false;
          k = open - 2;
          continue;
        }
        if (before.c == '(' && open >= start + 3 && toks_[open - 2].c == 'a' &&
            IsAnnotationWord(Text(toks_[open - 2]))) {
          k = open - 3;  // __attribute__((x)): the inner group's parenthesis
          continue;
        }
        f->plain_head = k == last;
        return Named(open, start, f);
      }
      if (t.c == 'a' && k > start && !IsTagWord(Text(t))) {
        if (k == last && IsTagWord(Text(toks_[k - 1]))) return false;  // struct s {
        --k;  // a macro or keyword after the parameters (e.g. NORETURN, const)
        continue;
      }
      return false;
    }
  }

  // `open` is the '(' of the parameter list; the name is the word before it, or inside
  // the group before it for a declarator such as (*name(int))(void).
  bool Named(size_t open, size_t start, Function* f) const {
    if (open == 0 || open - 1 < start) return false;
    const Token& before = toks_[open - 1];
    if (before.c == 'a') {
      if (IsTagWord(Text(before))) return false;
      f->name_pos = before.pos;
      f->name = std::string(Text(before));
      return true;
    }
    if (before.c == ')') {
      const size_t inner = before.match;
      for (size_t k = open - 2; k > inner; --k) {
        if (toks_[k].c == ')' && toks_[k].match > inner) {
          Function g;
          if (Named(toks_[k].match, inner + 1, &g)) {
            f->name_pos = g.name_pos;
            f->name = g.name;
            f->paren_name = true;
            return true;
          }
        }
        if (toks_[k].c == 'a') {  // (*name)(...) or (name)(...)
          f->name_pos = toks_[k].pos;
          f->name = std::string(Text(toks_[k]));
          f->paren_name = true;
          return true;
        }
      }
    }
    return false;
  }

  // `int f(a, b) int a; char *b; {`: the declarations before the '{' end in ';'; the
  // first of them directly follows the ')' of a parameter list of plain words.
  bool OldStyle(Function* f) {
    size_t end = toks_.size();
    for (int decls = 0; decls < 64 && end > 0; ++decls) {
      const size_t start = DeclarationStart(end - 1);
      if (start >= end - 1) return false;
      for (size_t k = start; k + 1 < end; ++k) {
        const Token& t = toks_[k];
        if (t.c != ')' || t.match <= start) continue;
        const Token& next = toks_[k + 1];
        if (next.c != 'a' || IsAnnotationWord(Text(next))) continue;
        // The parameter list holds only names and commas.
        bool names = true;
        for (size_t m = t.match + 1; m < k; ++m) {
          names = names && (toks_[m].c == 'a' || toks_[m].c == ',');
        }
        if (!names) continue;
        if (!Named(t.match, start, f)) return false;
        f->head = toks_[start].pos;
        f->old_style = true;
        return true;
      }
      end = start;
    }
    return false;
  }

  std::string_view v_;
  const std::vector<uint8_t>& cls_;
  std::vector<Token> toks_;
  std::vector<Function> funcs_;
  size_t counted_ = 0;  // Line(): the offset counted up to, and its line
  int line_ = 1;
};

}  // namespace

std::vector<Function> FindFunctions(std::string_view view) {
  return FindFunctions(view, Classify(view));
}

std::vector<Function> FindFunctions(std::string_view view, const std::vector<uint8_t>& cls) {
  return Finder(view, cls).Run();
}

}  // namespace hookcc
