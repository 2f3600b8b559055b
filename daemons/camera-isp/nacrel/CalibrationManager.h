// The depth camera's calibration blobs, each named by a four-letter tag, read from override
// files or from the factory calibration store, and assembled into the calibration record.
// The same readers extract the projector's reference frames and the spot database to
// files, and give the projector power and the NVM data.
//
// Contract:
// - Every reader fails on a missing, short, long or unknown-version blob; a fixed body
//   must be exactly what is left of its blob.
// - Counts and sizes the blob declares are checked against what the blob holds before
//   anything is allocated, and their products against overflow; a file blob larger than
//   kMaxBlobSize is not read at all.
// - A reference entry of an unknown type is stepped over whole (its temperatures and
//   payload), so the next entry's header is read where it starts.
// - Reference frames and lists are written whole (atomically) into the extracted-data
//   folder under names made only from the type name and the temperature.
// - A manager owns at most kMaxInputs inputs; a reader that would need another fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"

namespace J58ISP {

enum CalibrationDataTypes : std::uint32_t {
  kPCIC, kPCVC, kPCII, kPCVI, kPCVE, kPBAS, kPMPC, kPDCL, kPREG, kPRF1, kPRF2, kPSD1, kPSD2, kPWCL, kPFCL,
  kPSNV, kPSPC, kPRCL, kCalibrationDataTypeCount
};
const char* calibrationTag(CalibrationDataTypes type);

inline constexpr std::size_t kMaxBlobSize = 64u << 20;
inline constexpr std::size_t kMaxInputs = 20;
inline constexpr std::size_t kRecalibrationSize = 256;
inline constexpr const char* kOverrideBlobFolder = "/var/mobile/Documents/Nacrel";

// Bit 0: the system volume carries the reference frames (none are extracted from the
// factory store). Bit 1: factory-store read errors are tolerated.
void SetDepthConfigurationFlags(std::uint32_t flags);
std::uint32_t DepthConfigurationFlags();

class Input {
 public:
  explicit Input(std::string name) : name_(std::move(name)) {}
  virtual ~Input() = default;
  virtual bool isValid() const = 0;
  // Copies the next `length` bytes and advances; false (nothing copied) past the end.
  virtual bool readBuffer(void* destination, std::size_t length) = 0;
  // Bytes left from the current position to the end.
  virtual std::size_t size() const = 0;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

class FileInput final : public Input {
 public:
  explicit FileInput(const std::string& tag);
  ~FileInput() override;
  bool isValid() const override { return file_ != nullptr; }
  bool readBuffer(void* destination, std::size_t length) override;
  std::size_t size() const override { return length_ - position_; }

 private:
  std::FILE* file_ = nullptr;
  std::size_t length_ = 0;
  std::size_t position_ = 0;
};

class QDRInput final : public Input {
 public:
  explicit QDRInput(const std::string& tag);
  bool isValid() const override { return data_.has_value(); }
  bool readBuffer(void* destination, std::size_t length) override;
  std::size_t size() const override { return data_ ? data_->size() - position_ : 0; }

 private:
  std::optional<platform::Data> data_;
  std::size_t position_ = 0;
};

class CalibrationManager {
 public:
  CalibrationManager() = default;
  virtual ~CalibrationManager() = default;
  CalibrationManager(const CalibrationManager&) = delete;
  CalibrationManager& operator=(const CalibrationManager&) = delete;

  bool enabled = true;
  bool readReferences = true;

  // Assembles the 13,128-byte record (zeroed first).
  bool read(std::uint8_t* record);
  bool read_tiverna(std::uint16_t* power) { return readPFCL(power); }
  std::optional<platform::Data> read_nvm() { return readPWCL(); }

  bool readPCIC(std::uint8_t* record);
  bool readPCVC(std::uint8_t* record);
  bool readPCII(std::uint8_t* record) { return readIntrinsics(kPCII, record, kCameraAOffset); }
  bool readPCVI(std::uint8_t* record) { return readIntrinsics(kPCVI, record, kCameraBOffset); }
  bool readPCVE(std::uint8_t* record) { return readFixed(kPCVE, record + 8552, 96); }
  bool readPBAS(std::uint8_t* record) { return readFixed(kPBAS, record + 8648, 24); }
  bool readPMPC(std::uint8_t* record) { return readFixed(kPMPC, record + 8672, 32); }
  bool readPRF1(std::uint8_t* record);
  bool readPSD2();
  bool readPFCL(std::uint16_t* power);
  std::optional<platform::Data> readPWCL();
  bool prepareReferencesByType(Input& input, const std::uint8_t (&entry)[22], const char* typeName);

  static constexpr std::size_t kCameraAOffset = 24;
  static constexpr std::size_t kCameraBOffset = 4288;

 protected:
  virtual std::unique_ptr<Input> createSpecificInput(const std::string& tag) = 0;
  // Opens the tag's blob and keeps it; null when it is invalid or no slot is left.
  Input* open(CalibrationDataTypes type);

 private:
  bool readCamera(CalibrationDataTypes type, std::uint8_t* record, std::size_t camera, std::size_t auxiliary);
  bool readIntrinsics(CalibrationDataTypes type, std::uint8_t* record, std::size_t camera);
  bool readFixed(CalibrationDataTypes type, std::uint8_t* destination, std::size_t size);

  std::vector<std::unique_ptr<Input>> inputs_;
};

class FileCalibrationManager final : public CalibrationManager {
 public:
  // The `prcl` override: exactly 256 bytes whose first uint16 is 1.
  bool readPRCL(std::uint8_t (&recalibration)[kRecalibrationSize]);

 protected:
  std::unique_ptr<Input> createSpecificInput(const std::string& tag) override;
};

class QDRCalibrationManager final : public CalibrationManager {
 protected:
  std::unique_ptr<Input> createSpecificInput(const std::string& tag) override;
};

// An .xz or .lzma stream decoded into at most `expected` + 1 bytes (a longer result is cut
// there); nothing when the stream is damaged.
std::optional<platform::Data> DecompressLZMA(const platform::Data& compressed, std::size_t expected);

}  // namespace J58ISP
