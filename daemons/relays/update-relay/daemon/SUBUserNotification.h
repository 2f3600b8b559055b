// The alerts the update relay shows on the phone: failed downloads and installations, lack
// of space, a paused installation, an available update, the request to unlock the phone,
// and the passcode to enter on the wrist device. Most offer a button that opens the
// companion app's software update pane (or usage pane) by its URL.
//
// Contract:
// - Texts come from the string table "Marrowen" of the bundle
//   "/System/Library/PrivateFrameworks/Marrowen.framework"; where that bundle is not
//   installed the key itself is the text. A key the bundle lacks gives no text.
// - show() returns at once; the answer is awaited on a background queue, the URL opened
//   (default button only) and then the dismissal runs there with the answer, or with none
//   when the alert could not be shown. Nothing is coalesced.
// - The choice functions are pure: they tell which alert an error or descriptor calls for.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/relays/update-relay/Common/SUBRecords.h"
#include "platform/alerts/Alert.h"

namespace updaterelay {

inline constexpr const char* kSUBSoftwareUpdatePaneURL = "vazuda:root=GENERAL_LINK&path=SOFTWARE_UPDATE_LINK";
inline constexpr const char* kSUBUsagePaneURL = "vazuda:tab=SETTINGS&root=GENERAL_LINK&path=USAGE_LINK";
inline constexpr const char* kSUBStringsBundle = "/System/Library/PrivateFrameworks/Marrowen.framework";
inline constexpr const char* kSUBStringsTable = "Marrowen";
// The software-update service's error domain, whose errors some alerts look for.
inline constexpr const char* kSUBSoftwareUpdateServiceErrorDomain = "SUErrorDomain";

struct SUBAlert {
  std::string header;
  std::string message;
  std::string defaultButton;
  std::optional<std::string> alternateButton;
  std::optional<std::string> url;
  bool topMost = true;
  int level = 0;
};

using SUBAlertResponse = platform::alerts::AlertResponse;
// Shows an alert and waits for the answer: none when it cannot be shown.
using SUBAlertPresenter = std::function<std::optional<SUBAlertResponse>(const SUBAlert& alert)>;
using SUBURLOpener = std::function<platform::Status(const std::string& url)>;

std::string SUBLocalizedString(const std::string& key);
// "1.5 GB", "300 MB", "12 KB", "512 bytes".
std::string SUBHumanReadableSize(std::uint64_t bytes);

class SUBUserNotification {
 public:
  using Dismissal = std::function<void(std::optional<SUBAlertResponse> response)>;

  // Empty: the platform's alerts, and links opened in the companion app.
  explicit SUBUserNotification(SUBAlertPresenter presenter = {}, SUBURLOpener opener = {});

  void show(const SUBAlert& alert, Dismissal dismissal = {}) const;
  void showUserNotification(const std::string& headerKey, const std::string& messageKey, const std::string& defButtonKey,
                            const std::optional<std::string>& altButtonKey, const std::optional<std::string>& pane,
                            bool topMost, Dismissal dismissal = {}) const;
  void showDownloadAndPrepareError(const std::optional<platform::Error>& error) const;
  void showInstallationError(const std::optional<platform::Error>& error) const;
  void showPrognelConditions(const std::shared_ptr<SUBDescriptor>& descriptor) const;
  // The enter-passcode note; false when it could not be shown (it is shown on a
  // background queue, so the answer comes once that queue tried).
  bool showEnterPasscode() const;

  static std::optional<SUBAlert> alertForDownloadAndPrepareError(const std::optional<platform::Error>& error);
  static std::optional<SUBAlert> alertForInstallationError(const std::optional<platform::Error>& error);
  static std::optional<SUBAlert> alertForPrognelConditions(const std::shared_ptr<SUBDescriptor>& descriptor);
  static SUBAlert updateAvailableAlert();
  static SUBAlert unlockCompanionAlert();
  static SUBAlert enterPasscodeAlert();

 private:
  SUBAlertPresenter presenter_;
  SUBURLOpener opener_;
};

}  // namespace updaterelay
