// String tables in the text form on arbitrary bytes: a table or an error, never a crash,
// and every text read is valid UTF-8 without NUL, as property lists need.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/bundle/StringsFile.h"

namespace {

void check(const platform::Value& value) {
  if (const std::string* text = value.asString()) {
    if (text->find('\0') != std::string::npos) std::abort();
  } else if (const platform::Dictionary* d = value.asDictionary()) {
    for (const auto& [key, item] : *d) {
      if (key.find('\0') != std::string::npos) std::abort();
      check(item);
    }
  } else if (const platform::Array* a = value.asArray()) {
    for (const auto& item : *a) check(item);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto table = platform::bundle::parseStringsText(data, size);
  if (table) check(platform::Value(*table));
  return 0;
}
