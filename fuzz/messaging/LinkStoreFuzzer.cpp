// The link engine's paired-device store, read as the link service reads it at start
// (LinkEngine::create on the store), then changed as a local pairing changes it: a device
// added and made active, the store written again. The next engine must read what this one
// wrote without setting it aside.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "fuzz/support/FuzzScratch.h"
#include "platform/messaging/LinkEngine.h"

using namespace platform;
using namespace platform::messaging;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto queue = dispatch::Queue::serial("fuzz.messaging.link");
  fuzzscratch::root();
  fuzzscratch::clear();
  const auto store = fuzzscratch::root() / "linkd" / "paired-devices.plist";
  fuzzscratch::writeFile(store, data, size);
  LinkEngineConfig config;
  config.storePath = store;
  {
    auto engine = LinkEngine::create(config, queue);
    engine->addPairedDevice(Uuid::random(), true, true);
    engine->shutdown();
  }
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(store.parent_path(), ignored)) {
    if (entry.path() != store) std::filesystem::remove_all(entry.path(), ignored);
  }
  auto again = LinkEngine::create(config, queue);
  again->shutdown();
  if (!std::filesystem::exists(store)) fuzzscratch::fail("the store the engine wrote was set aside when read again");
  return 0;
}
