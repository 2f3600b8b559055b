// A pass as a bundle: a directory "<uniqueID>.qbpass" holding "pass.json" (the pass's
// fields, a JSON object), its images, and "manifest.json", a JSON object naming every
// other file of the bundle with the lowercase hexadecimal SHA-256 of its bytes.
//
//   auto pass = ZQBPass::make("boarding-1", "pass.com.example.air", "A17", ZQBPassStyle::BoardingPass, "Flight");
//   pass->setFile("icon.png", bytes);
//   ZQBPassBundle::write(*pass, directory);          // old bundle or new one, never half
//   auto back = ZQBPassBundle::read(directory / "boarding-1.qbpass");
//
// Contract:
// - A unique ID is 1 to 128 characters of letters, digits, '-', '_' and '.', does not
//   begin with '.' and holds no "..": it names a file and stays inside its directory.
//   File names of a bundle follow the same rule (no directories inside a bundle).
// - Reading checks everything it reads: the manifest lists exactly the bundle's other
//   files, each with its SHA-256; pass.json is an object with a valid "uniqueID" equal to
//   the bundle's name, a "passTypeIdentifier", a "serialNumber" and a known "style". Any
//   mismatch is a clear error (kZQBPassErrorDomain), never a pass.
// - The manifest is made from the files (setFile keeps it current), so a pass made here
//   always reads back; one whose fields JSON cannot carry has no manifest and no complete
//   hash, and is not written. Its manifest hash is the SHA-256 of the manifest's bytes; the
//   complete hash of hash version V is the SHA-256 of V (one byte) and those bytes.
// - A payment pass may name its payment applications (the secure element applets that pay
//   for it, each by its applet ID, 10 to 32 hexadecimal digits) in pass.json's
//   "paymentApplications" (an array of {"applicationIdentifier"}) and be private label
//   ("isPrivateLabel" true: a card for one merchant only). Both are written only when set,
//   so a pass without them keeps its manifest; a list that is no array of valid IDs is
//   damage, as any other bad field. Its activation state ("activationState", a number) is
//   written only when it is not Activated.
// - A pass may carry a sequence counter ("sequenceCounter", a number of 0 or more), which
//   its issuer raises with each new version; written only when set, so that of two copies
//   of one pass the newer can be told. None is older than any counter.
// - archive()/unarchive() carry a whole bundle in one byte string (a record of named
//   files, then the prepared images and barcode); unarchive checks as reading does. A
//   reader that knows no prepared images skips them.
// - Its images come in numbered sets, picked from the bundle's PNG and PDF files by name:
//   the front set (ZQBPassImageSetTypeFront: background, strip, thumbnail, footer) and the
//   logo set (ZQBPassImageSetTypeLogo: icon, logo, and the vector "artwork"). A set is file
//   name -> bytes, empty when the pass has none of its images; a type of no set gives none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::passes {

inline constexpr const char* kZQBPassErrorDomain = "com.orvek.passes.bundle";
inline constexpr std::int64_t kZQBPassErrorInvalidID = 1;
inline constexpr std::int64_t kZQBPassErrorDamaged = 2;
inline constexpr std::int64_t kZQBPassErrorIO = 3;

inline constexpr const char* QBRawPassExtension = "qbpass";
inline constexpr const char* kZQBPassFileName = "pass.json";
inline constexpr const char* kZQBManifestFileName = "manifest.json";

enum class ZQBPassStyle : std::int64_t {
  BoardingPass = 1,
  Coupon = 2,
  EventTicket = 3,
  Generic = 4,
  StoreCard = 5,
  Payment = 6,
};
// How far a payment card is on its way to paying: RequiresVerification waits for the user
// to verify it with the card's issuer.
enum class ZQBPaymentActivationState : std::int64_t {
  Activated = 0,
  RequiresVerification = 1,
  Activating = 2,
  Suspended = 3,
  Deactivated = 4,
};

std::optional<ZQBPassStyle> ZQBPassStyleFromName(std::string_view name);
const char* ZQBPassStyleName(ZQBPassStyle style);

bool ZQBIsValidUniqueID(std::string_view uniqueID);

inline constexpr std::int64_t ZQBPassImageSetTypeFront = 1;
inline constexpr std::int64_t ZQBPassImageSetTypeLogo = 4;

// The express modes a payment application may support: paying for transit, opening doors.
inline constexpr const char* QBPaymentExpressModeSuica = "felica-transit";
inline constexpr const char* QBPaymentExpressModeOrvekAccess = "access";

class ZQBPass {
 public:
  static std::shared_ptr<ZQBPass> make(const std::string& uniqueID, const std::string& passTypeIdentifier,
                                       const std::string& serialNumber, ZQBPassStyle style,
                                       const std::string& description);

  const std::string& uniqueID() const { return uniqueID_; }
  const std::string& passTypeIdentifier() const { return passTypeIdentifier_; }
  const std::string& serialNumber() const { return serialNumber_; }
  ZQBPassStyle style() const { return style_; }
  bool isPaymentPass() const { return style_ == ZQBPassStyle::Payment; }
  const std::string& localizedDescription() const { return description_; }
  const std::vector<std::string>& paymentApplicationIdentifiers() const { return paymentApplications_; }
  // The application of this pass with the applet ID, or none.
  std::optional<std::string> paymentApplicationForAID(std::string_view aid) const;
  bool isPrivateLabel() const { return privateLabel_; }
  // The card's own account number's identifier (its issuer's), and each payment
  // application's device account identifier: plain words of at most 128 characters.
  const std::optional<std::string>& primaryAccountIdentifier() const { return primaryAccountIdentifier_; }
  std::optional<std::string> deviceAccountIdentifierForAID(std::string_view aid) const;
  // False (and nothing changed) for an identifier that is no plain word.
  bool setPrimaryAccountIdentifier(std::optional<std::string> identifier);
  // False (and nothing changed) for an applet that is not one of the card's applications.
  bool setDeviceAccountIdentifier(const std::string& aid, std::optional<std::string> identifier);
  // The card's primary application on the device: the first it lists, or none.
  std::optional<std::string> devicePrimaryPaymentApplication() const;
  // The express modes an application supports (kQBPaymentExpressMode...), and whether the
  // card opens doors rather than pays.
  std::vector<std::string> supportedExpressModesForAID(std::string_view aid) const;
  // False (and nothing changed) for an applet not of the card or a mode that is no plain word.
  bool setSupportedExpressModes(const std::string& aid, std::vector<std::string> modes);
  bool isAccessPass() const { return accessPass_; }
  void setAccessPass(bool accessPass);
  ZQBPaymentActivationState paymentActivationState() const { return activationState_; }
  std::optional<std::int64_t> sequenceCounter() const { return sequenceCounter_; }
  // False (and nothing changed) for a negative counter.
  bool setSequenceCounter(std::optional<std::int64_t> counter);
  // Whether this copy is of a later version of the pass than `other`: its counter is
  // greater (a counter beats none).
  bool isNewerThan(const ZQBPass& other) const;

  // Every file but the manifest, by name.
  const std::map<std::string, Data>& files() const { return files_; }
  // The pass's fields, as pass.json holds them.
  Dictionary content() const;
  std::optional<std::map<std::string, Data>> imageSet(std::int64_t type) const;
  // The bundle's file "<name>.<extension>" (or "<name>" without an extension), or none;
  // the manifest is no resource.
  std::optional<Data> dataForBundleResource(const std::string& name, const std::string& extension) const;
  // False for an unsafe name or one of the two reserved names.
  bool setFile(const std::string& name, Data bytes);
  void setLocalizedDescription(const std::string& description);
  // False (and nothing changed) when an ID is no valid applet ID.
  bool setPaymentApplicationIdentifiers(std::vector<std::string> aids);
  void setPrivateLabel(bool privateLabel);
  void setPaymentActivationState(ZQBPaymentActivationState state);
  // The barcode the pass shows ("barcode": {"format", "message"}) and the others it offers
  // ("barcodes"); written only when set.
  void setBarcodes(std::optional<Dictionary> barcode, Array barcodes);

  // What the pass was prepared with for the wrist device's screen: its images picked at
  // the wrist's scale and suffix (cropped and fitted), by image file name, and a barcode the
  // wrist can show. Kept outside the manifest, so the pass's hashes stay those of its
  // bundle, and carried in the archive after the files.
  const std::map<std::string, Data>& preparedImages() const { return preparedImages_; }
  // False for an unsafe name.
  bool setPreparedImage(const std::string& name, Data bytes);
  const std::optional<Dictionary>& preparedBarcode() const { return preparedBarcode_; }
  void setPreparedBarcode(std::optional<Dictionary> barcode) { preparedBarcode_ = std::move(barcode); }
  // Drops the prepared images, so the next preparation starts from the bundle's files.
  void flushLoadedImageSets() { preparedImages_.clear(); }

  // Empty, and no complete hash, when the pass's fields could not be written as pass.json
  // (text that is no UTF-8): such a pass is neither stored nor sent.
  bool hasManifest() const { return manifest_.has_value(); }
  const Data& manifestData() const;
  Data manifestHash() const;
  std::optional<Data> completeHashForVersion(std::uint32_t version) const;

  Data archive() const;
  static Result<std::shared_ptr<ZQBPass>> unarchive(const Data& archive);

  struct Private {};
  explicit ZQBPass(Private) {}

 private:
  friend class ZQBPassBundle;
  static Result<std::shared_ptr<ZQBPass>> fromFiles(std::map<std::string, Data> files,
                                                    const std::optional<std::string>& expectedID);
  void writePassJSON();
  void rebuildManifest();

  std::string uniqueID_, passTypeIdentifier_, serialNumber_, description_;
  ZQBPassStyle style_ = ZQBPassStyle::Generic;
  std::vector<std::string> paymentApplications_;
  std::map<std::string, std::string> deviceAccountIdentifiers_;  // AID -> identifier
  std::map<std::string, std::vector<std::string>> expressModes_;  // AID -> modes
  bool accessPass_ = false;
  std::optional<std::string> primaryAccountIdentifier_;
  bool privateLabel_ = false;
  ZQBPaymentActivationState activationState_ = ZQBPaymentActivationState::Activated;
  std::optional<std::int64_t> sequenceCounter_;
  std::map<std::string, Data> files_;
  std::optional<Dictionary> barcode_;
  Array barcodes_;
  std::map<std::string, Data> preparedImages_;
  std::optional<Dictionary> preparedBarcode_;
  std::optional<Data> manifest_;
  bool passJSONMade_ = true;
};

// A lock on a directory of pass bundles (flock on the directory, dropped by the system
// with a killed holder): writers hold it exclusively while they stage and swap a bundle,
// readers shared while they read, so a reader never sees half of a swap. Without `wait`
// it is only taken when free (held() says whether it was).
class ZQBPassDirectoryLock {
 public:
  ZQBPassDirectoryLock(const std::filesystem::path& directory, bool exclusive, bool wait = true);
  ~ZQBPassDirectoryLock();
  ZQBPassDirectoryLock(const ZQBPassDirectoryLock&) = delete;
  ZQBPassDirectoryLock& operator=(const ZQBPassDirectoryLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

class ZQBPassBundle {
 public:
  static std::string bundleName(const std::string& uniqueID);
  static Result<std::shared_ptr<ZQBPass>> read(const std::filesystem::path& bundle);
  // Writes the bundle under `directory`, replacing an older one in one rename: a reader
  // (or a process killed on the way) finds the old bundle or the new one, never a mix.
  // write and remove take the directory's lock; read does not (its caller does).
  static Status write(const ZQBPass& pass, const std::filesystem::path& directory);
  static Status remove(const std::string& uniqueID, const std::filesystem::path& directory);
};

}  // namespace platform::passes
