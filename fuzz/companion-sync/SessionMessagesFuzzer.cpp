// A run of the peer's session messages, handed to the phone's companion sync service one
// after another as its transport hands over what the messaging link delivers (each a
// dictionary; the input is their array as a binary property list). When the run opens
// with an answer to a session, the phone offers one first and the messages naming "$sid"
// name it. Every session ends at most once.
#include <cstdint>
#include <cstdlib>

#include "fuzz/companion-sync/SyncHarness.h"
#include "fuzz/support/FuzzScratch.h"

using namespace sync_harness;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto queue = dispatch::Queue::serial("fuzz.companion-sync");
  auto decoded = plist::decode(Data(data, data + size));
  if (!decoded.ok() || !decoded.value().asArray()) return 0;
  const Array& messages = *decoded.value().asArray();
  fuzzscratch::root();
  fuzzscratch::clear();

  auto transport = std::make_shared<Transport>();
  auto store = std::make_shared<Store>();
  auto service = SYService::initWithService(
      "com.orvek.fuzz.sync", 0, true,
      {{SYServiceOptionDiskBufferPath, (fuzzscratch::root() / "buffer").string()},
       {SYServiceOptionDiskBufferProtectionClass, 4}},
      transport);
  service->setDelegate(store, queue);
  if (!service->resume(nullptr)) fuzzscratch::fail("the service does not resume");
  drain(queue);
  const Dictionary* first = messages.empty() ? nullptr : messages.front().asDictionary();
  const std::string opening = first ? first->get("t").stringValue() : std::string();
  if (opening == "accept" || opening == "ack" || opening == "ended") {
    service->setHasChangesAvailable();
    drain(queue);
  }
  for (const Value& value : messages) {
    const Dictionary* message = value.asDictionary();
    if (!message) continue;
    Dictionary given = *message;
    if (given.get("sid").stringValue() == kCurrentSession) given.set("sid", lastOfferedSession(*transport));
    transport->deliver(given);
    drain(queue);
  }
  service.reset();
  drain(queue);
  return 0;
}
