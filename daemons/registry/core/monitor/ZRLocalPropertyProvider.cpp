#include "daemons/registry/core/monitor/ZRLocalPropertyProvider.h"

#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/UserDefaults.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind {

namespace reg = platform::registry;
using registry::protocol::ZRPropertyNumber;

namespace {

platform::log::Logger& providerLog() { return reg::ZRDaemonLog(); }

// Host-sourced text goes over the link as a string, so only plain printable ASCII is
// taken from it; anything else is treated as no answer.
bool isPlainText(std::string_view text, std::size_t maxLength) {
  if (text.empty() || text.size() > maxLength) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

bool isLocaleIdentifier(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (unsigned char c : text) {
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  }
  return std::isalpha(static_cast<unsigned char>(text.front())) != 0;
}

std::vector<std::string> split(std::string_view text, std::string_view separators) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find_first_of(separators, start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop > start) parts.emplace_back(text.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// "en_US.UTF-8@euro" -> "en_US". The C locale is the POSIX variant of US English.
std::optional<std::string> localeFromEnvironmentValue(std::string_view value) {
  if (value == "C" || value == "POSIX" || value.starts_with("C.")) return std::string("en_US_POSIX");
  std::string_view identifier = value.substr(0, value.find_first_of(".@"));
  if (!isLocaleIdentifier(identifier)) return std::nullopt;
  return std::string(identifier);
}

// The territory of a locale identifier: the first part after the language that is two
// letters or three digits ("zh_Hans_CN" -> "CN", "es_419" -> "419").
std::optional<std::string> regionOfLocale(std::string_view locale) {
  auto parts = split(locale.substr(0, locale.find('@')), "_-");
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const auto& part = parts[i];
    const bool letters = part.size() == 2 && std::isalpha(static_cast<unsigned char>(part[0])) &&
                         std::isalpha(static_cast<unsigned char>(part[1]));
    const bool digits = part.size() == 3 && std::isdigit(static_cast<unsigned char>(part[0])) &&
                        std::isdigit(static_cast<unsigned char>(part[1])) &&
                        std::isdigit(static_cast<unsigned char>(part[2]));
    if (letters) {
      return std::string{static_cast<char>(std::toupper(static_cast<unsigned char>(part[0]))),
                         static_cast<char>(std::toupper(static_cast<unsigned char>(part[1])))};
    }
    if (digits) return part;
  }
  return std::nullopt;
}

std::optional<std::string> languageOfLocale(std::string_view locale) {
  auto parts = split(locale.substr(0, locale.find('@')), "_-");
  if (parts.empty() || !isLocaleIdentifier(parts.front())) return std::nullopt;
  std::string language = parts.front();
  for (auto& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return language;
}

// One value of an os-release line: unquoted, or in single or double quotes (where a
// backslash escapes the next character).
std::string osReleaseValue(std::string_view raw) {
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
    const char quote = raw.front();
    raw = raw.substr(1, raw.size() - 2);
    if (quote == '\'') return std::string(raw);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
      value += raw[i];
    }
    return value;
  }
  return std::string(raw);
}

std::optional<std::string> osReleaseField(const std::filesystem::path& path, std::string_view field) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::string line;
  // The file is a handful of short lines; a huge one is not an os-release file.
  for (int lines = 0; lines < 1000 && std::getline(file, line); ++lines) {
    std::string_view text = line;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (text.empty() || text.front() == '#') continue;
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || text.substr(0, equals) != field) continue;
    return osReleaseValue(text.substr(equals + 1));
  }
  return std::nullopt;
}

bool isVersionText(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (unsigned char c : text) {
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '~' && c != '-') return false;
  }
  return true;
}

std::optional<std::string> realHostName() {
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
  return std::string(buffer.data());
}

std::optional<std::string> realEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

ZRPropertyValue stringArray(const std::vector<std::string>& strings) {
  ZRPropertyValue::Elements elements;
  for (const auto& string : strings) elements.emplace_back(string);
  return ZRPropertyValue::array(std::move(elements));
}

enum class OverrideKind { String, StringArray, Boolean };

struct OverridableKey {
  const char* key;
  OverrideKind kind;
};

constexpr std::array kOverridableKeys = {
    OverridableKey{reg::ZRDevicePropertyName, OverrideKind::String},
    OverridableKey{ZRDevicePropertyProductType, OverrideKind::String},
    OverridableKey{ZRDevicePropertyRegionCode, OverrideKind::String},
    OverridableKey{ZRDevicePropertyCurrentUserLocale, OverrideKind::String},
    OverridableKey{ZRDevicePropertyPreferredLanguages, OverrideKind::StringArray},
    OverridableKey{reg::ZRDevicePropertyMarketingVersion, OverrideKind::String},
    OverridableKey{reg::ZRDevicePropertyIsInternalInstall, OverrideKind::Boolean},
};

std::optional<std::vector<std::string>> stringsOf(const platform::Value& value) {
  const auto* array = value.asArray();
  if (!array || array->empty()) return std::nullopt;
  std::vector<std::string> strings;
  for (const auto& element : *array) {
    const auto* string = element.asString();
    if (!string) return std::nullopt;
    strings.push_back(*string);
  }
  return strings;
}

// The override's property value, or none when the entry is absent or of the wrong type.
std::optional<ZRPropertyValue> overrideValue(const platform::Value& value, OverrideKind kind) {
  switch (kind) {
    case OverrideKind::String:
      if (const auto* string = value.asString()) return ZRPropertyValue(*string);
      return std::nullopt;
    case OverrideKind::StringArray:
      if (auto strings = stringsOf(value)) return stringArray(*strings);
      return std::nullopt;
    case OverrideKind::Boolean:
      if (value.isBool()) return ZRPropertyValue(ZRPropertyNumber::boolean(value.boolValue()));
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

ZRHostPropertyProvider::ZRHostPropertyProvider(ZRHostPropertySources sources) : sources_(std::move(sources)) {
  if (!sources_.hostName) sources_.hostName = realHostName;
  if (!sources_.environment) sources_.environment = realEnvironment;
}

ZRPropertyDictionary ZRHostPropertyProvider::readProperties() {
  auto& defaults = platform::UserDefaults::shared();
  // Other processes (the demo, a settings tool) write these; take their writes in first.
  (void)defaults.synchronize(kZRLocalPropertiesDefaultsDomain);
  (void)defaults.synchronize(kZRPlatformPreferencesDomain);

  ZRPropertyDictionary properties;

  auto hostName = sources_.hostName();
  properties[reg::ZRDevicePropertyName] =
      hostName && isPlainText(*hostName, 255) ? *hostName : std::string(kZRUnknownPropertyString);
  properties[ZRDevicePropertyProductType] = kZRUnknownPropertyString;

  std::optional<std::string> locale;
  const platform::Value chosenLocale = defaults.copyAppValue(kZRPlatformLocaleKey, kZRPlatformPreferencesDomain);
  if (const auto* chosen = chosenLocale.asString(); chosen && !chosen->empty()) locale = *chosen;
  for (const char* variable : {"LC_ALL", "LANG"}) {
    if (locale) break;
    if (auto value = sources_.environment(variable)) locale = localeFromEnvironmentValue(*value);
  }
  if (!locale) locale = "en_US_POSIX";
  properties[ZRDevicePropertyCurrentUserLocale] = *locale;
  properties[ZRDevicePropertyRegionCode] = regionOfLocale(*locale).value_or(kZRUnknownPropertyString);

  std::vector<std::string> languages =
      stringsOf(defaults.copyAppValue(kZRPlatformLanguagesKey, kZRPlatformPreferencesDomain))
          .value_or(std::vector<std::string>{});
  if (languages.empty()) {
    if (auto list = sources_.environment("LANGUAGE")) {
      for (const auto& entry : split(*list, ":")) {
        if (auto identifier = localeFromEnvironmentValue(entry); identifier && *identifier != "en_US_POSIX") {
          for (auto& c : *identifier) c = c == '_' ? '-' : c;
          languages.push_back(*identifier);
        }
      }
    }
  }
  if (languages.empty()) {
    if (auto language = languageOfLocale(*locale)) languages.push_back(*language);
  }
  if (!languages.empty()) properties[ZRDevicePropertyPreferredLanguages] = stringArray(languages);

  if (auto version = osReleaseField(sources_.osReleasePath, "VERSION_ID"); version && isVersionText(*version)) {
    properties[reg::ZRDevicePropertyMarketingVersion] = *version;
  }
  properties[reg::ZRDevicePropertyIsInternalInstall] = ZRPropertyNumber::boolean(reg::ZRIsInternalInstall());

  for (const auto& [key, kind] : kOverridableKeys) {
    auto stored = defaults.copyAppValue(key, kZRLocalPropertiesDefaultsDomain);
    if (stored.isNull()) continue;
    if (auto value = overrideValue(stored, kind)) {
      properties[key] = std::move(*value);
    } else {
      providerLog().error("Ignoring the local property override %{public}@: it is not of the property's type", key);
    }
  }
  return properties;
}

}  // namespace quellind
