// camera-client: a camera client of varstind, for the run and the tests. Each command is
// one request on one connection; the connection ends with the program.
//
//   camera-client noop                       property 1
//   camera-client stream start|stop ...      property 2, once per word, on one connection
//   camera-client save-calibration [FILE]    property 3 (the record in FILE, or a sample)
//   camera-client hold SECONDS               stays connected that long, then leaves
//   camera-client raw TYPE HEX               any request
// Prints "result 0x%08X" per request, or "error: ..." when the service refused it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "daemons/camera-isp/client/VarstindService.h"
#include "platform/base/Files.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"

namespace {

// An invented calibration: camera A and B of 1.4 µm pixels with a 2.5 mm lens.
platform::Data sampleCalibration() {
  platform::Data record(13128, 0);
  const double pitch = 0.0014;
  const double efl = 2.5 / pitch;
  for (std::size_t camera : {24u, 4288u}) {
    std::memcpy(record.data() + camera, &pitch, 8);
    std::memcpy(record.data() + camera + 8, &efl, 8);
  }
  return record;
}

int report(const platform::Result<std::int64_t>& result) {
  if (!result.ok()) {
    std::printf("error: %s\n", result.error().description().c_str());
    return 1;
  }
  std::printf("result 0x%08X\n", static_cast<std::uint32_t>(*result));
  return *result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: camera-client noop | stream start|stop... | save-calibration [FILE] | hold S | raw TYPE HEX\n");
    return 2;
  }
  const std::string command = argv[1];
  auto connection = platform::ipc::Connection::create(J58ISP::kVarstindServiceName);
  platform::ipc::Client<J58ISP::VarstindService> varstind(connection, std::chrono::seconds(30));
  connection->resume();
  const auto request = [&](std::uint64_t type, const platform::Data& data) {
    return report(varstind.call(J58ISP::VarstindService::kRequest, type, data));
  };
  int status = 0;
  if (command == "noop") {
    status = request(J58ISP::kRemoteTypeSetProperty, J58ISP::propertySet(J58ISP::kPropertyNoOperation, {}));
  } else if (command == "stream") {
    for (int i = 2; i < argc; ++i) {
      const std::uint8_t started = std::string(argv[i]) == "start" ? 1 : 0;
      status |= request(J58ISP::kRemoteTypeSetProperty, J58ISP::propertySet(J58ISP::kPropertyStreamState, {started}));
    }
  } else if (command == "save-calibration") {
    platform::Data record = sampleCalibration();
    if (argc > 2) {
      auto read = platform::files::readFile(argv[2]);
      if (!read.ok()) {
        std::printf("error: %s\n", read.error().description().c_str());
        return 1;
      }
      record = *read;
    }
    status = request(J58ISP::kRemoteTypeSetProperty, J58ISP::propertySet(J58ISP::kPropertySaveCalibration, record));
  } else if (command == "hold" && argc > 2) {
    status = request(J58ISP::kRemoteTypeSetProperty, J58ISP::propertySet(J58ISP::kPropertyNoOperation, {}));
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(std::atof(argv[2]) * 1000)));
  } else if (command == "raw" && argc > 3) {
    platform::Data data;
    const std::string hex = argv[3];
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) data.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    status = request(std::strtoull(argv[2], nullptr, 0), data);
  } else {
    std::fprintf(stderr, "camera-client: unknown command %s\n", command.c_str());
    return 2;
  }
  connection->invalidate();
  return status;
}
