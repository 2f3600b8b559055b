/*
 * Looks up localized text in the main bundle first, then in tables built into the program, and
 * last falls back to the caller's own text. The built-in tables are parsed together on first need
 * and kept for the rest of the process; formatting goes through the same look-up.
 */
#include "apps/Dralven/voicemail/message/DVStringTables.h"

#include <map>
#include <mutex>

#include "DralvenStringTables.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localization.h"
#include "platform/bundle/StringsFile.h"
#include "platform/log/Log.h"

namespace dralven {

namespace {

const std::map<std::string, platform::Dictionary, std::less<>>& builtInTables() {
  // Parsed once, under the language's guard for static locals. The map is allocated and not freed,
  // so look-ups made while the process is exiting still find it.
  static const auto* tables = [] {
    auto* out = new std::map<std::string, platform::Dictionary, std::less<>>();
    for (const auto& [name, text] : kDralvenStringTables) {
      auto table = platform::bundle::parseStringsText(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
      if (!table.ok()) {
        // A table that does not parse is logged and kept as an empty one: its keys fall through to
        // the fallback, its name is still listed, and the other tables load as usual.
        platform::log::Logger::get("com.orvek.calls.dralven", "Default").error("The string table %{public}@ does not read: %{public}@", std::string(name), table.error().description());
        (*out)[std::string(name)];
        continue;
      }
      (*out)[std::string(name)] = std::move(*table);
    }
    return out;
  }();
  return *tables;
}

}  // namespace

std::string DVLocalizedString(std::string_view key, std::string_view table, std::string_view fallback) {
  if (auto bundle = platform::bundle::Bundle::mainBundle()) {
    // A value no table holds tells a missing entry from one that is the key itself.
    static constexpr std::string_view kMissing = "\x01missing\x01";
    std::string text = bundle->localizedString(key, kMissing, table);
    if (text != kMissing) return text;
  }
  const auto& tables = builtInTables();
  if (auto found = tables.find(table); found != tables.end()) {
    const platform::Value entry = found->second.get(key);
    // An entry that is absent or not a string is treated alike and yields the fallback.
    if (entry.isString()) return entry.stringValue();
  }
  return std::string(fallback);
}

std::string DVLocalizedFormat(std::string_view key, std::string_view table, std::string_view fallback,
                              const std::vector<platform::Value>& arguments) {
  // The fallback is used as a format too, so it may carry the same placeholders as the table's
  // entry.
  return platform::bundle::formatString(DVLocalizedString(key, table, fallback), arguments);
}

std::vector<std::string> DVStringTableNames() {
  std::vector<std::string> names;
  // Names come out sorted, as the map keeps them, and cover the built-in tables, not those found
  // only in the bundle.
  for (const auto& [name, table] : builtInTables()) names.push_back(name);
  return names;
}

}  // namespace dralven
