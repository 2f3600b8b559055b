// Writes the seed corpus of the keychain store target with the keychain's own writer.
// Run by hand when the format changes:
//   keychain_fuzz_seeds fuzz/keychain/corpus
#include <cstdio>
#include <filesystem>

#include "fuzz/support/FuzzScratch.h"
#include "fuzz/support/SeedCorpus.h"
#include "platform/keychain/Keychain.h"
#include "platform/notify/Notify.h"

using namespace platform;
using namespace platform::keychain;

int main(int argc, char** argv) {
  const auto argument = seedcorpus::corpusArgument(argc, argv);
  if (!argument) return 2;
  const std::filesystem::path& corpus = *argument;
  std::filesystem::create_directories(corpus);
  auto center = notify::useInProcess();
  const auto local = fuzzscratch::root() / "keychain.archive";
  Keychain keychain(local, fuzzscratch::root() / "sync-store.archive");
  int failures = 0;
  // Account, access group and label are the same on every call, so the service name is what tells
  // one item from another. A refused item is counted and the run goes on; a single one makes the
  // exit code 1.
  auto add = [&](const char* service, Accessibility accessibility, bool synchronizable) {
    Item item;
    item.service = service;
    item.account = "migration";
    item.accessGroup = "com.orvek.veskregistry";
    item.label = "Migration key";
    item.synchronizable = synchronizable;
    item.viewHint = "PCS-Vesk";
    item.accessibility = accessibility;
    item.value = Data(32, 0x5A);
    if (!keychain.add(item).ok()) ++failures;
  };
  add("com.orvek.vesk.migration", Accessibility::AfterFirstUnlock, false);
  // Copies the store file as it stands now, so it must run before the next add, or this seed would
  // hold more than one item.
  seedcorpus::copy(local, corpus, "one-item");
  add("com.orvek.vesk.pairing", Accessibility::WhenUnlocked, false);
  add("com.orvek.vesk.always", Accessibility::Always, false);
  seedcorpus::copy(local, corpus, "three-items");
  // No field is set, so nothing narrows the delete to one service. The seed copied next is a store
  // that has held items, not a fresh one.
  Query all;
  (void)keychain.deleteMatching(all);
  seedcorpus::copy(local, corpus, "emptied");
  return failures == 0 ? 0 : 1;
}
