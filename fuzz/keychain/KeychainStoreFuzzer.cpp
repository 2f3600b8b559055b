// A keychain store file, read as every keychain call reads it (the store at its path),
// then changed as a caller changes it: an item added (the whole store written again),
// found, deleted. A store that does not read must be refused and left as it was.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "fuzz/support/FuzzScratch.h"
#include "platform/base/Files.h"
#include "platform/keychain/Keychain.h"
#include "platform/notify/Notify.h"

using namespace platform;
using namespace platform::keychain;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto center = notify::useInProcess();
  const auto local = fuzzscratch::root() / "keychain.archive";
  const auto sync = fuzzscratch::root() / "sync-store.archive";
  fuzzscratch::writeFile(local, data, size);
  Keychain keychain(local, sync);

  auto first = keychain.copyMatching(Query{});
  if (first.ok()) {
    (void)first.value().label;
  } else if (first.error().code() == kErrorCorrupt) {
    Item refused;
    refused.service = "fuzz.refused";
    refused.accessibility = Accessibility::Always;
    auto added = keychain.add(refused);
    if (added.ok()) fuzzscratch::fail("an item was added to a damaged store");
    auto kept = files::readFile(local);
    if (!kept.ok() || kept.value() != Data(data, data + size)) fuzzscratch::fail("a damaged store was overwritten");
    return 0;
  }

  Item item;
  item.service = "fuzz.keychain.added";
  item.account = "account";
  item.accessGroup = "group";
  item.accessibility = Accessibility::Always;
  item.value = Data{1, 2, 3};
  auto added = keychain.add(item);
  if (!added.ok()) {
    if (added.error().code() == kErrorDuplicateItem) return 0;
    fuzzscratch::fail("an item cannot be added to a store that reads", added.error().description());
  }
  Query query;
  query.service = item.service;
  auto found = keychain.copyMatching(query);
  if (!found.ok()) fuzzscratch::fail("the added item is not found", found.error().description());
  if (found.value().value != item.value) fuzzscratch::fail("the added item reads back changed");
  auto removed = keychain.deleteMatching(query);
  if (!removed.ok()) fuzzscratch::fail("the added item cannot be deleted", removed.error().description());
  return 0;
}
