#include "scanner.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace hookgen {
namespace {

enum : unsigned char { kOrdinary = 0, kBlankClass = 1, kDelimClass = 2 };

constexpr std::string_view kBlanks = " \t\n\v\f\r";
// The bytes that end a token besides the blanks. 0xDD is a single byte outside ASCII.
constexpr std::string_view kDelimiters = "'!%^&*()-+=[]{};:~\xDD,.<>?|";

constexpr std::array<unsigned char, 256> kClass = [] {
  std::array<unsigned char, 256> t{};
  for (char c : kBlanks) t[static_cast<unsigned char>(c)] = kBlankClass;
  for (char c : kDelimiters) t[static_cast<unsigned char>(c)] = kDelimClass;
  return t;
}();

// Copies bytes while keep(byte) holds. Returns the first byte for which it does not,
// consumed from the input but not written, or kEndOfInput.
template <class Keep>
int CopyWhile(InStream& in, OutStream& out, Keep keep) {
  for (;;) {
    const unsigned char* p = in.cur();
    const unsigned char* e = in.end();
    const unsigned char* q = p;
    while (q < e && keep(*q)) ++q;
    out.Write(p, static_cast<std::size_t>(q - p));
    if (q < e) {
      in.Advance(q + 1);
      return *q;
    }
    in.Advance(q);
    if (!in.Fill()) return kEndOfInput;
  }
}

// The token being read. Its bytes are written as they arrive, except that the first six
// are held back until the token is longer than six: a token of exactly "return" is
// written as part of its rewrite instead. The first 31 bytes are kept for the name.
struct Token {
  static constexpr std::size_t kHold = 6;
  unsigned char head[HeldName::kMax];
  std::size_t size = 0;

  void Add(OutStream& out, const unsigned char* p, std::size_t n) {
    std::size_t old = size;
    if (old < HeldName::kMax) std::memcpy(head + old, p, std::min(n, HeldName::kMax - old));
    size = old + n;
    if (size > kHold) {
      if (old <= kHold) out.Write(head, old);
      out.Write(p, n);
    }
  }
  bool IsReturn() const { return size == kHold && std::memcmp(head, "return", kHold) == 0; }
  // Writes what is still held back.
  void Finish(OutStream& out) const {
    if (size <= kHold) out.Write(head, size);
  }
};

}  // namespace

bool IsBlank(int c) {
  return c >= 0 && c <= 255 && kClass[c] == kBlankClass;
}
bool IsDelimiter(int c) {
  return c >= 0 && c <= 255 && kClass[c] == kDelimClass;
}

void IgnoreBlanks(InStream& fIn, OutStream& fOut, int* Delim) {
  if (!IsBlank(*Delim)) return;
  fOut.Put(*Delim);
  *Delim = CopyWhile(fIn, fOut, [](unsigned char b) { return kClass[b] == kBlankClass; });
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
    int c = CopyWhile(fIn, fOut, [](unsigned char b) { return b != '(' && b != ')'; });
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
    int c = CopyWhile(fIn, fOut, [](unsigned char b) { return b != '"' && b != '\\'; });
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

void ReadToken(InStream& fIn, OutStream& fOut, HeldName* Name, int StartDelim, int* EndDelim) {
  Token token;
  if (StartDelim != kNoChar) {
    if (Name) Name->size = 0;
    if (StartDelim == '"') {
      ReadString(fIn, fOut, EndDelim);
      return;
    }
    if (StartDelim == '\'') {
      ReadCharExpr(fIn, fOut, EndDelim);
      return;
    }
    unsigned char first = static_cast<unsigned char>(StartDelim);
    token.Add(fOut, &first, 1);
  }
  int c;
  for (;;) {
    const unsigned char* p = fIn.cur();
    const unsigned char* e = fIn.end();
    const unsigned char* q = p;
    while (q < e && kClass[*q] == kOrdinary) ++q;
    if (q != p) token.Add(fOut, p, static_cast<std::size_t>(q - p));
    if (q < e) {
      c = *q;
      fIn.Advance(q + 1);
      break;
    }
    fIn.Advance(q);
    if (!fIn.Fill()) {
      c = kEndOfInput;
      break;
    }
  }
  *EndDelim = c;
  if (token.IsReturn()) {
    fOut.Insert(kReturnOpen);
    fOut.Write(token.head, Token::kHold);
    CopyUntil(fIn, fOut, ';', EndDelim);
    if (*EndDelim == ';') {
      fOut.Put(';');
    } else {
      fOut.Insert(";");  // the input ended: close what was opened all the same
    }
    fOut.Insert("}");
    *EndDelim = fIn.Get();
  } else {
    token.Finish(fOut);
  }
  IgnoreBlanks(fIn, fOut, EndDelim);
  if (Name) {
    Name->size = std::min(token.size, HeldName::kMax);
    std::memcpy(Name->text, token.head, Name->size);
  }
}

// Braces nested in the block are followed with a level counter: each '}' closes the
// innermost open level, and the block ends when the level it started at is closed.
void ReadBlock(InStream& fIn, OutStream& fOut, int Level) {
  const int base = Level;
  int Delim = kNoChar;
  for (;;) {
    ReadToken(fIn, fOut, nullptr, Delim, &Delim);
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
    ReadToken(fIn, fOut, &sName, Delim, &Delim);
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
