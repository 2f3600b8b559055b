#include "platform/base/DamagedDatabase.h"

namespace platform::files {

Result<std::filesystem::path> setAsideDamagedDatabase(const std::filesystem::path& path) {
  auto aside = setAsideDamagedFile(path);
  if (!aside.ok()) return aside;
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::filesystem::path side = path.string() + suffix;
    std::error_code ec;
    if (std::filesystem::exists(side, ec)) std::filesystem::rename(side, aside->string() + suffix, ec);
  }
  return aside;
}

}  // namespace platform::files
