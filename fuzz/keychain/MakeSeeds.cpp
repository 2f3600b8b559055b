// Writes the seed corpus of the keychain store target with the keychain's own writer.
// Run by hand when the format changes:
//   keychain_fuzz_seeds fuzz/keychain/corpus
#include <cstdio>
#include <filesystem>

#include "fuzz/support/FuzzScratch.h"
#include "platform/keychain/Keychain.h"
#include "platform/notify/Notify.h"

using namespace platform;
using namespace platform::keychain;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus(argv[1]);
  std::filesystem::create_directories(corpus);
  auto center = notify::useInProcess();
  const auto local = fuzzscratch::root() / "keychain.archive";
  Keychain keychain(local, fuzzscratch::root() / "sync-store.archive");
  int failures = 0;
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
  std::filesystem::copy_file(local, corpus / "one-item", std::filesystem::copy_options::overwrite_existing);
  add("com.orvek.vesk.pairing", Accessibility::WhenUnlocked, false);
  add("com.orvek.vesk.always", Accessibility::Always, false);
  std::filesystem::copy_file(local, corpus / "three-items", std::filesystem::copy_options::overwrite_existing);
  Query all;
  (void)keychain.deleteMatching(all);
  std::filesystem::copy_file(local, corpus / "emptied", std::filesystem::copy_options::overwrite_existing);
  return failures == 0 ? 0 : 1;
}
