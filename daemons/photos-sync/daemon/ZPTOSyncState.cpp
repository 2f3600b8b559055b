#include "daemons/photos-sync/daemon/ZPTOSyncState.h"

#include <system_error>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"

namespace photossync {
namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;

auto& syncStateLog() { return platform::log::Logger::get("com.orvek.Imagora", "sync"); }

}  // namespace

void ZPTOSyncState::readFromDisk(const fs::path& directory) {
  const fs::path path = directory / "state";
  Dictionary loaded;
  auto bytes = platform::files::readFile(path);
  std::error_code ec;
  if (bytes.ok()) {
    auto value = platform::plist::decode(*bytes);
    if (value.ok() && value->asDictionary()) {
      loaded = *value->asDictionary();
    } else {
      syncStateLog().error("Error reading %s: %s", path.string(),
                      value.ok() ? std::string("not a dictionary") : value.error().description());
      auto aside = platform::files::setAsideDamagedFile(path);
      if (aside.ok()) syncStateLog().error("The damaged state was kept as %s", aside->string());
    }
  } else if (fs::exists(path, ec)) {
    syncStateLog().error("Error reading %s: %s", path.string(), bytes.error().description());
  }
  std::lock_guard lock(mutex_);
  path_ = path;
  dict_ = std::move(loaded);
}

platform::Status ZPTOSyncState::writeToDisk() {
  fs::path path;
  platform::Result<platform::Data> data = platform::Data{};
  {
    std::lock_guard lock(mutex_);
    path = path_;
    data = platform::plist::encode(Value(dict_), platform::plist::Format::Binary);
  }
  if (path.empty()) return platform::Error::withDescription("ZPTOSyncState", 1, "no state directory yet");
  if (!data.ok()) {
    syncStateLog().error("Error serializing: %s", data.error().description());
    (void)platform::files::removeItem(path);
    return data.error();
  }
  (void)platform::files::createDirectory(path.parent_path(), platform::files::Intermediates::Create);
  auto written = platform::files::writeAtomically(path, *data, platform::files::DataProtection::None);
  if (!written.ok()) syncStateLog().error("Error writing to %s: %s", path.string(), written.error().description());
  return written;
}

Value ZPTOSyncState::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return dict_.get(key);
}

void ZPTOSyncState::setObject(const Value& value, const std::string& key) {
  std::lock_guard lock(mutex_);
  dict_.set(key, value);
}

void ZPTOSyncState::removeObject(const std::string& key) {
  std::lock_guard lock(mutex_);
  dict_.erase(key);
}

fs::path ZPTOSyncState::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

}  // namespace photossync
