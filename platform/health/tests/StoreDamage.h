// The ways a health store's file comes to be damaged, for the tests of its setting aside.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace platform::health::testing {

struct StoreDamage {
  const char* name;
  std::function<void(const std::filesystem::path&)> apply;
};

// Cut in half, the header overwritten, one page in the middle overwritten, every byte
// overwritten (with the same fixed noise each run).
inline std::vector<StoreDamage> storeDamages() {
  auto overwrite = [](const std::filesystem::path& p, std::uintmax_t at, std::uintmax_t count) {
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    std::uint32_t x = 2463534242u;
    for (std::uintmax_t i = 0; i < count; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      f.put(static_cast<char>(x & 0xff));
    }
  };
  return {
      {"truncated", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2); }},
      {"header", [overwrite](const std::filesystem::path& p) { overwrite(p, 0, 100); }},
      {"one page", [overwrite](const std::filesystem::path& p) {
         const auto pages = std::filesystem::file_size(p) / 4096;
         overwrite(p, (pages / 2) * 4096, 4096);
       }},
      {"random", [overwrite](const std::filesystem::path& p) { overwrite(p, 0, std::filesystem::file_size(p)); }},
  };
}

// Folds the write-ahead log into the file, so that damaging the file damages the data.
inline void foldLogIntoFile(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
}

}  // namespace platform::health::testing
