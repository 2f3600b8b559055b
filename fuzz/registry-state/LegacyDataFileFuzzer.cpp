// The data file of the registry's earlier layout, read as the daemon reads it for the
// local property cache it may still hold (a ZRDataFile root), then read field by field
// and archived again.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "daemons/registry/core/monitor/ZRLocalPropertyMonitor.h"
#include "daemons/registry/foundation/state/ZRDataFile.h"
#include "platform/base/Archive.h"
#include "fuzz/support/FuzzScratch.h"

using namespace quellind;
namespace archive = platform::archive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = archive::KeyedUnarchiver::unarchiveObjectOfClass<ZRDataFile>(platform::Data(data, data + size));
  if (!decoded.ok()) return 0;
  auto file = decoded.value();
  if (!file) std::abort();
  (void)file->description();
  (void)file->bornOn();
  (void)file->systemBuildVersion();
  if (const auto& paired = file->pairedDevices()) (void)paired->size();
  (void)file->discoveredDevices().size();
  if (auto monitor = std::dynamic_pointer_cast<ZRArchivedLocalPropertyMonitor>(file->localPropertyMonitor())) {
    for (const auto& [key, value] : monitor->propertyCache) (void)value.kind();
    (void)archive::KeyedArchiver::archivedData(*monitor);
  }
  auto again = archive::KeyedArchiver::archivedData(*file);
  if (!again.ok()) fuzzscratch::fail("the data file does not archive", again.error().description());
  auto reread = archive::KeyedUnarchiver::unarchiveObjectOfClass<ZRDataFile>(again.value());
  if (!reread.ok()) fuzzscratch::fail("the data file does not read back", reread.error().description());
  return 0;
}
