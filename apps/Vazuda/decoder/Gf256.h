#pragma once

// Arithmetic in GF(2^8) with the reducing polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D).
// Addition and subtraction are exclusive-or.

#include <cstddef>
#include <cstdint>

namespace vazuda::decoder::gf256 {

uint8_t Multiply(uint8_t a, uint8_t b);
// The two partial-product rows of a first factor a: a x b = low[b] ^ high[b], for loops
// that multiply many bytes by one factor.
void ProductRows(uint8_t a, const uint8_t** low, const uint8_t** high);
// to[i] ^= a x from[i] for i < count: a row of an elimination taken from another. The
// two rows must not overlap.
void MultiplyAdd(uint8_t a, const uint8_t* from, uint8_t* to, size_t count);
// The multiplicative inverse; 0 has none and answers 0.
uint8_t Inverse(uint8_t a);

}  // namespace vazuda::decoder::gf256
