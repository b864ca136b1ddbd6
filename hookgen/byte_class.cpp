/*
 * Turns 64 bytes into bit masks, with bit i standing for q[i], so that a scanner can find blanks,
 * quotes, brackets and the word return without a test per byte. The same work is done in steps of
 * 1, 16 or 32 bytes; the forms must agree bit for bit, and all end in Gather. The region only
 * decides which brackets count. Each form may read up to q[68], five bytes past the block.
 */
#include "byte_class.h"

#include <cstring>

#if defined(HOOKGEN_AVX2)
#include <immintrin.h>
#endif

namespace hookgen {
namespace {

template <Region kRegion>
constexpr char kOpen = kRegion == Region::kTopLevel ? '(' : '{';
template <Region kRegion>
constexpr char kClose = kRegion == Region::kTopLevel ? ')' : '}';

// The classes from the bits each form finds. `ret` holds the candidates for "return" (an
// 'r' with 'e' after it and 'n' five bytes on); those that are not the whole word are
// dropped here.
Classes Gather(const unsigned char* q, std::uint64_t blank, std::uint64_t dquote,
               std::uint64_t squote, std::uint64_t ret, std::uint64_t open, std::uint64_t close) {
  // Walks a copy of the mask, since bits of `ret` are cleared on the way. The filter sees three
  // letters only, so "resign" gets this far and is dropped here; "returned" stays, as just six
  // bytes are compared.
  for (std::uint64_t c = ret; c != 0; c &= c - 1) {
    const int i = __builtin_ctzll(c);
    if (std::memcmp(q + i, "return", 6) != 0) ret &= ~(std::uint64_t{1} << i);
  }
  // Double quotes keep a mask of their own because they stop the bulk copy only after a blank,
  // which may lie in the block before.
  return {blank, dquote, squote | ret, open, close};
}

}  // namespace

template <Region kRegion>
Classes ClassifyBytes(const unsigned char* q) {
  std::uint64_t blank = 0, dquote = 0, squote = 0, ret = 0, open = 0, close = 0;
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (kClass[q[i]] & kBlankBit) blank |= bit;
    if (q[i] == '"') dquote |= bit;
    if (q[i] == '\'') squote |= bit;
    if (q[i] == kOpen<kRegion>) open |= bit;
    if (q[i] == kClose<kRegion>) close |= bit;
    if (q[i] == 'r' && q[i + 1] == 'e' && q[i + 5] == 'n') ret |= bit;
  }
  return Gather(q, blank, dquote, squote, ret, open, close);
}

#if defined(__SSE2__)
template <Region kRegion>
Classes Classify16(const unsigned char* q) {
  std::uint64_t blank = 0, dquote = 0, squote = 0, ret = 0, open = 0, close = 0;
  auto load = [](const unsigned char* a) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  };
  auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  // Widened before the shift, which goes up to 48.
  auto bits = [](__m128i m, int shift) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << shift;
  };
  for (int k = 0; k < 4; ++k) {
    const unsigned char* s = q + 16 * k;
    const int shift = 16 * k;
    const __m128i v = load(s);
    // \t \n \v \f \r are 9..13: v - 9 is at most 4 as an unsigned byte.
    const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(9));
    // The minimum with 4 equals t just when t is at most 4. Byte 8 wraps round to 255 and fails; a
    // space gives 23, hence its own comparison.
    blank |=
        bits(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t), eq(v, ' ')), shift);
    dquote |= bits(eq(v, '"'), shift);
    squote |= bits(eq(v, '\''), shift);
    open |= bits(eq(v, kOpen<kRegion>), shift);
    close |= bits(eq(v, kClose<kRegion>), shift);
    // The shifted loads bring the letters one and five bytes on into the lane of the 'r', so a
    // word that crosses a 16-byte step is found too.
    ret |=
        bits(_mm_and_si128(_mm_and_si128(eq(v, 'r'), eq(load(s + 1), 'e')), eq(load(s + 5), 'n')),
             shift);
  }
  return Gather(q, blank, dquote, squote, ret, open, close);
}
#endif

#if defined(HOOKGEN_AVX2)
// The attribute allows AVX2 in this function alone, so it may be called only where the processor
// has it.
template <Region kRegion>
[[gnu::target("avx2")]] Classes Classify32(const unsigned char* q) {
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
    // With its top bit set the mask is a negative int; going through 32 unsigned bits keeps the
    // sign from filling the upper half.
    auto bits = [shift](int m) {
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(m)) << shift;
    };
    blank |= bits(_mm256_movemask_epi8(b));
    dquote |= bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'))));
    squote |= bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\''))));
    open |= bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(kOpen<kRegion>))));
    close |= bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(kClose<kRegion>))));
    ret |= bits(_mm256_movemask_epi8(r));
  }
  return Gather(q, blank, dquote, squote, ret, open, close);
}

// Set during static initialisation: an initialiser in another source file that runs earlier reads
// false.
const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// The templates are defined in this source file, so a region used elsewhere links only if it is
// instantiated here.
template Classes ClassifyBytes<Region::kTopLevel>(const unsigned char*);
template Classes ClassifyBytes<Region::kBody>(const unsigned char*);
#if defined(__SSE2__)
template Classes Classify16<Region::kTopLevel>(const unsigned char*);
template Classes Classify16<Region::kBody>(const unsigned char*);
#endif
#if defined(HOOKGEN_AVX2)
template Classes Classify32<Region::kTopLevel>(const unsigned char*);
template Classes Classify32<Region::kBody>(const unsigned char*);
#endif

}  // namespace hookgen
