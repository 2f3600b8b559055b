// Writes the seed corpus of the link store target with the link engine's own writer: one
// paired device, and two with the second active. Run by hand when the format changes:
//   messaging_link_store_fuzz_seeds fuzz/messaging/corpus-link-store
#include <cstdio>
#include <filesystem>

#include "fuzz/support/FuzzScratch.h"
#include "fuzz/support/SeedCorpus.h"
#include "platform/messaging/LinkEngine.h"

using namespace platform;
using namespace platform::messaging;

int main(int argc, char** argv) {
  const auto argument = seedcorpus::corpusArgument(argc, argv);
  if (!argument) return 2;
  const std::filesystem::path& corpus = *argument;
  std::filesystem::create_directories(corpus);
  LinkEngineConfig config;
  config.storePath = fuzzscratch::root() / "linkd" / "paired-devices.plist";
  auto engine = LinkEngine::create(config);
  auto snapshot = [&](const char* name) {
    engine->queue()->sync([] {});
    seedcorpus::copy(config.storePath, corpus, name);
  };
  engine->addPairedDevice(*Uuid::parse("0E8F7A3C-1D2B-4C5D-9E6F-A0B1C2D3E4F5"), false, false);
  snapshot("one-device");
  engine->addPairedDevice(*Uuid::parse("5B2C8E7D-9F60-4E08-A1F3-3D9B6A1472C5"), true, true);
  snapshot("two-devices-one-active");
  engine->shutdown();
  return 0;
}
