/*
 * Builds the byte blobs a depth camera's factory calibration consists of, and describes data files
 * handed back later. Small helpers append values to a byte vector in memory order, so each blob's
 * layout is simply the order of the calls that build it. The finished blobs go to disk once per
 * device root, while the recalibration record and a few registry values are made afresh on each
 * request. The describing half works the other way round, reading fixed offsets out of bytes whose
 * type and length it has checked first.
 */
#include "tools/isp-sim/DepthData.h"

#include <lzma.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/base/Files.h"
#include "platform/ispdriver/FactoryStore.h"

namespace ispsim {

namespace {

// Copies the value's bytes as they lie in memory, so the field's width follows from T and its byte
// order from the host. Callers name T where a literal would deduce the wrong width: 640 alone
// would go out as a four-byte int.
template <typename T>
void append(platform::Data& out, T value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

platform::Data versioned(std::uint32_t version) {
  platform::Data out;
  append(out, version);
  return out;
}

// Version 2 yields 24 bytes: version 4, two sizes of 2, pitch 8, auxiliary 8. Version 3 adds two
// more doubles and comes to 40.
platform::Data camera(std::uint32_t version, double auxiliary) {
  platform::Data out = versioned(version);
  append<std::uint16_t>(out, 640);
  append<std::uint16_t>(out, 480);
  append(out, kPixelPitch);
  if (version >= 2) append(out, auxiliary);
  if (version == 3) {
    append(out, 1.25);
    append(out, 0.75);
  }
  return out;
}

platform::Data intrinsics(std::uint32_t version, double focal) {
  platform::Data out = versioned(version);
  append(out, focal);
  append(out, 320.5);
  append(out, 240.25);
  // Two rows of 256 doubles, the second stretched by a thousandth: k = 255 gives 510 in the first
  // and 510.51 in the second.
  for (int row = 0; row < 2; ++row) {
    for (int k = 0; k < 256; ++k) append(out, k * (row == 0 ? 2.0 : 2.002));
  }
  // Only the tail differs in length by version, 128 bytes or 24, so the whole blob is 4252 bytes
  // for version 3 and 4148 for version 2.
  if (version == 3) {
    out.insert(out.end(), 128, 0x3C);
  } else {
    out.insert(out.end(), 24, 0);
  }
  return out;
}

void appendEntry(platform::Data& out, std::uint32_t type, std::uint32_t format, bool compressed,
                 const std::vector<double>& temperatures, const platform::Data& payload, std::uint16_t width,
                 std::uint16_t height) {
  // The fixed part is 22 bytes, then 8 for each temperature, then the payload. The size written is
  // that of the payload as stored, after any compression, so a reader can step over an entry whose
  // type it does not know.
  append(out, type);
  append(out, format);
  append<std::uint32_t>(out, compressed ? 1 : 0);
  append(out, static_cast<std::uint16_t>(temperatures.size()));
  append(out, static_cast<std::uint32_t>(payload.size()));
  append(out, width);
  append(out, height);
  for (double t : temperatures) append(out, t);
  out.insert(out.end(), payload.begin(), payload.end());
}

// A repeatable pattern: each byte is 7 more than the last, modulo 256, starting at the seed. With
// seed 1 it runs 1, 8, 15 and so on, so a reader's unpacked result can be compared byte for byte.
platform::Data frames(std::size_t size, std::uint8_t seed) {
  platform::Data out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 7 + seed) & 0xFF);
  return out;
}

// CRC-16 with polynomial 0x1021 and initial value 0xFFFF, bit by bit.
std::uint16_t crc16(const std::uint8_t* bytes, std::size_t length) {
  // Held in 32 bits and masked back to 16 after each shift. Bits enter from the top of each byte,
  // and the polynomial is applied when the incoming bit differs from the one shifted out.
  std::uint32_t crc = 0xFFFF;
  for (std::size_t i = 0; i < length * 8; ++i) {
    const bool bit = ((bytes[i / 8] >> (7 - i % 8)) & 1) != 0;
    const bool top = (crc & 0x8000) != 0;
    crc = (crc << 1) & 0xFFFF;
    if (bit != top) crc ^= 0x1021;
  }
  return static_cast<std::uint16_t>(crc);
}

}  // namespace

// The output starts at liblzma's worst-case size and is cut to the length actually written. A
// failed encode returns an empty vector.
platform::Data compressXz(const platform::Data& bytes) {
  platform::Data out(lzma_stream_buffer_bound(bytes.size()));
  std::size_t position = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC32, nullptr, bytes.data(), bytes.size(), out.data(), &position,
                              out.size()) != LZMA_OK) {
    return {};
  }
  out.resize(position);
  return out;
}

std::map<std::string, platform::Data> factoryBlobs() {
  std::map<std::string, platform::Data> blobs;
  blobs["pcic"] = camera(2, 0.5);
  blobs["pcvc"] = camera(3, 0.25);
  blobs["pcii"] = intrinsics(2, 560.0);
  blobs["pcvi"] = intrinsics(3, kFactoryFocalB);
  platform::Data extrinsics = versioned(1);
  // A 3 x 3 identity rotation followed by a translation of 25, 0, 0.
  for (double v : {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 25.0, 0.0, 0.0}) append(extrinsics, v);
  blobs["pcve"] = extrinsics;
  platform::Data baseline = versioned(1);
  for (double v : {50.0, 0.0, 0.0}) append(baseline, v);
  blobs["pbas"] = baseline;
  platform::Data plane = versioned(1);
  for (double v : {400.0, 0.0, 0.0, 1.0}) append(plane, v);
  blobs["pmpc"] = plane;

  // The set's own header is 23 bytes: the version, 16 identifier bytes and three single bytes. The
  // last of them has to equal the number of appendEntry calls below.
  platform::Data references = versioned(3);
  for (int i = 0; i < 16; ++i) references.push_back(static_cast<std::uint8_t>(0xD0 + i));
  references.push_back(12);  // horizontal spot offset
  references.push_back(3);   // second reference value
  references.push_back(3);   // entries
  // Dense: format 1 (a byte a pixel), 64 x 48, two temperatures, compressed.
  appendEntry(references, 2, 1, true, {25.0, 40.5}, compressXz(frames(2 * 64 * 48, 1)), 64, 48);
  // An entry of a type this daemon does not know: 3 temperatures and 40 bytes to step over.
  appendEntry(references, 9, 0, false, {1.0, 2.0, 3.0}, platform::Data(40, 0x99), 8, 10);
  // Sparse: format 0 (half a byte a pixel), 64 x 48, one temperature, raw.
  appendEntry(references, 0, 0, false, {31.0}, frames(32 * 48, 2), 64, 48);
  blobs["prf1"] = references;

  blobs["psd2"] = frames(512, 3);
  platform::Data nvm = {0, 0, 0, 3};
  platform::Data header(125, 0);
  // The header's last two bytes read 0 and 7, which is the number of bytes appended after it;
  // change both together.
  header[123] = 0;
  header[124] = 7;
  nvm.insert(nvm.end(), header.begin(), header.end());
  for (std::uint8_t b : {0x4E, 0x56, 0x4D, 0x2D, 0x30, 0x30, 0x37}) nvm.push_back(b);
  blobs["pwcl"] = nvm;
  platform::Data power = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  append<std::uint16_t>(power, 1180);
  blobs["pfcl"] = power;
  return blobs;
}

platform::Data recalibrationRecord(bool damaged) {
  platform::Data out;
  // The version and 15 doubles take 122 bytes. Zeros pad them to 254, and the checksum over those
  // 254 makes 256.
  append<std::uint16_t>(out, 1);
  for (double v : {kRecalibratedFocalB, 321.0, 239.5, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 25.2, 0.1, 0.0}) {
    append(out, v);
  }
  out.resize(254, 0);
  // The mask flips one bit in each checksum byte, so a damaged record always differs from the
  // right checksum.
  append(out, static_cast<std::uint16_t>(crc16(out.data(), 254) ^ (damaged ? 0x0101 : 0)));
  return out;
}

void installFactoryStore() {
  const auto folder = platform::files::devicePath(platform::ispdriver::kFactoryStoreFolder);
  // An existing folder is left as it is, whatever it holds. Changed blobs therefore reach a device
  // root only after its folder has been removed.
  if (std::filesystem::exists(folder)) return;
  std::filesystem::create_directories(folder);
  for (const auto& [tag, bytes] : factoryBlobs()) {
    (void)platform::files::writeAtomically(folder / (tag + ".bin"), bytes, platform::files::DataProtection::None);
  }
}

std::optional<platform::Data> registryProperty(const std::string& name, bool recalibration) {
  if (name == "product/tiverna-serial-num") {
    const std::string serial = "TVN-0042-QX";
    return platform::Data(serial.begin(), serial.end());
  }
  if (name == "isp/tiverna-calibration-current") return platform::Data{0x01, 0x00, 0x52, 0x04};
  // Without the recalibration flag this name falls through and is answered like an unknown one.
  if (name == "isp/nacrel-calibration-data" && recalibration) return recalibrationRecord();
  return std::nullopt;
}

std::string describeDataFile(std::uint32_t type, const platform::Data& bytes) {
  // What the bytes are, to tell one file from another of the same size: FNV-1a, 64 bits.
  std::uint64_t fingerprint = 0xCBF29CE484222325ull;
  for (std::uint8_t b : bytes) fingerprint = (fingerprint ^ b) * 0x100000001B3ull;
  char content[40];
  std::snprintf(content, sizeof(content), ", content %016llx", static_cast<unsigned long long>(fingerprint));
  char text[200] = "";
  // The second argument sets both the width read and the result when the bytes end too early, so a
  // short file yields the default.
  const auto read = [&](std::size_t at, auto value) {
    if (bytes.size() >= at + sizeof(value)) std::memcpy(&value, bytes.data() + at, sizeof(value));
    return value;
  };
  if (type == 7 && bytes.size() >= 64) {
    std::snprintf(text, sizeof(text), ": NVM, %u bytes after the header", read(60, std::uint32_t{0}));
  } else if (type == 6 && bytes.size() == 20) {
    // The serial fills up to 18 bytes and need not end in a zero, hence strnlen instead of a plain
    // C string.
    const std::string serial(reinterpret_cast<const char*>(bytes.data()) + 2,
                             strnlen(reinterpret_cast<const char*>(bytes.data()) + 2, 18));
    std::snprintf(text, sizeof(text), ": projector, serial %s, power %u", serial.c_str(), read(0, std::uint16_t{0}));
  } else if (type == 255 && bytes.size() == 13128) {
    // The focal length is stored in the pitch's unit, so dividing gives pixels: 0.812 over 0.0014
    // is 580. A pitch of zero prints 0.
    const double pitch = read(4288, 0.0);
    std::snprintf(text, sizeof(text), ": calibration version %u, camera B focal length %.2f px, spot offset %d",
                  read(0, std::uint32_t{0}), pitch != 0 ? read(4296, 0.0) / pitch : 0.0, read(8704, std::int16_t{0}));
  } else if (type >= 256 && bytes.size() >= 20) {
    // A reference frame's description sits in its last 20 bytes, because the pixels before it vary
    // in length.
    const std::size_t at = bytes.size() - 20;
    std::snprintf(text, sizeof(text), ": reference frame %u of mode %u at %.1f degrees, format %u",
                  read(at, std::uint32_t{0}), read(at + 4, std::uint32_t{0}), read(at + 8, 0.0),
                  read(at + 16, std::uint32_t{0}));
  }
  // The fingerprint is added by type alone, so a file of an unexpected length still gets one, with
  // no description in front.
  if (type == 7 || type == 255 || type >= 256) return text + std::string(content);
  return text;
}

}  // namespace ispsim
