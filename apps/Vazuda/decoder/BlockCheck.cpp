#include "apps/Vazuda/decoder/BlockCheck.h"

namespace vazuda::decoder {

CheckPolynomial CheckPolynomialFor(int type) {
  switch (type) {
    case 0:
      return {12, 0x80F};
    case 1:
      return {24, 0x805101};
    case 2:
      return {32, 0x0000B3E1};
    default:
      return {0, 0};
  }
}

uint32_t CheckRemainder(const uint8_t* bits, size_t length, CheckPolynomial polynomial) {
  const int w = polynomial.width;
  const uint64_t top = uint64_t{1} << (w - 1);
  const uint64_t mask = (uint64_t{1} << w) - 1;
  uint64_t r = 0;
  // Shifting the message through and then w zeros gives M(x) * x^w mod G(x).
  for (size_t i = 0; i < length + static_cast<size_t>(w); ++i) {
    const bool carry = (r & top) != 0;
    const uint64_t in = i < length ? (bits[i] & 1u) : 0u;
    r = ((r << 1) & mask) | in;
    if (carry) r ^= polynomial.generator;
  }
  return static_cast<uint32_t>(r);
}

int BlockCheck(const uint8_t* bits, int messageBits, int type) {
  const CheckPolynomial polynomial = CheckPolynomialFor(type);
  if (polynomial.width == 0 || messageBits < 0 || bits == nullptr) return 0;
  const uint32_t r = CheckRemainder(bits, static_cast<size_t>(messageBits), polynomial);
  for (int k = 0; k < polynomial.width; ++k) {
    const uint32_t expected = (r >> (polynomial.width - 1 - k)) & 1u;
    if ((bits[messageBits + k] & 1u) != expected) return 0;
  }
  return 1;
}

int32_t IntegerSquareRoot(int64_t x) {
  if (x < 0) return -1;
  // Newton's method from an estimate above the root, falling until it settles.
  if (x < 2) return static_cast<int32_t>(x);
  int bit = 63;
  while (((x >> bit) & 1) == 0) --bit;
  int64_t r = int64_t{1} << (bit / 2 + 1);
  for (;;) {
    const int64_t next = (r + x / r) / 2;
    if (next >= r) break;
    r = next;
  }
  while (r * r > x) --r;
  while ((r + 1) * (r + 1) <= x) ++r;
  return static_cast<int32_t>(r);
}

}  // namespace vazuda::decoder
