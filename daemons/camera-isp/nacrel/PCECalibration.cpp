/*
 * Gathers the calibration record, the NVM data, the tiverna configuration and the reference
 * frames, and loads them into the firmware. LoadPDEFiles() drives it: the flags are set first
 * because factory reads depend on them, then come the NVM data and the tiverna configuration,
 * whose failures are only logged, then fill(), the references and last the record, where a failure
 * ends the load. fill() prefers the cache to the blobs, so a new recalibration has to remove the
 * cache to take effect. The cache and the NVM copy are checked against their digests when read,
 * and a refused one is set aside and rebuilt.
 */
#include "daemons/camera-isp/nacrel/PCECalibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "daemons/camera-isp/nacrel/CalibrationFiles.h"
#include "daemons/camera-isp/nacrel/CalibrationManager.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"

namespace J58ISP {

namespace {

// A function-local static is created on first use, once even when several threads arrive together.
std::mutex& saveLock() {
  static std::mutex lock;
  return lock;
}

// The byte ranges of the record that hold float64 values.
struct Range {
  std::size_t begin;
  std::size_t end;
};
// The pitch, three scaled values and two tables of 256 make 516 doubles, or 4128 bytes. The 128
// raw bytes and the sizes that follow in a camera block are not doubles and stay outside the
// ranges.
constexpr std::size_t kIntrinsicsDoubles = 4 + 256 + 256;
// Each range must start on a value and span a multiple of 8 bytes, since check() steps by 8: 8552
// to 8704 is 19 doubles. Bytes 8704 to 8711 are left out because they hold 16-bit integers. A new
// float64 field in the record needs a range here to be checked.
constexpr Range kDoubleRanges[] = {
    {24, 24 + kIntrinsicsDoubles * 8},      // camera A
    {4288, 4288 + kIntrinsicsDoubles * 8},  // camera B
    {8552, 8704},                           // extrinsics, projector, reference plane
    {8712, 8744},                           // auxiliary values
    {8744, 8744 + kIntrinsicsDoubles * 8},  // camera A, operational
    {13008, 13104},                         // current rotation and translation
};

std::uint32_t read32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

}  // namespace

namespace PCECalibration {

std::filesystem::path cachePath() { return platform::files::devicePath(kNacrelFolder) / "PCECalib.bin"; }

std::optional<std::string> check(const std::uint8_t* record, std::size_t size) {
  // Comes first, as the reads below use fixed offsets up to the end of the record.
  if (size != kRecordSize) return "a calibration record is " + std::to_string(kRecordSize) + " bytes, not " + std::to_string(size);
  const std::uint32_t version = read32(record);
  // Version 0 is a record just assembled, whose first bytes are still zero; kCachedVersion is one
  // already stamped for the cache.
  if (version != 0 && version != kCachedVersion) return "unexpected calibration version " + std::to_string(version);
  for (const Range& range : kDoubleRanges) {
    for (std::size_t at = range.begin; at < range.end; at += 8) {
      double value;
      std::memcpy(&value, record + at, 8);
      if (!std::isfinite(value)) return "calibration value at byte " + std::to_string(at) + " is not finite";
    }
  }
  return std::nullopt;
}

// Works on a copy, so the caller's record keeps its own version bytes. Nothing is written when
// check() refuses it.
bool save(const std::uint8_t* record, std::size_t size) {
  if (auto refused = check(record, size)) {
    std::printf("Refusing calibration: %s\n", refused->c_str());
    return false;
  }
  platform::Data bytes(record, record + size);
  bytes[0] = kCachedVersion;
  bytes[1] = bytes[2] = bytes[3] = 0;
  std::lock_guard lock(saveLock());
  return CalibrationFiles::writeChecked(cachePath().filename().string(), bytes);
}

// The order of the tests matters: the size must be right before the version and the values are
// read at fixed offsets. Every refusal but a missing file sets the cache aside, so the next start
// does not meet the same file again.
std::optional<platform::Data> loadCache() {
  constexpr const char* kInstead = "a calibration assembled from the factory data";
  // No cache is the normal state on a first start, so it gives no error line.
  if (!platform::files::fileExists(cachePath())) return std::nullopt;
  auto bytes = platform::files::readFile(cachePath());
  if (!bytes.ok()) {
    CalibrationFiles::setAside(cachePath(), "it cannot be read", kInstead);
    return std::nullopt;
  }
  if (bytes->size() != kRecordSize) {
    CalibrationFiles::setAside(cachePath(), "it holds " + std::to_string(bytes->size()) + " bytes, not " +
                                                std::to_string(kRecordSize), kInstead);
    return std::nullopt;
  }
  // Stricter than check(), which would let version 0 pass: a file written by save() always carries
  // kCachedVersion.
  if (read32(bytes->data()) != kCachedVersion) {
    std::printf("\tIgnoring unexpected cached version (%d != %d)\n", static_cast<int>(read32(bytes->data())),
                static_cast<int>(kCachedVersion));
    CalibrationFiles::setAside(cachePath(), "its version is " + std::to_string(read32(bytes->data())) + ", not " +
                                                std::to_string(kCachedVersion), kInstead);
    return std::nullopt;
  }
  std::optional<std::string> refused = CalibrationFiles::checkDigest(cachePath().filename().string(), *bytes);
  if (!refused) refused = check(bytes->data(), bytes->size());
  if (refused) {
    CalibrationFiles::setAside(cachePath(), *refused, kInstead);
    return std::nullopt;
  }
  return std::move(*bytes);
}

}  // namespace PCECalibration

namespace {

// The whole camera block, tables, raw bytes and sizes included: 24 + 4264 = 4288, where camera B
// begins.
constexpr std::size_t kIntrinsicsSize = 4264;
constexpr std::size_t kCameraB = 4288;
constexpr std::size_t kMaxReferenceFile = 64u << 20;

platform::Status makeFolder(const std::filesystem::path& folder) {
  return platform::files::createDirectory(folder, platform::files::Intermediates::Create);
}

bool writeNacrelFile(const char* name, const platform::Data& bytes) { return CalibrationFiles::writeChecked(name, bytes); }

// The NVM payload's length is a 16-bit field of its blob.
constexpr std::size_t kMaxNVMSize = 0xFFFF;

double getDouble(const std::uint8_t* at) {
  double value;
  std::memcpy(&value, at, 8);
  return value;
}

}  // namespace

namespace PCECalibration {

// Fills the part of the record that no blob supplies: a working copy of camera A at 8744, an
// identity rotation at 13008 and the translation from 8648 at 13080. It has to run after the
// camera, intrinsics and fixed sections are in place, or it would copy zeros.
void initRuntime(std::uint8_t* record) {
  std::memcpy(record + 8744, record + 24, kIntrinsicsSize);
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(record + 13008, identity, sizeof(identity));
  std::memcpy(record + 13080, record + 8648, 24);
  const double efl = getDouble(record + kCameraB + 8);
  // A version 3 kPCVC blob has set these two values already and they are kept. When both are zero,
  // the first takes camera B's first scaled intrinsic.
  if (getDouble(record + 8728) == 0 && getDouble(record + 8736) == 0 && efl != 0) std::memcpy(record + 8728, &efl, 8);
}

void configure(std::uint32_t flags) { SetDepthConfigurationFlags(flags); }

// CRC-16 with polynomial 0x1021, start value 0xFFFF, high bit first and no final inversion. The
// ASCII text "123456789" gives 0x29B1, and an empty input gives 0xFFFF.
std::uint16_t checksum(const std::uint8_t* bytes, std::size_t length) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ bytes[i] << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

// Tries the cache, then the override blobs, then the factory store. While a good cache stands,
// neither blob source is looked at, so a changed override blob has no effect until the cache is
// gone. On false the record may be partly filled and must not be used.
bool fill(std::uint8_t* record, const Registry& registry) {
  std::printf("Nacrel calibration\n");
  for (const char* folder : {"/var/mobile/Library/ISP", kNacrelFolder}) {
    const auto status = makeFolder(platform::files::devicePath(folder));
    if (!status.ok()) {
      std::printf("\tCan't create %s! (%d)\n", folder, static_cast<int>(status.error().code()));
      std::printf("\tCouldn't validate directories\n");
      return false;
    }
  }
  std::uint8_t candidate[kRecalibrationSize] = {};
  bool found = false;
  std::printf("\tLooking for recalibration override file\n");
  {
    FileCalibrationManager overrides;
    // The scope ends the manager, which closes its files.
    found = overrides.readPRCL(candidate);
  }
  if (!found) {
    std::printf("\tLooking for recalibration in device tree\n");
    // An empty Registry is allowed and counts as no data. A property longer than 256 bytes is
    // accepted and its first 256 are used.
    if (auto data = registry ? registry("isp", "nacrel-calibration-data") : std::nullopt;
        data && data->size() >= kRecalibrationSize && ((*data)[0] | (*data)[1] << 8) == 1) {
      std::memcpy(candidate, data->data(), kRecalibrationSize);
      found = true;
    }
  }
  bool apply = false;
  bool alreadyApplied = false;
  if (found) {
    std::printf("\tFound recalibration\n");
    const auto lastPath = platform::files::devicePath(kNacrelFolder) / "Recalibration.bin";
    auto last = platform::files::readFile(lastPath);
    // Recalibration.bin is the copy of the last one accepted. When it is identical, the cache
    // below already reflects it and can stay.
    if (last.ok() && last->size() == kRecalibrationSize && std::memcmp(last->data(), candidate, kRecalibrationSize) == 0) {
      std::printf("\tAlready applied\n");
      alreadyApplied = true;
    } else {
      std::printf(last.ok() ? "\tRecalibration is different than last time\n" : "\tFirst time handling recalibration\n");
      // The cache is removed only once the new copy is stored. If that write fails, `apply` stays
      // false and the cache stands; the next run sees the same difference and tries again.
      if (writeNacrelFile("Recalibration.bin", platform::Data(candidate, candidate + kRecalibrationSize))) {
        std::error_code ignored;
        std::filesystem::remove(cachePath(), ignored);
        apply = true;
      }
    }
  }
  std::printf("\tLooking for local cache\n");
  if (auto cached = loadCache()) {
    std::memcpy(record, cached->data(), kRecordSize);
    std::printf("\tFound\n");
    return true;
  }
  // The cache held the recalibration applied earlier; a record assembled anew gets it again.
  if (alreadyApplied) apply = true;
  std::printf("\tLooking for local override files\n");
  bool assembled = false;
  {
    FileCalibrationManager overrides;
    // The override set is all or nothing: one blob missing or refused makes read() fail, and the
    // whole record then comes from the factory store, zeroed afresh.
    assembled = overrides.read(record);
  }
  if (!assembled) {
    std::printf("\tLooking for QDR data\n\tReading from QDR\n");
    QDRCalibrationManager factory;
    // With bit 0 set the reference frames come from the system volume, so the factory's are not
    // unpacked.
    factory.readReferences = !(DepthConfigurationFlags() & 1);
    assembled = factory.read(record);
  }
  if (!assembled) {
    std::printf("\tDidn't find calibration\n");
    return false;
  }
  if (apply) {
    std::printf("\tApplying recalibration\n");
    // The last two bytes, little-endian, hold the checksum of the 254 before them. A mismatch is
    // logged and the record goes on without the recalibration.
    const std::uint16_t stored = static_cast<std::uint16_t>(candidate[254] | candidate[255] << 8);
    const std::uint16_t computed = checksum(candidate, 254);
    if (stored != computed) {
      std::printf("\tre-calibration data failed checksum: %04X != %04X\n", stored, computed);
    } else {
      // The three values replace camera B's scaled intrinsics, so they need the same
      // multiplication by the pitch that readIntrinsics() does.
      const double pitch = getDouble(record + kCameraB);
      for (int i = 0; i < 3; ++i) {
        const double value = getDouble(candidate + 2 + i * 8) * pitch;
        std::memcpy(record + kCameraB + 8 + i * 8, &value, 8);
      }
      // Replaces the 96 bytes that the kPCVE blob supplied. In the candidate they follow the
      // 2-byte version and the three doubles: 2 + 24 = 26.
      std::memcpy(record + 8552, candidate + 26, 96);
    }
  }
  std::printf("Creating local cache\n");
  // What goes to the firmware is what the cache holds.
  record[0] = kCachedVersion;
  record[1] = record[2] = record[3] = 0;
  // The result depends on the write as well: a complete record that cannot be cached still makes
  // fill() fail.
  return save(record, kRecordSize);
}

// The stored copy comes first, then the override blob, then the factory store. Saving the payload
// is a convenience whose failure is ignored: the caller still gets the data, and the next start
// reads the blob again.
std::optional<platform::Data> readNVMBuffer() {
  const auto cachedPath = platform::files::devicePath(kNacrelFolder) / "NVM.bin";
  if (platform::files::fileExists(cachedPath)) {
    constexpr const char* kInstead = "the factory NVM data";
    auto cached = platform::files::readFile(cachedPath);
    std::optional<std::string> refused;
    if (!cached.ok()) refused = "it cannot be read";
    else if (cached->empty() || cached->size() > kMaxNVMSize) refused = "it holds " + std::to_string(cached->size()) + " bytes, no NVM data";
    else refused = CalibrationFiles::checkDigest("NVM.bin", *cached);
    if (!refused) return std::move(*cached);
    CalibrationFiles::setAside(cachedPath, *refused, kInstead);
  }
  std::optional<platform::Data> payload;
  {
    FileCalibrationManager overrides;
    payload = overrides.read_nvm();
  }
  if (!payload) {
    QDRCalibrationManager factory;
    payload = factory.read_nvm();
  }
  if (!payload) return std::nullopt;
  (void)writeNacrelFile("NVM.bin", *payload);
  return payload;
}

// Neither reader sets `power` unless it succeeds, so on false the caller's value is unchanged.
bool readTivernaConfiguration(std::uint16_t* power) {
  {
    FileCalibrationManager overrides;
    if (overrides.read_tiverna(power)) return true;
  }
  QDRCalibrationManager factory;
  return factory.read_tiverna(power);
}

}  // namespace PCECalibration

namespace {

// A name a reference list gives must stay in the list's own folder.
bool isPlainFileName(const std::string& name) {
  // "reference-dense__T_25.500000.bin" passes, "../x" does not. A NUL is refused because the
  // system calls would take the path as ending there.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// One list: its frames in the order of their temperatures, each with its trailer.
std::uint32_t sendReferenceList(J58ISPDevice& device, const std::filesystem::path& folder, const char* suffix,
                                std::uint32_t mode, std::uint32_t channel, std::uint32_t* type) {
  // `type` is the caller's running number and goes up by one for each frame tried, so lists sent
  // one after another never reuse a number. The first frame that fails ends the list, and those
  // already loaded are not taken back. A list without frames succeeds.
  auto bytes = platform::files::readFile(folder / (std::string("reference") + suffix + ".plist"));
  if (!bytes.ok()) return platform::ispdriver::kIOReturnError;
  auto root = platform::plist::decode(*bytes);
  if (!root.ok() || !root->isDictionary()) return platform::ispdriver::kIOReturnError;
  const platform::Dictionary& list = *root->asDictionary();
  const std::uint32_t format = static_cast<std::uint32_t>(list.get("FormatDR").int64Value(1));
  std::vector<std::pair<double, std::string>> frames;
  for (const auto& [key, value] : list) {
    if (key == "FormatDR") continue;
    frames.emplace_back(std::strtod(key.c_str(), nullptr), value.stringValue());
  }
  // Sorted as numbers, because as text "10.000000" would come before "9.000000". The index in each
  // trailer follows this order.
  std::stable_sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::uint32_t index = 0;
  for (const auto& [temperature, name] : frames) {
    const std::uint32_t sent = (*type)++;
    const auto path = folder / name;
    std::printf("Sending reference file %s, type: %d\n", path.c_str(), static_cast<int>(sent));
    std::printf("Trying to load reference file %s (type: %d, index: %d, temperature: %lf)\n", path.c_str(),
                static_cast<int>(sent), static_cast<int>(index), temperature);
    if (!isPlainFileName(name)) {
      std::printf("Refusing reference file name \"%s\": not a file of %s\n", name.c_str(), folder.c_str());
      return platform::ispdriver::kIOReturnError;
    }
    std::error_code failed;
    // The size is looked up first, so a file above 64 MiB is never read into memory.
    const auto size = std::filesystem::file_size(path, failed);
    if (failed || size > kMaxReferenceFile) {
      std::printf("Could not open input file: %s\n", path.c_str());
      return platform::ispdriver::kIOReturnError;
    }
    auto frame = platform::files::readFile(path);
    if (!frame.ok()) {
      std::printf("Error reading file\n");
      return platform::ispdriver::kIOReturnError;
    }
    platform::Data file = std::move(*frame);
    // The 20-byte trailer goes after the pixels: index at 0, mode at 4, temperature as a double at
    // 8, format at 16. A frame of 181,056 bytes is thus loaded as 181,076.
    std::uint8_t trailer[20] = {};
    std::memcpy(trailer, &index, 4);
    std::memcpy(trailer + 4, &mode, 4);
    std::memcpy(trailer + 8, &temperature, 8);
    std::memcpy(trailer + 16, &format, 4);
    file.insert(file.end(), trailer, trailer + sizeof(trailer));
    const IOReturn rc = device.ISP_LoadDataFile(file, channel, sent);
    std::printf("Load: 0x%08x\n", rc);
    if (rc != 0) return platform::ispdriver::kIOReturnError;
    ++index;
  }
  return 0;
}

}  // namespace

// The dense list is required and goes first. The sparse result is the answer, and the sparseLP
// list is sent whatever that was, its own result ignored. Numbers run on from 256: with three
// dense frames (256 to 258), the first sparse one is 259.
std::uint32_t sendReferences(J58ISPDevice& device, const std::filesystem::path& folder, std::uint32_t channel) {
  std::uint32_t type = 256;
  if (const auto rc = sendReferenceList(device, folder, "-dense", 2, channel, &type); rc != 0) return rc;
  const auto sparse = sendReferenceList(device, folder, "-sparse", 1, channel, &type);
  (void)sendReferenceList(device, folder, "-sparseLP", 3, channel, &type);
  return sparse;
}

bool LoadPDEFiles(J58ISPDevice& device) {
  std::uint32_t channel = 0;
  if (!device.isKolbrinSensorSupported(&channel)) {
    std::printf("Found no IR sensor\n");
    // A device without the sensor has nothing to load, which counts as success.
    return true;
  }
  const auto builtIn = platform::files::devicePath(kBuiltInReferenceFolder);
  std::uint32_t flags = platform::files::fileExists(builtIn / "reference-sparse.plist") ? 1 : 0;
  std::uint8_t status[12] = {};
  if (device.ISP_GetCameraStatus(status) == 0 && status[11] != 0) flags |= 2;
  // Must come before readNVMBuffer() and the other blob readers, as QDRInput looks at the flags
  // when it is constructed.
  PCECalibration::configure(flags);

  if (auto nvm = PCECalibration::readNVMBuffer()) {
    const auto length = static_cast<std::uint32_t>(nvm->size());
    // A 64-byte header, zero but for the payload length in its last four bytes, precedes the data:
    // 288 bytes of NVM data make a file of 352.
    platform::Data file(64 + nvm->size(), 0);
    std::memcpy(file.data() + 60, &length, 4);
    std::copy(nvm->begin(), nvm->end(), file.begin() + 64);
    if (const IOReturn rc = device.ISP_LoadDataFile(file, channel, 7); rc != 0) {
      std::printf("Failed to send Fennow data file: 0x%08X\n", rc);
      std::printf("Error: Couldn't send NVM\n");
    }
  } else {
    std::printf("Error: Couldn't send NVM\n");
  }

  std::printf("Reading tiverna serial number from sysconfig\n");
  if (auto serial = device.registryProperty("product", "tiverna-serial-num"); !serial) {
    std::printf("Couldn't read serial number\n");
    std::printf("Error: Couldn't send tiverna configuration\n");
  } else {
    // Two bytes of power, then up to 18 of the serial number. A longer serial is cut and a shorter
    // one is padded with zeros.
    platform::Data configuration(20, 0);
    std::memcpy(configuration.data() + 2, serial->data(), std::min<std::size_t>(serial->size(), 18));
    std::uint16_t power = 0;
    bool havePower = false;
    std::printf("Reading tiverna power from QDR\n");
    if (PCECalibration::readTivernaConfiguration(&power)) {
      havePower = true;
    } else {
      std::printf("Reading tiverna power from sysconfig\n");
      if (auto current = device.registryProperty("isp", "tiverna-calibration-current"); current && current->size() >= 4) {
        // The power is the upper half of a little-endian 32-bit value: bytes 00 00 2C 01 give 300.
        power = static_cast<std::uint16_t>((*current)[2] | (*current)[3] << 8);
        havePower = true;
      }
    }
    if (!havePower) {
      std::printf("Coulnd't read calibrated power\n");
      std::printf("Error: Couldn't send tiverna configuration\n");
    } else {
      std::memcpy(configuration.data(), &power, 2);
      // A serial of 18 bytes has no terminating zero, so the search must stop at the end of the
      // buffer.
      const std::string text(configuration.begin() + 2,
                             std::find(configuration.begin() + 2, configuration.end(), std::uint8_t{0}));
      std::printf("Sending tiverna configuration: SN: %s; Power: %d\n", text.c_str(), power);
      if (const IOReturn rc = device.ISP_LoadDataFile(configuration, channel, 6); rc != 0) {
        std::printf("Failed to send tiverna data file: 0x%08X\n", rc);
        std::printf("Error: Couldn't send tiverna configuration\n");
      }
    }
  }

  platform::Data record(kRecordSize, 0);
  const PCECalibration::Registry registry = [&device](const std::string& entry, const std::string& property) {
    return device.registryProperty(entry, property);
  };
  if (!PCECalibration::fill(record.data(), registry)) {
    std::printf("Failed to read PCE Calibration (QDR data)\n");
    return false;
  }
  // Damaged extracted references are set aside before any frame goes; the factory's are
  // extracted again in their place (or, where the system carries its own, those go).
  if (!CalibrationFiles::checkExtractedReferences() && !(DepthConfigurationFlags() & 1)) {
    std::printf("\tExtracting the reference frames again\n");
    // read() extracts the frames as a side effect of assembling a record. That record goes to a
    // scratch buffer because `record` may carry a recalibration that a fresh one lacks.
    platform::Data scratch(kRecordSize, 0);
    FileCalibrationManager overrides;
    if (!overrides.read(scratch.data())) {
      QDRCalibrationManager factory;
      if (!factory.read(scratch.data())) std::printf("\tCouldn't extract the reference frames\n");
    }
  }
  // The built-in folder is tried only when the extracted set fails. Its numbering starts at 256
  // again, whatever part of the first set was already sent.
  if (sendReferences(device, platform::files::devicePath(kNacrelFolder), channel) != 0 &&
      sendReferences(device, builtIn, channel) != 0) {
    std::printf("Failed to send references to FW\n");
    return false;
  }
  if (device.ISP_LoadDataFile(record, channel, kCalibrationFileType) != 0) {
    std::printf("Failed to send PCE calibration to FW\n");
    return false;
  }
  return true;
}

// False covers a missing or unreadable file and a failed device query as well as a real mismatch;
// only the mismatch prints the warning.
bool ValidatePDECalibration(J58ISPDevice& device, std::uint32_t channel) {
  auto bytes = platform::files::readFile(platform::files::devicePath(kNacrelFolder) / "calibration.plist");
  if (!bytes.ok()) return false;
  auto root = platform::plist::decode(*bytes);
  if (!root.ok() || !(*root)["sensorSerialNum"].isString()) return false;
  const std::string stored = (*root)["sensorSerialNum"].stringValue();
  platform::Data parameters;
  // Bytes 36 to 43 are used below, so at least 44 are needed.
  if (device.ISP_GetModuleParams(channel, &parameters) != 0 || parameters.size() < 44) return false;
  char actual[17];
  // Eight bytes become 16 uppercase hex digits and a terminator, which fills the 17 bytes exactly.
  // The comparison is case-sensitive, so a stored serial in lower case does not match.
  std::snprintf(actual, sizeof(actual), "%02X%02X%02X%02X%02X%02X%02X%02X", parameters[36], parameters[37],
                parameters[38], parameters[39], parameters[40], parameters[41], parameters[42], parameters[43]);
  if (stored == actual) return true;
  std::printf("Warning: Serial number from calibration (0x%s) doesn't match actual ID (0x%s)\n", stored.c_str(), actual);
  return false;
}

}  // namespace J58ISP
