#include "daemons/camera-isp/device/J58ISPSetfileSelector.h"

#include <cstdlib>
#include <cstring>

#include "daemons/camera-isp/device/J58ISPDevice.h"

namespace J58ISP {

namespace {

struct SetfileRow {
  const char* name;
  std::uint32_t size;
};

// The packaged setfile of that name: the sensor's lens-shading records, then stand-in
// tuning records up to the file's size; bytes 0 to 2 name the module and its revision.
platform::Data packagedSetfile(const SetfileRow& row, std::uint16_t sensor) {
  platform::Data setfile = J58ISPDefaultSetfile(sensor, 1344, 1008);
  const unsigned module = static_cast<unsigned>(std::strtoul(std::string(row.name, 4).c_str(), nullptr, 16));
  setfile[0] = static_cast<std::uint8_t>(module >> 8);
  setfile[1] = static_cast<std::uint8_t>(module);
  setfile[2] = static_cast<std::uint8_t>(std::strtoul(row.name + 5, nullptr, 10));
  std::uint32_t records = 0;
  std::memcpy(&records, setfile.data() + 16, 4);
  // Tuning records of at most 4096 bytes each (a record is 4 bytes of length and its
  // command, a header of 12 bytes at least) until the size is reached.
  while (setfile.size() < row.size) {
    const std::size_t left = row.size - setfile.size();
    std::size_t command = std::min<std::size_t>(left - 4, 4096);
    if (left - 4 - command != 0 && left - 4 - command < 16) command -= 16;
    platform::Data record(4 + command, 0);
    const auto length = static_cast<std::uint32_t>(command);
    std::memcpy(record.data(), &length, 4);
    J58ISPCommandHeader(record.data() + 4, 0x0A00, 0);
    for (std::size_t i = 16; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>((i * 31 + module) & 0xFF);
    setfile.insert(setfile.end(), record.begin(), record.end());
    ++records;
  }
  std::memcpy(setfile.data() + 16, &records, 4);
  return setfile;
}

}  // namespace

J58ISPSetfileSelector::J58ISPSetfileSelector(std::uint16_t sensor, std::uint16_t variantA, std::uint16_t variantB,
                                             std::int32_t platform, std::uint16_t, std::uint32_t) {
  SetfileRow row{nullptr, 0};
  switch (sensor) {
    case 0x0303: row = variantB == 2 ? SetfileRow{"5121_01XX", 18552} : SetfileRow{"5111_01XX", 18552}; break;
    case 0x0313: row = variantA == 1 ? SetfileRow{"4121_01XX", 18532} : SetfileRow{"4123_01XX", 18532}; break;
    case 0x0314: row = {"9151_01XX", 42440}; break;
    case 0x0343: row = platform == 0xA2 ? SetfileRow{"5221_01XX", 18656} : SetfileRow{"5221_02XX", 18544}; break;
    case 0x0353: row = platform == 0xA2 ? SetfileRow{"4221_01XX", 18656} : SetfileRow{"4221_02XX", 18544}; break;
    case 0x0354: row = platform == 0xA2 ? SetfileRow{"9251_01XX", 42420} : SetfileRow{"9251_02XX", 42420}; break;
    case 0x0D56: row = variantA == 2 ? SetfileRow{"6222_01XX", 7040} : SetfileRow{"6221_01XX", 7040}; break;
    default: return;
  }
  name_ = row.name;
  blob_ = packagedSetfile(row, sensor);
  path_ = std::string(kOverrideFolder) + name_ + ".dat";
}

}  // namespace J58ISP
