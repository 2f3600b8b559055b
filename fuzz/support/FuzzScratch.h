// What the fuzz targets share: a private device root for the targets that hand their input
// to a loader that reads a file (made once per process, set as DEVICE_ROOT, removed at
// exit), and a quiet log, since the decoders log every refusal and the fuzzer makes
// millions of them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace fuzzscratch {

// Before main, so before the log reads its environment; a LOG_LEVEL given wins.
inline const bool kQuietLog = [] {
  setenv("LOG_LEVEL", "Fault", 0);
  return true;
}();

inline const std::filesystem::path& root() {
  // Never destroyed, so that the removal at exit (which runs after the static
  // destructors registered later) still has it.
  static const std::filesystem::path* const path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-root-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    setenv("DEVICE_ROOT", pattern.c_str(), 1);
    auto* made = new std::filesystem::path(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root(), ignored);
    });
    return made;
  }();
  return *path;
}

// A broken expectation: says which, then aborts so the fuzzer keeps the input.
[[noreturn]] inline void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz target: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

// Writes the input at `path` (making its folder), replacing whatever was there.
inline void writeFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

// Empties the root between inputs, so nothing one input left (a set-aside copy, a file
// written back) reaches the next.
inline void clear() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(root(), ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

}  // namespace fuzzscratch
