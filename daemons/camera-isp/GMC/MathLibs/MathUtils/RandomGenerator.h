// A reproducible stream of uniform and normal random numbers for RANSAC: an R250
// shift-register generator whose table the minimal-standard generator fills. The same seed
// always gives the same stream.
#pragma once

#include <cstdint>

namespace GMC {

class CRandomGenerator {
 public:
  explicit CRandomGenerator(std::uint32_t seed) { Init(seed); }
  virtual ~CRandomGenerator() = default;

  void Init(std::uint32_t seed);
  // s ← 48271·s mod (2³¹ − 1) by Schrage's method; the new state.
  std::int32_t randlcg();
  // In [0, 1): never 1.0, even for the words that round up in single precision.
  float UniformRand();
  // Marsaglia's polar method; every other call returns the cached second value.
  float NormalRand(float sigma);

  int index() const { return index_; }

 private:
  std::int32_t state_ = 0;
  std::uint32_t table_[250] = {};
  std::int32_t index_ = 0;
  bool spareAvailable_ = false;
  float spare_ = 0.0f;
};

}  // namespace GMC
