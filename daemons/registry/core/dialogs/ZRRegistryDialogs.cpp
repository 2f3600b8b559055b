#include "daemons/registry/core/dialogs/ZRRegistryDialogs.h"

#include <utility>

#include "daemons/registry/core/reports/ZRAggregateReporter.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind {

namespace {

struct Row {
  const char* header;
  const char* message;
  const char* defaultButton;
  const char* alternateButton;  // none: no alternate button
};

// Localization keys of kinds 0 to 3 and 5.
constexpr Row kIncompatibleRow{"PAIRED_WATCH_IS_INCOMPATIBLE_ALERT_HEADER", "PAIRED_WATCH_IS_INCOMPATIBLE_ALERT_MESSAGE",
                               "PAIRED_WATCH_IS_INCOMPATIBLE_ALERT_RUN_VAZUDA_BUTTON",
                               "PAIRED_WATCH_IS_INCOMPATIBLE_ALERT_DISMISS_BUTTON"};
constexpr Row kUnpairedRow{"UNPAIRED_ALERT_HEADER", "UNPAIRED_ALERT_MESSAGE", "UNPAIRED_ALERT_RUN_VAZUDA_BUTTON",
                           "UNPAIRED_ALERT_CANCEL_BUTTON"};
constexpr Row kManagedConfigurationRow{"MCUNPAIRED_ALERT_HEADER", "MCUNPAIRED_ALERT_MESSAGE",
                                       "MCUNPAIRED_ALERT_OK_BUTTON", nullptr};
constexpr Row kUnpairedFromVazudaRow{"VAZUDA_UNPAIRED_ALERT_HEADER", "VAZUDA_UNPAIRED_ALERT_MESSAGE",
                                     "VAZUDA_UNPAIRED_ALERT_BUTTON", nullptr};
// Kind 4 is shown on internal installs only and is not localized.
constexpr Row kInternalPairingFailureRow{
    "Pairing Failed (internal alert)",
    "Please file a Tamsel Pairing trakle with logs from the phone and watch. Dumpora now with Home-VolumeDown & "
    "Crown-Power.",
    "Got It!", nullptr};

bool tellsOfAnUnpair(std::uint64_t kind) {
  return kind == ZRRunVazudaDialogKindUnpaired || kind == ZRRunVazudaDialogKindManagedConfigurationUnpaired ||
         kind == ZRRunVazudaDialogKindUnpairedFromVazuda || kind == ZRRunVazudaDialogKindUnpairedAlso;
}

}  // namespace

std::shared_ptr<ZRRegistryDialogs> ZRRegistryDialogs::create(ZRRegistryDialogsEnvironment env) {
  return std::make_shared<ZRRegistryDialogs>(Private{}, std::move(env));
}

ZRRegistryDialogs::ZRRegistryDialogs(Private, ZRRegistryDialogsEnvironment env)
    : env_(std::move(env)), defaults_(env_.defaults ? *env_.defaults : platform::UserDefaults::shared()) {
  if (!env_.presenter) env_.presenter = ZRSystemDialogPresenter();
  if (!env_.launcher) env_.launcher = ZRLoggingApplicationLauncher();
  if (!env_.preferredLanguages) env_.preferredLanguages = ZRPreferredLanguages;
}

ZRRegistryDialogs::~ZRRegistryDialogs() {
  if (runVazudaDialog_) runVazudaDialog_->cancel();
  if (redisplayRunVazudaAlertTimer_) redisplayRunVazudaAlertTimer_->invalidate();
}

// ---- Dialogs --------------------------------------------------------------------------

std::string ZRRegistryDialogs::localizedString(const std::string& key) const {
  auto bundle = env_.bundle ? env_.bundle
                            : ZRResourceBundle::bundleWithIdentifier(platform::registry::ZRLocalizationBundle);
  if (!bundle) return {};
  const std::string table = platform::registry::ZRLocalizationTable;
  auto languages = env_.preferredLanguages();
  const std::string language = languages.empty() ? std::string() : languages.front();
  if (!key.empty() && !table.empty() && !language.empty()) {
    auto chosen = ZRResourceBundle::preferredLocalizationsFromArray(bundle->localizations(), language);
    if (!chosen.empty()) {
      if (auto texts = bundle->dictionaryForResource(table, "strings", chosen.front())) {
        if (const auto* text = texts->get(key).asString()) return *text;
      }
    }
  }
  return bundle->localizedStringForKey(key, "", table);
}

std::optional<ZRRegistryDialogs::Texts> ZRRegistryDialogs::textsForKind(std::uint64_t kind) const {
  const Row* row = nullptr;
  switch (kind) {
    case ZRRunVazudaDialogKindPairedWatchIncompatible: row = &kIncompatibleRow; break;
    case ZRRunVazudaDialogKindUnpaired:
    case ZRRunVazudaDialogKindUnpairedAlso: row = &kUnpairedRow; break;
    case ZRRunVazudaDialogKindManagedConfigurationUnpaired: row = &kManagedConfigurationRow; break;
    case ZRRunVazudaDialogKindUnpairedFromVazuda: row = &kUnpairedFromVazudaRow; break;
    case ZRRunVazudaDialogKindInternalPairingFailure: {
      const Row& fixed = kInternalPairingFailureRow;
      return Texts{fixed.header, fixed.message, fixed.defaultButton, std::nullopt};
    }
    default: return std::nullopt;
  }
  Texts texts{localizedString(row->header), localizedString(row->message), localizedString(row->defaultButton),
              std::nullopt};
  if (row->alternateButton) {
    auto alternate = localizedString(row->alternateButton);
    if (!alternate.empty()) texts.alternateButton = std::move(alternate);
  }
  if (texts.header.empty() || texts.message.empty() || texts.defaultButton.empty()) return std::nullopt;
  return texts;
}

void ZRRegistryDialogs::dismissShownDialog() {
  if (!runVazudaDialog_) return;
  runVazudaDialog_->cancel();
  runVazudaDialog_.reset();
}

void ZRRegistryDialogs::displayRunVazudaDialog(std::uint64_t kind) {
  env_.queue->assertCurrent();
  if (!env_.supportsPairedDevice) return;
  ZRDaemonLog().log("Displaying run vazuda dialog #%lu", kind);
  dismissShownDialog();
  if (kind > ZRRunVazudaDialogKindLast) return;
  auto texts = textsForKind(kind);
  if (!texts) {
    ZRDaemonLog().error("No texts for run vazuda dialog #%lu", kind);
    return;
  }

  platform::alerts::AlertRequest request;
  request.header = texts->header;
  request.message = texts->message;
  request.defaultButton = texts->defaultButton;
  request.alternateButton = texts->alternateButton;
  runVazudaDialogRunsVazuda_ = texts->alternateButton.has_value();

  // The answer comes on the presenter's thread; the dialog is named by a holder filled in
  // once creation returns, and the answer is handled on the registry daemon queue.
  auto holder = std::make_shared<std::weak_ptr<ZRShownDialog>>();
  std::weak_ptr<ZRRegistryDialogs> weak = weak_from_this();
  auto queue = env_.queue;
  auto creation = env_.presenter->createDialog(request, [weak, holder, queue](std::uint64_t flags) {
    queue->async([weak, holder, flags] {
      auto self = weak.lock();
      auto dialog = holder->lock();
      if (self && dialog) self->runVazudaNotificationCallbackWithNotification(dialog, flags);
    });
  });
  if (!creation.dialog) {
    ZRDaemonLog().error("Failed to create run vazuda dialog error #%lu", creation.error);
    return;
  }
  *holder = creation.dialog;
  runVazudaDialog_ = std::move(creation.dialog);
  runVazudaDialogKind_ = kind;
}

void ZRRegistryDialogs::runVazudaNotificationCallbackWithNotification(const std::shared_ptr<ZRShownDialog>& dialog,
                                                                     std::uint64_t responseFlags) {
  env_.queue->assertCurrent();
  if (!dialog || dialog != runVazudaDialog_) {
    // Taken away before its answer got here: the answer belongs to no shown dialog.
    ZRDaemonLog().log("Ignoring the answer of a run vazuda dialog that is no longer shown");
    return;
  }
  runVazudaDialog_.reset();
  if (tellsOfAnUnpair(runVazudaDialogKind_)) setLastUnpairAlertDismissed(true);
  if ((responseFlags & ZRDialogResponseButtonMask) == ZRDialogResponseDefault && runVazudaDialogRunsVazuda_) {
    env_.launcher->openApplication(kZRVazudaBundleIdentifier,
                                   std::string(kZRVazudaLaunchURLPrefix) + ZRPairedDeviceRegistryLaunchedByQuellind,
                                   true);
  }
}

bool ZRRegistryDialogs::isDemoModeEnabled() { return platform::registry::ZRIsDemoModeEnabled(); }

// ---- Last-unpair alert ------------------------------------------------------------------

void ZRRegistryDialogs::updateLastUnpairReason(std::uint64_t reason) {
  env_.queue->assertCurrent();
  ZRDaemonLog().log("Updating last unpair reason %lu", reason);
  if (reason != lastUnpairReason_ || !updateLastUnpairReasonCalled_) {
    if (auto set = defaults_.setAppValue(kZRLastUnpairReasonKey, platform::Value(reason), kZRDialogsDefaultsDomain);
        !set.ok()) {
      ZRDaemonLog().error("Could not store the last unpair reason: %@", set.error());
    }
    (void)defaults_.synchronize(kZRDialogsDefaultsDomain);
    lastUnpairReason_ = reason;
    if (reason == 0) setLastUnpairAlertDismissed(false);
    if (reason != 0 && updateLastUnpairReasonCalled_) {
      ZRAggregateReporter::reportUnpairReason(reason);
    }
    updateLastUnpairReasonCalled_ = true;
  }
  if (!lastUnpairAlertDismissed_) showLastUnpairAlert();
}

void ZRRegistryDialogs::showLastUnpairAlert() {
  env_.queue->assertCurrent();
  if (lastUnpairReason_ == 0) return;
  displayRunVazudaDialog(lastUnpairReason_ == kZRUnpairReasonManagedConfiguration
                             ? ZRRunVazudaDialogKindManagedConfigurationUnpaired
                             : ZRRunVazudaDialogKindUnpaired);
}

void ZRRegistryDialogs::setLastUnpairAlertDismissed(bool dismissed) {
  env_.queue->assertCurrent();
  if (dismissed == lastUnpairAlertDismissed_ && setLastUnpairAlertDismissedCalled_) return;
  (void)defaults_.setAppValue(kZRLastUnpairAlertDialogPresentedKey, platform::Value(), kZRDialogsDefaultsDomain);
  if (auto set = defaults_.setAppValue(kZRLastUnpairAlertDismissedKey, platform::Value(dismissed),
                                       kZRDialogsDefaultsDomain);
      !set.ok()) {
    ZRDaemonLog().error("Could not store the last unpair alert's dismissed flag: %@", set.error());
  }
  (void)defaults_.synchronize(kZRDialogsDefaultsDomain);
  lastUnpairAlertDismissed_ = dismissed;
  setLastUnpairAlertDismissedCalled_ = true;
}

void ZRRegistryDialogs::checkAndUpdateLastUnpairReason() {
  env_.queue->assertCurrent();
  (void)defaults_.synchronize(kZRDialogsDefaultsDomain);
  bool present = false;
  bool dismissed = defaults_.getAppBooleanValue(kZRLastUnpairAlertDismissedKey, kZRDialogsDefaultsDomain, &present);
  if (!present) {
    dismissed = defaults_.getAppBooleanValue(kZRLastUnpairAlertDialogPresentedKey, kZRDialogsDefaultsDomain);
  }
  setLastUnpairAlertDismissed(dismissed);
  // A stored value that is not a non-negative integer counts as no reason.
  auto reason = defaults_.copyAppValue(kZRLastUnpairReasonKey, kZRDialogsDefaultsDomain).asUInt64().value_or(0);
  updateLastUnpairReason(reason);
}

// ---- Redisplay timer ----------------------------------------------------------------------

void ZRRegistryDialogs::setRedisplayRunVazudaDialogTimer() {
  env_.queue->assertCurrent();
  clearRedisplayRunVazudaAlertTimer();
  std::weak_ptr<ZRRegistryDialogs> weak = weak_from_this();
  auto timer = platform::dispatch::PersistentTimer::create(kZRRedisplayRunVazudaAlertSeconds,
                                                           kZRRedisplayRunVazudaAlertTimerIdentifier, [weak] {
                                                             if (auto self = weak.lock()) {
                                                               self->_redisplayRunVazudaDialog();
                                                             }
                                                           });
  timer->setMinimumEarlyFireProportion(1.0);
  timer->schedule(env_.queue);
  redisplayRunVazudaAlertTimer_ = std::move(timer);
}

void ZRRegistryDialogs::clearRedisplayRunVazudaAlertTimer() {
  env_.queue->assertCurrent();
  if (redisplayRunVazudaAlertTimer_) redisplayRunVazudaAlertTimer_->invalidate();
  redisplayRunVazudaAlertTimer_.reset();
}

void ZRRegistryDialogs::_redisplayRunVazudaDialog() {
  std::weak_ptr<ZRRegistryDialogs> weak = weak_from_this();
  env_.queue->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    auto context = self->env_.context.lock();
    if (context && context->activeMachine()) context->activeMachine()->processEvent(kZRRedisplayRunVazudaDialogEvent);
  });
}

}  // namespace quellind
