// The records the update relay carries between the wrist device, itself and the companion
// pane: descriptor, download, progress and documentation, each as a keyed archive with
// secure decoding (the archive keys and value types are the wire format both peers read),
// the relay's error values, manager states and progress phase names, and the functions that
// turn objects into message values and back.
//
// Contract:
// - SUBArchiveObject gives the null marker for no object (the endpoint drops such keys);
//   SUBUnarchiveObjectForKey gives nothing for a missing key, the null marker, or data that
//   does not decode to the expected class.
// - Errors travel as an archive whose root is the error's dictionary form (Error::toValue).
// - Documentation texts are read from a bundle only when its path lies inside the update
//   asset catalogue's own folder (platform/softwareupdate): a record that names any other
//   place, as a peer may send it, keeps the texts it carries and reads no file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Archive.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace updaterelay {

inline constexpr const char* SUBErrorDomain = "SUBError";
inline constexpr const char* SUBErrorUserInfoDenialReasons = "DenialReasons";
inline constexpr const char* SUBPrognelDenialDomain = "SUBPrognelDenialDomain";
inline constexpr const char* SUBRequiredDiskSpaceKey = "RequiredDiskSpaceKey";
// Every request and status message names its type under this key; replies carry none.
inline constexpr const char* kSUBMessageTypeKey = "MessageType";

inline constexpr const char* SUBPhaseDownloading = "Downloading";
inline constexpr const char* SUBPhaseStalled = "Stalled";
inline constexpr const char* SUBPhaseWaitingForAdmissionControl = "WaitingForAdmissionControl";
inline constexpr const char* SUBPhasePreparingUpdate = "PreparingUpdate";

// Manager states, the numbers of "ManagerState".
enum SUBManagerState : std::int64_t {
  SUBManagerStateIdle = 1,
  SUBManagerStateScanning = 2,
  SUBManagerStateUpdateFound = 3,
  SUBManagerStateDownloadingAndPreparing = 4,
  SUBManagerStatePreparationWaitingForAdmissionControl = 5,
  SUBManagerStateUpdatePrepared = 6,
  SUBManagerStateUpdatePreparedWaitingForAdmissionControl = 7,
  SUBManagerStateInstallationWaitingForAdmissionControl = 8,
  SUBManagerStateInstalling = 9,
  SUBManagerStateUpdateInstalled = 10,
};
std::string SUBStringForManagerState(std::int64_t state);

// An error of the relay: the description under the localized-description key, the cause
// (when there is one) under the underlying-error key.
platform::Error SUBMakeError(std::int64_t code, const std::optional<platform::Error>& underlying, std::string description);
platform::Error SUBMakeErrorWithUserInfo(std::int64_t code, platform::Dictionary userInfo,
                                         const std::optional<platform::Error>& underlying, std::string description);
// The underlying error in the details, when there is one.
std::optional<platform::Error> SUBUnderlyingError(const platform::Error& error);

class SUBDocumentation : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "SUBDocumentation";
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<SUBDocumentation> initWithCoder(platform::archive::KeyedUnarchiver& coder);

  SUBDocumentation() = default;
  // Stores the phone path of the bundle only; the texts load when first read.
  explicit SUBDocumentation(std::string documentationBundleURL);

  const std::optional<std::string>& documentationBundleURL() const { return bundleURL_; }
  // Each loads the bundle's texts for the user's language first.
  std::optional<platform::Data> releaseNotesSummary();
  std::optional<platform::Data> releaseNotes();
  std::optional<platform::Data> licenseAgreement();
  std::optional<std::string> humanReadableUpdateName();
  const std::optional<std::string>& currentLanguage() const { return currentLanguage_; }

  void setReleaseNotesSummary(std::optional<platform::Data> v) { summary_ = std::move(v); }
  void setReleaseNotes(std::optional<platform::Data> v) { notes_ = std::move(v); }
  void setLicenseAgreement(std::optional<platform::Data> v) { license_ = std::move(v); }
  void setHumanReadableUpdateName(std::optional<std::string> v) { name_ = std::move(v); }

  bool isEqual(const SUBDocumentation& other) const;

 private:
  void loadBundleResources();

  std::optional<std::string> bundleURL_;
  std::optional<platform::Data> summary_;
  std::optional<platform::Data> notes_;
  std::optional<platform::Data> license_;
  std::optional<std::string> name_;
  std::optional<std::string> currentLanguage_;
};

class SUBDescriptor : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "SUBDescriptor";
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<SUBDescriptor> initWithCoder(platform::archive::KeyedUnarchiver& coder);

  std::shared_ptr<SUBDocumentation> documentation;
  std::optional<std::string> productVersion;
  std::optional<std::string> productBuildVersion;
  std::optional<std::string> documentationID;
  std::optional<std::string> marketingVersion;
  std::optional<std::string> publisher;
  std::optional<std::string> productSystemName;
  std::optional<platform::Error> denialReasons;
  std::int64_t downloadSize = 0;
  std::int64_t unarchivedSize = 0;
  std::int64_t qrvPrepareSize = 0;
  std::int64_t installationSize = 0;
  std::int64_t totalRequiredFreeSpace = 0;
  bool userDidAcceptTermsAndConditions = false;
  bool willProceedWithInstallation = false;
  bool isAwaitingAdmissionControlForInstallation = false;

  // A deep copy, by archiving and decoding.
  std::shared_ptr<SUBDescriptor> copy() const;
  // Equal when product version and build are.
  bool isEqual(const SUBDescriptor& other) const;
  std::size_t hash() const;
  // -1, 0, 1; versions compared with numeric ordering of digit runs, then builds.
  int compare(const SUBDescriptor* other) const;
  std::int64_t preparationSize() const { return unarchivedSize + qrvPrepareSize; }
  std::string humanReadableUpdateName() const;
  std::string description() const;
};

class SUBProgress : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "SUBProgress";
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<SUBProgress> initWithCoder(platform::archive::KeyedUnarchiver& coder);

  std::optional<std::string> phase;
  float portionComplete = 0;
  double estimatedTimeRemaining = 0;  // written narrowed to 32 bits
  bool isDone = false;
  std::string description() const;
};

class SUBDownload : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "SUBDownload";
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<SUBDownload> initWithCoder(platform::archive::KeyedUnarchiver& coder);

  // A copy of the descriptor, the progress itself.
  static std::shared_ptr<SUBDownload> downloadWithDescriptor(const std::shared_ptr<SUBDescriptor>& descriptor,
                                                             std::shared_ptr<SUBProgress> progress);
  std::shared_ptr<SUBDescriptor> descriptor;
  std::shared_ptr<SUBProgress> progress;
  std::string description() const;
};

// Objects as message values.
platform::Value SUBArchiveObject(const std::shared_ptr<const platform::archive::Codable>& object);
platform::Value SUBArchiveError(const std::optional<platform::Error>& error);

template <platform::archive::CodableClass T>
std::shared_ptr<T> SUBUnarchiveObjectForKey(const platform::Dictionary& message, std::string_view key) {
  const platform::Data* data = message.get(key).asData();
  if (!data) return nullptr;
  auto decoded = platform::archive::KeyedUnarchiver::unarchiveObjectOfClass<T>(*data);
  return decoded.ok() ? decoded.value() : nullptr;
}
std::optional<platform::Error> SUBUnarchiveErrorForKey(const platform::Dictionary& message, std::string_view key);

}  // namespace updaterelay
