// A zip archive as the companion app receives one from the wrist device: supplied to the
// streaming extractor in two chunks and finished. Whatever it unpacks stays inside the
// destination, as regular files and folders only.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "fuzz/support/FuzzScratch.h"
#include "platform/zip/SZExtractor.h"

using namespace platform;
using namespace platform::zip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzscratch::root();
  fuzzscratch::clear();
  const auto destination = fuzzscratch::root() / "received" / "unpacked";
  // Smaller limits than the app's, so that an archive at the limit costs the fuzzer
  // milliseconds; the checks are the same.
  SZExtractorLimits limits;
  limits.maxArchiveBytes = 1 << 20;
  limits.maxUnpackedBytes = 4 << 20;
  limits.maxEntries = 256;
  auto created = SZExtractor::create(destination, limits);
  if (!created.ok()) fuzzscratch::fail("no extractor", created.error().description());
  auto extractor = created.value();
  const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
  bool done = false;
  auto supplied = [&](const std::optional<Error>& error, bool complete) {
    if (error || complete) done = true;
  };
  extractor->supplyBytes(Data(data, data + split), supplied);
  if (!done) extractor->supplyBytes(Data(data + split, data + size), supplied);
  extractor->finishStream([](const std::optional<Error>&) {});

  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(fuzzscratch::root(), ignored)) {
    if (entry.path().filename() != "received") fuzzscratch::fail("an entry landed outside the destination");
  }
  for (const auto& entry : std::filesystem::directory_iterator(destination.parent_path(), ignored)) {
    if (entry.path() != destination) fuzzscratch::fail("an entry landed beside the destination");
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(destination, ignored)) {
    auto status = entry.symlink_status();
    if (!std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status))
      fuzzscratch::fail("an entry is neither a file nor a folder");
  }
  return 0;
}
