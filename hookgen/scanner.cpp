#include "scanner.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hookgen {
namespace {

// Byte classes, as bits so that each copying loop stops on one mask.
enum : unsigned char {
  kBlankBit = 1,     // the six blanks
  kDelimBit = 2,     // the delimiters
  kNonBlankBit = 4,  // every byte that is not a blank
  kParenBit = 8,     // '(' and ')'
  kStringBit = 16,   // '"' and '\\', which end a run inside a string literal
  kTopStopBit = 32,  // '(' and '\'', where plain code at top level stops being plain
  kBodyStopBit = 64  // '{', '}' and '\'', the same inside a body
};

constexpr std::string_view kBlanks = " \t\n\v\f\r";
// The bytes that end a token besides the blanks. 0xDD is a single byte outside ASCII.
constexpr std::string_view kDelimiters = "'!%^&*()-+=[]{};:~\xDD,.<>?|";

constexpr std::array<unsigned char, 256> kClass = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned char& c : t) c = kNonBlankBit;
  for (char c : kBlanks) t[static_cast<unsigned char>(c)] = kBlankBit;
  for (char c : kDelimiters) t[static_cast<unsigned char>(c)] |= kDelimBit;
  t['('] |= kParenBit | kTopStopBit;
  t[')'] |= kParenBit;
  t['"'] |= kStringBit;
  t['\\'] |= kStringBit;
  t['\''] |= kTopStopBit | kBodyStopBit;
  t['{'] |= kBodyStopBit;
  t['}'] |= kBodyStopBit;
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

// The first '(' or ')' in [p, e), or e.
const unsigned char* FindParen(const unsigned char* p, const unsigned char* e) {
#if defined(__SSE2__)
  const __m128i open = _mm_set1_epi8('(');
  const __m128i close = _mm_set1_epi8(')');
  for (; e - p >= 16; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close))));
    if (m) return p + __builtin_ctz(m);
  }
#endif
  while (p < e && !(kClass[*p] & kParenBit)) ++p;
  return p;
}

// Plain code: the bytes that ReadToken, IgnoreBlanks and the brace and parenthesis
// handling of Parse and ReadBlock copy unchanged, without anything being inserted. A run
// of plain code ends at a stop byte: a single quote (always a character literal), a double
// quote after a blank (a string literal; after any other byte it is part of a token), the
// start of the bytes "return" (perhaps the token return), and '(' at top level or a brace
// inside a body. Up to there the bytes can be copied in bulk, and after every blank in
// the run the scan is in a known state: the next byte is the pending character.
enum class Region { kTopLevel, kBody };

// Classes of 64 consecutive bytes, one bit per byte (bit i for byte i).
struct Classes {
  std::uint64_t blank;   // the six blanks
  std::uint64_t dquote;  // '"'
  std::uint64_t stop;    // the stop bytes that are so whatever comes before them
};

// Bytes past the 64 classified that are looked at (for the bytes "return").
constexpr std::size_t kLookAhead = 5;
// Bytes that Classify reads.
constexpr std::size_t kClassifyReads = 64 + 16;

// Classifies q[0..63]; reads q[0..kClassifyReads-1]. A bit of "return" is set only where
// all six bytes are within the bytes read.
template <Region kRegion>
Classes Classify(const unsigned char* q) {
  std::uint64_t blank = 0, dquote = 0, stop = 0, ret = 0;
#if defined(__SSE2__)
  for (int k = 0; k < 4; ++k) {
    const unsigned char* s = q + 16 * k;
    auto load = [](const unsigned char* a) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    };
    auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    __m128i v = load(s);
    // \t \n \v \f \r are 9..13: v - 9 is at most 4 as an unsigned byte.
    __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(9));
    __m128i b = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t), eq(v, ' '));
    __m128i st = eq(v, '\'');
    if constexpr (kRegion == Region::kTopLevel) {
      st = _mm_or_si128(st, eq(v, '('));
    } else {
      st = _mm_or_si128(st, _mm_or_si128(eq(v, '{'), eq(v, '}')));
    }
    // Candidates for "return", checked below.
    __m128i r =
        _mm_and_si128(_mm_and_si128(eq(v, 'r'), eq(load(s + 1), 'e')), eq(load(s + 5), 'n'));
    const int shift = 16 * k;
    blank |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << shift;
    dquote |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(eq(v, '"'))))
              << shift;
    stop |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(st))) << shift;
    ret |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(r))) << shift;
  }
#else
  constexpr unsigned char kStop = kRegion == Region::kTopLevel ? kTopStopBit : kBodyStopBit;
  for (int i = 0; i < 64; ++i) {
    const unsigned char c = kClass[q[i]];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (c & kBlankBit) blank |= bit;
    if (q[i] == '"') dquote |= bit;
    if (c & kStop) stop |= bit;
    if (q[i] == 'r' && q[i + 1] == 'e' && q[i + 5] == 'n') ret |= bit;
  }
#endif
  for (std::uint64_t c = ret; c != 0; c &= c - 1) {
    const int i = __builtin_ctzll(c);
    if (std::memcmp(q + i, "return", 6) != 0) ret &= ~(std::uint64_t{1} << i);
  }
  return {blank, dquote, stop | ret};
}

// What a look ahead over plain code found.
struct PlainRun {
  const unsigned char* stop;        // the first stop byte, or `limit` if none was found
  const unsigned char* limit;       // where the bytes looked at end
  const unsigned char* last_blank;  // the last blank before `stop`, or null
};

// Looks over the buffered input for the end of the plain code that starts with the pending
// character `Delim` (kNoChar, or a byte that is no stop byte and no blank) and goes on
// with the buffered bytes. The last kLookAhead buffered bytes are not looked at, since
// they may be the start of "return". False if there is nothing to look at.
template <Region kRegion>
bool LookAhead(const InStream& fIn, int Delim, PlainRun* run) {
  const unsigned char* from = fIn.cur();
  const unsigned char* const end = fIn.end();
  if (static_cast<std::size_t>(end - from) <= kLookAhead) return false;
  // A pending 'r' may begin "return" with the buffered bytes.
  if (Delim == 'r' && std::memcmp(from, "eturn", 5) == 0) return false;
  const unsigned char* const limit = end - kLookAhead;
  const unsigned char* last_blank = nullptr;
  // Whether the byte before the 64 looked at is a blank. The pending character is none,
  // and with no pending character a double quote is read as part of a token.
  std::uint64_t blank_before = 0;
  for (const unsigned char* q = from; q < limit; q += 64) {
    Classes c;
    if (static_cast<std::size_t>(end - q) >= kClassifyReads) {
      c = Classify<kRegion>(q);
    } else {
      unsigned char tail[kClassifyReads] = {};
      std::memcpy(tail, q, static_cast<std::size_t>(end - q));
      c = Classify<kRegion>(tail);
    }
    const std::size_t n = static_cast<std::size_t>(limit - q);
    const std::uint64_t valid = n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    const std::uint64_t blank = c.blank & valid;
    const std::uint64_t stop = (c.stop | (c.dquote & ((c.blank << 1) | blank_before))) & valid;
    if (stop != 0) {
      const int k = __builtin_ctzll(stop);
      const std::uint64_t before = blank & ((std::uint64_t{1} << k) - 1);
      if (before != 0) last_blank = q + 63 - __builtin_clzll(before);
      *run = {q + k, limit, last_blank};
      return true;
    }
    if (blank != 0) last_blank = q + 63 - __builtin_clzll(blank);
    blank_before = c.blank >> 63;
  }
  *run = {limit, limit, last_blank};
  return true;
}

// Whether the pending character `Delim` may start a run of plain code in `kRegion`.
template <Region kRegion>
bool StartsPlain(int Delim) {
  constexpr unsigned char kStop = kRegion == Region::kTopLevel ? kTopStopBit : kBodyStopBit;
  return Delim == kNoChar || (Delim >= 0 && Delim != '"' && !(kClass[Delim] & kStop));
}

// Writes the pending character `Delim` (unless kNoChar) and the buffered bytes before
// `to`, and consumes them.
void CopyPlain(InStream& fIn, OutStream& fOut, int Delim, const unsigned char* to) {
  if (Delim != kNoChar) fOut.Put(Delim);
  fOut.Write(fIn.cur(), static_cast<std::size_t>(to - fIn.cur()));
  fIn.Advance(to);
}

// The name ReadToken would hold for the token before a '(' at top level, at the end of a
// run of plain code that started with the pending character `Delim` and the bytes
// [from, to). Every delimiter in plain code starts the token after it.
void NameBefore(int Delim, const unsigned char* from, const unsigned char* to, HeldName* Name) {
  const unsigned char* j = to;  // one past the last non-blank
  while (j > from && (kClass[j[-1]] & kBlankBit)) --j;
  std::size_t n = 0;
  const unsigned char* k = j;  // where the rest of the token starts
  if (j == from) {
    if (Delim != kNoChar) Name->text[n++] = static_cast<unsigned char>(Delim);
  } else if (kClass[j[-1]] & kDelimBit) {
    k = j - 1;
  } else {
    while (k > from && !(kClass[k[-1]] & (kBlankBit | kDelimBit))) --k;
    if (k == from) {
      if (Delim != kNoChar) Name->text[n++] = static_cast<unsigned char>(Delim);
    } else if (kClass[k[-1]] & kDelimBit) {
      --k;
    }
  }
  const std::size_t rest = std::min(static_cast<std::size_t>(j - k), HeldName::kMax - n);
  std::memcpy(Name->text + n, k, rest);
  Name->size = n + rest;
}

// Goes on after the last blank of a run of plain code: the bytes up to it are written,
// and the blanks after it (more of them may follow beyond the bytes looked at), and the
// non-blank after those is the pending character (or end of input). From there, up to
// and including `run.stop`, the routines go token by token: `*exact_until` is set to
// where that ends. At top level the blanks may end at a '(' beyond the bytes looked at;
// then `Name` receives the name of the token before the blanks and the result is true.
bool ResumeAfterBlank(InStream& fIn, OutStream& fOut, const PlainRun& run, int* Delim,
                      std::uint64_t* exact_until, HeldName* Name) {
  *exact_until = fIn.Offset(run.stop) + 1;
  if (!run.last_blank) return false;
  HeldName before;
  if (Name && run.stop == run.limit) NameBefore(*Delim, fIn.cur(), run.last_blank, &before);
  CopyPlain(fIn, fOut, *Delim, run.last_blank);
  *Delim = fIn.Get();  // the last blank
  IgnoreBlanks(fIn, fOut, Delim);
  if (!Name || *Delim != '(') return false;
  *Name = before;
  return true;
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
    const unsigned char* const p = fIn.cur();
    const unsigned char* const e = fIn.end();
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
    fOut.Write(p, static_cast<std::size_t>(q - p));
    fIn.Advance(q);
    if (closed) break;
    if (!fIn.Fill()) {
      *Delim = kEndOfInput;
      return;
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
// Runs of plain code are copied in bulk up to the next brace, and go token by token only
// around the bytes where a literal or "return" may start.
void ReadBlock(InStream& fIn, OutStream& fOut, int Level) {
  const int base = Level;
  int Delim = kNoChar;
  std::uint64_t exact_until = 0;  // go token by token until this position of the input
  for (;;) {
    PlainRun run;
    if (StartsPlain<Region::kBody>(Delim) && fIn.Offset(fIn.cur()) >= exact_until &&
        LookAhead<Region::kBody>(fIn, Delim, &run)) {
      if (run.stop < run.limit && *run.stop != '\'' && *run.stop != '"' && *run.stop != 'r') {
        CopyPlain(fIn, fOut, Delim, run.stop);  // up to a brace
        Delim = *run.stop;
        fIn.Advance(run.stop + 1);
      } else {
        ResumeAfterBlank(fIn, fOut, run, &Delim, &exact_until, nullptr);
      }
    }
    if (Delim != '{' && Delim != '}' && Delim != kEndOfInput) {
      ReadTokenFast(fIn, fOut, nullptr, Delim, &Delim);
    }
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

// Runs of plain code are copied in bulk up to the next '(' (the name before it is taken
// from the bytes copied), and go token by token only around the bytes where a literal or
// "return" may start.
void Parse(InStream& fIn, OutStream& fOut) {
  HeldName sName;
  int Delim = kNoChar;
  std::uint64_t exact_until = 0;  // go token by token until this position of the input
  fOut.Insert(kPrologue);
  do {
    bool at_paren = false;  // a '(' ends the token just passed over in bulk
    PlainRun run;
    if (StartsPlain<Region::kTopLevel>(Delim) && fIn.Offset(fIn.cur()) >= exact_until &&
        LookAhead<Region::kTopLevel>(fIn, Delim, &run)) {
      if (run.stop < run.limit && *run.stop == '(') {
        NameBefore(Delim, fIn.cur(), run.stop, &sName);
        CopyPlain(fIn, fOut, Delim, run.stop);
        Delim = '(';
        fIn.Advance(run.stop + 1);
        at_paren = true;
      } else {
        at_paren = ResumeAfterBlank(fIn, fOut, run, &Delim, &exact_until, &sName);
      }
    }
    if (!at_paren && Delim != kEndOfInput) ReadTokenFast(fIn, fOut, &sName, Delim, &Delim);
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
