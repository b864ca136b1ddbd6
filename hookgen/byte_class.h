// Byte classes of the hookgen scanner, and the classification of 64 bytes at a time that
// the bulk copy of plain code works from (bulk_scan.h).
//
// kClass gives each byte value its classes as bits, so that a copying loop stops on one
// mask. Classify gives, for 64 consecutive bytes, one bit per byte for each class that the
// bulk copy follows. It has three forms that give the same bits: a loop over the bytes (the
// definition), 16-byte vectors (SSE2, on every x86-64) and 32-byte vectors (AVX2, used
// where the processor has it). FindParen has a byte loop and a 16-byte form.
//
// Constants and functions without state: usable from any thread.
#ifndef HOOKGEN_BYTE_CLASS_H_
#define HOOKGEN_BYTE_CLASS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "inserted_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define HOOKGEN_AVX2 1
#endif

namespace hookgen {

// Byte classes, as bits.
enum : unsigned char {
  kBlankBit = 1,     // the six blanks
  kDelimBit = 2,     // the delimiters
  kNonBlankBit = 4,  // every byte that is not a blank
  kParenBit = 8,     // '(' and ')'
  kStringBit = 16,   // '"' and '\\', which end a run inside a string literal
  kTopStopBit = 32,  // '(' and '\'', where plain code at top level stops being plain
  kBodyStopBit = 64  // '{', '}' and '\'', the same inside a body
};

inline constexpr std::array<unsigned char, 256> kClass = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned char& c : t) c = kNonBlankBit;
  for (char c : std::string_view(" \t\n\v\f\r")) t[static_cast<unsigned char>(c)] = kBlankBit;
  for (char c : inserted::kDelimiters) t[static_cast<unsigned char>(c)] |= kDelimBit;
  t['('] |= kParenBit | kTopStopBit;
  t[')'] |= kParenBit;
  t['"'] |= kStringBit;
  t['\\'] |= kStringBit;
  t['\''] |= kTopStopBit | kBodyStopBit;
  t['{'] |= kBodyStopBit;
  t['}'] |= kBodyStopBit;
  return t;
}();

// Whether `c` (a byte, kEndOfInput or kNoChar) is a blank.
inline bool IsBlank(int c) {
  return c >= 0 && (kClass[static_cast<unsigned char>(c)] & kBlankBit) != 0;
}

// Where plain code is classified: at top level the groups are followed, in a body the
// braces.
enum class Region { kTopLevel, kBody };

// Classes of 64 consecutive bytes, one bit per byte (bit i for byte i).
struct Classes {
  std::uint64_t blank;   // the six blanks
  std::uint64_t dquote;  // '"'
  std::uint64_t stop;    // '\'' and the first byte of "return"
  std::uint64_t open;    // '(' at top level, '{' in a body
  std::uint64_t close;   // ')' at top level, '}' in a body
  bool operator==(const Classes&) const = default;
};

// Bytes past the 64 classified that are looked at (for the bytes "return").
inline constexpr std::size_t kLookAhead = 5;
// Bytes that a classification reads from its first byte on.
inline constexpr std::size_t kClassifyReads = 64 + 16;

// Each classifies q[0..63] and reads q[0..kClassifyReads-1].
template <Region kRegion>
Classes ClassifyBytes(const unsigned char* q);
#if defined(__SSE2__)
template <Region kRegion>
Classes Classify16(const unsigned char* q);
#endif
#if defined(HOOKGEN_AVX2)
template <Region kRegion>
[[gnu::target("avx2")]] Classes Classify32(const unsigned char* q);
// Whether this processor runs Classify32.
extern const bool kHasAvx2;
#endif

// The fastest form this processor runs.
template <Region kRegion>
inline Classes Classify(const unsigned char* q) {
#if defined(HOOKGEN_AVX2)
  if (kHasAvx2) return Classify32<kRegion>(q);
#endif
#if defined(__SSE2__)
  return Classify16<kRegion>(q);
#else
  return ClassifyBytes<kRegion>(q);
#endif
}

// The form that does not depend on the processor: used for the last bytes of the input,
// classified from a copy, so that this form is in use everywhere too.
template <Region kRegion>
inline Classes ClassifyPortable(const unsigned char* q) {
#if defined(__SSE2__)
  return Classify16<kRegion>(q);
#else
  return ClassifyBytes<kRegion>(q);
#endif
}

// The first '(' or ')' in [p, e), or e.
inline const unsigned char* FindParenBytes(const unsigned char* p, const unsigned char* e) {
  while (p < e && !(kClass[*p] & kParenBit)) ++p;
  return p;
}
inline const unsigned char* FindParen(const unsigned char* p, const unsigned char* e) {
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
  return FindParenBytes(p, e);
}

}  // namespace hookgen

#endif  // HOOKGEN_BYTE_CLASS_H_
