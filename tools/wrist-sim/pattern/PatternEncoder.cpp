/*
 * Turns a payload into the signed cell blocks of all its seeds. EncodePayload adds the checksum
 * once, then for each seed mixes the source bytes into a slice, packs it into a message and hands
 * that to EncodeBlock. EncodeBlock appends the block's check, picks one of two convolutional codes
 * by mode and stretches the coded bits over the cells before scrambling. Repetition tables, check
 * widths and polynomial counts depend on each other, because the symbols have to fill the cells
 * exactly.
 */
#include "tools/wrist-sim/pattern/PatternEncoder.h"

#include <bit>
#include <stdexcept>

#include "apps/Vazuda/decoder/BlockDecoder.h"

namespace wrist_sim::pattern {
namespace {

constexpr uint32_t kCrc24 = 0x805101;
constexpr uint32_t kCrc32 = 0x0000B3E1;

// The last `width` rounds feed in zeros, which is the multiplication by x^width. The generator
// omits its top term: the message {1} at width 24 reaches 1 << 24 in the last round and leaves
// 0x805101.
uint32_t BitRemainder(const std::vector<uint8_t>& bits, int width, uint32_t generator) {
  // The message times x^width, divided bit by bit.
  uint64_t r = 0;
  const uint64_t mask = (uint64_t{1} << width) - 1;
  for (size_t i = 0; i < bits.size() + static_cast<size_t>(width); ++i) {
    const uint64_t in = i < bits.size() ? bits[i] & 1u : 0u;
    r = (r << 1) | in;
    if (r >> width) r = (r ^ generator) & mask;
  }
  return static_cast<uint32_t>(r & mask);
}

// Exponent and logarithm tables of GF(2^8) over 0x11D, whose generator is 2.
struct Field {
  // Two logarithms add up to at most 508, so the repeated cycle spares Mul a reduction modulo 255.
  // log[0] has no meaning, hence Mul's test for zero.
  std::array<uint8_t, 512> exp{};
  std::array<int, 256> log{};
  Field() {
    unsigned x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = static_cast<uint8_t>(x);
      log[x] = i;
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;
    }
    for (int i = 255; i < 512; ++i) exp[i] = exp[i - 255];
  }
  uint8_t Mul(uint8_t a, uint8_t b) const { return (a == 0 || b == 0) ? 0 : exp[log[a] + log[b]]; }
};

const Field& TheField() {
  static const Field field;
  return field;
}

struct Group {
  int symbols;
  int cells;
};
// The counts must match ShortEncode's output, as Place checks nothing: 4 mode bits give 12 symbols
// on 100 cells, while (32 + 24) * 3 = 168 symbols in mode 5 and (64 + 24) * 3 = 264 in mode 6 each
// fill 924.
const std::vector<Group> kHeaderGroups = {{6, 6}, {1, 7}, {1, 9}, {2, 11}, {2, 13}};
const std::vector<Group> kMode5Groups = {{69, 4}, {78, 5}, {3, 7}, {3, 9}, {3, 10}, {3, 12}, {3, 14}, {3, 16}, {3, 18}};
const std::vector<Group> kMode6Groups = {{223, 3}, {23, 4}, {3, 6}, {5, 7}, {3, 9}, {3, 11}, {2, 12}, {2, 13}};

// The short code of the header and modes 5 and 6: rate 1/3, K = 8, from state 0, the
// newest bit in bit 0 of the register.
std::vector<uint8_t> ShortEncode(const std::vector<uint8_t>& bits) {
  std::vector<uint8_t> out;
  unsigned state = 0;
  for (uint8_t b : bits) {
    const unsigned reg = ((state << 1) | b) & 0xFF;
    for (unsigned p : {0367u, 0331u, 0225u}) out.push_back(std::popcount(reg & p) & 1);
    state = reg & 0x7F;
  }
  return out;
}

void Place(Cells& cells, int first, const std::vector<Group>& groups, const std::vector<uint8_t>& symbols) {
  int cell = first;
  size_t s = 0;
  for (const Group& g : groups) {
    for (int i = 0; i < g.symbols; ++i, ++s) {
      for (int c = 0; c < g.cells; ++c) cells[cell++] = symbols[s] ? 1 : -1;
    }
  }
}

struct LongCode {
  int steps;
  int k;
  std::vector<uint16_t> polynomials;
};

// With message and check, modes 7 to 10 give 923, 864, 910 and 894 coded symbols. None may exceed
// 924, or the spreading increment in EncodeBlock turns negative.
LongCode LongCodeOf(int mode) {
  static const std::vector<uint16_t> k8 = {0231, 0273, 0327, 0375, 0247, 0275, 0345, 0353, 0357};
  static const std::vector<uint16_t> k9 = {0473, 0513, 0671, 0765, 0657, 0745, 0753, 0517, 0737, 0551, 0463, 0515, 0561};
  switch (mode) {
    case 7: return {71, 9, {k9.begin(), k9.begin() + 13}};
    case 8: return {96, 8, {k8.begin(), k8.begin() + 9}};
    case 9: return {130, 8, {k8.begin(), k8.begin() + 7}};
    default: return {149, 9, {k9.begin(), k9.begin() + 6}};
  }
}

int MessageBitsOf(int mode) {
  static const int bits[] = {32, 64, 47, 64, 98, 125};
  return bits[mode - 5];
}

int CheckWidthOf(int mode) { return (mode == 8 || mode == 9) ? 32 : 24; }

}  // namespace

uint32_t Crc24(const std::vector<uint8_t>& bits) { return BitRemainder(bits, 24, kCrc24); }

// Gives the same remainder as BitRemainder at width 32 over the bytes' bits, highest first. The
// single byte 0x01 yields 0x0000B3E1.
uint32_t Crc32OfBytes(const uint8_t* bytes, std::size_t count) {
  // Table-driven, a byte at a time.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ kCrc32 : r << 1;
      t[i] = r;
    }
    return t;
  }();
  uint32_t r = 0;
  for (size_t i = 0; i < count; ++i) r = (r << 8) ^ table[(r >> 24) ^ bytes[i]];
  return r;
}

std::array<uint8_t, kSourceBytes> SourceBytes(const Payload& payload) {
  std::array<uint8_t, kSourceBytes> source{};
  std::copy(payload.begin(), payload.end(), source.begin());
  const uint32_t crc = Crc32OfBytes(payload.data(), payload.size());
  for (int i = 0; i < 4; ++i) source[kPayloadBytes + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return source;
}

std::array<uint8_t, kSliceBytes> EncodeSlice(const std::array<uint8_t, kSourceBytes>& source, uint32_t seed) {
  const Field& f = TheField();
  std::array<uint8_t, kSliceBytes> out{};
  uint32_t g = seed;
  for (int row = 0; row < kSliceBytes; ++row) {
    for (int c = 0; c < kSourceBytes; ++c) {
      // The coefficients run on from row to row, so a reader has to draw them in this same order.
      // Seed 0 steps to 2531011 first, whose bits 16 to 23 are 38.
      g = g * 214013u + 2531011u;
      out[row] ^= f.Mul(static_cast<uint8_t>((g >> 16) & 0xFF), source[c]);
    }
  }
  return out;
}

std::vector<uint8_t> Mode10Message(uint32_t seed, const std::array<uint8_t, kSliceBytes>& bytes) {
  std::vector<uint8_t> bits;
  for (int i = 0; i < 5; ++i) bits.push_back((seed >> i) & 1);
  for (uint8_t b : bytes) {
    for (int i = 7; i >= 0; --i) bits.push_back((b >> i) & 1);
  }
  return bits;
}

std::vector<uint8_t> TailBitingEncode(const std::vector<uint8_t>& message, const std::vector<uint16_t>& polynomials,
                                      int k) {
  const int steps = static_cast<int>(message.size());
  // With 149 steps and k = 9, message bits 141 to 148 land in state bits 0 to 7. The message needs
  // at least k - 1 bits, or the index goes below zero.
  unsigned state = 0;
  // The register starts where it will end, holding the last K - 1 bits.
  for (int i = steps - (k - 1); i < steps; ++i) state = (state >> 1) | (unsigned{message[i]} << (k - 2));
  std::vector<uint8_t> coded;
  for (int t = 0; t < steps; ++t) {
    const unsigned reg = (unsigned{message[t]} << (k - 1)) | state;
    for (uint16_t p : polynomials) coded.push_back(std::popcount(reg & p) & 1);
    state = reg >> 1;
  }
  return coded;
}

Cells EncodeBlock(int mode, const std::vector<uint8_t>& message, const uint8_t* mask) {
  // The mode's range is tested first because MessageBitsOf indexes its table unchecked.
  if (mode < 5 || mode > 10 || static_cast<int>(message.size()) != MessageBitsOf(mode)) {
    throw std::invalid_argument("message length does not fit the block mode");
  }
  Cells cells{};
  Place(cells, 0, kHeaderGroups, ShortEncode({uint8_t(mode & 1), uint8_t((mode >> 1) & 1), uint8_t((mode >> 2) & 1), uint8_t((mode >> 3) & 1)}));

  std::vector<uint8_t> bits = message;
  const int width = CheckWidthOf(mode);
  const uint32_t check = width == 24 ? Crc24(message) : BitRemainder(message, 32, kCrc32);
  for (int i = width - 1; i >= 0; --i) bits.push_back((check >> i) & 1);

  if (mode == 5 || mode == 6) {
    Place(cells, 100, mode == 5 ? kMode5Groups : kMode6Groups, ShortEncode(bits));
  } else {
    const LongCode code = LongCodeOf(mode);
    const std::vector<uint8_t> coded = TailBitingEncode(bits, code.polynomials, code.k);
    // Spread the coded symbols over the 924 cells with a 16.16 accumulator: a symbol
    // takes two cells when the accumulated surplus passes one, the last takes the rest.
    const int c = static_cast<int>(coded.size());
    // In mode 10, 894 symbols give 30 * 65536 / 894 = 2199, rounded down. The surplus first passes
    // 65535 at symbol 30 (65970), which takes two cells. The rounding leaves only 29 such
    // doublings before the last symbol, so that one must take both remaining cells or the final
    // cell would stay 0.
    const int64_t increment = (int64_t{924} * 65536 - int64_t{c} * 65536) / c;
    int64_t acc = 0;
    int cell = 100;
    for (int i = 0; i < c; ++i) {
      int take = 1;
      if (acc > 65535) {
        take = 2;
        acc -= 65536;
      }
      if (i == c - 1) take = kCells - cell;
      for (int j = 0; j < take; ++j) cells[cell++] = coded[i] ? 1 : -1;
      acc += increment;
    }
  }
  // Header cells are scrambled too, so `mask` must hold 128 bytes. Negating twice restores a cell,
  // so the same mask undoes it.
  for (int i = 0; i < kCells; ++i) {
    if ((mask[i / 8] >> (7 - i % 8)) & 1) cells[i] = static_cast<int8_t>(-cells[i]);
  }
  return cells;
}

std::vector<Cells> EncodePayload(const Payload& payload) {
  const auto source = SourceBytes(payload);
  const uint8_t* mask = vazuda::decoder::BuiltinKey() + 8;
  std::vector<Cells> blocks;
  for (uint32_t seed = 0; seed < kSeeds; ++seed) {
    blocks.push_back(EncodeBlock(10, Mode10Message(seed, EncodeSlice(source, seed)), mask));
  }
  return blocks;
}

}  // namespace wrist_sim::pattern
