/*
 * Keeps a small property-list record for each installed wrist app and builds the reunion response
 * and the control-command answers from it. No state is held in memory: the functions work from the
 * apps folder they are given and read the disk again on each call. An app counts as installed when
 * its name is in that folder, while its record only adds details. Failed reads therefore shorten
 * an answer instead of stopping it.
 */
#include "tools/wrist-sim/app-install/InstalledApps.h"

#include <algorithm>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"

namespace wristsim {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;

namespace {

// The apps folder must be passed without a trailing slash: /r/apps gives /r/meta/ID.plist, whereas
// parent_path of /r/apps/ is /r/apps, which would put the records among the apps.
fs::path metaFile(const fs::path& appsDirectory, const std::string& watch) {
  return appsDirectory.parent_path() / "meta" / (watch + ".plist");
}

// A file that is unreadable, undecodable or not a dictionary at its root gives an empty
// dictionary, so callers cannot tell these cases apart.
Dictionary readPlist(const fs::path& path) {
  auto data = platform::files::readFile(path);
  if (!data.ok()) return {};
  auto parsed = platform::plist::decode(*data);
  const Dictionary* dictionary = parsed ? parsed->asDictionary() : nullptr;
  return dictionary ? *dictionary : Dictionary{};
}

// One entry a=1 gives "[a=1]" with values and "[a]" without; a value that is not a dictionary
// gives "[]".
std::string keysOf(const Value& value, bool withValues) {
  std::string text;
  if (const Dictionary* dictionary = value.asDictionary()) {
    for (const auto& [key, entry] : *dictionary) {
      text += (text.empty() ? "" : " ") + key;
      if (withValues) text += "=" + (entry.asString() ? *entry.asString() : entry.description());
    }
  }
  return "[" + text + "]";
}

}  // namespace

void recordInstalledApp(const fs::path& appsDirectory, const std::string& watch, const std::string& companion,
                        const Dictionary& settings, const Dictionary& profiles) {
  std::error_code ec;
  fs::create_directories(metaFile(appsDirectory, watch).parent_path(), ec);
  Dictionary record{{"C", Value(companion)}, {"SE", Value(settings)}, {"PD", Value(profiles)}};
  auto bytes = platform::plist::encode(Value(record), platform::plist::Format::Binary);
  // The result is dropped on purpose-built terms: a failed write is not reported to the caller.
  if (bytes) (void)platform::files::writeAtomically(metaFile(appsDirectory, watch), *bytes, platform::files::DataProtection::None);
}

void forgetInstalledApp(const fs::path& appsDirectory, const std::string& watch) {
  std::error_code ec;
  fs::remove(metaFile(appsDirectory, watch), ec);
}

Dictionary installedAppInfo(const fs::path& appsDirectory, const std::string& watch) {
  // These three keys need nothing from disk, so an app without a readable Info.plist or record is
  // still listed.
  Dictionary info{{"B", Value(watch)}, {"K", Value("2.0")}, {"P", Value(false)}};
  Dictionary bundle = readPlist(appsDirectory / watch / "Info.plist");
  if (const std::string* version = bundle["CFBundleVersion"].asString()) info.set("W", Value(*version));
  if (const std::string* version = bundle["CFBundleShortVersionString"].asString()) info.set("V", Value(*version));
  Dictionary meta = readPlist(metaFile(appsDirectory, watch));
  if (const std::string* companion = meta["C"].asString(); companion && !companion->empty()) info.set("C", Value(*companion));
  return info;
}

fs::path placeholdersDirectory(const fs::path& appsDirectory) { return appsDirectory.parent_path() / "placeholders"; }

namespace {

std::vector<std::string> namesIn(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing folder sets ec and yields an empty list; an error midway ends the walk with the
  // names found so far.
  for (auto it = fs::directory_iterator(directory, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Directory iteration has no specified order, so sorting keeps answers repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string placeholdersAnswer(const fs::path& appsDirectory) {
  auto names = namesIn(placeholdersDirectory(appsDirectory));
  std::string answer = "ok count=" + std::to_string(names.size());
  for (const auto& name : names) answer += " " + name;
  return answer;
}

std::optional<Dictionary> reunionResponse(const fs::path& appsDirectory, const std::string& fault) {
  if (fault == "silent") return std::nullopt;
  platform::Array installed;
  for (const auto& watch : namesIn(appsDirectory)) {
    installed.push_back(fault == "strings" ? Value(watch) : Value(installedAppInfo(appsDirectory, watch)));
  }
  platform::Array placeholders;
  std::error_code ec;
  for (const auto& watch : namesIn(placeholdersDirectory(appsDirectory))) {
    // With a and b as placeholders and a also installed, only b goes in "IP"; placeholdersAnswer
    // would still list both.
    if (!fs::exists(appsDirectory / watch, ec)) placeholders.push_back(Value(watch));
  }
  if (fault == "wrong-type") return Dictionary{{"T", Value(std::uint64_t{5})}, {"BL", Value(platform::Array{})}};
  if (fault == "no-list") return Dictionary{{"T", Value(std::uint64_t{2})}};
  Dictionary response{{"T", Value(std::uint64_t{2})}, {"IA", Value(std::move(installed))}};
  // "IP" is left out when empty, unlike "IA", which a normal response carries even with no apps.
  if (!placeholders.empty()) response.set("IP", Value(std::move(placeholders)));
  return response;
}

// Keep these names in step with reunionResponse, where an unknown fault would pass as a normal
// response.
bool isReunionFault(const std::string& fault) {
  return fault == "none" || fault == "silent" || fault == "wrong-type" || fault == "no-list" || fault == "strings";
}

std::string installInfoAnswer(const fs::path& appsDirectory, const std::string& watch) {
  // The record decides here, not the app folder; one that cannot be decoded answers "ok SE=[]
  // PD=[]".
  if (!fs::exists(metaFile(appsDirectory, watch))) return "ok none";
  Dictionary meta = readPlist(metaFile(appsDirectory, watch));
  return "ok SE=" + keysOf(meta["SE"], true) + " PD=" + keysOf(meta["PD"], false);
}

}  // namespace wristsim
