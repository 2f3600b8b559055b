/*
 * Reads a class's factory data and its reported error from two files named after the tag. The tag
 * is checked first, then the error file is read, then the data file is measured and loaded, and
 * both results can be set together.
 */
#include "platform/ispdriver/FactoryStore.h"

#include <system_error>

#include "platform/base/Files.h"

namespace platform::ispdriver {

namespace {

// The tag becomes part of a file name, so this also keeps slashes and dots out of the path.
bool validTag(const std::string& tag) {
  if (tag.size() != 4) return false;
  for (const char c : tag) {
    if ((c < 'a' || c > 'z') && (c < '0' || c > '9')) return false;
  }
  return true;
}

}  // namespace

FactoryClass readFactoryClass(const std::string& tag) {
  FactoryClass result;
  if (!validTag(tag)) {
    result.error = "no factory class named \"" + tag + "\"";
    return result;
  }
  const auto folder = files::devicePath(kFactoryStoreFolder);
  // An error file does not end the read. Its text takes precedence over the messages for missing
  // or unreadable data below.
  if (auto error = files::readFile(folder / (tag + ".error")); error.ok()) {
    result.error = std::string(error->begin(), error->end());
    while (!result.error->empty() && result.error->back() == '\n') result.error->pop_back();
  }
  const auto path = folder / (tag + ".bin");
  std::error_code failed;
  // Measured before reading, so an oversized file is never loaded into memory.
  const auto size = std::filesystem::file_size(path, failed);
  if (failed) {
    if (!result.error) result.error = "no factory data for class " + tag;
    return result;
  }
  if (size > kMaxClassSize) {
    result.error = "factory data for class " + tag + " is " + std::to_string(size) + " bytes, more than the store holds";
    return result;
  }
  if (auto bytes = files::readFile(path); bytes.ok()) {
    result.data = std::move(*bytes);
  } else if (!result.error) {
    result.error = "factory data for class " + tag + " cannot be read";
  }
  return result;
}

}  // namespace platform::ispdriver
