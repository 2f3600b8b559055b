/*
 * Holds a small keyed store in memory and moves it to and from disk as a whole. Load or Create
 * must succeed first, since GetData, SetData and Store return kError while there is no dictionary.
 * SetData changes memory only; a change reaches the file with the next Store.
 */
#include "daemons/camera-isp/varstind/J58ISPPersistentData.h"

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/ispdriver/IspDriver.h"
#include "platform/log/Log.h"

namespace J58ISP {

namespace {
constexpr std::uint32_t kError = platform::ispdriver::kIOReturnError;
const platform::log::Logger& persistentDataLog() { return platform::log::Logger::get("com.orvek.isp", "varstind"); }
}  // namespace

std::uint32_t J58ISPPersistentData::Create() {
  platform::Dictionary fresh;
  fresh.set("Version", platform::Value(std::int64_t{1}));
  fresh.set("TimeOfOWDUpdate", platform::Value(0.0));
  dictionary_ = std::move(fresh);
  return 0;
}

std::uint32_t J58ISPPersistentData::Load() {
  // Dropping the old dictionary first means a failed load leaves none, so a later Store cannot
  // write stale values over a file that could not be read or set aside.
  dictionary_.reset();
  if (!platform::files::fileExists(path_)) return Create();
  auto bytes = platform::files::readFile(path_);
  if (!bytes.ok()) return kError;
  auto root = platform::plist::decode(*bytes);
  if (!root.ok()) {
    auto aside = platform::files::setAsideDamagedFile(path_);
    if (!aside.ok()) return kError;
    persistentDataLog().error("The persisted state could not be read (%@); set aside as %{public}@ and made anew", root.error(),
                aside->string());
    return Create();
  }
  const auto* dictionary = root->asDictionary();
  const platform::Value* version = dictionary ? dictionary->find("Version") : nullptr;
  // The version has to be an integer equal to 1; a missing key, another type or a root that is no
  // dictionary leads to removal and a fresh store.
  if (dictionary && version && version->isInteger() && version->asInt64() == 1) {
    dictionary_ = *dictionary;
    return 0;
  }
  (void)platform::files::removeItem(path_);
  return Create();
}

std::uint32_t J58ISPPersistentData::Store() {
  if (!dictionary_) return kError;
  auto bytes = platform::plist::encode(platform::Value(*dictionary_), platform::plist::Format::Xml);
  if (!bytes.ok() || bytes->empty()) return kError;
  if (!platform::files::createDirectory(path_.parent_path(), platform::files::Intermediates::Create).ok()) return kError;
  return platform::files::writeAtomically(path_, *bytes, platform::files::DataProtection::None).ok() ? 0 : kError;
}

std::uint32_t J58ISPPersistentData::GetData(const std::string& key, platform::Value* value) const {
  if (!dictionary_) return kError;
  const platform::Value* found = dictionary_->find(key);
  // A missing key gives kError and leaves *value as the caller set it.
  if (!found) return kError;
  *value = *found;
  return 0;
}

std::uint32_t J58ISPPersistentData::SetData(const std::string& key, platform::Value value) {
  if (!dictionary_) return kError;
  dictionary_->set(key, std::move(value));
  return 0;
}

}  // namespace J58ISP
