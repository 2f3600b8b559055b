#pragma once

// Turns the 1024 soft cell values of a located block into its message: descrambles them
// with each key of the chain in turn, reads the 4-bit header that names the block's mode,
// gathers the mode's coded symbols, runs its decoder and verifies the message's check.
//
// Cell layout: cells 0 to 99 carry the header, 100 to 1023 the payload. Once
// descrambled, a positive cell stands for a coded 1. Nothing is reported but the success
// flag; all storage is made by Setup, none per block except the short decoder's survivors.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "apps/Vazuda/decoder/Trellis.h"

namespace vazuda::decoder {

inline constexpr int kBlockCells = 1024;
inline constexpr int kHeaderCells = 100;
inline constexpr int kKeyBytes = 136;

// One descrambling key: 4 printable name characters, the mask bit count (little-endian,
// 1024) and 1024 mask bits, most significant bit of each byte first.
class CMCKey {
 public:
  explicit CMCKey(const uint8_t data[kKeyBytes]);
  virtual ~CMCKey();
  const uint8_t* Data() const { return data_.get(); }
  uint32_t Length() const { return length_; }
  bool MaskBit(int cell) const { return (data_[8 + cell / 8] >> (7 - cell % 8)) & 1; }
  bool HasPrintableName() const;

 private:
  uint32_t length_;
  std::unique_ptr<uint8_t[]> data_;
};

class CMCKeyChain {
 public:
  static constexpr uint32_t kCapacity = 10;
  virtual ~CMCKeyChain();
  // False when the chain is full.
  bool Add(const uint8_t data[kKeyBytes]);
  uint32_t Count() const { return count_; }
  const CMCKey* Key(uint32_t i) const { return keys_[i].get(); }

 private:
  uint32_t count_ = 0;
  std::array<std::unique_ptr<CMCKey>, kCapacity> keys_;
};

struct PayloadInfo {
  virtual ~PayloadInfo() = default;
  int32_t attempts = 0;
  uint8_t decoded = 0;
  int32_t mode = 0;
  int32_t wordCount = 0;
  std::array<uint32_t, 4> words{};
};

// The slice a mode-10 message carries: 125 bits, bit k being bit k % 32 of word k / 32;
// bits 0 to 4 the seed (least significant first), then 15 bytes most significant bit first.
void SliceOfMessage(const PayloadInfo& info, uint32_t* seed, uint8_t bytes[15]);

struct CellLayout {
  int16_t groupCount = 0;
  int16_t firstCell = 0;
  const int16_t* groupSymbols = nullptr;
  const int16_t* groupCells = nullptr;
  int SymbolCount() const;
  int LargestGroup() const;
};

// The arrangement of a mode's coded symbols over the payload cells.
CellLayout HeaderLayout();
CellLayout PayloadLayout(int mode);

// Message bits, check type and decoder steps of a mode; messageBits 0 for an unknown one.
struct ModeShape {
  int messageBits;
  int messageWords;
  int checkType;
  int checkBits;
};
ModeShape ShapeOfMode(int mode);

class BlockDecodeContext {
 public:
  BlockDecodeContext();
  // Builds the four convolutional decoders; false when one cannot be built.
  bool Setup();

  // Decodes one block from `cells` (descrambled in place by the key that worked). True
  // when a message passed its check; the context then holds its mode and bits.
  bool DecodeBlock(int16_t* cells, const CMCKeyChain& keys);
  void PackMessage(PayloadInfo& info) const;

  int Mode() const { return mode_; }
  const uint8_t* Bits() const { return bits_.data(); }

  // The decoder of modes 7 to 10, in that order; exposed so the encoder's tests can use
  // the same codes.
  CodeRecord& CodeForMode(int mode) { return codes_[static_cast<size_t>(mode - 7)]; }

 private:
  bool SelectMode(int mode);
  void WeightedSymbols(const int16_t* cells, const CellLayout& layout, int weightBase, int32_t* out) const;
  bool DecodeWithKey(int16_t* cells, bool& stop);

  CellLayout payloadLayout_;
  CellLayout headerLayout_;
  std::array<CodeRecord, 4> codes_;
  CodeRecord* activeDecoder_ = nullptr;
  std::vector<int32_t> symbols_;
  int checkBits_ = 24;
  int checkType_ = 1;
  int mode_ = 5;
  int messageBits_ = 32;
  int messageWords_ = 1;
  std::vector<uint8_t> bits_;
};

// The built-in key shared with the wrist device's pattern encoder.
const uint8_t* BuiltinKey();

}  // namespace vazuda::decoder
