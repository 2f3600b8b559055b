/*
 * Assembles the calibration record from tagged blobs and unpacks the reference frames and the spot
 * database into files. The record's readers get their blob from open(), which builds it through
 * the subclass's createSpecificInput(), then take the version word, check the rest against that
 * version's layout, and copy or scale values to fixed record offsets. The order in read() matters:
 * readCamera() stores the pitch that readIntrinsics() multiplies by, and
 * PCECalibration::initRuntime() derives values from the sections filled before it. Blobs are
 * consumed front to back, so size() is what is left after the last read.
 */
#include "daemons/camera-isp/nacrel/CalibrationManager.h"

#include <lzma.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>

#include "daemons/camera-isp/nacrel/CalibrationFiles.h"
#include "daemons/camera-isp/nacrel/PCECalibration.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/ispdriver/FactoryStore.h"

namespace J58ISP {

namespace {

namespace files = platform::files;

// Indexed by CalibrationDataTypes, so the order must follow the enum: kPRF1 is 9 and picks "prf1".
// A tag left out would shift the rest and leave a null pointer at the end.
constexpr const char* kTags[kCalibrationDataTypeCount] = {"pcic", "pcvc", "pcii", "pcvi", "pcve", "pbas",
                                                           "pmpc", "pdcl", "preg", "prf1", "prf2", "psd1",
                                                           "psd2", "pwcl", "pfcl", "psnv", "pspc", "prcl"};
// Indexed by the entry's type, 0 to 3. The names become part of the file names, and
// sendReferences() looks for "-dense", "-sparse" and "-sparseLP", so a change here must be made
// there too.
constexpr const char* kReferenceTypeNames[] = {"sparse", "sparseLP", "dense", "denseLP"};
// Indexed by the entry's format, 0 to 3. A 552 x 656 frame takes 181,056 bytes in format 0 and
// 362,112 in format 1.
constexpr double kBytesPerPixel[] = {0.5, 1.0, 0.5, 1.0};
// The largest decompressed reference payload an entry may claim.
constexpr std::uint64_t kMaxReferenceBytes = 256u << 20;

std::atomic<std::uint32_t> gFlags{0};

// Copied bytewise because blob offsets such as body + 4 need not be aligned for a double.
double calibrationGetDouble(const std::uint8_t* at) {
  double value;
  std::memcpy(&value, at, 8);
  return value;
}
void putDouble(std::uint8_t* at, double value) { std::memcpy(at, &value, 8); }
std::uint16_t get16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }
std::uint32_t get32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

bool readVersion(Input& input, std::uint32_t* version) {
  std::uint8_t bytes[4];
  if (!input.readBuffer(bytes, 4)) return false;
  *version = get32(bytes);
  return true;
}

// Called once the version word has been taken, so `expected` leaves those four bytes out: a
// version 1 camera blob is 16 bytes long and 12 are expected here.
bool expectSize(Input& input, std::size_t expected) {
  if (input.size() == expected) return true;
  std::printf("Expected file %s to be of size %ld. Actual size: %d\n", input.name().c_str(), static_cast<long>(expected),
              static_cast<int>(input.size()));
  return false;
}

bool writeExtracted(const std::string& name, const platform::Data& bytes) { return CalibrationFiles::writeChecked(name, bytes); }

// 512 bytes hold even the largest double, which "%lf" prints with 309 digits before the point,
// together with the longest reference name around it.
std::string formatDouble(const char* pattern, const char* text, double value) {
  char buffer[512];
  if (text) {
    std::snprintf(buffer, sizeof(buffer), pattern, text, value);
  } else {
    std::snprintf(buffer, sizeof(buffer), pattern, value);
  }
  return buffer;
}

}  // namespace

const char* calibrationTag(CalibrationDataTypes type) { return type < kCalibrationDataTypeCount ? kTags[type] : ""; }

void SetDepthConfigurationFlags(std::uint32_t flags) { gFlags = flags; }
std::uint32_t DepthConfigurationFlags() { return gFlags; }

// Every early return leaves file_ null, which is what isValid() reports. The size is taken from
// the open handle, so it belongs to the very file that is read later.
FileInput::FileInput(const std::string& tag)
    : Input(files::devicePath(std::string(kOverrideBlobFolder) + "/" + tag + ".bin").string()) {
  std::FILE* file = std::fopen(name().c_str(), "rb");
  if (!file) return;
  struct stat status {};
  if (::fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
    std::fclose(file);
    return;
  }
  if (static_cast<std::uint64_t>(status.st_size) > kMaxBlobSize) {
    std::printf("Ignoring %s: %lld bytes, more than a calibration blob holds\n", name().c_str(),
                static_cast<long long>(status.st_size));
    std::fclose(file);
    return;
  }
  file_ = file;
  length_ = static_cast<std::size_t>(status.st_size);
}

FileInput::~FileInput() {
  if (file_) std::fclose(file_);
}

bool FileInput::readBuffer(void* destination, std::size_t length) {
  if (!file_ || length > size()) return false;
  // A zero length succeeds without touching the destination, which may be the null data() of an
  // empty vector.
  if (length != 0 && std::fread(destination, 1, length, file_) != length) return false;
  position_ += length;
  return true;
}

QDRInput::QDRInput(const std::string& tag) : Input(tag) {
  auto found = platform::ispdriver::readFactoryClass(tag);
  if (found.error) {
    std::printf("Couldn't read from QDR: %s\n", found.error->c_str());
    // Without bit 1 a read error leaves the input invalid; with it, whatever data came along with
    // the error is used.
    if (!(DepthConfigurationFlags() & 2)) return;
  }
  data_ = std::move(found.data);
}

bool QDRInput::readBuffer(void* destination, std::size_t length) {
  if (!data_ || length > size()) return false;
  if (length != 0) std::memcpy(destination, data_->data() + position_, length);
  position_ += length;
  return true;
}

// Each call makes a new input that starts at byte 0, and an invalid one takes up a slot too. One
// full read() opens nine, so a manager has room for two of them (18 of 20) but not for a third.
Input* CalibrationManager::open(CalibrationDataTypes type) {
  if (inputs_.size() >= kMaxInputs) {
    std::printf("No room for another calibration input (%s)\n", calibrationTag(type));
    return nullptr;
  }
  auto input = createSpecificInput(calibrationTag(type));
  if (!input) return nullptr;
  Input* kept = input.get();
  // The vector may move its pointers as it grows, but the inputs stay where they are on the heap,
  // so `kept` remains good for the manager's lifetime.
  inputs_.push_back(std::move(input));
  return kept->isValid() ? kept : nullptr;
}

bool CalibrationManager::read(std::uint8_t* record) {
  // Clears what an earlier failed attempt left, so values from override files and from the factory
  // store never mix in one record.
  std::memset(record, 0, kRecordSize);
  if (!readPCIC(record) || !readPCVC(record) || !readPCII(record) || !readPCVI(record) || !readPCVE(record) ||
      !readPBAS(record) || !readPMPC(record)) {
    return false;
  }
  // Needs the sections above and touches nothing that readPRF1() writes (bytes 8 to 23 and 8704 to
  // 8707).
  PCECalibration::initRuntime(record);
  return readPRF1(record) && readPSD2();
}

// `camera` is where the camera's block starts in the record, `auxiliary` where its version 2 value
// goes. The pitch becomes the first double of the block, where readIntrinsics() finds it.
bool CalibrationManager::readCamera(CalibrationDataTypes type, std::uint8_t* record, std::size_t camera,
                                    std::size_t auxiliary) {
  Input* input = open(type);
  std::uint32_t version = 0;
  if (!input || !readVersion(*input, &version)) return false;
  // Body sizes by version: 4 bytes of width and height and one double make 12, a second double
  // makes 20, two more make 36.
  static constexpr std::size_t kBodies[] = {0, 12, 20, 36};
  if (version < 1 || version > 3) return false;
  if (!expectSize(*input, kBodies[version])) return false;
  std::uint8_t body[36] = {};
  if (!input->readBuffer(body, kBodies[version])) return false;
  std::memcpy(record + camera + 4256, body, 4);  // width, height
  const double pitch = calibrationGetDouble(body + 4);
  putDouble(record + camera, pitch);
  if (version >= 2) putDouble(record + auxiliary, calibrationGetDouble(body + 12));
  // The two extra values have one place in the record, filled from kPCVC alone; a version 3 kPCIC
  // blob must still carry those 16 bytes. If they stay zero, initRuntime() may fill the first of
  // them.
  if (version == 3 && type == kPCVC) {
    putDouble(record + 8728, calibrationGetDouble(body + 20) * pitch);
    putDouble(record + 8736, calibrationGetDouble(body + 28) * pitch);
  }
  return true;
}

bool CalibrationManager::readPCIC(std::uint8_t* record) { return readCamera(kPCIC, record, kCameraAOffset, 8712); }
bool CalibrationManager::readPCVC(std::uint8_t* record) { return readCamera(kPCVC, record, kCameraBOffset, 8720); }

bool CalibrationManager::readIntrinsics(CalibrationDataTypes type, std::uint8_t* record, std::size_t camera) {
  Input* input = open(type);
  std::uint32_t version = 0;
  if (!input || !readVersion(*input, &version)) return false;
  if (version < 1 || version > 3) return false;
  // 24 bytes for three doubles and 4096 for two tables of 256 make 4120. Version 3 adds the 128
  // bytes copied below (4248); earlier versions have 24 further bytes that are not used (4144).
  const std::size_t bodySize = version == 3 ? 4248 : 4144;
  if (!expectSize(*input, bodySize)) return false;
  std::vector<std::uint8_t> body(bodySize);
  if (!input->readBuffer(body.data(), bodySize)) return false;
  // Written by readCamera() for the same camera. Were that not run first, the pitch would be 0 and
  // every scaled value with it.
  const double pitch = calibrationGetDouble(record + camera);
  std::uint8_t* out = record + camera;
  for (int i = 0; i < 3; ++i) putDouble(out + 8 + i * 8, calibrationGetDouble(&body[i * 8]) * pitch);
  for (int k = 0; k < 256; ++k) {
    // Version 1 interleaves the table's two rows; later versions store them one after the other.
    const std::size_t mapped = version == 1 ? 24 + k * 16 : 24 + k * 8;
    // For k = 1 the second row is read at byte 48 in version 1 and at byte 2080 in the later ones.
    const std::size_t lookedUp = version == 1 ? 24 + k * 16 + 8 : 24 + 2048 + k * 8;
    putDouble(out + 32 + k * 8, calibrationGetDouble(&body[mapped]) * pitch);
    putDouble(out + 2080 + k * 8, calibrationGetDouble(&body[lookedUp]) * pitch);
  }
  if (version == 3) std::memcpy(out + 4128, &body[24 + 4096], 128);
  return true;
}

bool CalibrationManager::readFixed(CalibrationDataTypes type, std::uint8_t* destination, std::size_t size) {
  Input* input = open(type);
  std::uint32_t version = 0;
  if (!input || !readVersion(*input, &version) || version != 1) return false;
  return expectSize(*input, size) && input->readBuffer(destination, size);
}

bool CalibrationManager::readPRF1(std::uint8_t* record) {
  Input* input = open(kPRF1);
  std::uint32_t version = 0;
  if (!input || !readVersion(*input, &version)) return false;
  // Version 1 has the count alone, version 2 puts two single-byte values before it, and version 3
  // puts 16 more bytes before those. The count is thus the last header byte in each.
  static constexpr std::size_t kHeaders[] = {0, 1, 3, 19};
  if (version < 1 || version > 3) return false;
  std::uint8_t header[19] = {};
  if (!input->readBuffer(header, kHeaders[version])) return false;
  const std::uint8_t* values = header;
  if (version == 3) {
    std::memcpy(record + 8, header, 16);
    values = header + 16;
  }
  const std::uint8_t count = header[kHeaders[version] - 1];
  if (version >= 2) {
    const std::int16_t first = values[0];
    const std::int16_t second = values[1];
    std::memcpy(record + 8704, &first, 2);
    std::memcpy(record + 8706, &second, 2);
  }
  // The header values above are wanted even when no frames are to be extracted.
  if (!readReferences) return true;
  for (std::uint8_t i = 0; i < count; ++i) {
    std::uint8_t entry[22];
    if (!input->readBuffer(entry, sizeof(entry))) {
      std::printf("References: %s ends before entry %u of %u\n", input->name().c_str(), i + 1u, count);
      return false;
    }
    const std::uint32_t type = get32(entry);
    if (type > 3) {
      // Step over what belongs to the entry, so the next header is read where it starts.
      const std::uint64_t skip = std::uint64_t{get16(entry + 12)} * 8 + get32(entry + 14);
      std::vector<std::uint8_t> discard;
      // Compared before the buffer is sized, so a blob cannot ask for more memory than it has
      // bytes left.
      if (skip > input->size()) {
        std::printf("References: entry of type %u claims %llu bytes, %zu left\n", type,
                    static_cast<unsigned long long>(skip), input->size());
        return false;
      }
      discard.resize(static_cast<std::size_t>(skip));
      if (!input->readBuffer(discard.data(), discard.size())) return false;
      continue;
    }
    if (!prepareReferencesByType(*input, entry, kReferenceTypeNames[type])) return false;
  }
  return true;
}

// Entry layout, little-endian: type at 0, format at 4, compression at 8, frame count at 12,
// payload size at 14, width at 18, height at 20. The temperatures follow as doubles, then the
// payload with the frames end to end.
bool CalibrationManager::prepareReferencesByType(Input& input, const std::uint8_t (&entry)[22], const char* typeName) {
  const std::uint32_t format = get32(entry + 4);
  if (format > 3) return false;
  const bool compressed = get32(entry + 8) == 1;
  const std::uint16_t frames = get16(entry + 12);
  const std::uint32_t payloadSize = get32(entry + 14);
  const std::uint16_t width = get16(entry + 18);
  const std::uint16_t height = get16(entry + 20);
  // Summed in 64 bits, as the payload size alone can fill 32, and checked before either buffer is
  // allocated.
  if (std::uint64_t{frames} * 8 + payloadSize > input.size()) {
    std::printf("References for %s: the entry claims %u frames and %u bytes, %zu left\n", typeName, frames,
                payloadSize, input.size());
    return false;
  }
  std::vector<double> temperatures(frames);
  if (!input.readBuffer(temperatures.data(), frames * 8u)) return false;
  platform::Data payload(payloadSize);
  if (!input.readBuffer(payload.data(), payload.size())) return false;
  // At most 65535 x 65535 pixels a frame and 65535 frames: the product fits 64 bits.
  const std::uint64_t frameSize = static_cast<std::uint64_t>(kBytesPerPixel[format] * width * height);
  const std::uint64_t expected = frameSize * frames;
  if (expected > kMaxReferenceBytes) {
    std::printf("References for %s: %llu bytes are more than a reference set holds\n", typeName,
                static_cast<unsigned long long>(expected));
    return false;
  }
  if (compressed) {
    std::printf("References for %s: Decompressing references\n", typeName);
    auto inflated = DecompressLZMA(payload, static_cast<std::size_t>(expected));
    // DecompressLZMA() hands back expected + 1 bytes for a stream that is too long, so this
    // comparison catches long and short results alike.
    if (!inflated || inflated->size() != expected) {
      std::printf("Unexpected references size after compression (Expected %ld, Got %ld)\n", static_cast<long>(expected),
                  inflated ? static_cast<long>(inflated->size()) : -1L);
      return false;
    }
    payload = std::move(*inflated);
  } else if (payload.size() != expected) {
    std::printf("Unexpected references size (Expected %ld, Got %d)\n", static_cast<long>(expected),
                static_cast<int>(payload.size()));
    return false;
  }
  platform::Dictionary list;
  list.set("FormatDR", static_cast<std::int64_t>(format));
  for (std::uint16_t k = 0; k < frames; ++k) {
    // 25.5 gives "reference-dense__T_25.500000.bin". Temperatures that agree to six decimals share
    // one name, and the later frame replaces the earlier file.
    const std::string name = formatDouble("reference-%s__T_%lf.bin", typeName, temperatures[k]);
    list.set(formatDouble("%lf", nullptr, temperatures[k]), name);
    const auto begin = payload.begin() + static_cast<std::ptrdiff_t>(frameSize * k);
    if (!writeExtracted(name, platform::Data(begin, begin + static_cast<std::ptrdiff_t>(frameSize)))) {
      std::printf("Couldn't create reference file %s to write\n", name.c_str());
      return false;
    }
  }
  // Written after its frames, so a new list names only files that were written in full.
  const std::string listName = std::string("reference-") + typeName + ".plist";
  std::printf("Saving %s/%s\n", kNacrelFolder, listName.c_str());
  auto encoded = platform::plist::encode(platform::Value(std::move(list)), platform::plist::Format::Xml);
  if (!encoded.ok() || !writeExtracted(listName, *encoded)) {
    std::printf("Failed to save plist\n");
    return false;
  }
  return true;
}

bool CalibrationManager::readPSD2() {
  Input* input = open(kPSD2);
  if (!input) return false;
  platform::Data bytes(input->size());
  if (!input->readBuffer(bytes.data(), bytes.size())) return false;
  return writeExtracted("spotDB.bin", bytes);
}

bool CalibrationManager::readPFCL(std::uint16_t* power) {
  Input* input = open(kPFCL);
  std::uint8_t version[4];
  // This version word is big-endian, unlike the record blobs' own: readVersion() would make
  // 16,777,216 of it, hence the bytewise comparison. `power` is set only on success.
  if (!input || !input->readBuffer(version, 4) || std::memcmp(version, "\0\0\0\1", 4) != 0) return false;
  std::uint8_t body[8];
  if (!expectSize(*input, 8) || !input->readBuffer(body, 8)) return false;
  *power = get16(body + 6);
  return true;
}

std::optional<platform::Data> CalibrationManager::readPWCL() {
  Input* input = open(kPWCL);
  std::uint8_t version[4];
  if (!input || !input->readBuffer(version, 4) || std::memcmp(version, "\0\0\0\3", 4) != 0) return std::nullopt;
  std::uint8_t header[125];
  if (!input->readBuffer(header, sizeof(header))) return std::nullopt;
  // The length is big-endian: bytes 01 20 mean 288. A length beyond the end of the blob is cut to
  // what is left rather than refused.
  const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(header[123] << 8 | header[124]), input->size());
  platform::Data payload(length);
  if (!input->readBuffer(payload.data(), length)) return std::nullopt;
  return payload;
}

// The buffer may already hold the file's bytes when this answers false, so a caller must go by the
// result.
bool FileCalibrationManager::readPRCL(std::uint8_t (&recalibration)[kRecalibrationSize]) {
  Input* input = open(kPRCL);
  if (!input || !expectSize(*input, kRecalibrationSize)) return false;
  return input->readBuffer(recalibration, kRecalibrationSize) && get16(recalibration) == 1;
}

std::unique_ptr<Input> FileCalibrationManager::createSpecificInput(const std::string& tag) {
  return std::make_unique<FileInput>(tag);
}

std::unique_ptr<Input> QDRCalibrationManager::createSpecificInput(const std::string& tag) {
  return std::make_unique<QDRInput>(tag);
}

std::optional<platform::Data> DecompressLZMA(const platform::Data& compressed, std::size_t expected) {
  // Never more than one byte beyond the expected size is produced: enough to tell.
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_auto_decoder(&stream, 1u << 28, 0) != LZMA_OK) return std::nullopt;
  platform::Data out(expected + 1);
  stream.next_in = compressed.data();
  stream.avail_in = compressed.size();
  stream.next_out = out.data();
  stream.avail_out = out.size();
  lzma_ret rc = LZMA_OK;
  while (rc == LZMA_OK && stream.avail_out > 0) {
    // LZMA_FINISH tells the decoder that no more input will come. A stream that breaks off then
    // ends in an error instead of keeping the loop waiting.
    rc = lzma_code(&stream, stream.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
  }
  const std::size_t produced = out.size() - stream.avail_out;
  lzma_end(&stream);
  // Two outcomes pass: the stream ended, or the buffer filled up while it had more to give. In the
  // second case the extra byte makes the size differ from what the caller expects.
  if (rc != LZMA_STREAM_END && !(rc == LZMA_OK && stream.avail_out == 0)) return std::nullopt;
  out.resize(produced);
  return out;
}

}  // namespace J58ISP
