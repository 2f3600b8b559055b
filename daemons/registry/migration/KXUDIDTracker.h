// Tells a restore of the registry's state onto the same phone from a restore onto another
// phone: a digest of the phone's unique device identifier is kept in a small file of the
// registry state directory (UDIDChangeTracker.plist, a keyed archive whose root is a
// KXUDIDData), and a tracker answers whether this phone's identifier differs from it.
//
// Contract:
// - The current digest is SHA-256 of the device-property query's "UniqueDeviceID" (UTF-8),
//   computed afresh at every call; without an answer it is the digest of the empty text.
// - A missing, unreadable or malformed file, or one whose root is not a KXUDIDData, loads
//   as nothing, and nothing counts as changed.
// - With the string setting "testDeviceUDID" of the domain "com.orvek.veskregistry" the
//   file is not read: the tracker remembers that string's digest instead. writeUDID still
//   stores the current (query's) digest and writes the file.
// - writeUDID writes atomically and without file protection, so the file reads before the
//   first unlock after boot; a failure only logs.
// - Used on the registry daemon queue during start-up; no locking of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Archive.h"
#include "platform/base/Value.h"

namespace quellind::migration {

inline constexpr const char* kKXUDIDTestSettingKey = "testDeviceUDID";
inline constexpr const char* kKXUDIDTestSettingDomain = "com.orvek.veskregistry";

// Where the current identifier comes from; none: the device-property query.
using KXUDIDSource = std::function<std::optional<std::string>()>;

class KXUDIDData final : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "KXUDIDData";

  explicit KXUDIDData(KXUDIDSource source = nullptr) : source_(std::move(source)) {}
  static std::shared_ptr<KXUDIDData> initWithTestUDID(const std::string& udid, KXUDIDSource source = nullptr);

  // The current digest, not the remembered one.
  platform::Data UDIDSHA256() const;
  const std::optional<platform::Data>& rememberedDigest() const { return remembered_; }
  bool UDIDChanged() const;
  void resetUDID();
  void setSource(KXUDIDSource source) { source_ = std::move(source); }

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<KXUDIDData> initWithCoder(platform::archive::KeyedUnarchiver& coder);

 private:
  KXUDIDSource source_;
  std::optional<platform::Data> remembered_;
};

class KXUDIDTracker {
 public:
  // The file of the registry state directory unless another path is given.
  explicit KXUDIDTracker(KXUDIDSource source = nullptr, std::optional<std::filesystem::path> path = std::nullopt);

  bool UDIDChanged() const;
  void writeUDID();
  const std::shared_ptr<KXUDIDData>& data() const { return data_; }

 private:
  KXUDIDSource source_;
  std::filesystem::path path_;
  std::shared_ptr<KXUDIDData> data_;
};

}  // namespace quellind::migration
