// The companion sync service's disk buffer as a restarted process finds it: the files a
// session cut short left (the input is a binary property list dictionary from each file's
// name in the buffer folder to its bytes), read when the service resumes, then the
// session restarted or reset from them as the service decides.
#include <cstdint>
#include <cstdlib>
#include <regex>

#include "fuzz/companion-sync/SyncHarness.h"
#include "fuzz/support/FuzzScratch.h"

using namespace sync_harness;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto queue = dispatch::Queue::serial("fuzz.companion-sync.buffer");
  static const std::regex kBufferFile(R"((outgoing|incoming)\.plist|outgoing/[0-9]{1,4}\.plist)");
  auto decoded = plist::decode(Data(data, data + size));
  if (!decoded.ok() || !decoded.value().asDictionary()) return 0;
  fuzzscratch::root();
  fuzzscratch::clear();
  const auto buffer = fuzzscratch::root() / "buffer";
  for (const auto& [name, value] : *decoded.value().asDictionary()) {
    const Data* bytes = value.asData();
    if (!bytes || !std::regex_match(name, kBufferFile)) continue;
    fuzzscratch::writeFile(buffer / name, bytes->data(), bytes->size());
  }

  auto transport = std::make_shared<Transport>();
  auto store = std::make_shared<Store>();
  auto service = SYService::initWithService(
      "com.orvek.fuzz.sync", 0, true,
      {{SYServiceOptionDiskBufferPath, buffer.string()}, {SYServiceOptionDiskBufferProtectionClass, 4}}, transport);
  service->setDelegate(store, queue);
  if (!service->resume(nullptr)) fuzzscratch::fail("the service does not resume");
  drain(queue);
  // A restarted sending session's peer answers as it would: it takes the session up.
  const std::string sid = lastOfferedSession(*transport);
  if (!sid.empty()) {
    transport->deliver(Dictionary{{"t", "accept"}, {"sid", sid}, {"ok", true}, {"next", std::int64_t{1}}});
    drain(queue);
  }
  service->setHasChangesAvailable();
  drain(queue);
  service.reset();
  drain(queue);
  return 0;
}
