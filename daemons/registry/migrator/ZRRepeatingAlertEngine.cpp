#include "daemons/registry/migrator/ZRRepeatingAlertEngine.h"

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/launch/Transaction.h"

namespace quellind {

using platform::Date;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr double kEightDays = 691200.0;
constexpr const char* kCountKey = "acknowledgementCount";
constexpr const char* kDateKey = "lastAcknowledgedDate";

}  // namespace

const std::vector<ZRRepeatingAlertDefinition>& ZRRepeatingAlertDefinitions() {
  using A = ZRAlertAction;
  static const std::vector<ZRRepeatingAlertDefinition> definitions = {
      {"PairedWatchIsIncompatible",
       {"PAIRED_WATCH_IS_INCOMPATIBLE_ALERT_HEADER", "PAIRED_WATCH_IS_INCOMPATIBLE_ALERT_MESSAGE",
        "PAIRED_WATCH_IS_INCOMPATIBLE_ALERT_RUN_VAZUDA_BUTTON", "PAIRED_WATCH_IS_INCOMPATIBLE_ALERT_DISMISS_BUTTON"},
       5, kEightDays, A::LaunchVazuda},
      {"PairedWatchWasUpdated",
       {"PAIRED_WATCH_WAS_UPDATED_ALERT_HEADER", "PAIRED_WATCH_WAS_UPDATED_ALERT_MESSAGE",
        "PAIRED_WATCH_WAS_UPDATED_ALERT_DISMISS_BUTTOM"},
       1, 60.0},
      {"PairedWatchWasUpdatedCheckoutFaceGallery",
       {"PAIRED_WATCH_WAS_UPDATED_VISIT_GALLERY_ALERT_HEADER", "PAIRED_WATCH_WAS_UPDATED_VISIT_GALLERY_ALERT_MESSAGE",
        "PAIRED_WATCH_WAS_UPDATED_VISIT_GALLERY_ALERT_VISIT_BUTTON",
        "PAIRED_WATCH_WAS_UPDATED_VISIT_GALLERY_ALERT_DISMISS_BUTTON"},
       1, 60.0, A::LaunchVazudaToFaceGallery, A::SetFaceGalleryPreference},
      {"RepeatingAlertPairedWatchDidNotReset",
       {"WATCH_DID_NOT_UNPAIR_HEADER", "WATCH_DID_NOT_UNPAIR_MESSAGE", "WATCH_DID_NOT_UNPAIR_BUTTON"}, 1, 60.0},
      {"MigrationFailed",
       {"MIGRATION_FAILED_HEADER", "MIGRATION_FAILED_MESSAGE", "MIGRATION_FAILED_RETRY_BUTTON", "MIGRATION_FAILED_OK_BUTTON"},
       1, 60.0, A::RetryMigration},
      {"MigrationFailedPermanentlyForThisWatch",
       {"MIGRATION_FAILED_PERMANENTLY_HEADER", "MIGRATION_FAILED_PERMANENTLY_MESSAGE",
        "MIGRATION_FAILED_PERMANENTLY_RUN_VAZUDA_BUTTON", "MIGRATION_FAILED_PERMANENTLY_OK_BUTTON"},
       1, 60.0, A::LaunchVazuda},
      {"SamePhone",
       {"SAME_PHONE_MIGRATION_ALERT_HEADER", "SAME_PHONE_MIGRATION_ALERT_MESSAGE",
        "SAME_PHONE_MIGRATION_ALERT_RUN_VAZUDA_BUTTON", "SAME_PHONE_MIGRATION_ALERT_CANCEL_BUTTON"},
       1, 60.0, A::LaunchVazuda},
      {"StandAloneMode", {"STAND_ALONE_MODE_ALERT_HEADER", "STAND_ALONE_MODE_ALERT_MESSAGE", "STAND_ALONE_MODE_THANKS_BUTTON"},
       1, 60.0},
  };
  return definitions;
}

std::shared_ptr<ZRRepeatingAlertEngine> ZRRepeatingAlertEngine::create(ZRRepeatingAlertEngineEnvironment environment) {
  return std::make_shared<ZRRepeatingAlertEngine>(Private{}, std::move(environment));
}

ZRRepeatingAlertEngine::ZRRepeatingAlertEngine(Private, ZRRepeatingAlertEngineEnvironment environment)
    : env_(std::move(environment)),
      queue_(platform::dispatch::Queue::serial(kZRRepeatingAlertEngineQueueLabel, platform::dispatch::QoS::UserInitiated)) {
  if (!env_.presenter) env_.presenter = ZRSystemDialogPresenter();
  if (!env_.launcher) env_.launcher = ZRLoggingApplicationLauncher();
  for (const auto& definition : ZRRepeatingAlertDefinitions()) {
    Item& item = items_[definition.name];
    item.definition = &definition;
    loadFromDefaults(item);
    order_.push_back(definition.name);
  }
}

ZRRepeatingAlertEngine::~ZRRepeatingAlertEngine() {
  if (notifyToken_ != platform::notify::kInvalidToken) platform::notify::currentCenter()->cancel(notifyToken_);
  for (auto& [name, item] : items_) {
    if (item.dialog) item.dialog->cancel();
  }
}

// ---- Operations ------------------------------------------------------------------------------

void ZRRepeatingAlertEngine::resume() {
  std::weak_ptr<ZRRepeatingAlertEngine> weak = weak_from_this();
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (self->notifyToken_ == platform::notify::kInvalidToken) {
      auto registration = platform::notify::registerDispatch(kZRHomeScreenUnlockedNotification, self->queue_,
                                                             [weak](platform::notify::Token) {
                                                               if (auto engine = weak.lock()) engine->presentationPass();
                                                             });
      if (registration.ok()) {
        self->notifyToken_ = registration.token;
      } else {
        ZRDaemonLog().error("Failed to register block and get notify token for %@", std::string(kZRHomeScreenUnlockedNotification));
      }
    }
    self->presentationPass();
  });
}

void ZRRepeatingAlertEngine::setEnabled(bool enabled, const std::string& name) {
  ZRDaemonLog().log("%@ alert %@", std::string(enabled ? "Enabling" : "Disabling"), name);
  queue_->async([self = shared_from_this(), enabled, name] {
    if (auto* item = self->item(name)) self->setItemEnabled(*item, enabled);
  });
}

void ZRRepeatingAlertEngine::resetState(const std::string& name) {
  ZRDaemonLog().log("Resetting alert %@", name);
  queue_->async([self = shared_from_this(), name] {
    if (auto* item = self->item(name)) self->resetItem(*item);
  });
}

void ZRRepeatingAlertEngine::presentDueAlerts() {
  queue_->async([self = shared_from_this()] { self->presentationPass(); });
}

void ZRRepeatingAlertEngine::presentAlertIfEnabledWithName(const std::string& name) {
  queue_->async([self = shared_from_this(), name] {
    auto* item = self->item(name);
    if (item && item->state.enabled) self->presentAlert(*item);
  });
}

std::optional<ZRRepeatingAlertEngine::ItemState> ZRRepeatingAlertEngine::stateOf(const std::string& name) const {
  auto found = items_.find(name);
  if (found == items_.end()) return std::nullopt;
  return found->second.state;
}

// ---- Items -----------------------------------------------------------------------------------

ZRRepeatingAlertEngine::Item* ZRRepeatingAlertEngine::item(const std::string& name) {
  auto found = items_.find(name);
  return found == items_.end() ? nullptr : &found->second;
}

void ZRRepeatingAlertEngine::presentationPass() {
  for (const auto& name : order_) {
    Item& item = items_[name];
    if (shouldTriggerAlertNow(item)) presentAlert(item);
  }
}

bool ZRRepeatingAlertEngine::shouldTriggerAlertNow(const Item& item) const {
  if (!item.state.enabled || item.state.acknowledgementCount >= item.definition->maxAcknowledgementCount) return false;
  if (!item.state.lastAcknowledgedDate) return true;
  return item.state.lastAcknowledgedDate->addingSeconds(item.definition->reoccuranceInterval).secondsSinceReferenceDate <=
         Date::now().secondsSinceReferenceDate;
}

void ZRRepeatingAlertEngine::presentAlert(Item& item) {
  if (item.dialog) return;
  item.transaction = platform::launch::createTransaction("alert");
  ZRDaemonLog().log("Displaying alert %@", item.definition->name);
  platform::alerts::AlertRequest request;
  request.header = localizedString(item, 0);
  request.message = localizedString(item, 1);
  request.defaultButton = localizedString(item, 2);
  if (item.definition->strings.size() >= 4) request.alternateButton = localizedString(item, 3);
  std::uint64_t showing = ++showings_;
  std::weak_ptr<ZRRepeatingAlertEngine> weak = weak_from_this();
  auto creation = env_.presenter->createDialog(request, [weak, name = item.definition->name, showing](std::uint64_t flags) {
    auto self = weak.lock();
    if (!self) return;
    self->queue_->async([self, name, showing, flags] { self->alertResponse(name, showing, flags); });
  });
  if (!creation.dialog) {
    dismissAlert(item);
    ZRDaemonLog().error("Failed to create alert %@ error #%d", item.definition->name, creation.error);
    return;
  }
  item.dialog = std::move(creation.dialog);
  item.showing = showing;
  item.state.shown = true;
}

void ZRRepeatingAlertEngine::dismissAlert(Item& item) {
  if (item.dialog) item.dialog->cancel();
  item.dialog.reset();
  item.showing = 0;
  item.state.shown = false;
  item.transaction.reset();
}

void ZRRepeatingAlertEngine::alertResponse(const std::string& name, std::uint64_t showing, std::uint64_t responseFlags) {
  auto* found = item(name);
  // An answer to a showing that was taken away (disabled, reset) counts for nothing.
  if (!found || found->showing != showing || showing == 0) return;
  Item& item = *found;
  dismissAlert(item);
  ZRAlertAction action = ZRAlertAction::None;
  switch (responseFlags & ZRDialogResponseButtonMask) {
    case ZRDialogResponseDefault:
      ZRDaemonLog().log("Alert %@ response- Default button", name);
      action = item.definition->defaultAction;
      break;
    case ZRDialogResponseAlternate:
      ZRDaemonLog().log("Alert %@ response- Alternate button", name);
      action = item.definition->alternateAction;
      break;
    default:
      ZRDaemonLog().log("Alert %@ response- unknown response type", name);
      return;
  }
  item.state.acknowledgementCount += 1;
  item.state.lastAcknowledgedDate = Date::now();
  saveToDefaults(item);
  runAction(action);
}

void ZRRepeatingAlertEngine::runAction(ZRAlertAction action) {
  switch (action) {
    case ZRAlertAction::None:
      return;
    case ZRAlertAction::LaunchVazuda:
      env_.launcher->openApplication(kZRVazudaBundleIdentifier, kZRVazudaLaunchURLPrefix + env_.launchedBy, true);
      return;
    case ZRAlertAction::LaunchVazudaToFaceGallery:
      env_.launcher->openApplication(kZRVazudaBundleIdentifier, "facegallery://launchedBy=" + env_.launchedBy, true);
      return;
    case ZRAlertAction::SetFaceGalleryPreference:
      (void)defaults().setAppValue(kZRShouldJumpToFaceGalleryKey, Value(true), kZRVazudaBundleIdentifier);
      (void)defaults().synchronize(kZRVazudaBundleIdentifier);
      return;
    case ZRAlertAction::RetryMigration:
      if (env_.retryMigration) env_.retryMigration();
      return;
  }
}

void ZRRepeatingAlertEngine::setItemEnabled(Item& item, bool enabled) {
  item.state.enabled = enabled;
  saveToDefaults(item);
  if (!enabled) dismissAlert(item);
}

void ZRRepeatingAlertEngine::resetItem(Item& item) {
  dismissAlert(item);
  item.state.enabled = false;
  item.state.acknowledgementCount = 0;
  item.state.lastAcknowledgedDate.reset();
  saveToDefaults(item);
}

// ---- Persisted state ---------------------------------------------------------------------------

void ZRRepeatingAlertEngine::saveToDefaults(const Item& item) {
  Value stored = defaults().copyAppValue(kZRAlertStatusKey, kZRAlertStatusDomain);
  bool existed = stored.asDictionary() != nullptr;
  Dictionary status = existed ? *stored.asDictionary() : Dictionary();
  const std::string& name = item.definition->name;
  if (item.state.enabled) {
    double date = item.state.lastAcknowledgedDate ? item.state.lastAcknowledgedDate->secondsSinceReferenceDate : 0.0;
    status.set(name, Value(Dictionary{{kCountKey, Value(item.state.acknowledgementCount)}, {kDateKey, Value(date)}}));
  } else if (!existed || !status.erase(name)) {
    return;
  }
  (void)defaults().setAppValue(kZRAlertStatusKey, Value(std::move(status)), kZRAlertStatusDomain);
  (void)defaults().synchronize(kZRAlertStatusDomain);
}

void ZRRepeatingAlertEngine::loadFromDefaults(Item& item) {
  item.state = ItemState{};
  Value stored = defaults().copyAppValue(kZRAlertStatusKey, kZRAlertStatusDomain);
  const Dictionary* status = stored.asDictionary();
  const Value* entry = status ? status->find(item.definition->name) : nullptr;
  if (!entry) return;
  item.state.enabled = true;
  const Dictionary* fields = entry->asDictionary();
  if (!fields) return;
  item.state.acknowledgementCount = fields->get(kCountKey).int64Value(0);
  if (auto seconds = fields->get(kDateKey).asDouble(); seconds && *seconds != 0.0) {
    item.state.lastAcknowledgedDate = Date{*seconds};
  }
}

std::string ZRRepeatingAlertEngine::localizedString(const Item& item, std::size_t index) const {
  const std::string& key = item.definition->strings.at(index);
  std::string text = env_.localize ? env_.localize(key) : std::string();
  return text.empty() ? key : text;
}

platform::UserDefaults& ZRRepeatingAlertEngine::defaults() const {
  return env_.defaults ? *env_.defaults : platform::UserDefaults::shared();
}

}  // namespace quellind
