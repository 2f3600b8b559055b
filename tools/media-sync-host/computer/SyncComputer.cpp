/*
 * Plays the computer's side of a media sync out of one folder, where plain files hold the state
 * between calls. The phone's manifest is stored there first, because the list of operations is
 * built from the computer's own commands plus the memos that manifest marks as changed. Transfers
 * then copy audio between the folder and the phone's media root, and can be made to stall or fail
 * through the options. Acknowledging ends the round by setting the commands aside and recording
 * the anchor from which the next one is counted.
 */
#include "tools/media-sync-host/computer/SyncComputer.h"

#include <chrono>
#include <thread>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"

namespace mediasynchost {

namespace fs = std::filesystem;
using platform::Value;

namespace {

platform::Error hostError(std::int64_t code, const std::string& why) {
  return platform::Error::withDescription(platform::mediasync::kFKErrorDomain, code, why);
}

Result<Value> readPlist(const fs::path& path) {
  auto bytes = platform::files::readFile(path);
  if (!bytes.ok()) return bytes.error();
  return platform::plist::decode(*bytes);
}

// The file the computer sends for a PID: "item.file" of its insert command.
std::optional<fs::path> fileFor(const platform::Array& operations, const std::string& identifier, const fs::path& folder) {
  for (const auto& op : operations) {
    if (op["operation"].stringValue() != "insert_track") continue;
    const Value& pid = op["pid"];
    const std::string text = pid.isString() ? pid.stringValue() : std::to_string(pid.int64Value());
    if (text != identifier) continue;
    const std::string file = op["item"]["file"].stringValue();
    if (file.empty() || file.find("..") != std::string::npos || file.front() == '/') return std::nullopt;
    return folder / file;
  }
  return std::nullopt;
}

}  // namespace

SyncComputer::SyncComputer(fs::path folder, Options options) : folder_(std::move(folder)), options_(std::move(options)) {}

// A missing, empty or blank anchor file reads as "0", the state before any sync. Trailing newlines
// and spaces are dropped, so a file edited by hand still compares equal.
std::string SyncComputer::acknowledgedAnchor() const {
  auto bytes = platform::files::readFile(folder_ / "anchor");
  if (!bytes.ok()) return "0";
  std::string text(bytes->begin(), bytes->end());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "0" : text;
}

// Counts on from the digits after the last '-': "computer-7" gives "computer-8", while "0" has no
// dash and gives "computer-1". Nothing is stored here, so repeated calls return the same anchor
// until acknowledge() writes a new one.
std::string SyncComputer::nextAnchor() const {
  const std::string last = acknowledgedAnchor();
  const auto at = last.rfind('-');
  const long n = at == std::string::npos ? 0 : std::atol(last.c_str() + at + 1);
  return "computer-" + std::to_string(n + 1);
}

Status SyncComputer::readManifest(const fs::path& phoneManifest) {
  auto manifest = readPlist(phoneManifest);
  if (!manifest.ok()) return manifest.error();
  if (!manifest->isDictionary()) return hostError(1, "The phone's manifest is not a dictionary");
  auto bytes = platform::plist::encode(*manifest, platform::plist::Format::Xml);
  if (!bytes.ok()) return bytes.error();
  return platform::files::writeAtomically(folder_ / "manifest.plist", *bytes, platform::files::DataProtection::None);
}

// No commands file means no commands, but one that cannot be decoded is an error. A missing or
// unreadable manifest merely adds no uploads.
Result<platform::Array> SyncComputer::operations() const {
  platform::Array out;
  if (platform::files::fileExists(folder_ / "commands.plist")) {
    auto root = readPlist(folder_ / "commands.plist");
    if (!root.ok()) return root.error();
    const auto* list = (*root)["operations"].asArray();
    if (!list) return hostError(1, "The computer's commands hold no \"operations\" array");
    out = *list;
  }
  // The computer takes every memo the phone changed since the last sync.
  if (auto manifest = readPlist(folder_ / "manifest.plist"); manifest.ok() && manifest->asDictionary())
    for (const auto& [name, entry] : *manifest->asDictionary())
      if (entry["hasChanges"].boolValue() && entry["pid"].int64Value() != 0)
        out.push_back(Value(platform::Dictionary{{"operation", Value("upload_track")}, {"pid", Value(entry["pid"].int64Value())}}));
  return out;
}

// Returns nullopt on success. The silent option wins over the lag, and the lag also delays a
// chosen failure.
std::optional<platform::Error> SyncComputer::transfer(platform::mediasync::FKAsset& asset, const fs::path& mediaRoot) {
  if (options_.silent) return hostError(7, "The computer did not answer");
  if (options_.lagSeconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(options_.lagSeconds));
  if (options_.failIdentifiers.count(asset.identifier())) return hostError(options_.failCode, "The computer failed this transfer");
  std::error_code ec;
  if (asset.isDownload()) {
    std::optional<fs::path> source;
    if (asset.isRestore()) {
      // A restore hands back the copy that an earlier upload left under "received".
      source = folder_ / "received" / (asset.identifier() + ".m4a");
    } else {
      auto ops = operations();
      if (ops.ok()) source = fileFor(*ops, asset.identifier(), folder_);
    }
    if (!source || !platform::files::fileExists(*source)) return hostError(7, "The computer has no audio for " + asset.identifier());
    std::string relative = asset.isRestore() ? asset.path() : "/Downloads/" + asset.identifier() + ".m4a";
    const std::string root = mediaRoot.string();
    // The path may already include the media root: with root "/m", "/m/a.m4a" becomes "/a.m4a".
    // relative_path() then drops the leading slash, since joining an absolute path would replace
    // the root.
    if (relative.rfind(root, 0) == 0) relative = relative.substr(root.size());
    const fs::path target = mediaRoot / fs::path(relative).relative_path();
    fs::create_directories(target.parent_path(), ec);
    // Copying to ".part" and renaming keeps a half-written file from appearing under the final
    // name.
    fs::copy_file(*source, target.string() + ".part", fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(target.string() + ".part", target, ec);
    if (ec) return hostError(8, "The audio was not copied: " + ec.message());
    (void)platform::files::flushFile(target);
    asset.setPath(relative);
    return std::nullopt;
  }
  fs::create_directories(folder_ / "received", ec);
  fs::copy_file(mediaRoot / fs::path(asset.path()).relative_path(), folder_ / "received" / (asset.identifier() + ".m4a"),
                fs::copy_options::overwrite_existing, ec);
  if (ec) return hostError(8, "The upload was not taken: " + ec.message());
  return std::nullopt;
}

Status SyncComputer::acknowledge(const std::string& anchor) {
  std::error_code ec;
  // The commands go first, so a failed rename leaves the old anchor in place and the same
  // operations are offered again.
  if (fs::exists(folder_ / "commands.plist")) fs::rename(folder_ / "commands.plist", folder_ / "commands.done.plist", ec);
  if (ec) return hostError(1, "The computer's commands were not set aside: " + ec.message());
  return platform::files::writeAtomically(folder_ / "anchor", platform::dataFromString(anchor), platform::files::DataProtection::None);
}

}  // namespace mediasynchost
