// A station file of the simulated radio (the record of a host's identity and bonds), read
// as the radio reads it when a host attaches under that name, then changed as the radio
// changes it: every bond removed, the file written again. A second radio must take the
// same identity back from what the first wrote.
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "fuzz/support/FuzzScratch.h"
#include "platform/base/Files.h"
#include "platform/bluetooth/Air.h"
#include "platform/bluetooth/Radio.h"
#include "platform/dispatch/Queue.h"

using namespace platform;
using namespace platform::bluetooth;

namespace {

constexpr const char* kName = "phone";

// Attaches a session as kName; its reply (identifier, state, bonds, out-of-band data,
// previous identifiers), or nothing when refused.
std::optional<Array> attach(Air& air, Air::SessionId session) {
  std::optional<Array> answer;
  air.handle(session, "attach", Array{Value(kName)}, [&](Result<Array> reply) {
    if (reply.ok()) answer = reply.value();
  });
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto queue = dispatch::Queue::serial("fuzz.bluetooth.air");
  fuzzscratch::root();
  fuzzscratch::clear();
  fuzzscratch::writeFile(files::devicePath(std::string("/var/mobile/Library/Bluetooth/Hosts/") + kName + ".json"), data,
                         size);
  queue->sync([] {
    std::optional<Uuid> identity;
    {
      auto air = Air::create(queue);
      auto session = air->openSession([](const std::string&, Array) {});
      auto reply = attach(*air, session);
      if (!reply || reply->size() < 5 || !(*reply)[0].asUuid()) fuzzscratch::fail("the attach was refused");
      identity = *(*reply)[0].asUuid();
      for (const BondRecord& bond : wire::bondsFromValue((*reply)[2])) {
        air->handle(session, "unpair", Array{Value(bond.identifier)}, [](Result<Array>) {});
      }
      air->closeSession(session);
    }
    auto again = Air::create(queue);
    auto session = again->openSession([](const std::string&, Array) {});
    auto reply = attach(*again, session);
    if (!reply || !(*reply)[0].asUuid() || *(*reply)[0].asUuid() != *identity)
      fuzzscratch::fail("the station file the radio wrote does not read back");
    if (!wire::bondsFromValue((*reply)[2]).empty()) fuzzscratch::fail("a removed bond came back");
    again->closeSession(session);
  });
  return 0;
}
