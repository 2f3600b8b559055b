#include "daemons/registry/migration/KXUDIDTracker.h"

#include "daemons/registry/core/monitor/ZRDeviceQueryPropertyProvider.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/crypto/Digest.h"

namespace quellind::migration {

using platform::Data;

namespace {

std::optional<std::string> queriedUDID() {
  ZRFileDevicePropertyQuery query;
  query.refresh();
  auto answer = query.answer("UniqueDeviceID");
  if (!answer || !answer->asString()) return std::nullopt;
  return *answer->asString();
}

Data digestOf(const std::string& text) { return platform::crypto::sha256(Data(text.begin(), text.end())); }

}  // namespace

std::shared_ptr<KXUDIDData> KXUDIDData::initWithTestUDID(const std::string& udid, KXUDIDSource source) {
  auto data = std::make_shared<KXUDIDData>(std::move(source));
  data->remembered_ = digestOf(udid);
  return data;
}

Data KXUDIDData::UDIDSHA256() const { return digestOf((source_ ? source_() : queriedUDID()).value_or("")); }

bool KXUDIDData::UDIDChanged() const { return !remembered_ || *remembered_ != UDIDSHA256(); }

void KXUDIDData::resetUDID() { remembered_ = UDIDSHA256(); }

void KXUDIDData::encodeWithCoder(platform::archive::KeyedArchiver& coder) const {
  if (remembered_) coder.encodeData("UDIDSHA256", *remembered_);
}

std::shared_ptr<KXUDIDData> KXUDIDData::initWithCoder(platform::archive::KeyedUnarchiver& coder) {
  auto data = std::make_shared<KXUDIDData>();
  data->remembered_ = coder.decodeDataForKey("UDIDSHA256");
  return data;
}

KXUDIDTracker::KXUDIDTracker(KXUDIDSource source, std::optional<std::filesystem::path> path)
    : source_(std::move(source)), path_(path.value_or(ZRDataFilePaths::pathToVeskRegistryUDIDFile())) {
  auto testUDID = platform::UserDefaults::shared().copyAppValue(kKXUDIDTestSettingKey, kKXUDIDTestSettingDomain);
  if (const auto* udid = testUDID.asString()) {
    data_ = KXUDIDData::initWithTestUDID(*udid, source_);
    return;
  }
  auto bytes = platform::files::readFile(path_);
  if (bytes.ok()) {
    auto root = platform::archive::KeyedUnarchiver::unarchiveObjectOfClass<KXUDIDData>(*bytes);
    if (root.ok() && root.value()) {
      data_ = root.value();
      data_->setSource(source_);
      return;
    }
    if (!root.ok()) ZRClientLog().error("Failure loading UDID file %{public}@: %@", path_.string(), root.error());
  }
  ZRClientLog().log("Failure loading UDID file %{public}@: Unarchiver returned nil.", path_.string());
}

bool KXUDIDTracker::UDIDChanged() const { return !data_ || data_->UDIDChanged(); }

void KXUDIDTracker::writeUDID() {
  if (!data_) data_ = std::make_shared<KXUDIDData>(source_);
  data_->resetUDID();
  auto archive = platform::archive::KeyedArchiver::archivedData(*data_);
  if (!archive.ok()) {
    ZRClientLog().error("Failed to save UDID file %{public}@ because the archiver returned nil: %@", path_.string(),
                        archive.error());
    return;
  }
  std::error_code ignored;
  std::filesystem::create_directories(path_.parent_path(), ignored);
  auto written = platform::files::writeAtomically(path_, *archive, platform::files::DataProtection::None);
  if (!written.ok()) {
    ZRClientLog().error("Failed to save UDID file %{public}@ because the write answered NO: %@", path_.string(),
                        written.error());
  }
}

}  // namespace quellind::migration
