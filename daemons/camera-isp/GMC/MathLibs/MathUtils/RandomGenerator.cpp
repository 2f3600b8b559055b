/*
 * Produces repeatable uniform and normal floats from a table of 250 words. Init fills the table
 * and drops the cached normal, UniformRand rewrites one table word per call, and NormalRand draws
 * on UniformRand, so interleaving the two changes what each returns.
 */
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/RandomGenerator.h"

#include <cmath>

namespace GMC {

std::int32_t CRandomGenerator::randlcg() {
  constexpr std::int32_t a = 48271, m = 2147483647, q = 44488, r = 3399;
  const std::int32_t hi = state_ / q, lo = state_ % q;
  const std::int32_t t = a * lo - r * hi;
  state_ = t > 0 ? t : t + m;
  return state_;
}

void CRandomGenerator::Init(std::uint32_t seed) {
  state_ = static_cast<std::int32_t>(seed);
  randlcg();
  for (auto& word : table_) word = static_cast<std::uint32_t>(randlcg());
  for (auto& word : table_)
    if (randlcg() > 0x40000000) word |= 0x80000000u;
  // Gives 32 words a staircase of leading bits (word 3 has bit 31 set, word 10 has bit 31 clear
  // and bit 30 set), which makes them linearly independent under XOR.
  for (int k = 0; k < 32; ++k) {
    auto& word = table_[3 + 7 * k];
    word = (word & (0xFFFFFFFFu >> k)) | (0x80000000u >> k);
  }
  index_ = 0;
  spareAvailable_ = false;
}

float CRandomGenerator::UniformRand() {
  // This is (index_ + 103) mod 250: index 200 pairs with 53.
  const int j = index_ >= 147 ? index_ - 147 : index_ + 103;
  const std::uint32_t word = table_[index_] ^= table_[j];
  index_ = index_ >= 249 ? 0 : index_ + 1;
  const float value = static_cast<float>(static_cast<double>(word) * (1.0 / 4294967296.0));
  // The largest words round up to 1.0 in single precision; keep them just below.
  return value < 1.0f ? value : std::nextafter(1.0f, 0.0f);
}

float CRandomGenerator::NormalRand(float sigma) {
  if (spareAvailable_) {
    spareAvailable_ = false;
    return spare_ * sigma;
  }
  float u, v, w;
  do {
    u = 2.0f * UniformRand() - 1.0f;
    v = 2.0f * UniformRand() - 1.0f;
    w = u * u + v * v;
  } while (!(w > 0.0f && w < 1.0f));
  const float f = std::sqrt(-2.0f * std::log(w) / w);
  spare_ = v * f;
  spareAvailable_ = true;
  return u * f * sigma;
}

}  // namespace GMC
