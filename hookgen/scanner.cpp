// The scanning rules, one routine each, over one Scan (scan_state.h). Where plain code
// comes, it is copied in bulk (bulk_scan.h), and the routines go on token by token around
// the bytes where a literal or "return" may start.
#include "scanner.h"

#include <cstring>

#include "bulk_scan.h"
#include "byte_class.h"
#include "inserted_text.h"
#include "scan_state.h"

namespace hookgen {
namespace {

using inserted::kEntryClose;
using inserted::kEntryOpen;
using inserted::kExitCall;
using inserted::kPrologue;
using inserted::kReturnClose;
using inserted::kReturnOpen;

// Copies the run of blanks that starts at the pending character; leaves the first
// non-blank (or end of input).
void IgnoreBlanks(Scan& s) {
  if (!IsBlank(s.pending)) return;
  s.out.Put(s.pending);
  s.pending = CopyRun<kNonBlankBit>(s.in, s.out);
}

// Copies from the pending character up to, not including, the byte `d`; leaves `d`
// unwritten (or end of input).
void CopyUntil(Scan& s, int d) {
  if (s.pending == d || s.pending == kEndOfInput) return;
  s.out.Put(s.pending);
  for (;;) {
    const unsigned char* p = s.in.cur();
    const std::size_t n = static_cast<std::size_t>(s.in.end() - p);
    if (const void* hit = n ? std::memchr(p, d, n) : nullptr) {
      const unsigned char* q = static_cast<const unsigned char*>(hit);
      s.out.Write(p, static_cast<std::size_t>(q - p));
      s.in.Advance(q + 1);
      s.pending = d;
      return;
    }
    s.out.Write(p, n);
    s.in.Advance(p + n);
    if (!s.in.Fill()) {
      s.pending = kEndOfInput;
      return;
    }
  }
}

// The pending character is a '(': copies it, the group through the matching ')' and the
// blanks after it; leaves the next non-blank. A nested '(' opens one more level that its
// own ')' closes; the blanks after an inner ')' are copied like any other byte of the
// group, so counting levels gives the same text as following each level with a call of
// its own.
void ReadExpression(Scan& s) {
  s.out.Put('(');
  std::size_t depth = 1;
  for (;;) {
    const unsigned char* const p = s.in.cur();
    const unsigned char* const e = s.in.end();
    const unsigned char* q = p;
    bool closed = false;
    while ((q = FindParen(q, e)) != e) {
      if (*q++ == '(') {
        ++depth;
      } else if (--depth == 0) {
        closed = true;
        break;
      }
    }
    s.out.Write(p, static_cast<std::size_t>(q - p));
    s.in.Advance(q);
    if (closed) break;
    if (!s.in.Fill()) {
      s.pending = kEndOfInput;
      return;
    }
  }
  s.pending = s.in.Get();
  IgnoreBlanks(s);
}

// One character of a literal's body and whether a backslash came before it.
struct CharComp {
  int ch;  // a byte, or kEndOfInput
  bool escaped;
};

// Reads one character of a literal; a backslash before it is written, the result is not.
// The pending character is not used.
CharComp ReadCharComp(Scan& s) {
  const int c = s.in.Get();
  if (c != '\\') return {c, false};
  s.out.Put('\\');
  return {s.in.Get(), true};
}

// The pending character is a single quote: copies it, one character (or backslash and
// character), one more character taken as the closing quote, and the blanks after.
void ReadCharExpr(Scan& s) {
  s.out.Put('\'');
  int c = ReadCharComp(s).ch;
  if (c != kEndOfInput) {
    s.out.Put(c);
    c = s.in.Get();  // taken as the closing quote, whatever it is
    if (c != kEndOfInput) {
      s.out.Put(c);
      c = s.in.Get();
    }
  }
  s.pending = c;
  IgnoreBlanks(s);
}

// The pending character is a double quote: copies the literal through its first
// unescaped closing quote, and the blanks after it. The body is copied in runs up to a
// quote or backslash; the byte after a backslash never closes the literal.
void ReadString(Scan& s) {
  s.out.Put('"');
  for (;;) {
    int c = CopyRun<kStringBit>(s.in, s.out);
    if (c == kEndOfInput) {
      s.pending = kEndOfInput;
      return;
    }
    s.out.Put(c);
    if (c == '"') break;
    c = s.in.Get();  // escaped by the backslash
    if (c == kEndOfInput) {
      s.pending = kEndOfInput;
      return;
    }
    s.out.Put(c);
  }
  s.pending = s.in.Get();
  IgnoreBlanks(s);
}

// The token "return" has been read and not written, and the byte after it is pending:
// writes the statement rewritten, kReturnOpen "return" ... ";" kReturnClose, with the
// text up to the next ';' copied in between; leaves the first non-blank after it.
void RewriteReturn(Scan& s) {
  s.out.Insert(kReturnOpen);
  s.out.Write(reinterpret_cast<const unsigned char*>("return"), 6);
  CopyUntil(s, ';');
  if (s.pending == ';') {
    s.out.Put(';');
  } else {
    s.out.Insert(";");  // the input ended: close what was opened all the same
  }
  s.out.Insert(kReturnClose);
  s.pending = s.in.Get();
}

// Copies one token (the pending character, if any, then bytes up to a blank or delimiter)
// or, if the pending character is a quote, one literal; rewrites a token that is exactly
// "return"; copies the blanks after. With kHoldName, s.name receives the token's first 31
// bytes (empty after a literal). The pending character must not be end of input.
template <bool kHoldName>
[[gnu::always_inline]] inline void ReadToken(Scan& s) {
  HeldName* const name = kHoldName ? &s.name : nullptr;
  if (s.pending == '"' || s.pending == '\'') {
    if (name) name->size = 0;
    if (s.pending == '"') {
      ReadString(s);
    } else {
      ReadCharExpr(s);
    }
    return;
  }
  if (CopyTokenAndBlanks(s, name)) return;
  if (CopyToken(s, name)) RewriteReturn(s);
  IgnoreBlanks(s);
}

// Called after the '{' of a function body and the entry declaration have been written:
// copies the body through its closing '}', writing kExitCall before that '}', or up to
// end of input. Blocks nested in the body are followed with a counter: each '}' closes the
// innermost open one, and the '}' with none open closes the body. Leaves nothing pending.
void ReadBlock(Scan& s) {
  std::size_t depth = 0;  // blocks open inside the body
  s.pending = kNoChar;
  s.body = {};
  for (;;) {
    if (AtPlainCode<Region::kBody>(s)) SkipBody(s, &depth);
    if (s.pending != '{' && s.pending != '}' && s.pending != kEndOfInput) ReadToken<false>(s);
    if (s.pending == '}') {
      s.pending = kNoChar;
      if (depth == 0) {
        s.out.Insert(kExitCall);
        s.out.Put('}');
        return;
      }
      s.out.Put('}');
      --depth;
    } else if (s.pending == '{') {
      s.pending = kNoChar;
      s.out.Put('{');
      ++depth;
    }
    if (s.in.eof()) return;
  }
}

// Writes the entry declaration for the name held.
void WriteEntry(Scan& s) {
  unsigned char entry[kEntryOpen.size() + HeldName::kMax + kEntryClose.size()];
  std::size_t n = 0;
  std::memcpy(entry, kEntryOpen.data(), kEntryOpen.size());
  n += kEntryOpen.size();
  std::memcpy(entry + n, s.name.text, s.name.size);
  n += s.name.size;
  std::memcpy(entry + n, kEntryClose.data(), kEntryClose.size());
  n += kEntryClose.size();
  s.out.Insert(entry, n);
}

// The pending character follows a group and its blanks: it is consumed whatever it is,
// and a '{' opens a function body. Leaves nothing pending.
void AfterGroup(Scan& s) {
  const int c = s.pending;
  s.pending = kNoChar;
  if (c == kEndOfInput) return;
  s.out.Put(c);
  if (c != '{') return;
  WriteEntry(s);
  ReadBlock(s);
}

// Writes the prologue and instruments the whole input: tokens at top level, each holding
// its name, until one ends at '('; then the group, and the body if a '{' follows.
void Parse(Scan& s) {
  s.out.Insert(kPrologue);
  do {
    TopStop at = TopStop::kTokens;
    if (AtPlainCode<Region::kTopLevel>(s)) at = SkipTopLevel(s);
    if (at == TopStop::kTokens) {
      if (s.pending == kEndOfInput) continue;  // the input ended after blanks
      ReadToken<true>(s);
      if (s.pending != '(') continue;
      at = TopStop::kParen;
    }
    if (at == TopStop::kParen) ReadExpression(s);
    AfterGroup(s);
  } while (!s.in.eof());
}

}  // namespace

void Parse(InStream& in, OutStream& out) {
  Scan s(in, out);
  Parse(s);
}

std::string Instrument(std::string_view input, std::size_t chunk) {
  std::string out;
  InStream in(input, chunk);
  OutStream os(&out);
  Parse(in, os);
  os.Flush();
  return out;
}

}  // namespace hookgen
