// The scanning rules, one routine each, over one Scan (scan_state.h). Where plain code
// comes, it is copied in bulk (bulk_scan.h), and the routines go on token by token around
// the bytes where a literal or "return" may start.
#include "scanner.h"

#include <algorithm>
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

// Room kept free in the output block when a token starts, so that a token of up to this
// many bytes (any candidate for "return", and the first 31 bytes kept as its name) is
// still in the block when it ends.
constexpr std::size_t kTokenRoom = 64;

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

// The token "return" has been written as the last six bytes: takes it back and writes the
// statement rewritten, kReturnOpen "return" ... ";" kReturnClose, with the text up to the
// next ';' copied in between; leaves the first non-blank after it.
void RewriteReturn(Scan& s) {
  s.out.Unwrite(6);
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

// ReadToken for every case: literals, tokens that run past the buffered input, "return".
// `name`, if given, receives the token's first 31 bytes (empty after a literal).
void ReadTokenGeneral(Scan& s, HeldName* name) {
  if (s.pending == '"' || s.pending == '\'') {
    if (name) name->size = 0;
    if (s.pending == '"') {
      ReadString(s);
    } else {
      ReadCharExpr(s);
    }
    return;
  }
  // The token is copied straight into the output block. Room for the buffered input and
  // kTokenRoom more is made first, so the loop needs no check of the output per byte, and
  // the token's first bytes are still in the block when it ends: there they are taken as
  // the name, and taken back if the token is "return".
  const unsigned char* p = s.in.cur();
  const unsigned char* e = s.in.end();
  const unsigned char* lim = p + std::min(static_cast<std::size_t>(e - p), kBlockSize);
  s.out.Reserve(static_cast<std::size_t>(lim - p) + kTokenRoom);
  unsigned char* w = s.out.wptr();
  unsigned char* base = w;  // where the part of the token in this block begins
  unsigned char* head = w;  // the token's first byte; null once written out
  std::size_t done = 0;     // bytes of the token before base
  HeldName saved;           // the first bytes, kept when the block is written out mid-token
  if (s.pending != kNoChar) *w++ = static_cast<unsigned char>(s.pending);
  for (;;) {
    while (p < lim && !(kClass[*p] & (kBlankBit | kDelimBit))) *w++ = *p++;
    s.out.Commit(w);
    if (p < lim) {
      s.pending = *p;
      s.in.Advance(p + 1);
      break;
    }
    // The bytes buffered (or the room made for them) are used up, the token goes on.
    s.in.Advance(p);
    if (p == e && !s.in.Fill()) {
      s.pending = kEndOfInput;
      break;
    }
    p = s.in.cur();
    e = s.in.end();
    lim = p + std::min(static_cast<std::size_t>(e - p), kBlockSize);
    const std::size_t room = static_cast<std::size_t>(lim - p) + kTokenRoom;
    done += static_cast<std::size_t>(w - base);
    if (head && done < kTokenRoom) {
      // Short so far: keep it in the block, since it may yet be "return".
      s.out.ReserveKeeping(room, done);
      w = base = s.out.wptr();
      head = w - done;
      continue;
    }
    if (head && s.out.space() < room) {
      std::memcpy(saved.text, head, HeldName::kMax);  // done >= kTokenRoom > kMax
      saved.size = HeldName::kMax;
      head = nullptr;
    }
    s.out.Reserve(room);
    w = base = s.out.wptr();
  }
  const std::size_t size = done + static_cast<std::size_t>(w - base);
  if (head) {
    if (name) {
      name->size = std::min(size, HeldName::kMax);
      std::memcpy(name->text, head, HeldName::kMax);  // the room made covers all 31
    }
    if (size == 6 && std::memcmp(head, "return", 6) == 0) RewriteReturn(s);
  } else if (name) {
    *name = saved;
  }
  IgnoreBlanks(s);
}

// Copies one token (the pending character, if any, then bytes up to a blank or delimiter)
// or, if the pending character is a quote, one literal; rewrites a token that is exactly
// "return"; copies the blanks after. With kHoldName, s.name receives the token's first 31
// bytes (empty after a literal). The pending character must not be end of input.
//
// This is the common case, where the token and the blanks after it end inside the
// buffered input and the token is not "return". The bytes are copied into the output
// block beyond what has been committed; if the case turns out not to be the common one,
// nothing is committed and ReadTokenGeneral starts over from the same place.
template <bool kHoldName>
[[gnu::always_inline]] inline void ReadToken(Scan& s) {
  HeldName* const name = kHoldName ? &s.name : nullptr;
  const int first = s.pending;
  const unsigned char* p = s.in.cur();
  const unsigned char* const e = s.in.end();
  const std::size_t avail = static_cast<std::size_t>(e - p);
  if (first == '"' || first == '\'' || avail > kBlockSize || s.out.space() < avail + kTokenRoom) {
    return ReadTokenGeneral(s, name);
  }
  const unsigned char* const from = p;  // the token's bytes after the pending character
  unsigned char* w = s.out.wptr();
  unsigned char* const head = w;
  const bool started = first != kNoChar;
  if (started) *w++ = static_cast<unsigned char>(first);
  while (p < e && !(kClass[*p] & (kBlankBit | kDelimBit))) *w++ = *p++;
  if (p == e) return ReadTokenGeneral(s, name);
  const std::size_t size = static_cast<std::size_t>(w - head);
  // Compared and copied from the input, not from the bytes just stored.
  if (size == 6 && (started ? first == 'r' && std::memcmp(from, "eturn", 5) == 0
                            : std::memcmp(from, "return", 6) == 0)) {
    return ReadTokenGeneral(s, name);
  }
  int c = *p++;
  if (kClass[c] & kBlankBit) {
    *w++ = static_cast<unsigned char>(c);
    while (p < e && (kClass[*p] & kBlankBit)) *w++ = *p++;
    if (p == e) return ReadTokenGeneral(s, name);
    c = *p++;
  }
  if (name) {
    name->size = std::min(size, HeldName::kMax);
    if (static_cast<std::size_t>(e - from) >= HeldName::kMax) {
      if (started) {
        name->text[0] = static_cast<unsigned char>(first);
        std::memcpy(name->text + 1, from, HeldName::kMax - 1);
      } else {
        std::memcpy(name->text, from, HeldName::kMax);
      }
    } else {
      for (std::size_t i = 0; i < name->size; ++i) name->text[i] = head[i];
    }
  }
  s.out.Commit(w);
  s.in.Advance(p);
  s.pending = c;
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
