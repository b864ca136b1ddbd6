/*
 * Rewrites text line by line so that compiler messages keep the lines and columns of the source.
 * WithOwnDefinitions and KeepLineDirectives work on expanded text: both walk its lines, let each
 * line marker reset the current file and line number, and count on from there. PutEntries inserts
 * the entry declarations and uses Padding to keep the code behind them in its columns. The
 * functions share no state; what they track lives in locals for one call.
 */
#include "text/columns.h"

#include <map>

#include "inserted_text.h"
#include "text/expanded.h"
#include "text/lexer.h"

namespace hookcc {
namespace {

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
// ASCII.
bool Ascii(char c) {
  return static_cast<unsigned char>(c) < 0x80;
}

// A byte that takes one column and may become part of "/*" or "*/".
bool Narrow(char c) {
  return Ascii(c) && c != '\t';
}

// '\r' counts as blank, so a '{' at the end of a CRLF line has no code after it.
bool IsLineBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The lines of `text` (without their line ends).
std::vector<std::string_view> Lines(std::string_view text) {
  // The views point into `text`, which has to outlive them unchanged. A final line end yields one
  // more, empty line: "a\n" gives "a" and "". Callers write '\n' only between lines, and so
  // reproduce the text exactly.
  std::vector<std::string_view> lines;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// "define NAME" or "undef NAME" of a directive line, or "" for any other line.
std::string DirectiveAndName(std::string_view line) {
  size_t k = 0;
  while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
  if (k >= line.size() || line[k] != '#') return {};
  ++k;
  while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
  const size_t word = k;
  while (k < line.size() && IsIdentChar(line[k])) ++k;
  const std::string_view directive = line.substr(word, k - word);
  if (directive != "define" && directive != "undef") return {};
  while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
  const size_t name = k;
  while (k < line.size() && IsIdentChar(line[k])) ++k;
  if (k == name) return {};
  // Blanks are normalised, so `#  define  N 1` and `#define N 2` both give "define N". Parameters
  // and body are not compared.
  return std::string(directive) + " " + std::string(line.substr(name, k - name));
}

}  // namespace

std::string WithOwnDefinitions(std::string_view text,
                               const std::function<bool(const std::string&, std::string*)>& read) {
  struct File {
    bool usable = false;
    std::string text;
    std::vector<std::string_view> lines;
  };
  // Each file is read at most once, and one that could not be read stays unusable. Map nodes do
  // not move, which keeps valid both `file` and the views in `lines` that point into the same
  // node's `text`.
  std::map<std::string, File> files;
  const std::vector<std::string_view> lines = Lines(text);
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  // Null while the current lines belong to no readable file of the user's; they are then copied as
  // they are.
  File* file = nullptr;
  long number = 0;  // of the current line in `file`
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const auto emit = [&](std::string_view l) {
      out.append(l);
      if (i + 1 < lines.size()) out += '\n';
    };
    LineMarker m;
    if (ReadLineMarker(line, &m)) {
      emit(line);
      file = nullptr;
      number = m.line;
      if (!m.pseudo && !m.system) {
        auto [it, added] = files.try_emplace(m.file);
        if (added && !InSystemDirectory(m.file) && read(m.file, &it->second.text)) {
          it->second.usable = true;
          it->second.lines = Lines(it->second.text);
        }
        if (it->second.usable) file = &it->second;
      }
      continue;
    }
    const std::string what = file && !line.empty() && line[0] == '#' ? DirectiveAndName(line) : "";
    if (!what.empty() && number >= 1 && static_cast<size_t>(number) <= file->lines.size()) {
      // The file's own lines of the directive: its first, and one more per splice.
      const size_t first = static_cast<size_t>(number) - 1;
      size_t last = first;
      // The '\r' is dropped first, so a continuation is also recognised in a file with CRLF line
      // ends.
      const auto spliced = [](std::string_view l) {
        if (l.ends_with('\r')) l.remove_suffix(1);
        return l.ends_with('\\');
      };
      while (last + 1 < file->lines.size() && spliced(file->lines[last])) ++last;
      // gcc writes a blank line for each continuation line, but for those a line marker
      // (or the end) makes up for.
      const size_t more = last - first;
      size_t blanks = 0;
      while (blanks < more && i + blanks + 1 < lines.size() && lines[i + blanks + 1].empty()) {
        ++blanks;
      }
      LineMarker next;
      const size_t after = i + blanks + 1;
      // With fewer blank lines than continuation lines, the swap is made only before a line marker
      // or the end of the text. Before ordinary code the extra lines would push that code down.
      bool same = DirectiveAndName(file->lines[first]) == what &&
                  (blanks == more || after >= lines.size() || ReadLineMarker(lines[after], &next));
      for (size_t k = first; same && k <= last; ++k) same = !HasTrigraph(file->lines[k]);
      if (same) {
        for (size_t k = first; k <= last; ++k) {
          out.append(file->lines[k]);
          // The '\n' after the last line depends on what follows in the expanded text, not in the
          // file.
          if (k < last || after < lines.size()) out += '\n';
        }
        i += blanks;
        number += static_cast<long>(blanks) + 1;
        continue;
      }
    }
    emit(line);
    ++number;
  }
  return out;
}

// Returns false before `*text` is assigned, so the caller's text is then unchanged.
bool KeepLineDirectives(std::string* text) {
  struct Renumbered {
    long delta = 0;    // presumed line minus physical line
    std::string name;  // the name it gives, quoted as in a marker
  };
  std::map<std::string, Renumbered> by_file;  // by the quoted name clang's markers use
  // Empty until the first marker; a #line before that is not recorded.
  std::string file;                           // the current file, quoted
  long physical = 1;                          // of the current line
  const std::vector<std::string_view> lines = Lines(*text);
  std::string out;
  out.reserve(text->size() + text->size() / 64);
  bool changed = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::string rewritten;
    LineMarker m;
    if (ReadLineMarker(line, &m)) {
      const size_t open = line.find('"');
      // Steps over escaped characters in pairs, so a \" does not end the name. It can run past the
      // end of the line, hence the std::min below.
      size_t close = open + 1;
      while (close < line.size() && line[close] != '"') close += line[close] == '\\' ? 2 : 1;
      file = std::string(line.substr(open, close + 1 - open));
      if (m.enters) by_file.erase(file);
      // The ++physical at the end of the loop brings this to m.line for the next line.
      physical = m.line - 1;  // the marker names the line after it
      if (auto it = by_file.find(file); it != by_file.end()) {
        rewritten = "# " + std::to_string(m.line + it->second.delta) + " " + it->second.name +
                    std::string(line.substr(std::min(close + 1, line.size())));
        // `line` now views `rewritten`, which lives until the end of this pass, after the append.
        line = rewritten;
        changed = true;
      }
    } else {
      size_t k = 0;
      while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
      if (k < line.size() && line[k] == '#') {
        ++k;
        while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
        if (line.substr(k).starts_with("line") &&
            (k + 4 == line.size() || line[k + 4] == ' ' || line[k + 4] == '\t')) {
          k += 4;
          while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
          // At most ten digits are read; an eleventh is then no blank and makes the function
          // return false.
          const size_t digits = k;
          while (k < line.size() && line[k] >= '0' && line[k] <= '9' && k - digits < 10) ++k;
          if (k == digits ||
              (k < line.size() && line[k] != ' ' && line[k] != '\t' && line[k] != '\r')) {
            return false;
          }
          const long number = std::stol(std::string(line.substr(digits, k - digits)));
          while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
          Renumbered r;
          r.delta = number - (physical + 1);
          if (k < line.size() && line[k] == '"') {
            size_t close = k + 1;
            while (close < line.size() && line[close] != '"') close += line[close] == '\\' ? 2 : 1;
            r.name = std::string(line.substr(k, close + 1 - k));
          } else if (auto it = by_file.find(file); it != by_file.end()) {
            // A #line without a name keeps the name given by an earlier one in this file.
            r.name = it->second.name;
          } else {
            r.name = file;
          }
          if (!file.empty()) by_file[file] = r;
        }
      }
    }
    out.append(line);
    if (i + 1 < lines.size()) out += '\n';
    ++physical;
  }
  // `lines` views `*text`, so it may be replaced only now that the loop is done.
  if (changed) *text = std::move(out);
  return true;
}

std::string Padding(std::string_view prefix) {
  std::string pad(prefix.size(), ' ');
  size_t first = std::string_view::npos, last = 0;  // the bytes outside ASCII
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (prefix[i] == '\t') pad[i] = '\t';
    if (!Ascii(prefix[i])) {
      first = std::min(first, i);
      last = i;
    }
  }
  if (first == std::string_view::npos) return pad;
  // A comment from two narrow bytes before the first such byte to two after the last, with
  // those bytes in it: its display is as wide as the prefix's.
  size_t open = std::string_view::npos, close = std::string_view::npos;
  for (size_t i = 0; i + 1 < first; ++i) {
    if (Narrow(prefix[i]) && Narrow(prefix[i + 1])) {
      open = i;
      break;
    }
  }
  for (size_t i = prefix.size(); i >= last + 3; --i) {
    if (Narrow(prefix[i - 1]) && Narrow(prefix[i - 2])) {
      close = i - 2;
      break;
    }
  }
  // No room for a comment: plain blanks keep the byte columns, though display columns may differ.
  if (open == std::string_view::npos || close == std::string_view::npos) return pad;
  for (size_t i = open; i < close + 2; ++i) {
    if (!Ascii(prefix[i])) pad[i] = prefix[i];
  }
  pad[open] = '/';
  pad[open + 1] = '*';
  pad[close] = '*';
  pad[close + 1] = '/';
  return pad;
}

std::string PutEntries(std::string_view text, const std::vector<Entry>& entries,
                       const std::vector<long>& numbers, long max_line) {
  std::string out(inserted::kPrologue);
  out.reserve(out.size() + text.size() + entries.size() * 80);
  // These only move forward, which is why entries must come in offset order. `line` is zero-based
  // and indexes `numbers`.
  size_t at = 0, line = 0, line_start = 0, counted = 0;
  for (const Entry& e : entries) {
    for (; counted < e.pos && counted < text.size(); ++counted) {
      if (text[counted] == '\n') {
        ++line;
        line_start = counted + 1;
      }
    }
    out.append(text, at, e.pos - at);
    at = e.pos;
    out += e.text;
    size_t end = text.find('\n', e.pos);
    if (end == std::string_view::npos) end = text.size();
    bool code_follows = false;
    for (size_t p = e.pos; p < end && !code_follows; ++p) code_follows = !IsLineBlank(text[p]);
    const long number = line < numbers.size() ? numbers[line] : 0;
    // The rest of the line then follows the declaration directly, with the text's own line end
    // where only blanks remain.
    if (!code_follows || e.stays_inline || number <= 0 || number > max_line) continue;
    out += "\n#line " + std::to_string(number) + "\n";
    // Measured in the source, not in `out`, so a second body on the same line gets its right
    // column too. In `int f(){ g(); }` the prefix is eight bytes, and ` g(); }` starts after eight
    // blanks.
    out += Padding(text.substr(line_start, e.pos - line_start));
  }
  out.append(text, at, std::string_view::npos);
  return out;
}

}  // namespace hookcc
