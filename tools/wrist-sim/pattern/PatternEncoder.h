#pragma once

// The wrist side of the pairing pattern's channel: from the 110-byte pairing payload to
// the signed sample cells of each block the screen shows.
//
// payload --CRC-32--> 114 source bytes --GF(2^8) random linear code--> slices of 15 bytes
// per 5-bit seed --> mode-10 messages of 125 bits + CRC-24 --> tail-biting convolutional
// code (6 outputs, K = 9) --> spread over the 924 payload cells, a 4-bit mode header over
// the first 100 cells --> scrambled by the key's mask.
//
// A cell is +1 for a coded 1 and -1 for a coded 0 before scrambling.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wrist_sim::pattern {

inline constexpr int kPayloadBytes = 110;
inline constexpr int kSourceBytes = 114;
inline constexpr int kSliceBytes = 15;
inline constexpr int kSeeds = 32;
inline constexpr int kCells = 1024;

using Payload = std::array<uint8_t, kPayloadBytes>;
using Cells = std::array<int8_t, kCells>;

// Remainders of the block checks, most significant bit first, register from zero, no
// final inversion; width 24 or 32.
uint32_t Crc24(const std::vector<uint8_t>& bits);
uint32_t Crc32OfBytes(const uint8_t* bytes, std::size_t count);

// The payload followed by its CRC-32, highest byte first.
std::array<uint8_t, kSourceBytes> SourceBytes(const Payload& payload);

// The 15 coded bytes of a seed.
std::array<uint8_t, kSliceBytes> EncodeSlice(const std::array<uint8_t, kSourceBytes>& source, uint32_t seed);

// The 125 message bits of a mode-10 block: the seed (least significant bit first), then
// the 15 bytes, each most significant bit first.
std::vector<uint8_t> Mode10Message(uint32_t seed, const std::array<uint8_t, kSliceBytes>& bytes);

// The cells of one block of `mode` (5 to 10) carrying `message` (its mode's length),
// scrambled with `mask` (1024 bits, most significant bit of each byte first).
Cells EncodeBlock(int mode, const std::vector<uint8_t>& message, const uint8_t* mask);

// The tail-biting encoding of `message` with the given polynomials (octal convention of
// the codes: register = new bit in bit K - 1 above the previous state).
std::vector<uint8_t> TailBitingEncode(const std::vector<uint8_t>& message, const std::vector<uint16_t>& polynomials,
                                      int constraintLength);

// All 32 blocks of a payload, block i carrying seed i, with the built-in key's mask.
std::vector<Cells> EncodePayload(const Payload& payload);

}  // namespace wrist_sim::pattern
