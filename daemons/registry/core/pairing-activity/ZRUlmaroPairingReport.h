// The device-services pairing-activity report: the facts of a wrist device and of this
// phone that the device-services server records for each pairing (and each completed
// migration to a wrist device), signed with the phone's device identity.
//
// Contract:
// - ZRUlmaroPairingReportData holds strings only; its report dictionary has an entry for
//   each one that is present. The wrist device's UDID and serial number may be secure
//   references in its record: they are replaced by the secure store's value, and left
//   out when the store has none.
// - ZRUlmaroPairingReportWrapper holds the data's dictionary as an XML property list, the
//   DER certificate of the device identity and an RSA PKCS #1 v1.5 SHA-256 signature of
//   that XML. It exists only when all three do.
// - Both archive their fields under their report keys; neither is ever read back from an
//   archive (decoding fails).
// - Nothing here logs a value: the report names the owner's devices.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "daemons/registry/core/monitor/ZRDeviceQueryPropertyProvider.h"
#include "platform/base/Archive.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/registry/Device.h"
#include "platform/registry/SecurePropertyStore.h"

namespace quellind {

// The phone's own facts for the report.
struct ZRUlmaroLocalDeviceInfo {
  // The phone's current properties, keyed by property key (UDID, serial, IMEI, MEID), as
  // the local property monitor's properties() answers them.
  platform::Dictionary properties;
  // The product version of the phone's operating system.
  std::optional<std::string> systemVersion;
};

// The phone's device identity: a certificate and the private key that goes with it.
class ZRDeviceIdentity {
 public:
  virtual ~ZRDeviceIdentity() = default;
  // The certificate in DER form; nothing when the phone has no identity.
  virtual std::optional<platform::Data> certificateDER() = 0;
  // An RSA PKCS #1 v1.5 signature of the bytes' SHA-256 digest; nothing on failure.
  virtual std::optional<platform::Data> signSHA256(const platform::Data& bytes) = 0;
};

// An identity kept as one PEM file holding the certificate and its private key. The
// file is read at every use, so a renewed identity is picked up. With `makeWhenMissing`,
// a phone that has no identity file makes its own at the first use (an RSA key and a
// certificate of it that it signs itself, written owner-only and atomically); a file that
// is there but cannot be read or parsed is never replaced.
class ZRPemFileDeviceIdentity final : public ZRDeviceIdentity {
 public:
  explicit ZRPemFileDeviceIdentity(std::filesystem::path path, bool makeWhenMissing = false)
      : path_(std::move(path)), makeWhenMissing_(makeWhenMissing) {}
  std::optional<platform::Data> certificateDER() override;
  std::optional<platform::Data> signSHA256(const platform::Data& bytes) override;

 private:
  void makeIfMissing();

  std::filesystem::path path_;
  bool makeWhenMissing_;
};

class ZRUlmaroPairingReportData final : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "ZRUlmaroPairingReportData";

  static std::shared_ptr<ZRUlmaroPairingReportData> initWithDevice(
      const platform::registry::ZRMutableDevice& device,
      const std::shared_ptr<const platform::registry::ZRSecureDevicePropertyStore>& secureProperties,
      const ZRUlmaroLocalDeviceInfo& local);

  platform::Dictionary xmlDictionary() const;

  std::optional<std::string> watchUDID, watchSerial, watchVersion;
  std::optional<std::string> phoneUDID, phoneSerial, phoneIMEI, phoneMEID, phoneVersion;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZRUlmaroPairingReportData> initWithCoder(platform::archive::KeyedUnarchiver& coder);
};

class ZRUlmaroPairingReportWrapper final : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "ZRUlmaroPairingReportWrapper";

  // Nothing (after a log line) when the data cannot be serialized or signed.
  static std::shared_ptr<ZRUlmaroPairingReportWrapper> initWithUlmaroPairingReportData(
      const ZRUlmaroPairingReportData& data, ZRDeviceIdentity& identity);

  platform::Dictionary xmlDictionary() const;
  // The upload body: the dictionary as an XML property list.
  platform::Result<platform::Data> body() const;

  platform::Data pairingInfoXML;
  platform::Data phoneCertificate;
  platform::Data phoneSignature;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZRUlmaroPairingReportWrapper> initWithCoder(platform::archive::KeyedUnarchiver& coder);
};

}  // namespace quellind
