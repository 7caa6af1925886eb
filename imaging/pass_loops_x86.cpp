// The inner loops in x86 vector registers: SSE2, which every x86-64
// processor has, and AVX2, used only where the processor has it. Other
// processors build none of this and use the scalar loops.
#include "imaging/pass_loops.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <vector>

namespace resample_detail {
namespace {

// The inner loops see a pixel's four channels (or four bytes of a row) as
// one value of four doubles. With SSE2, which every x86-64 processor has, the
// value is two __m128d; with AVX2 (below) it is one __m256d.
struct Sse2Lanes {
  struct Pixel {
    __m128d low, high;
  };
  using Weight = __m128d;
  // Rows the horizontal pass sums at once: one, whose four pixels' sums
  // already take half of the 16 registers.
  static constexpr int kRows = 1;

  static Pixel zero() { return {_mm_setzero_pd(), _mm_setzero_pd()}; }
  // Four bytes, the lowest first, as four doubles (exact).
  static Pixel from_bytes(std::uint32_t bytes) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i words =
        _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bytes)), zero);
    const __m128i ints = _mm_unpacklo_epi16(words, zero);
    return {_mm_cvtepi32_pd(ints),
            _mm_cvtepi32_pd(_mm_shuffle_epi32(ints, _MM_SHUFFLE(1, 0, 3, 2)))};
  }
  static Pixel load(const double* p) {
    return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2)};
  }
  static void store(double* p, Pixel v) {
    _mm_storeu_pd(p, v.low);
    _mm_storeu_pd(p + 2, v.high);
  }
  static Weight weight(double w) { return _mm_set1_pd(w); }
  // value * weight + acc in every lane: a multiply, then an add.
  static Pixel multiply_add(Pixel acc, Pixel value, Weight weight) {
    return {_mm_add_pd(_mm_mul_pd(value.low, weight), acc.low),
            _mm_add_pd(_mm_mul_pd(value.high, weight), acc.high)};
  }
  // The four sums as bytes, the first lowest, each as to_byte makes it: the
  // truncating conversion, then saturation to 16 and to unsigned 8 bits,
  // which clamps to 0 .. 255.
  static std::uint32_t to_bytes(Pixel acc) {
    const __m128d half = _mm_set1_pd(0.5);
    const __m128i low = _mm_cvttpd_epi32(_mm_add_pd(acc.low, half));
    const __m128i high = _mm_cvttpd_epi32(_mm_add_pd(acc.high, half));
    const __m128i ints = _mm_unpacklo_epi64(low, high);
    const __m128i words = _mm_packs_epi32(ints, ints);
    return static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
  }
};

namespace sse2 {
using Lanes = Sse2Lanes;
#include "imaging/pass_loops.inc"
}  // namespace sse2

// Every function from here to the matching pop is compiled for AVX2; it runs
// only when the processor has AVX2 (see resample_instruction_set). AVX2
// brings no fused multiply-add, and none is used. (The two compilers spell
// the same region differently.)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

struct Avx2Lanes {
  using Pixel = __m256d;
  using Weight = __m256d;
  static constexpr int kRows = 2;  // 8 sums of the 16 registers

  static Pixel zero() { return _mm256_setzero_pd(); }
  static Pixel from_bytes(std::uint32_t bytes) {
    return _mm256_cvtepi32_pd(
        _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(bytes))));
  }
  static Pixel load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, Pixel v) { _mm256_storeu_pd(p, v); }
  static Weight weight(double w) { return _mm256_set1_pd(w); }
  static Pixel multiply_add(Pixel acc, Pixel value, Weight weight) {
    return _mm256_add_pd(_mm256_mul_pd(value, weight), acc);
  }
  static std::uint32_t to_bytes(Pixel acc) {
    const __m128i ints =
        _mm256_cvttpd_epi32(_mm256_add_pd(acc, _mm256_set1_pd(0.5)));
    const __m128i words = _mm_packs_epi32(ints, ints);
    return static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
  }
};

namespace avx2 {
using Lanes = Avx2Lanes;
#include "imaging/pass_loops.inc"
}  // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

static_assert(Sse2Lanes::kRows <= kMostRowsAtOnce &&
              Avx2Lanes::kRows <= kMostRowsAtOnce);

constexpr PassLoops kSse2Loops{sse2::horizontal_rows, sse2::vertical_row};
constexpr PassLoops kAvx2Loops{avx2::horizontal_rows, avx2::vertical_row};

bool processor_has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

}  // namespace

const PassLoops* sse2_loops() { return &kSse2Loops; }
const PassLoops* avx2_loops() {
  return processor_has_avx2() ? &kAvx2Loops : nullptr;
}

}  // namespace resample_detail

#else

namespace resample_detail {
const PassLoops* sse2_loops() { return nullptr; }
const PassLoops* avx2_loops() { return nullptr; }
}  // namespace resample_detail

#endif
