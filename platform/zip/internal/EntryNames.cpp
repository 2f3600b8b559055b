#include "platform/zip/internal/EntryNames.h"

#include <locale.h>

#include <filesystem>

#include "platform/base/Utf8.h"

namespace platform::zip::internal {

bool isSafeEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
  if (!isValidUtf8(name)) return false;
  std::filesystem::path path{std::string(name)};
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  return true;
}

namespace {

locale_t utf8Locale() {
  // Made once and kept for the life of the process: threads may still use it at exit.
  static const locale_t made = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      if (locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) return l;
    }
    return static_cast<locale_t>(0);
  }();
  return made;
}

}  // namespace

ArchiveNames::ArchiveNames() {
  if (locale_t l = utf8Locale()) previous_ = uselocale(l);
}

ArchiveNames::~ArchiveNames() {
  if (previous_) uselocale(static_cast<locale_t>(previous_));
}

}  // namespace platform::zip::internal
