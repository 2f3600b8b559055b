// What the seed programs share: the corpus folder they are given, and writing a seed into it
// (from bytes, from a writer's result, or as a copy of a file a component wrote).
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace seedcorpus {

// The corpus folder named on the command line, or nothing (after saying how to call the
// program) when it was not given.
inline std::optional<std::filesystem::path> corpusArgument(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return std::nullopt;
  }
  return std::filesystem::path(argv[1]);
}

// Writes `bytes` (anything with data() and size() over bytes) at `path`, making its folder.
template <class Bytes>
void write(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes what a writer produced at `corpus / name`; when it refused, says why and returns
// false so that the program can count it.
template <class Result>
bool writeResult(const std::filesystem::path& corpus, const std::string& name, const Result& data) {
  if (!data.ok()) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), data.error().description().c_str());
    return false;
  }
  write(corpus / name, *data);
  return true;
}

// Keeps a copy of the file a component wrote, as it is now, as the seed `corpus / name`.
inline void copy(const std::filesystem::path& file, const std::filesystem::path& corpus, const std::string& name) {
  std::filesystem::copy_file(file, corpus / name, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace seedcorpus
