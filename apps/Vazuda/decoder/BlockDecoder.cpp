/*
 * Recovers a block's message from soft cell values by trying the keys in turn. DecodeBlock
 * descrambles the cells, and DecodeWithKey sums them into weighted symbols, decodes the header,
 * selects the mode it names and decodes the payload, which BlockCheck accepts or rejects. Setup
 * must have succeeded first, as modes 7 to 10 use the codes it builds. Attempts overwrite the same
 * mode, symbols and bits, so PackMessage is meaningful only after DecodeBlock has returned true.
 * The built-in key and the unpacking of a mode-10 message are here too.
 */
#include "apps/Vazuda/decoder/BlockDecoder.h"

#include <algorithm>
#include <cstring>

#include "apps/Vazuda/decoder/BlockCheck.h"

namespace vazuda::decoder {
namespace {

// Symbols times cells, summed over the groups, must equal the cells available: here 36 + 7 + 9 +
// 22 + 26 = 100. The payload tables each come to 924 in the same way.
constexpr int16_t kHeaderSymbols[] = {6, 1, 1, 2, 2};
constexpr int16_t kHeaderCellsPer[] = {6, 7, 9, 11, 13};
// The symbol counts add up to 168, three for each of the 32 message and 24 check bits; mode 6 has
// 264 for its 64 + 24.
constexpr int16_t kMode5Symbols[] = {69, 78, 3, 3, 3, 3, 3, 3, 3};
constexpr int16_t kMode5Cells[] = {4, 5, 7, 9, 10, 12, 14, 16, 18};
constexpr int16_t kMode6Symbols[] = {223, 23, 3, 5, 3, 3, 2, 2};
constexpr int16_t kMode6Cells[] = {3, 4, 6, 7, 9, 11, 12, 13};
constexpr int16_t kLongSymbols[] = {924};
constexpr int16_t kLongCells[] = {1};

template <size_t N>
CellLayout Layout(int first, const int16_t (&symbols)[N], const int16_t (&cells)[N]) {
  return {static_cast<int16_t>(N), static_cast<int16_t>(first), symbols, cells};
}

// The steps of the long codes, modes 7 to 10, and their constraint lengths.
constexpr int kLongSteps[4] = {71, 96, 130, 149};
// The steps above are message plus check bits, for example 47 + 24 = 71 for mode 7 and 125 + 24 =
// 149 for mode 10, and must stay in step with ShapeOfMode.
constexpr int kLongConstraint[4] = {9, 8, 8, 9};

}  // namespace

CMCKey::CMCKey(const uint8_t data[kKeyBytes]) : length_(kKeyBytes), data_(new uint8_t[kKeyBytes]) {
  std::memcpy(data_.get(), data, kKeyBytes);
}

CMCKey::~CMCKey() { length_ = 0; }

bool CMCKey::HasPrintableName() const {
  return std::all_of(data_.get(), data_.get() + 4, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

CMCKeyChain::~CMCKeyChain() = default;

bool CMCKeyChain::Add(const uint8_t data[kKeyBytes]) {
  if (count_ >= kCapacity) return false;
  keys_[count_++] = std::make_unique<CMCKey>(data);
  return true;
}

int CellLayout::SymbolCount() const {
  int n = 0;
  for (int g = 0; g < groupCount; ++g) n += groupSymbols[g];
  return n;
}

int CellLayout::LargestGroup() const {
  int m = 0;
  for (int g = 0; g < groupCount; ++g) m = std::max<int>(m, groupCells[g]);
  return m;
}

CellLayout HeaderLayout() { return Layout(0, kHeaderSymbols, kHeaderCellsPer); }

CellLayout PayloadLayout(int mode) {
  if (mode == 5) return Layout(kHeaderCells, kMode5Symbols, kMode5Cells);
  if (mode == 6) return Layout(kHeaderCells, kMode6Symbols, kMode6Cells);
  return Layout(kHeaderCells, kLongSymbols, kLongCells);
}

ModeShape ShapeOfMode(int mode) {
  switch (mode) {
    case 5: return {32, 1, 1, 24};
    case 6: return {64, 2, 1, 24};
    case 7: return {47, 2, 1, 24};
    case 8: return {64, 2, 2, 32};
    case 9: return {98, 4, 2, 32};
    case 10: return {125, 4, 1, 24};
    default: return {0, 0, 0, 0};
  }
}

BlockDecodeContext::BlockDecodeContext()
    : payloadLayout_(PayloadLayout(5)), headerLayout_(HeaderLayout()), symbols_(kPayloadCells), bits_(956) {}

bool BlockDecodeContext::Setup() {
  for (int i = 0; i < 4; ++i) {
    if (MakeCodeRecord(codes_[i], kLongSteps[i], kLongConstraint[i]) != 0) return false;
  }
  SelectMode(5);
  activeDecoder_ = nullptr;
  return true;
}

// An unknown mode returns before anything is changed, so the previous selection stays whole.
bool BlockDecodeContext::SelectMode(int mode) {
  const ModeShape shape = ShapeOfMode(mode);
  if (shape.messageBits == 0) return false;
  mode_ = mode;
  messageBits_ = shape.messageBits;
  messageWords_ = shape.messageWords;
  checkBits_ = shape.checkBits;
  checkType_ = shape.checkType;
  payloadLayout_ = PayloadLayout(mode);
  activeDecoder_ = mode >= 7 ? &codes_[static_cast<size_t>(mode - 7)] : nullptr;
  return true;
}

void BlockDecodeContext::WeightedSymbols(const int16_t* cells, const CellLayout& layout, int weightBase,
                                         int32_t* out) const {
  // Longer groups sit where the picture is least reliable, so their sums count for less.
  int cell = layout.firstCell;
  int symbol = 0;
  for (int g = 0; g < layout.groupCount; ++g) {
    // The base is the largest group plus one, so the weight never drops below 1. In the header it
    // is 14: six cells of 10 give 60 * 8 = 480, thirteen give 130 * 1 = 130.
    const int weight = weightBase - layout.groupCells[g];
    for (int s = 0; s < layout.groupSymbols[g]; ++s) {
      int32_t sum = 0;
      for (int c = 0; c < layout.groupCells[g]; ++c) sum += cells[cell++];
      out[symbol++] = sum * weight;
    }
  }
}

bool BlockDecodeContext::DecodeWithKey(int16_t* cells, bool& stop) {
  std::array<int32_t, 12> header;
  WeightedSymbols(cells, headerLayout_, headerLayout_.LargestGroup() + 1, header.data());
  uint8_t headerBits[4];
  int32_t metric = 0, errors = 0;
  BuiltinDecode(headerBits, header.data(), 12, &metric, &errors);
  // The lowest bit comes first: 0, 1, 0, 1 is 2 + 8 = mode 10.
  const int mode = headerBits[0] + 2 * headerBits[1] + 4 * headerBits[2] + 8 * headerBits[3];
  // A header naming no known mode leaves stop false, so the next key still gets its turn.
  if (!SelectMode(mode)) return false;

  const int symbolCount = payloadLayout_.SymbolCount();
  const int weightBase = payloadLayout_.LargestGroup() + 1;
  WeightedSymbols(cells, payloadLayout_, weightBase, symbols_.data());
  if (mode <= 6) {
    BuiltinDecode(bits_.data(), symbols_.data(), 3 * (messageBits_ + 24), &metric, &errors);
  } else {
    // The long decoder is fed the opposite sign from the short one, so the symbols are negated
    // just for it.
    for (int i = 0; i < symbolCount; ++i) symbols_[i] = -symbols_[i];
    if (activeDecoder_ == nullptr ||
        !TailBitingDecode(activeDecoder_->decoder, symbols_.data(), symbolCount, bits_.data())) {
      // A decoder that fails to run, unlike a message that fails its check, ends the search over
      // the keys.
      stop = true;
      return false;
    }
  }
  return BlockCheck(bits_.data(), messageBits_, checkType_) == 1;
}

bool BlockDecodeContext::DecodeBlock(int16_t* cells, const CMCKeyChain& keys) {
  if (keys.Count() == 0) return false;
  for (uint32_t k = 0; k < keys.Count(); ++k) {
    // One key with an unprintable name refuses the whole chain, before any cell has been changed.
    if (!keys.Key(k)->HasPrintableName()) return false;
  }
  for (uint32_t k = 0; k < keys.Count(); ++k) {
    const CMCKey& key = *keys.Key(k);
    auto scramble = [&] {
      for (int i = 0; i < kBlockCells; ++i) {
        if (key.MaskBit(i)) cells[i] = static_cast<int16_t>(-cells[i]);
      }
    };
    scramble();
    bool stop = false;
    if (DecodeWithKey(cells, stop)) return true;
    if (stop) return false;
    // Negating the same cells again undoes the mask, so the next key starts from the original
    // values.
    scramble();
  }
  return false;
}

void BlockDecodeContext::PackMessage(PayloadInfo& info) const {
  info.mode = mode_;
  info.wordCount = messageWords_;
  info.words.fill(0);
  for (int i = 0; i < messageWords_ && i < 4; ++i) {
    // Only message bits are packed, not the check bits: the 47 bits of mode 7 fill word 0 and the
    // low 15 bits of word 1.
    const int count = std::min(32, messageBits_ - 32 * i);
    for (int j = 0; j < count; ++j) {
      if (bits_[static_cast<size_t>(32 * i + j)]) info.words[i] |= 1u << j;
    }
  }
}

}  // namespace vazuda::decoder

namespace vazuda::decoder {

const uint8_t* BuiltinKey() {
  // The scrambling mask is a whitening sequence shared with the wrist device, not a
  // secret: it keeps long runs of equal cells out of the picture so that the texture's
  // spectrum stays the same whatever the message. A 16-bit maximal-length shift register
  // (x^16 + x^14 + x^13 + x^11 + 1) from 0xACE1 gives its 1024 bits.
  static const std::array<uint8_t, kKeyBytes> key = [] {
    std::array<uint8_t, kKeyBytes> k{};
    k[0] = 'H';
    k[1] = 'W';
    k[2] = 'P';
    k[3] = '1';
    k[4] = 0x00;
    k[5] = 0x04;  // 1024 mask bits, little-endian
    uint16_t lfsr = 0xACE1;
    for (int i = 0; i < kBlockCells; ++i) {
      const unsigned bit = (lfsr ^ (lfsr >> 2) ^ (lfsr >> 3) ^ (lfsr >> 5)) & 1u;
      lfsr = static_cast<uint16_t>((lfsr >> 1) | (bit << 15));
      // The register is read after its step: 0xACE1 becomes 0x5670, whose low bit is 0, so cell 0
      // is not masked. Bits fill each byte from the top, as MaskBit reads them.
      if (lfsr & 1u) k[8 + i / 8] = static_cast<uint8_t>(k[8 + i / 8] | (0x80u >> (i % 8)));
    }
    return k;
  }();
  return key.data();
}

// The mode is not checked here, so the caller must make sure it is 10.
void SliceOfMessage(const PayloadInfo& info, uint32_t* seed, uint8_t bytes[15]) {
  auto bit = [&info](int k) { return (info.words[static_cast<size_t>(k / 32)] >> (k % 32)) & 1u; };
  *seed = 0;
  for (int k = 0; k < 5; ++k) *seed |= bit(k) << k;
  for (int i = 0; i < 15; ++i) {
    uint32_t b = 0;
    // Byte i starts at bit 5 + 8 * i, so bytes may straddle words: byte 3 takes bits 29 to 36,
    // from words 0 and 1. Byte 14 ends at bit 124, the message's last.
    for (int k = 0; k < 8; ++k) b = (b << 1) | bit(5 + 8 * i + k);
    bytes[i] = static_cast<uint8_t>(b);
  }
}

}  // namespace vazuda::decoder
