#include "scanner.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define HOOKGEN_AVX2 1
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
using inserted::kDelimiters;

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

// Plain code: the bytes that ReadToken, IgnoreBlanks, ReadExpression and the brace
// handling of ReadBlock copy unchanged, without anything being inserted. Plain code stops
// at a stop byte: a single quote (always a character literal), a double quote after a
// blank (a string literal; after any other byte it is part of a token), and the start of
// the bytes "return" (perhaps the token return). Up to there the bytes can be copied in
// bulk, following the braces of a body and the parenthesised groups at top level as they
// go by. The scan is in a known state after every blank (the next byte is the pending
// character), after every brace of a body and after the byte that follows a group at
// top level (nothing is pending): from the last such point before a stop byte the
// routines go on token by token.
enum class Region { kTopLevel, kBody };

// Classes of 64 consecutive bytes, one bit per byte (bit i for byte i).
struct Classes {
  std::uint64_t blank;   // the six blanks
  std::uint64_t dquote;  // '"'
  std::uint64_t stop;    // '\'' and the start of "return"
  std::uint64_t open;    // '(' at top level, '{' in a body
  std::uint64_t close;   // ')' at top level, '}' in a body
};

// Bytes past the 64 classified that are looked at (for the bytes "return").
constexpr std::size_t kLookAhead = 5;
// Bytes that Classify reads.
constexpr std::size_t kClassifyReads = 64 + 16;

// Classifies q[0..63]; reads q[0..kClassifyReads-1].
template <Region kRegion>
Classes Classify(const unsigned char* q) {
  constexpr char kOpen = kRegion == Region::kTopLevel ? '(' : '{';
  constexpr char kClose = kRegion == Region::kTopLevel ? ')' : '}';
  std::uint64_t blank = 0, dquote = 0, squote = 0, ret = 0, open = 0, close = 0;
#if defined(__SSE2__)
  auto load = [](const unsigned char* a) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  };
  auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  auto bits = [](__m128i m, int shift) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << shift;
  };
  for (int k = 0; k < 4; ++k) {
    const unsigned char* s = q + 16 * k;
    const int shift = 16 * k;
    const __m128i v = load(s);
    // \t \n \v \f \r are 9..13: v - 9 is at most 4 as an unsigned byte.
    const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(9));
    blank |=
        bits(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t), eq(v, ' ')), shift);
    dquote |= bits(eq(v, '"'), shift);
    squote |= bits(eq(v, '\''), shift);
    open |= bits(eq(v, kOpen), shift);
    close |= bits(eq(v, kClose), shift);
    // Candidates for "return", checked below.
    ret |=
        bits(_mm_and_si128(_mm_and_si128(eq(v, 'r'), eq(load(s + 1), 'e')), eq(load(s + 5), 'n')),
             shift);
  }
#else
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (kClass[q[i]] & kBlankBit) blank |= bit;
    if (q[i] == '"') dquote |= bit;
    if (q[i] == '\'') squote |= bit;
    if (q[i] == kOpen) open |= bit;
    if (q[i] == kClose) close |= bit;
    if (q[i] == 'r' && q[i + 1] == 'e' && q[i + 5] == 'n') ret |= bit;
  }
#endif
  for (std::uint64_t c = ret; c != 0; c &= c - 1) {
    const int i = __builtin_ctzll(c);
    if (std::memcmp(q + i, "return", 6) != 0) ret &= ~(std::uint64_t{1} << i);
  }
  return {blank, dquote, squote | ret, open, close};
}

#if defined(HOOKGEN_AVX2)
// Classify with 32-byte vectors, on processors that have them; the same classes.
template <Region kRegion>
[[gnu::target("avx2")]] Classes ClassifyWide(const unsigned char* q) {
  constexpr char kOpen = kRegion == Region::kTopLevel ? '(' : '{';
  constexpr char kClose = kRegion == Region::kTopLevel ? ')' : '}';
  std::uint64_t blank = 0, dquote = 0, squote = 0, ret = 0, open = 0, close = 0;
  for (int k = 0; k < 2; ++k) {
    const unsigned char* s = q + 32 * k;
    const int shift = 32 * k;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 1));
    const __m256i v5 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 5));
    const __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8(9));
    const __m256i b = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(4)), t),
                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')));
    const __m256i r =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('r')),
                                          _mm256_cmpeq_epi8(v1, _mm256_set1_epi8('e'))),
                         _mm256_cmpeq_epi8(v5, _mm256_set1_epi8('n')));
    auto bits = [shift](int m) {
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(m)) << shift;
    };
    blank |= bits(_mm256_movemask_epi8(b));
    dquote |= bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'))));
    squote |= bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\''))));
    open |= bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(kOpen))));
    close |= bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(kClose))));
    ret |= bits(_mm256_movemask_epi8(r));
  }
  for (std::uint64_t c = ret; c != 0; c &= c - 1) {
    const int i = __builtin_ctzll(c);
    if (std::memcmp(q + i, "return", 6) != 0) ret &= ~(std::uint64_t{1} << i);
  }
  return {blank, dquote, squote | ret, open, close};
}

const bool kHasWide = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// The last block classified, kept for the next look at plain code, which mostly starts
// inside it. Positions are positions in the whole input.
struct ClassCache {
  std::uint64_t at = UINT64_MAX;  // the block's first byte
  std::uint64_t lim = 0;          // the bits from here on are not valid
  Classes c{};
};

// The bits of the positions below i (i < 64), and of those up to and including i.
constexpr std::uint64_t Below(int i) {
  return (std::uint64_t{1} << i) - 1;
}
constexpr std::uint64_t Through(int i) {
  return (std::uint64_t{2} << i) - 1;
}

// The masks of one 64-byte block that the bulk scans work from (Blocks::LoadMasks).
struct BlockMasks {
  Classes c;
  std::uint64_t valid, blank, stops;
};

// Walks the buffered input from cur() in blocks of 64 classified bytes, up to `limit`:
// the last kLookAhead buffered bytes are not looked at, since they may be the start of
// "return". Blocks are laid out as in the cache, so that the first one may be reused.
template <Region kRegion>
class Blocks {
 public:
  Blocks(const InStream& fIn, ClassCache* cache)
      : in_(fIn), cache_(cache), end_(fIn.end()), limit_(fIn.end() - kLookAhead) {
    const std::uint64_t off = fIn.Offset(fIn.cur());
    q_ = fIn.cur();
    if (cache->at <= off && off < cache->lim) {
      skip_ = static_cast<int>(off - cache->at);
      q_ -= skip_;
    }
  }
  const unsigned char* limit() const { return limit_; }
  // The current block's first byte; more is true while it is before the limit.
  const unsigned char* q() const { return q_; }
  bool more() const { return q_ < limit_; }
  // The classes of the current block, and the bits of its positions that are looked at.
  Classes Load(std::uint64_t* valid) {
    const std::uint64_t at = in_.Offset(q_);
    const std::size_t n = static_cast<std::size_t>(limit_ - q_);
    *valid = (n >= 64 ? ~std::uint64_t{0} : Below(static_cast<int>(n))) & ~Below(skip_);
    if (cache_->at == at) return cache_->c;
    Classes c;
    if (static_cast<std::size_t>(end_ - q_) >= kClassifyReads) {
#if defined(HOOKGEN_AVX2)
      c = kHasWide ? ClassifyWide<kRegion>(q_) : Classify<kRegion>(q_);
#else
      c = Classify<kRegion>(q_);
#endif
    } else {
      // The last bytes, always with the narrow vectors, so that both forms are in use.
      unsigned char tail[kClassifyReads] = {};
      std::memcpy(tail, q_, static_cast<std::size_t>(end_ - q_));
      c = Classify<kRegion>(tail);
    }
    *cache_ = {at, at + std::min<std::size_t>(n, 64), c};
    return c;
  }
  // What both bulk scans start from: the classes of the current block and the bits looked
  // at, its blanks, and the bytes that stop the bulk copy there (a stop byte, or a double
  // quote after a blank; blank_before says whether the byte before the block is one).
  BlockMasks LoadMasks(std::uint64_t blank_before) {
    BlockMasks m;
    m.c = Load(&m.valid);
    m.blank = m.c.blank & m.valid;
    m.stops = (m.c.stop | (m.c.dquote & ((m.blank << 1) | blank_before))) & m.valid;
    return m;
  }
  void Next() {
    q_ += 64;
    skip_ = 0;
  }

 private:
  const InStream& in_;
  ClassCache* cache_;
  const unsigned char* end_;
  const unsigned char* limit_;
  const unsigned char* q_;
  int skip_ = 0;  // bits of the first block before cur()
};

// Whether the pending character `Delim` may start plain code in `kRegion`: nothing, or a
// byte that is no quote and no brace (body) or '(' (top level). A pending 'r' that begins
// "return" with the bytes after it is not.
template <Region kRegion>
bool StartsPlain(const InStream& fIn, int Delim) {
  constexpr unsigned char kStop = kRegion == Region::kTopLevel ? kTopStopBit : kBodyStopBit;
  if (Delim == kNoChar) return true;
  if (Delim < 0 || Delim == '"' || (kClass[Delim] & kStop)) return false;
  return Delim != 'r' || static_cast<std::size_t>(fIn.end() - fIn.cur()) < 5 ||
         std::memcmp(fIn.cur(), "eturn", 5) != 0;
}

// Writes the pending character `Delim` (unless kNoChar) and the buffered bytes before
// `to`, and consumes them.
void CopyPlain(InStream& fIn, OutStream& fOut, int Delim, const unsigned char* to) {
  if (Delim != kNoChar) fOut.Put(Delim);
  fOut.Write(fIn.cur(), static_cast<std::size_t>(to - fIn.cur()));
  fIn.Advance(to);
}

// Goes on from the last known state before `stop` (a stop byte, or the limit of the bytes
// looked at), whichever of these is later: after `last_blank` (the blanks from there on
// are copied, also beyond the bytes looked at, and the non-blank after them is the pending
// character, or end of input), or after `last_mark` (nothing pending); with neither, from
// where the look began. From there up to and including `stop` the routines go token by
// token: `*exact_until` is set to where that ends.
void Resume(InStream& fIn, OutStream& fOut, int* Delim, const unsigned char* last_blank,
            const unsigned char* last_mark, const unsigned char* stop, std::uint64_t* exact_until) {
  *exact_until = fIn.Offset(stop) + 1;
  if (last_blank && (!last_mark || last_blank > last_mark)) {
    CopyPlain(fIn, fOut, *Delim, last_blank);
    *Delim = fIn.Get();  // the last blank
    IgnoreBlanks(fIn, fOut, Delim);
  } else if (last_mark) {
    CopyPlain(fIn, fOut, *Delim, last_mark + 1);
    *Delim = kNoChar;
  }
}

// The name ReadToken would hold for the token before a '(' at top level, at the end of
// plain code that started with the pending character `Delim` and the bytes [from, to).
// Every delimiter in plain code starts the token after it.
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

// In a body at level *Level, with *Delim pending (StartsPlain): copies plain code in bulk,
// following its braces, up to the '}' that closes level `base` (left pending in *Delim)
// or to the point from which the routines go on token by token.
void SkipBody(InStream& fIn, OutStream& fOut, int* Delim, int* Level, int base,
              std::uint64_t* exact_until, ClassCache* cache) {
  if (static_cast<std::size_t>(fIn.end() - fIn.cur()) <= kLookAhead) return;
  Blocks<Region::kBody> blocks(fIn, cache);
  const unsigned char* last_blank = nullptr;  // the last blank looked at
  const unsigned char* last_brace = nullptr;  // the last brace followed
  std::uint64_t blank_before = 0;             // whether the byte before the block is a blank
  for (; blocks.more(); blocks.Next()) {
    const BlockMasks m = blocks.LoadMasks(blank_before);
    const Classes& c = m.c;
    const std::uint64_t valid = m.valid, blank = m.blank, stops = m.stops;
    const unsigned char* const q = blocks.q();
    const int k = stops ? __builtin_ctzll(stops) : 64;
    std::uint64_t braces = (c.open | c.close) & valid & (k < 64 ? Below(k) : ~std::uint64_t{0});
    for (; braces != 0; braces &= braces - 1) {
      const int i = __builtin_ctzll(braces);
      if ((c.open >> i) & 1) {
        ++*Level;
      } else if (*Level == base) {
        CopyPlain(fIn, fOut, *Delim, q + i);
        *Delim = '}';
        fIn.Advance(q + i + 1);
        return;
      } else {
        --*Level;
      }
      last_brace = q + i;
    }
    const std::uint64_t b = k < 64 ? blank & Below(k) : blank;
    if (b) last_blank = q + 63 - __builtin_clzll(b);
    if (k < 64) {
      Resume(fIn, fOut, Delim, last_blank, last_brace, q + k, exact_until);
      return;
    }
    blank_before = blank >> 63;
  }
  Resume(fIn, fOut, Delim, last_blank, last_brace, blocks.limit(), exact_until);
}

// Where SkipTopLevel leaves the scan.
enum class TopStop {
  kTokens,  // go on token by token
  kParen,   // a '(' is pending: a group follows
  kBrace,   // a group and the blanks after it are written, and a '{' is pending after them
};

// At top level, with *Delim pending (StartsPlain): copies plain code in bulk, and the
// parenthesised groups in it with the blanks and the byte after each, up to a '{' after a
// group (kBrace), to a '(' whose group or the blanks after it go on beyond the bytes
// looked at (kParen), or to the point from which the routines go on token by token
// (kTokens). With kBrace and kParen, *Name holds the name of the token before the '('.
TopStop SkipTopLevel(InStream& fIn, OutStream& fOut, int* Delim, HeldName* Name,
                     std::uint64_t* exact_until, ClassCache* cache) {
  if (static_cast<std::size_t>(fIn.end() - fIn.cur()) <= kLookAhead) return TopStop::kTokens;
  Blocks<Region::kTopLevel> blocks(fIn, cache);
  // The plain code since the byte after the last group (or since the start): its pending
  // character and its bytes, in which the name is found.
  int seg_delim = *Delim;
  const unsigned char* seg = fIn.cur();
  const unsigned char* last_blank = nullptr;  // the last blank of that plain code
  const unsigned char* last_after = nullptr;  // the byte after the last group
  const unsigned char* paren = nullptr;       // the '(' of the group being followed
  std::size_t depth = 0;
  enum { kPlain, kGroup, kAfterGroup } state = kPlain;
  std::uint64_t blank_before = 0;  // whether the byte before the block is a blank
  for (; blocks.more(); blocks.Next()) {
    const BlockMasks m = blocks.LoadMasks(blank_before);
    const Classes& c = m.c;
    const std::uint64_t valid = m.valid, blank = m.blank, stops = m.stops;
    const unsigned char* const q = blocks.q();
    const std::uint64_t open = c.open & valid;
    const std::uint64_t close = c.close & valid;
    std::uint64_t rest = valid;  // the positions not yet gone past
    while (rest != 0) {
      if (state == kPlain) {
        const std::uint64_t ev = (stops | open) & rest;
        const int i = ev ? __builtin_ctzll(ev) : 64;
        const std::uint64_t b = i < 64 ? blank & rest & Below(i) : blank & rest;
        if (b) last_blank = q + 63 - __builtin_clzll(b);
        if (i == 64) break;
        if ((stops >> i) & 1) {
          Resume(fIn, fOut, Delim, last_blank, last_after, q + i, exact_until);
          return TopStop::kTokens;
        }
        paren = q + i;
        depth = 1;
        state = kGroup;
        rest &= ~Through(i);
      } else if (state == kGroup) {
        const std::uint64_t ev = (open | close) & rest;
        if (ev == 0) break;
        const int i = __builtin_ctzll(ev);
        rest &= ~Through(i);
        if ((open >> i) & 1) {
          ++depth;
        } else if (--depth == 0) {
          state = kAfterGroup;
        }
      } else {
        const std::uint64_t nb = ~blank & rest;
        if (nb == 0) break;
        const int i = __builtin_ctzll(nb);
        rest &= ~Through(i);
        const unsigned char* const t = q + i;  // consumed whatever it is
        if (*t == '{') {
          NameBefore(seg_delim, seg, paren, Name);
          CopyPlain(fIn, fOut, *Delim, t);
          *Delim = '{';
          fIn.Advance(t + 1);
          return TopStop::kBrace;
        }
        last_after = t;
        seg = t + 1;
        seg_delim = kNoChar;
        last_blank = nullptr;
        state = kPlain;
      }
    }
    blank_before = blank >> 63;
  }
  if (state != kPlain) {
    NameBefore(seg_delim, seg, paren, Name);
    CopyPlain(fIn, fOut, *Delim, paren);
    *Delim = '(';
    fIn.Advance(paren + 1);
    return TopStop::kParen;
  }
  // The blanks from the last blank on may end at a '(' beyond the bytes looked at.
  HeldName before;
  if (last_blank) NameBefore(seg_delim, seg, last_blank, &before);
  Resume(fIn, fOut, Delim, last_blank, last_after, blocks.limit(), exact_until);
  if (last_blank && *Delim == '(') {
    *Name = before;
    return TopStop::kParen;
  }
  return TopStop::kTokens;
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
// Plain code is copied in bulk, braces counted as it goes by, and the routines go token
// by token only around the bytes where a literal or "return" may start.
void ReadBlock(InStream& fIn, OutStream& fOut, int Level) {
  const int base = Level;
  int Delim = kNoChar;
  std::uint64_t exact_until = 0;  // go token by token until this position of the input
  ClassCache cache;
  for (;;) {
    if (StartsPlain<Region::kBody>(fIn, Delim) && fIn.Offset(fIn.cur()) >= exact_until) {
      SkipBody(fIn, fOut, &Delim, &Level, base, &exact_until, &cache);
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

// Plain code is copied in bulk, with the parenthesised groups in it and the byte after
// each, and the routines go token by token only around the bytes where a literal or
// "return" may start.
void Parse(InStream& fIn, OutStream& fOut) {
  HeldName sName;
  int Delim = kNoChar;
  std::uint64_t exact_until = 0;  // go token by token until this position of the input
  ClassCache cache;
  fOut.Insert(kPrologue);
  do {
    TopStop at = TopStop::kTokens;
    if (StartsPlain<Region::kTopLevel>(fIn, Delim) && fIn.Offset(fIn.cur()) >= exact_until) {
      at = SkipTopLevel(fIn, fOut, &Delim, &sName, &exact_until, &cache);
    }
    if (at == TopStop::kTokens) {
      if (Delim == kEndOfInput) continue;  // the input ended after blanks
      ReadTokenFast(fIn, fOut, &sName, Delim, &Delim);
      if (Delim != '(') continue;
      at = TopStop::kParen;
    }
    if (at == TopStop::kParen) {
      fOut.Put('(');
      ReadExpression(fIn, fOut, &Delim);
    }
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
