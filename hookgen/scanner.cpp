#include "scanner.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace hookgen {
namespace {

// Byte classes, as bits so that each copying loop stops on one mask.
enum : unsigned char {
  kBlankBit = 1,     // the six blanks
  kDelimBit = 2,     // the delimiters
  kNonBlankBit = 4,  // every byte that is not a blank
  kParenBit = 8,     // '(' and ')'
  kStringBit = 16,   // '"' and '\\', which end a run inside a string literal
};

constexpr std::string_view kBlanks = " \t\n\v\f\r";
// The bytes that end a token besides the blanks. 0xDD is a single byte outside ASCII.
constexpr std::string_view kDelimiters = "'!%^&*()-+=[]{};:~\xDD,.<>?|";

constexpr std::array<unsigned char, 256> kClass = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned char& c : t) c = kNonBlankBit;
  for (char c : kBlanks) t[static_cast<unsigned char>(c)] = kBlankBit;
  for (char c : kDelimiters) t[static_cast<unsigned char>(c)] |= kDelimBit;
  t['('] |= kParenBit;
  t[')'] |= kParenBit;
  t['"'] |= kStringBit;
  t['\\'] |= kStringBit;
  return t;
}();

// Room kept free in the output block when a token starts, so that a token of up to this
// many bytes (any candidate for "return", and the first 31 bytes kept as its name) is
// still in the block when it ends.
constexpr std::size_t kTokenRoom = 64;

// Copies bytes up to the first one whose class has a bit of kStop. Returns that byte,
// consumed from the input but not written, or kEndOfInput.
template <unsigned char kStop>
int CopyRun(InStream& in, OutStream& out) {
  for (;;) {
    const unsigned char* p = in.cur();
    const unsigned char* e = in.end();
    unsigned char* w = out.wptr();
    const unsigned char* stop = p + std::min(static_cast<std::size_t>(e - p), out.space());
    while (p < stop && !(kClass[*p] & kStop)) *w++ = *p++;
    out.Commit(w);
    if (p < stop) {
      in.Advance(p + 1);
      return *p;
    }
    in.Advance(p);
    if (p == e) {
      if (!in.Fill()) return kEndOfInput;
    } else {
      out.Reserve(kOutBlockSize);
    }
  }
}

}  // namespace

bool IsBlank(int c) {
  return c >= 0 && c <= 255 && (kClass[c] & kBlankBit) != 0;
}
bool IsDelimiter(int c) {
  return c >= 0 && c <= 255 && (kClass[c] & kDelimBit) != 0;
}

void IgnoreBlanks(InStream& fIn, OutStream& fOut, int* Delim) {
  if (!IsBlank(*Delim)) return;
  fOut.Put(*Delim);
  *Delim = CopyRun<kNonBlankBit>(fIn, fOut);
}

void CopyUntil(InStream& fIn, OutStream& fOut, int d, int* EndDelim) {
  if (*EndDelim == d || *EndDelim == kEndOfInput) return;
  fOut.Put(*EndDelim);
  for (;;) {
    const unsigned char* p = fIn.cur();
    std::size_t n = static_cast<std::size_t>(fIn.end() - p);
    const void* hit = n ? std::memchr(p, d, n) : nullptr;
    if (hit) {
      const unsigned char* q = static_cast<const unsigned char*>(hit);
      fOut.Write(p, static_cast<std::size_t>(q - p));
      fIn.Advance(q + 1);
      *EndDelim = d;
      return;
    }
    fOut.Write(p, n);
    fIn.Advance(p + n);
    if (!fIn.Fill()) {
      *EndDelim = kEndOfInput;
      return;
    }
  }
}

// A nested '(' opens one more level that its own ')' closes; the blanks after an inner
// ')' are copied like any other byte of the group, so counting levels gives the same
// text as following each level with a call of its own.
void ReadExpression(InStream& fIn, OutStream& fOut, int* Delim) {
  std::size_t depth = 1;  // the caller's '('
  for (;;) {
    int c = CopyRun<kParenBit>(fIn, fOut);
    if (c == kEndOfInput) {
      *Delim = kEndOfInput;
      return;
    }
    fOut.Put(c);
    if (c == '(') {
      ++depth;
    } else if (--depth == 0) {
      break;
    }
  }
  *Delim = fIn.Get();
  IgnoreBlanks(fIn, fOut, Delim);
}

CharComp ReadCharComp(InStream& fIn, OutStream& fOut) {
  int c = fIn.Get();
  if (c != '\\') return {c, false};
  fOut.Put('\\');
  return {fIn.Get(), true};
}

void ReadCharExpr(InStream& fIn, OutStream& fOut, int* EndDelim) {
  fOut.Put('\'');
  int c = ReadCharComp(fIn, fOut).ch;
  if (c != kEndOfInput) {
    fOut.Put(c);
    c = fIn.Get();  // taken as the closing quote, whatever it is
    if (c != kEndOfInput) {
      fOut.Put(c);
      c = fIn.Get();
    }
  }
  *EndDelim = c;
  IgnoreBlanks(fIn, fOut, EndDelim);
}

void ReadString(InStream& fIn, OutStream& fOut, int* EndDelim) {
  fOut.Put('"');
  for (;;) {
    int c = CopyRun<kStringBit>(fIn, fOut);
    if (c == kEndOfInput) {
      *EndDelim = kEndOfInput;
      return;
    }
    fOut.Put(c);
    if (c == '"') break;
    c = fIn.Get();  // escaped by the backslash: never closes the literal
    if (c == kEndOfInput) {
      *EndDelim = kEndOfInput;
      return;
    }
    fOut.Put(c);
  }
  *EndDelim = fIn.Get();
  IgnoreBlanks(fIn, fOut, EndDelim);
}

namespace {

// ReadToken for every case: literals, tokens that run past the buffered input, "return".
void ReadTokenGeneral(InStream& fIn, OutStream& fOut, HeldName* Name, int StartDelim,
                      int* EndDelim) {
  if (StartDelim == '"') {
    if (Name) Name->size = 0;
    ReadString(fIn, fOut, EndDelim);
    return;
  }
  if (StartDelim == '\'') {
    if (Name) Name->size = 0;
    ReadCharExpr(fIn, fOut, EndDelim);
    return;
  }
  // The token is copied straight into the output block. Room for the buffered input and
  // kTokenRoom more is made first, so the loop needs no check of the output per byte, and
  // the token's first bytes are still in the block when it ends: there they are taken as
  // the name, and taken back if the token is "return".
  const unsigned char* p = fIn.cur();
  const unsigned char* e = fIn.end();
  const unsigned char* lim = p + std::min(static_cast<std::size_t>(e - p), kBlockSize);
  fOut.Reserve(static_cast<std::size_t>(lim - p) + kTokenRoom);
  unsigned char* w = fOut.wptr();
  unsigned char* base = w;  // where the part of the token in this block begins
  unsigned char* head = w;  // the token's first byte; null once written out
  std::size_t done = 0;     // bytes of the token before base
  HeldName saved;           // the first bytes, kept when the block is written out mid-token
  if (StartDelim != kNoChar) *w++ = static_cast<unsigned char>(StartDelim);
  int c;
  for (;;) {
    while (p < lim && !(kClass[*p] & (kBlankBit | kDelimBit))) *w++ = *p++;
    fOut.Commit(w);
    if (p < lim) {
      c = *p;
      fIn.Advance(p + 1);
      break;
    }
    // The bytes buffered (or the room made for them) are used up, the token goes on.
    fIn.Advance(p);
    if (p == e && !fIn.Fill()) {
      c = kEndOfInput;
      break;
    }
    p = fIn.cur();
    e = fIn.end();
    lim = p + std::min(static_cast<std::size_t>(e - p), kBlockSize);
    std::size_t room = static_cast<std::size_t>(lim - p) + kTokenRoom;
    done += static_cast<std::size_t>(w - base);
    if (head && done < kTokenRoom) {
      // Short so far: keep it in the block, since it may yet be "return".
      fOut.ReserveKeeping(room, done);
      w = base = fOut.wptr();
      head = w - done;
      continue;
    }
    if (head && fOut.space() < room) {
      std::memcpy(saved.text, head, HeldName::kMax);  // done >= kTokenRoom > kMax
      saved.size = HeldName::kMax;
      head = nullptr;
    }
    fOut.Reserve(room);
    w = base = fOut.wptr();
  }
  *EndDelim = c;
  std::size_t size = done + static_cast<std::size_t>(w - base);
  if (head) {
    if (Name) {
      Name->size = std::min(size, HeldName::kMax);
      std::memcpy(Name->text, head, HeldName::kMax);  // the room made covers all 31
    }
    if (size == 6 && std::memcmp(head, "return", 6) == 0) {
      fOut.Unwrite(6);
      fOut.Insert(kReturnOpen);
      fOut.Write(reinterpret_cast<const unsigned char*>("return"), 6);
      CopyUntil(fIn, fOut, ';', EndDelim);
      if (*EndDelim == ';') {
        fOut.Put(';');
      } else {
        fOut.Insert(";");  // the input ended: close what was opened all the same
      }
      fOut.Insert("}");
      *EndDelim = fIn.Get();
    }
  } else if (Name) {
    *Name = saved;
  }
  IgnoreBlanks(fIn, fOut, EndDelim);
}

// ReadToken for the common case, where the token and the blanks after it end inside the
// buffered input and the token is not "return". The bytes are copied into the output
// block beyond what has been committed; if the case turns out not to be the common one,
// nothing is committed and ReadTokenGeneral starts over from the same place.
[[gnu::always_inline]] inline void ReadTokenFast(InStream& fIn, OutStream& fOut, HeldName* Name,
                                                 int StartDelim, int* EndDelim) {
  const unsigned char* p = fIn.cur();
  const unsigned char* const e = fIn.end();
  const std::size_t avail = static_cast<std::size_t>(e - p);
  if (StartDelim == '"' || StartDelim == '\'' || avail > kBlockSize ||
      fOut.space() < avail + kTokenRoom) {
    ReadTokenGeneral(fIn, fOut, Name, StartDelim, EndDelim);
    return;
  }
  const unsigned char* const from = p;  // the token's bytes after StartDelim
  unsigned char* w = fOut.wptr();
  unsigned char* const head = w;
  const bool started = StartDelim != kNoChar;
  if (started) *w++ = static_cast<unsigned char>(StartDelim);
  while (p < e && !(kClass[*p] & (kBlankBit | kDelimBit))) *w++ = *p++;
  if (p == e) {
    ReadTokenGeneral(fIn, fOut, Name, StartDelim, EndDelim);
    return;
  }
  const std::size_t size = static_cast<std::size_t>(w - head);
  // Compared and copied from the input, not from the bytes just stored.
  if (size == 6 && (started ? StartDelim == 'r' && std::memcmp(from, "eturn", 5) == 0
                            : std::memcmp(from, "return", 6) == 0)) {
    ReadTokenGeneral(fIn, fOut, Name, StartDelim, EndDelim);
    return;
  }
  int c = *p++;
  if (kClass[c] & kBlankBit) {
    *w++ = static_cast<unsigned char>(c);
    while (p < e && (kClass[*p] & kBlankBit)) *w++ = *p++;
    if (p == e) {
      ReadTokenGeneral(fIn, fOut, Name, StartDelim, EndDelim);
      return;
    }
    c = *p++;
  }
  if (Name) {
    Name->size = std::min(size, HeldName::kMax);
    if (static_cast<std::size_t>(e - from) >= HeldName::kMax) {
      if (started) {
        Name->text[0] = static_cast<unsigned char>(StartDelim);
        std::memcpy(Name->text + 1, from, HeldName::kMax - 1);
      } else {
        std::memcpy(Name->text, from, HeldName::kMax);
      }
    } else {
      for (std::size_t i = 0; i < Name->size; ++i) Name->text[i] = head[i];
    }
  }
  fOut.Commit(w);
  fIn.Advance(p);
  *EndDelim = c;
}

}  // namespace

void ReadToken(InStream& fIn, OutStream& fOut, HeldName* Name, int StartDelim, int* EndDelim) {
  ReadTokenFast(fIn, fOut, Name, StartDelim, EndDelim);
}

// Braces nested in the block are followed with a level counter: each '}' closes the
// innermost open level, and the block ends when the level it started at is closed.
void ReadBlock(InStream& fIn, OutStream& fOut, int Level) {
  const int base = Level;
  int Delim = kNoChar;
  for (;;) {
    ReadTokenFast(fIn, fOut, nullptr, Delim, &Delim);
    if (Delim == '}') {
      if (Level == 1) fOut.Insert(kExitCall);
      fOut.Put('}');
      if (Level == base) return;
      --Level;
      Delim = kNoChar;
    } else if (Delim == '{') {
      fOut.Put('{');
      ++Level;
      Delim = kNoChar;
    }
    if (fIn.eof()) return;
  }
}

void Parse(InStream& fIn, OutStream& fOut) {
  HeldName sName;
  int Delim = kNoChar;
  fOut.Insert(kPrologue);
  do {
    ReadTokenFast(fIn, fOut, &sName, Delim, &Delim);
    if (Delim == '(') {
      fOut.Put('(');
      ReadExpression(fIn, fOut, &Delim);
      if (Delim != kEndOfInput) fOut.Put(Delim);  // consumed whatever it is
      if (Delim == '{') {
        unsigned char entry[kEntryOpen.size() + HeldName::kMax + kEntryClose.size()];
        std::size_t n = 0;
        std::memcpy(entry, kEntryOpen.data(), kEntryOpen.size());
        n += kEntryOpen.size();
        std::memcpy(entry + n, sName.text, sName.size);
        n += sName.size;
        std::memcpy(entry + n, kEntryClose.data(), kEntryClose.size());
        n += kEntryClose.size();
        fOut.Insert(entry, n);
        ReadBlock(fIn, fOut, 1);
      }
      Delim = kNoChar;
    }
  } while (!fIn.eof());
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
