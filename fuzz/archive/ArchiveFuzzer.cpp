// Feeds arbitrary bytes to the secure unarchiver, as the registry's state files would if
// they were damaged or planted.
#include <cstdlib>

#include "fuzz/archive/ArchiveSampleHistory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace archive_sample;
  static const ClassSet allowed = sampleClasses();

  auto root = KeyedUnarchiver::unarchiveObject(data, size, allowed);
  if (root.ok()) {
    if (!*root) std::abort();  // success always carries an object
    // Whatever decoded must archive again (or be refused cleanly) and read back.
    auto again = KeyedArchiver::archivedData(**root);
    if (again.ok() && !KeyedUnarchiver::unarchiveObject(*again, allowed).ok()) std::abort();
  } else if (root.error().domain() != kErrorDomain) {
    std::abort();
  }
  (void)KeyedUnarchiver::unarchiveObject<SampleHistory>(data, size, ClassSet::of<SampleHistory>());
  (void)KeyedUnarchiver::unarchiveRootValue(data, size);
  return 0;
}
