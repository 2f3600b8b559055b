#pragma once

// The cyclic redundancy checks that accept a decoded block message or an assembled
// payload, and the integer square root of the tile correlator.
//
// Bits are held one per byte (0 or 1), the message first and its check bits right after
// it, highest power first. The register starts at zero and is not inverted at the end,
// so an all-zero message has an all-zero check.

#include <cstddef>
#include <cstdint>

namespace vazuda::decoder {

enum class CheckType : int { Bits12 = 0, Bits24 = 1, Bits32 = 2 };

// Width and generator (without its x^w term) of a check type; width 0 for an unknown one.
struct CheckPolynomial {
  int width;
  uint32_t generator;
};
CheckPolynomial CheckPolynomialFor(int type);

// The remainder of M(x) * x^width modulo the generator, M being `length` bits of `bits`.
uint32_t CheckRemainder(const uint8_t* bits, size_t length, CheckPolynomial polynomial);

// 1 when the `width` bits after the message equal its remainder; 0 otherwise, and 0 for
// a type other than 0, 1 or 2.
int BlockCheck(const uint8_t* bits, int messageBits, int type);

// The largest r with r * r <= x; -1 for negative x.
int32_t IntegerSquareRoot(int64_t x);

}  // namespace vazuda::decoder
