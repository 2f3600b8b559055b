#include "apps/Vazuda/decoder/Trellis.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TRELLIS_AVX2 1
#endif

namespace vazuda::decoder {
namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

int32_t Saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, kMin, kMax)); }

// Octal tables of the code set-up.
constexpr std::array<std::array<uint16_t, 3>, 8> kRateThird = {{
    {025, 033, 037}, {047, 053, 075}, {0133, 0145, 0175}, {0225, 0331, 0367},
    {0557, 0663, 0711}, {01117, 01365, 01633}, {02353, 02671, 03175}, {04767, 05723, 06265},
}};
constexpr std::array<std::array<uint16_t, 2>, 8> kRateHalf = {{
    {023, 035}, {065, 057}, {0133, 0171}, {0345, 0237},
    {0561, 0753}, {01167, 01545}, {02371, 03661}, {04335, 05723},
}};
constexpr std::array<std::array<uint16_t, 13>, 7> kGeneric = {{
    {013, 015, 015, 017, 017, 013, 013, 017, 015, 0, 0, 0, 0},
    {025, 027, 033, 037, 035, 027, 035, 027, 035, 0, 0, 0, 0},
    {051, 055, 067, 077, 073, 053, 075, 071, 055, 0, 0, 0, 0},
    {0117, 0127, 0155, 0171, 0135, 0173, 0145, 0137, 0153, 0103, 0165, 0157, 0127},
    {0231, 0273, 0327, 0375, 0247, 0275, 0345, 0353, 0357, 0375, 0335, 0221, 0211},
    {0473, 0513, 0671, 0765, 0657, 0745, 0753, 0517, 0737, 0551, 0463, 0515, 0561},
    {01173, 01325, 01467, 01751, 01371, 01563, 01275, 01731, 01247, 0, 0, 0, 0},
}};

// Per state s below `half`: best[s] = the larger of entries 2s and 2s + 1, and its
// decision bit (1 when the second is at least the first: ties take the second), a word's
// first state in its top bit.
void StateMaxima(const int32_t* entries, uint32_t half, int32_t* best, uint32_t* row) {
#if defined(__SSE2__)
  // Four decision bits in reversed order, as a word holds them.
  static constexpr uint8_t kReversed[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  if (half % 4 == 0) {
    for (uint32_t w = 0; w * 32 < half; ++w) {
      uint32_t bits = 0;
      const uint32_t end = std::min(half, 32 * w + 32);
      for (uint32_t state = 32 * w; state < end; state += 4) {
        const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + 2 * state)));
        const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + 2 * state + 4)));
        const __m128i first = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i second = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128i firstLarger = _mm_cmpgt_epi32(first, second);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(best + state),
                         _mm_or_si128(_mm_and_si128(firstLarger, first), _mm_andnot_si128(firstLarger, second)));
        const int taken = ~_mm_movemask_ps(_mm_castsi128_ps(firstLarger)) & 15;
        bits = (bits << 4) | kReversed[taken];
      }
      row[w] = bits << (32 * w + 32 - end);
    }
    return;
  }
#endif
  for (uint32_t w = 0; w * 32 < half; ++w) {
    uint32_t bits = 0;
    const uint32_t end = std::min(half, 32 * w + 32);
    for (uint32_t state = 32 * w; state < end; ++state) {
      const bool second = entries[2 * state + 1] >= entries[2 * state];
      best[state] = second ? entries[2 * state + 1] : entries[2 * state];
      bits = (bits << 1) | static_cast<uint32_t>(second);
    }
    row[w] = bits << (32 * w + 32 - end);
  }
}

#if defined(__SSE2__)
// One step of the plain lanes in one sweep over the states, eight at a time: the branch
// metrics of their four butterflies are summed in a register and the states' best entries,
// decisions and both new entries follow at once, so nothing passes through memory between
// them. The same sums, maxima, ties and decision words as the separate loops give.
// `half` is a multiple of 32 and at most 256; signs as TrellisPass makes them.
void PlainStep(const int32_t* old, int32_t* next, uint32_t* row, uint32_t half, const int32_t* x, int n,
               const std::array<std::array<int32_t, 128>, 16>& signs) {
  static constexpr uint8_t kReversed[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  __m128i symbols[16];
  for (int sym = 0; sym < n; ++sym) symbols[sym] = _mm_set1_epi32(x[sym]);
  for (uint32_t w = 0; w * 32 < half; ++w) {
    uint32_t bits = 0;
    for (uint32_t s = 32 * w; s < 32 * w + 32; s += 8) {
      __m128i bm = _mm_setzero_si128();
      for (int sym = 0; sym < n; ++sym) {
        const __m128i sign =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(signs[static_cast<size_t>(sym)].data() + s / 2));
        bm = _mm_add_epi32(bm, _mm_sub_epi32(_mm_xor_si128(symbols[sym], sign), sign));
      }
      // +BM for the even state of a butterfly, -BM for the odd one.
      const __m128i negated = _mm_sub_epi32(_mm_setzero_si128(), bm);
      const __m128i bx[2] = {_mm_unpacklo_epi32(bm, negated), _mm_unpackhi_epi32(bm, negated)};
      for (int g = 0; g < 2; ++g) {
        const uint32_t state = s + 4 * static_cast<uint32_t>(g);
        const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(old + 2 * state)));
        const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(old + 2 * state + 4)));
        const __m128i first = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i second = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128i firstLarger = _mm_cmpgt_epi32(first, second);
        const __m128i best = _mm_or_si128(_mm_and_si128(firstLarger, first), _mm_andnot_si128(firstLarger, second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(next + state), _mm_add_epi32(best, bx[g]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(next + state + half), _mm_sub_epi32(best, bx[g]));
        const int taken = ~_mm_movemask_ps(_mm_castsi128_ps(firstLarger)) & 15;
        bits = (bits << 4) | kReversed[taken];
      }
    }
    row[w] = bits;
  }
}
#endif

#if defined(TRELLIS_AVX2)
// The eight decision bits of a vector of states, the first state's in the top bit.
constexpr std::array<uint8_t, 256> kReversedBytes = [] {
  std::array<uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    int r = 0;
    for (int b = 0; b < 8; ++b) r |= ((v >> b) & 1) << (7 - b);
    table[static_cast<size_t>(v)] = static_cast<uint8_t>(r);
  }
  return table;
}();

// PlainStep in the wider vectors of machines that have them, sixteen states at a time;
// chosen at run time. Integer lanes: the same entries and decisions exactly. (The larger of
// two equal entries is the same value whichever is taken, so the best entry is a plain
// maximum; only the decision bit tells the tie.)
__attribute__((target("avx2"))) void PlainStepWide(const int32_t* old, int32_t* next, uint32_t* row, uint32_t half,
                                                   const int32_t* x, int n,
                                                   const std::array<std::array<int32_t, 128>, 16>& signs) {
  __m256i symbols[16];
  for (int sym = 0; sym < n; ++sym) symbols[sym] = _mm256_set1_epi32(x[sym]);
  // Lanes 0, 2, 4, 6 then 1, 3, 5, 7 after a shuffle within halves: back in state order.
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  for (uint32_t w = 0; w * 32 < half; ++w) {
    uint32_t bits = 0;
    for (uint32_t s = 32 * w; s < 32 * w + 32; s += 16) {
      __m256i bm = _mm256_setzero_si256();
      for (int sym = 0; sym < n; ++sym) {
        const __m256i sign =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(signs[static_cast<size_t>(sym)].data() + s / 2));
        bm = _mm256_add_epi32(bm, _mm256_sub_epi32(_mm256_xor_si256(symbols[sym], sign), sign));
      }
      const __m256i negated = _mm256_sub_epi32(_mm256_setzero_si256(), bm);
      const __m256i low = _mm256_unpacklo_epi32(bm, negated), high = _mm256_unpackhi_epi32(bm, negated);
      const __m256i bx[2] = {_mm256_permute2x128_si256(low, high, 0x20), _mm256_permute2x128_si256(low, high, 0x31)};
      for (int g = 0; g < 2; ++g) {
        const uint32_t state = s + 8 * static_cast<uint32_t>(g);
        const __m256 a = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(old + 2 * state)));
        const __m256 b = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(old + 2 * state + 8)));
        const __m256i first =
            _mm256_permutevar8x32_epi32(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), order);
        const __m256i second =
            _mm256_permutevar8x32_epi32(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), order);
        const __m256i best = _mm256_max_epi32(first, second);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(next + state), _mm256_add_epi32(best, bx[g]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(next + state + half), _mm256_sub_epi32(best, bx[g]));
        const int taken = ~_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(first, second))) & 0xFF;
        bits = (bits << 8) | kReversedBytes[static_cast<size_t>(taken)];
      }
    }
    row[w] = bits;
  }
}
#endif

}  // namespace

std::vector<uint16_t> CodePolynomials(int n, int k) {
  if (n == 3 || n == 2) {
    if (k < 5 || k > 12) return {};
    if (n == 3) return {kRateThird[k - 5].begin(), kRateThird[k - 5].end()};
    return {kRateHalf[k - 5].begin(), kRateHalf[k - 5].end()};
  }
  if (k < 4 || k > 10 || n < 2 || n > 13) return {};
  const auto& row = kGeneric[k - 4];
  std::vector<uint16_t> out(row.begin(), row.begin() + n);
  // Rows for K = 4, 5, 6 and 10 have nine entries only.
  if (std::find(out.begin(), out.end(), 0) != out.end()) return {};
  return out;
}

bool HasSpecialisedPass(int n, int k) { return n >= 6 && n <= 13 && k >= 7 && k <= 9; }

int MakeCodeRecord(CodeRecord& record, int steps, int k) {
  if (steps <= 0) return 2;
  const int n = kPayloadCells / steps;
  const int c = steps * n;
  record.steps = static_cast<uint16_t>(steps);
  record.constraintLength = static_cast<uint8_t>(k);
  record.outputsPerStep = static_cast<uint8_t>(n);
  record.codedSymbols = static_cast<uint16_t>(c);
  if (n < 2 || n > 13 || c <= 0 || c % n != 0) return 2;

  record.repetition.assign(static_cast<size_t>(c), 1);
  const int64_t increment = (int64_t{kPayloadCells} * 65536 - int64_t{c} * 65536) / c;
  int64_t acc = 0;
  int total = 0;
  for (int i = 0; i < c; ++i) {
    if (acc > 65535) {
      record.repetition[i] = 2;
      acc -= 65536;
    }
    total += record.repetition[i];
    acc += increment;
  }
  record.repetition[c - 1] = static_cast<uint16_t>(record.repetition[c - 1] + (kPayloadCells - total));

  std::vector<uint16_t> polynomials = CodePolynomials(n, k);
  if (polynomials.empty()) return 2;

  TrellisDecoder& d = record.decoder;
  d.outputsPerStep = n;
  d.constraintLength = k;
  d.entryCount = 1u << k;
  d.stateCount = 1u << (k - 1);
  d.inputCount = static_cast<uint16_t>(c);
  d.stepCount = static_cast<uint16_t>(c / n);
  d.polynomials = std::move(polynomials);
  d.repetition = record.repetition;
  d.decisionRows = 2u * d.stepCount;
  d.wordsPerStep = (d.stateCount + 31) / 32;
  d.decisions.assign(static_cast<size_t>(d.wordsPerStep) * d.decisionRows, 0);
  d.metricStore.assign(2 * static_cast<size_t>(d.entryCount), 0);
  d.currentMetrics = d.metricStore.data();
  d.otherMetrics = d.metricStore.data() + d.entryCount;
  d.inputs.assign(static_cast<size_t>(c - n + 13), 0);
  d.specialisedOnly = true;
  return 0;
}

int TrellisPass(TrellisDecoder& d, int steps, const int32_t* inputs, uint32_t firstRow) {
  if (inputs == nullptr) return 3;
  if (d.decisions.empty() || d.currentMetrics == nullptr || d.otherMetrics == nullptr) return 4;
  const int n = d.outputsPerStep;
  const int k = d.constraintLength;
  const uint32_t butterflies = 1u << (k - 2);
  const uint32_t half = 1u << (k - 1);
  if (static_cast<size_t>(firstRow + steps) * d.wordsPerStep > d.decisions.size()) return 4;

  // Symbol sign pattern of butterfly i, one bit per polynomial: made once per pass so the
  // step loop only adds.
  std::array<uint16_t, 128> patterns{};
  for (uint32_t i = 0; i < butterflies; ++i) {
    uint16_t p = 0;
    for (int s = 0; s < n; ++s) {
      if (std::popcount((2u * i) & d.polynomials[s]) & 1) p = static_cast<uint16_t>(p | (1u << s));
    }
    patterns[i] = p;
  }

  // The same signs as masks per symbol (all ones where the symbol is subtracted), for the
  // step loop's vector lanes: (x ^ mask) - mask is x or -x.
  std::array<std::array<int32_t, 128>, 16> signs{};
  for (int sym = 0; sym < std::min(n, 16); ++sym) {
    for (uint32_t i = 0; i < std::min(butterflies, 128u); ++i) {
      signs[static_cast<size_t>(sym)][i] = ((patterns[i] >> sym) & 1) ? -1 : 0;
    }
  }
  const uint32_t entries = 2 * half;
  const bool vectorSteps = n <= 16 && butterflies <= 128;
  int64_t largest = 0;
  for (int64_t i = 0; i < int64_t{steps} * n; ++i) {
    largest = std::max<int64_t>(largest, inputs[i] < 0 ? -int64_t{inputs[i]} : inputs[i]);
  }
  bool plain = false;
#if defined(TRELLIS_AVX2)
  static const bool wide = __builtin_cpu_supports("avx2");
#endif

  for (int t = 0; t < steps; ++t) {
    const int32_t* x = inputs + static_cast<std::ptrdiff_t>(t) * n;
    const int32_t* old = d.currentMetrics;
    int32_t* next = d.otherMetrics;
    uint32_t* row = d.decisions.data() + static_cast<size_t>(firstRow + t) * d.wordsPerStep;
    std::fill(row, row + d.wordsPerStep, 0u);
    // Once no sum of the rest of the pass can leave 32 bits (inputs below 2^24, metrics
    // within +-2^30 with room for the pass's growth, as they are but for the first steps
    // of a decode, while unreached states still hold the floor), saturation changes
    // nothing and the steps run in plain 32-bit vector lanes.
    if (!plain && vectorSteps && largest < (1 << 24)) {
      int32_t low = 0, high = 0;
      for (uint32_t e = 0; e < entries; ++e) {
        low = std::min(low, old[e]);
        high = std::max(high, old[e]);
      }
      plain = low > -(1 << 30) && high < (1 << 30) && int64_t{steps - t} * n * largest < (int64_t{1} << 30);
    }
#if defined(TRELLIS_AVX2)
    if (plain && half % 32 == 0 && wide) {
      PlainStepWide(old, next, row, half, x, n, signs);
      std::swap(d.currentMetrics, d.otherMetrics);
      continue;
    }
#endif
#if defined(__SSE2__)
    if (plain && half % 32 == 0) {
      PlainStep(old, next, row, half, x, n, signs);
      std::swap(d.currentMetrics, d.otherMetrics);
      continue;
    }
#endif
    if (plain) {
      // With a state's best entry ms[s] and bx[s] = +BM of its butterfly for an even
      // state and -BM for an odd one, the new entries are ms + bx below `half` and ms - bx
      // above it: contiguous lanes.
      // Every entry below `butterflies` and `half` is written before it is read.
      std::array<int32_t, 128> bm;
      std::array<int32_t, 256> ms, bx;
      std::fill_n(bm.begin(), butterflies, 0);
      for (int sym = 0; sym < n; ++sym) {
        const int32_t v = x[sym];
        const int32_t* sign = signs[static_cast<size_t>(sym)].data();
        for (uint32_t i = 0; i < butterflies; ++i) bm[i] += (v ^ sign[i]) - sign[i];
      }
      for (uint32_t i = 0; i < butterflies; ++i) {
        bx[2 * i] = bm[i];
        bx[2 * i + 1] = -bm[i];
      }
      StateMaxima(old, half, ms.data(), row);
      for (uint32_t state = 0; state < half; ++state) {
        next[state] = ms[state] + bx[state];
        next[state + half] = ms[state] - bx[state];
      }
      std::swap(d.currentMetrics, d.otherMetrics);
      continue;
    }
    // Inputs below 2^24 sum within 32 bits whatever their signs (n is at most 16 here), so
    // the branch metrics need no saturating: they are summed in vector lanes as in the
    // plain steps, and only the entries saturate.
    const bool smallInputs = vectorSteps && largest < (1 << 24);
    std::array<int32_t, 128> sums;
    if (smallInputs) {
      std::fill_n(sums.begin(), butterflies, 0);
      for (int sym = 0; sym < n; ++sym) {
        const int32_t v = x[sym];
        const int32_t* sign = signs[static_cast<size_t>(sym)].data();
        for (uint32_t i = 0; i < butterflies; ++i) sums[i] += (v ^ sign[i]) - sign[i];
      }
    }
    for (uint32_t i = 0; i < butterflies; ++i) {
      int64_t bm = 0;
      if (smallInputs) {
        bm = sums[i];
      } else {
        for (int sym = 0; sym < n; ++sym) {
          bm = Saturate(bm + (((patterns[i] >> sym) & 1) ? -int64_t{x[sym]} : int64_t{x[sym]}));
        }
      }
      const int32_t a0 = old[4 * i], a1 = old[4 * i + 1], a2 = old[4 * i + 2], a3 = old[4 * i + 3];
      const bool d0 = a1 >= a0;
      const bool d1 = a3 >= a2;
      const int64_t m0 = d0 ? a1 : a0;
      const int64_t m1 = d1 ? a3 : a2;
      next[2 * i] = Saturate(m0 + bm);
      next[2 * i + half] = Saturate(m0 - bm);
      next[2 * i + 1] = Saturate(m1 - bm);
      next[2 * i + 1 + half] = Saturate(m1 + bm);
      const uint32_t s0 = 2 * i, s1 = 2 * i + 1;
      if (d0) row[s0 / 32] |= 1u << (31 - s0 % 32);
      if (d1) row[s1 / 32] |= 1u << (31 - s1 % 32);
    }
    std::swap(d.currentMetrics, d.otherMetrics);
  }
  return 0;
}

namespace {

// Subtracts the largest entry from every one; false when that entry is the largest value.
bool Normalise(TrellisDecoder& d) {
  const int32_t m = *std::max_element(d.currentMetrics, d.currentMetrics + d.entryCount);
  if (m == kMax) return false;
  for (uint32_t e = 0; e < d.entryCount; ++e) d.currentMetrics[e] = Saturate(int64_t{d.currentMetrics[e]} - m);
  return true;
}

bool DecisionBit(const TrellisDecoder& d, uint32_t row, uint32_t state) {
  const uint32_t word = d.decisions[static_cast<size_t>(row) * d.wordsPerStep + state / 32];
  return (word >> (31 - state % 32)) & 1u;
}

}  // namespace

bool TailBitingDecode(TrellisDecoder& d, const int32_t* symbols, int symbolCount, uint8_t* bits) {
  if (d.polynomials.empty() || d.metricStore.empty() || d.decisions.empty() || bits == nullptr) return false;
  if (d.specialisedOnly && !HasSpecialisedPass(d.outputsPerStep, d.constraintLength)) return false;
  if (d.inputs.size() < d.inputCount || d.repetition.size() < d.inputCount) return false;
  int used = 0;
  for (uint16_t m = 0; m < d.inputCount; ++m) {
    int64_t sum = 0;
    for (uint16_t r = 0; r < d.repetition[m]; ++r) {
      if (used >= symbolCount) return false;
      sum += symbols[used++];
    }
    d.inputs[m] = Saturate(sum);
  }
  if (std::all_of(symbols, symbols + symbolCount, [](int32_t s) { return s == 0; })) return false;

  const int steps = d.stepCount;
  std::fill(d.currentMetrics, d.currentMetrics + d.entryCount, -kMax);
  d.currentMetrics[0] = 0;
  // Two passes to let the metrics forget the assumed start state, then a third whose
  // decisions, with the second's, are traced back across the wrap.
  if (TrellisPass(d, steps, d.inputs.data(), 0) != 0 || !Normalise(d)) return false;
  if (TrellisPass(d, steps, d.inputs.data(), 0) != 0 || !Normalise(d)) return false;
  if (TrellisPass(d, steps, d.inputs.data(), static_cast<uint32_t>(steps)) != 0 || !Normalise(d)) return false;

  const uint32_t mask = d.stateCount - 1;
  const uint32_t top = static_cast<uint32_t>(d.constraintLength - 1);
  uint32_t e = static_cast<uint32_t>(std::max_element(d.currentMetrics, d.currentMetrics + d.entryCount) - d.currentMetrics);
  for (uint32_t row = 2u * steps; row-- > static_cast<uint32_t>(steps);) {
    const uint32_t p = e & mask;
    e = 2 * p + DecisionBit(d, row, p);
  }
  bits[steps - 1] = static_cast<uint8_t>((e >> top) & 1u);
  for (uint32_t row = static_cast<uint32_t>(steps) - 1; row >= 1; --row) {
    const uint32_t p = e & mask;
    e = 2 * p + DecisionBit(d, row, p);
    bits[row - 1] = static_cast<uint8_t>((e >> top) & 1u);
  }
  return true;
}

void BuiltinOutputs(unsigned reg, int out[3]) {
  out[0] = std::popcount(reg & 0367u) & 1;
  out[1] = std::popcount(reg & 0331u) & 1;
  out[2] = std::popcount(reg & 0225u) & 1;
}

int BuiltinDecode(uint8_t* bits, const int32_t* symbols, int symbolCount, int32_t* pathMetric,
                  int32_t* errorCount) {
  constexpr int kStates = 128;
  constexpr int32_t kFloor = -2000000000;
  const int steps = symbolCount / 3;
  std::array<int32_t, kStates> metric;
  std::array<int32_t, kStates> errors{};
  metric.fill(kFloor);
  metric[0] = 0;
  // One byte per state and step: the winning predecessor's top bit.
  std::vector<uint8_t> survivors(static_cast<size_t>(std::max(steps, 0)) * kStates);
  int64_t total = 0;
  for (int t = 0; t < steps; ++t) {
    const int32_t* x = symbols + 3 * t;
    const int hard[3] = {x[0] > 0, x[1] > 0, x[2] > 0};
    std::array<int32_t, kStates> nextMetric;
    std::array<int32_t, kStates> nextErrors;
    for (int s = 0; s < kStates; ++s) {
      int64_t best = 0;
      int32_t bestErrors = 0;
      uint8_t bestTop = 0;
      for (unsigned topBit = 0; topBit < 2; ++topBit) {
        const unsigned p = static_cast<unsigned>(s >> 1) | (topBit << 6);
        const unsigned reg = (p << 1) | static_cast<unsigned>(s & 1);
        int c[3];
        BuiltinOutputs(reg, c);
        int64_t m = metric[p];
        int32_t err = errors[p];
        for (int j = 0; j < 3; ++j) {
          m += c[j] ? x[j] : -int64_t{x[j]};
          err += c[j] != hard[j];
        }
        if (topBit == 0 || m > best) {
          best = m;
          bestErrors = err;
          bestTop = static_cast<uint8_t>(topBit);
        }
      }
      nextMetric[s] = static_cast<int32_t>(std::clamp<int64_t>(best, kFloor, kMax));
      nextErrors[s] = bestErrors;
      survivors[static_cast<size_t>(t) * kStates + s] = bestTop;
    }
    const int32_t m = *std::max_element(nextMetric.begin(), nextMetric.end());
    total += m;
    for (int s = 0; s < kStates; ++s) metric[s] = std::max(kFloor, static_cast<int32_t>(std::clamp<int64_t>(int64_t{nextMetric[s]} - m, kFloor, kMax)));
    errors = nextErrors;
  }
  const int end = static_cast<int>(std::max_element(metric.begin(), metric.end()) - metric.begin());
  if (pathMetric) *pathMetric = static_cast<int32_t>(std::clamp<int64_t>(total, kMin, kMax));
  if (errorCount) *errorCount = errors[end];
  unsigned s = static_cast<unsigned>(end);
  for (int t = steps; t-- > 0;) {
    bits[t] = static_cast<uint8_t>(s & 1u);
    s = (s >> 1) | (static_cast<unsigned>(survivors[static_cast<size_t>(t) * kStates + s]) << 6);
  }
  return std::max(steps, 0);
}

}  // namespace vazuda::decoder
