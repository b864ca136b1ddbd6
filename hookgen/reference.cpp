/*
 * Instruments C text in memory by recursive descent, and checks an instrumented text against its
 * input. The routines hand on one character of look-ahead, `d`, which has been read but not yet
 * written, or is kEof once the input has ended. The top loop reads tokens, copies the group after
 * a '(' and enters a block if '{' comes next; a block calls itself for inner braces. The checker
 * goes the other way: it cuts the recorded insertions out and compares the rest with the input.
 */
#include "reference.h"

#include <sstream>

namespace hookgen::reference {
namespace {

// Both lie outside 0 to 255, so no byte can be taken for them.
constexpr int kEof = -1;
constexpr int kNone = -2;

struct In {
  std::string_view text;
  std::size_t pos = 0;
  bool eof = false;
  int Get() {
    if (pos < text.size()) return static_cast<unsigned char>(text[pos++]);
    // Set by a read past the end, not by the read of the last byte, so the loops still deal with
    // that byte.
    eof = true;
    return kEof;
  }
};

struct Out {
  std::string text;
  // Callers keep kEof away from here, as it would come out as the byte 0xFF.
  void Put(int c) { text.push_back(static_cast<char>(c)); }
  void Puts(std::string_view s) { text.append(s); }
};

bool OneOf(std::string_view set, int c) {
  for (char m : set) {
    // Compared as unsigned, because 0xDD is negative where char is signed, while `c` holds 221.
    if (static_cast<unsigned char>(m) == c) return true;
  }
  return false;
}

bool Blank(int c) {
  return OneOf(kBlanks, c);
}

bool Delimiter(int c) {
  return OneOf(kDelimiters, c);
}

void IgnoreBlanks(In& in, Out& out, int* d) {
  while (Blank(*d)) {
    out.Put(*d);
    *d = in.Get();
  }
}

void CopyUntil(In& in, Out& out, int stop, int* d) {
  while (*d != stop && *d != kEof) {
    out.Put(*d);
    *d = in.Get();
  }
}

// The caller has written the '('. This copies up to the matching ')' and the blanks after it, so
// for "f(a) {" it leaves '{' in `d`.
void ReadExpression(In& in, Out& out, int* d) {
  *d = in.Get();
  for (;;) {
    if (*d == kEof) break;
    out.Put(*d);
    if (*d == ')') {
      *d = in.Get();
      break;
    }
    if (*d == '(') {
      ReadExpression(in, out, d);
      // The inner call has already left an unwritten character in `d`; another read here would
      // lose it.
      continue;
    }
    *d = in.Get();
  }
  IgnoreBlanks(in, out, d);
}

// Writes the backslash but leaves the character after it to the caller. In "\\" the first
// backslash escapes the second, so the quote that follows is not escaped and ends the string.
int ReadCharComp(In& in, Out& out, bool* escaped) {
  int c = in.Get();
  *escaped = false;
  if (c == '\\') {
    out.Put(c);
    c = in.Get();
    *escaped = true;
  }
  return c;
}

// Copies one character, escaped or not, and then one more byte without looking at it: for '\''
// that is the closing quote.
void ReadCharExpr(In& in, Out& out, int* d) {
  bool escaped;
  out.Put('\'');
  *d = ReadCharComp(in, out, &escaped);
  if (*d != kEof) out.Put(*d);
  *d = in.Get();
  if (*d != kEof) out.Put(*d);
  *d = in.Get();
  IgnoreBlanks(in, out, d);
}

void ReadString(In& in, Out& out, int* d) {
  out.Put('"');
  for (;;) {
    bool escaped;
    *d = ReadCharComp(in, out, &escaped);
    if (*d == kEof) break;
    out.Put(*d);
    if (*d == '"' && !escaped) break;
  }
  *d = in.Get();
  IgnoreBlanks(in, out, d);
}

// `start` is the pending character, or kNone to read first. A pending delimiter becomes the first
// byte of the token, so ";x" is one token. `name` is emptied up front because a literal returns
// early and would otherwise leave an older name in place.
void ReadToken(In& in, Out& out, std::string* name, int start, int* d) {
  std::string line;
  if (start != kNone) {
    if (name) name->clear();
    if (start == '"') {
      ReadString(in, out, d);
      return;
    }
    if (start == '\'') {
      ReadCharExpr(in, out, d);
      return;
    }
    line.push_back(static_cast<char>(start));
  }
  int c = kEof;
  while (!in.eof) {
    c = in.Get();
    if (c == kEof || Blank(c) || Delimiter(c)) break;
    line.push_back(static_cast<char>(c));
  }
  *d = c;
  // The token is held back until it is complete, because kReturnOpen has to be written before
  // "return".
  if (line == "return") {
    out.Puts(kReturnOpen);
    out.Puts("return");
    CopyUntil(in, out, ';', d);
    // Written at the end of the input too, so an unfinished "return x" is closed with ";}".
    out.Put(';');
    out.Puts(kReturnClose);
    *d = in.Get();
    IgnoreBlanks(in, out, d);
  } else {
    out.Puts(line);
  }
  IgnoreBlanks(in, out, d);
  if (name) *name = line.substr(0, kMaxName);
}

// The caller has written the '{'. Returns once the matching '}' is written, or at the end of the
// input, where no exit call is added.
void ReadBlock(In& in, Out& out, int level) {
  int d = kNone;
  for (;;) {
    ReadToken(in, out, nullptr, d, &d);
    if (d == '}') {
      if (level == 1) out.Puts(kExitCall);
      out.Put('}');
      return;
    }
    if (d == '{') {
      out.Put('{');
      ReadBlock(in, out, level + 1);
      // The inner call has written its '}' and read nothing after it.
      d = kNone;
    }
    if (in.eof) return;
  }
}

}  // namespace

std::string Instrument(std::string_view input) {
  In in{input};
  Out out;
  std::string name;
  int d = kNone;
  out.Puts(kPrologue);
  for (;;) {
    ReadToken(in, out, &name, d, &d);
    if (d == '(') {
      out.Put('(');
      ReadExpression(in, out, &d);
      // In "int f(int);" this writes the ';', and no entry declaration follows.
      if (!in.eof) out.Put(d);
      if (d == '{') {
        out.Puts(kEntryOpen);
        out.Puts(name);
        out.Puts(kEntryClose);
        ReadBlock(in, out, 1);
      }
      d = kNone;
    }
    if (in.eof) break;
  }
  // A member is not moved by a plain return; without std::move the text would be copied.
  return std::move(out.text);
}

std::string CheckInsertions(std::string_view input, std::string_view output,
                            const std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  std::string copied;
  std::size_t at = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    auto [off, len] = spans[i];
    std::ostringstream where;
    where << "inserted text " << i << " at " << off << ": ";
    // Comes before the substr calls, since off - at would wrap if `off` were the smaller.
    if (off < at || off + len > output.size()) return where.str() + "out of order or range";
    copied.append(output.substr(at, off - at));
    at = off + len;
    std::string_view text = output.substr(off, len);
    std::string_view after = output.substr(at);
    if (i == 0) {
      if (off != 0 || text != kPrologue)
        return where.str() + "the output does not start with the prologue";
    } else if (text == kExitCall) {
      if (after.substr(0, 1) != "}") return where.str() + "exit call not before '}'";
    } else if (text == kReturnOpen) {
      if (after.substr(0, 6) != "return")
        return where.str() + "return rewrite not before \"return\"";
    } else if (text == ";") {
      // A ';' is added only when the input ends inside a return statement, so just the one byte of
      // kReturnClose follows.
      if (at != output.size() - 1) return where.str() + "added ';' not at the end of the output";
    } else if (text == kReturnClose) {
      if (off == 0 || output[off - 1] != ';') return where.str() + "added '}' not after ';'";
    } else if (text.size() >= kEntryOpen.size() + kEntryClose.size() &&
               text.substr(0, kEntryOpen.size()) == kEntryOpen &&
               text.substr(text.size() - kEntryClose.size()) == kEntryClose) {
      // The size test above keeps this subtraction from wrapping and the two ends from
      // overlapping.
      if (text.size() - kEntryOpen.size() - kEntryClose.size() > kMaxName) {
        return where.str() + "name longer than 31 bytes";
      }
      if (off == 0 || output[off - 1] != '{')
        return where.str() + "entry declaration not after '{'";
    } else {
      return where.str() + "not a text the instrumenter inserts";
    }
  }
  // Without spans the loop has checked nothing, and an output equal to its input would pass.
  if (spans.empty()) return "no prologue";
  copied.append(output.substr(at));
  if (copied != input) {
    // If one text is the start of the other, `i` ends at the shorter one's size.
    std::size_t i = 0;
    while (i < copied.size() && i < input.size() && copied[i] == input[i]) ++i;
    std::ostringstream what;
    what << "the output less the inserted texts differs from the input at byte " << i << " (sizes "
         << copied.size() << " and " << input.size() << ")";
    return what.str();
  }
  return "";
}

}  // namespace hookgen::reference
