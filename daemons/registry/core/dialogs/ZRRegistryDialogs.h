// The registry daemon's dialogs: the run-companion-application dialog in its kinds, the
// last-unpair alert with its persisted reason and dismissed flag, and the timer that asks
// the pairing state machine to show the incompatibility dialog again.
//
// Contract:
// - Made and used only on the registry daemon queue (the queue given at construction).
//   The user's answer arrives on whatever thread the presenter uses and is handed to
//   that queue, so the dialog fields and the dismissed flag are only touched there.
// - At most one dialog is shown; showing another (any kind, even one above 5, which shows
//   nothing) takes the shown one away first, and an answer of a dialog that was taken
//   away is dropped.
// - Texts come from the string table "Localizable" of the bundle
//   "com.orvek.private.VeskRegistry"; a kind whose header, message or default button has
//   no text is not shown. The internal pairing-failure dialog (kind 4) has fixed texts.
// - Only a dialog with an alternate button opens the companion application, and only
//   when its default button is chosen.
// - An answer to a dialog that tells of an unpair (kinds 1, 2, 3 and 5) marks the
//   last-unpair alert dismissed, whichever button was chosen. The incompatibility and
//   internal pairing-failure dialogs leave the flag alone, so answering them never
//   swallows an unpair alert the user has not seen.
// - "lastUnpairReason" and "lastUnpairAlertDismissed" live in the preference domain
//   "com.orvek.VeskRegistry" and survive restarts; each is written only when it changes
//   or on the first call of its operation in the process. Writing the dismissed flag
//   deletes the older key "lastUnpairAlertDialogPresented", which is read only at start-up
//   when the newer key is absent.
// - The redisplay timer is a persistent (wake) timer of 60 seconds that never fires
//   early; it lives from setRedisplayRunVazudaDialogTimer() until it fires or is cleared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/core/dialogs/ZRDialogSeams.h"
#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "daemons/registry/core/dialogs/ZRResourceBundle.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/PersistentTimer.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

enum ZRRunVazudaDialogKind : std::uint64_t {
  ZRRunVazudaDialogKindPairedWatchIncompatible = 0,
  ZRRunVazudaDialogKindUnpaired = 1,
  ZRRunVazudaDialogKindManagedConfigurationUnpaired = 2,
  ZRRunVazudaDialogKindUnpairedFromVazuda = 3,
  ZRRunVazudaDialogKindInternalPairingFailure = 4,
  ZRRunVazudaDialogKindUnpairedAlso = 5,  // the unpaired dialog under a second number
  ZRRunVazudaDialogKindLast = 5,
};

inline constexpr const char* kZRDialogsDefaultsDomain = "com.orvek.VeskRegistry";
inline constexpr const char* kZRLastUnpairReasonKey = "lastUnpairReason";
inline constexpr const char* kZRLastUnpairAlertDismissedKey = "lastUnpairAlertDismissed";
inline constexpr const char* kZRLastUnpairAlertDialogPresentedKey = "lastUnpairAlertDialogPresented";
inline constexpr std::uint64_t kZRUnpairReasonManagedConfiguration = 4;

inline constexpr const char* kZRRedisplayRunVazudaAlertTimerIdentifier =
    "com.orvek.quellind.timer.redisplayrunvazudaalert";
inline constexpr double kZRRedisplayRunVazudaAlertSeconds = 60.0;
inline constexpr const char* kZRRedisplayRunVazudaDialogEvent = "redisplayRunVazudaDialog";

inline constexpr const char* kZRVazudaBundleIdentifier = "com.orvek.Vazuda";
inline constexpr const char* kZRVazudaLaunchURLPrefix = "vazuda://launchedBy=";
// The registry client library's launched-by value for this daemon.
inline constexpr const char* ZRPairedDeviceRegistryLaunchedByQuellind = "quellind";

struct ZRRegistryDialogsEnvironment {
  std::shared_ptr<platform::dispatch::Queue> queue;  // the registry daemon queue
  // Whose active state machine the redisplay event goes to; held weakly (the daemon owns
  // the dialogs).
  std::weak_ptr<ZRDaemonContext> context;
  // Whether this phone supports paired devices; every phone the daemon runs on does.
  bool supportsPairedDevice = true;
  std::shared_ptr<ZRDialogPresenter> presenter;        // none: ZRSystemDialogPresenter()
  std::shared_ptr<ZRApplicationLauncher> launcher;     // none: ZRLoggingApplicationLauncher()
  std::shared_ptr<ZRResourceBundle> bundle;        // none: the bundle looked up by identifier
  ZRPreferredLanguagesSource preferredLanguages;       // none: ZRPreferredLanguages
  platform::UserDefaults* defaults = nullptr;          // none: UserDefaults::shared()
};

class ZRRegistryDialogs : public ZRDaemonDialogs, public std::enable_shared_from_this<ZRRegistryDialogs> {
 public:
  static std::shared_ptr<ZRRegistryDialogs> create(ZRRegistryDialogsEnvironment env);
  ~ZRRegistryDialogs() override;
  ZRRegistryDialogs(const ZRRegistryDialogs&) = delete;
  ZRRegistryDialogs& operator=(const ZRRegistryDialogs&) = delete;

  // ---- Dialogs ----
  void displayRunVazudaDialog(std::uint64_t kind) override;
  void runVazudaNotificationCallbackWithNotification(const std::shared_ptr<ZRShownDialog>& dialog,
                                                     std::uint64_t responseFlags);
  // The text for the key: the table of the localization that best suits the user's first
  // preferred language, else the bundle's own lookup; "" when there is none.
  std::string localizedString(const std::string& key) const;
  // The state machine's request to show the incompatibility dialog: kind 0.
  void displayRunVazudaDialog() { displayRunVazudaDialog(ZRRunVazudaDialogKindPairedWatchIncompatible); }
  // No dialog belongs to it.
  void displayUpdateCompanionDialog() {}
  // The registry client library's demo-mode switch.
  static bool isDemoModeEnabled();

  // ---- Last-unpair alert ----
  void updateLastUnpairReason(std::uint64_t reason) override;
  void showLastUnpairAlert() override;
  void setLastUnpairAlertDismissed(bool dismissed);
  // Start-up: restores the dismissed flag (from the older key when the newer is absent),
  // then the reason, through the two operations above.
  void checkAndUpdateLastUnpairReason();

  // ---- Redisplay timer ----
  void setRedisplayRunVazudaDialogTimer();
  void clearRedisplayRunVazudaAlertTimer() override;
  // Posts "redisplayRunVazudaDialog" to the active state machine, asynchronously on the
  // registry daemon queue.
  void _redisplayRunVazudaDialog();
  void redisplayRunVazudaDialog() override { _redisplayRunVazudaDialog(); }

  // ---- State ----
  bool isDialogShown() const { return runVazudaDialog_ != nullptr; }
  std::optional<std::uint64_t> shownDialogKind() const {
    return runVazudaDialog_ ? std::optional<std::uint64_t>(runVazudaDialogKind_) : std::nullopt;
  }
  bool runVazudaDialogRunsVazuda() const { return runVazudaDialogRunsVazuda_; }
  std::uint64_t lastUnpairReason() const { return lastUnpairReason_; }
  bool lastUnpairAlertDismissed() const override { return lastUnpairAlertDismissed_; }
  const std::shared_ptr<platform::dispatch::PersistentTimer>& redisplayRunVazudaAlertTimer() const {
    return redisplayRunVazudaAlertTimer_;
  }

  struct Private {};
  ZRRegistryDialogs(Private, ZRRegistryDialogsEnvironment env);

 private:
  struct Texts {
    std::string header;
    std::string message;
    std::string defaultButton;
    std::optional<std::string> alternateButton;
  };
  std::optional<Texts> textsForKind(std::uint64_t kind) const;
  void dismissShownDialog();

  ZRRegistryDialogsEnvironment env_;
  platform::UserDefaults& defaults_;
  std::shared_ptr<ZRShownDialog> runVazudaDialog_;
  std::uint64_t runVazudaDialogKind_ = 0;
  bool runVazudaDialogRunsVazuda_ = false;
  std::uint64_t lastUnpairReason_ = 0;
  bool lastUnpairAlertDismissed_ = false;
  bool updateLastUnpairReasonCalled_ = false;
  bool setLastUnpairAlertDismissedCalled_ = false;
  std::shared_ptr<platform::dispatch::PersistentTimer> redisplayRunVazudaAlertTimer_;
};

}  // namespace quellind
