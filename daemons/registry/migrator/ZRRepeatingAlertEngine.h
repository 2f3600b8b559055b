// The repeating alerts of the registry daemon: named system alerts that other parts of the
// daemon enable, reset and ask to present, shown whenever a presentation pass finds one
// due, until the user has acknowledged it often enough.
//
// Contract:
// - Every operation queues its work on the engine's own serial queue
//   ("com.orvek.VeskRegistry.repeatingAlertEngine") and returns at once. All item state,
//   the user's responses included, is read and changed there only, so an acknowledgement
//   can never race a pass, an enable or a reset over the persisted state.
// - An item is due when it is enabled, has fewer acknowledgements than its maximum, and
//   its interval has passed since the last one (or it has none).
// - State survives restarts under "alertStatus" in the preference domain
//   "com.orvek.VeskRegistry": name → {"acknowledgementCount", "lastAcknowledgedDate"
//   (seconds since 2001-01-01, 0 for never)}. An alert is enabled exactly when it has an entry.
// - A response with another button than the default or the alternate one dismisses the
//   alert without counting it. Disabling or resetting a shown alert takes it away, and an
//   answer that still comes for it is ignored.
// - A name not in the table does nothing anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/dialogs/ZRDialogSeams.h"
#include "daemons/registry/core/dialogs/ZRRegistryDialogs.h"
#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace quellind {

inline constexpr const char* kZRRepeatingAlertEngineQueueLabel = "com.orvek.VeskRegistry.repeatingAlertEngine";
inline constexpr const char* kZRAlertStatusKey = "alertStatus";
inline constexpr const char* kZRAlertStatusDomain = "com.orvek.VeskRegistry";
inline constexpr const char* kZRHomeScreenUnlockedNotification = "com.orvek.dashmere.homescreenunlocked";
inline constexpr const char* kZRShouldJumpToFaceGalleryKey = "kShouldJumpToFaceGalleryKey";

// What a button of an alert does.
enum class ZRAlertAction { None, LaunchVazuda, LaunchVazudaToFaceGallery, SetFaceGalleryPreference, RetryMigration };

struct ZRRepeatingAlertDefinition {
  std::string name;
  std::vector<std::string> strings;  // header, message, default button[, alternate button]
  std::int64_t maxAcknowledgementCount;
  double reoccuranceInterval;
  ZRAlertAction defaultAction = ZRAlertAction::None;
  ZRAlertAction alternateAction = ZRAlertAction::None;
};

// The eight alerts, in the order a pass visits them.
const std::vector<ZRRepeatingAlertDefinition>& ZRRepeatingAlertDefinitions();

struct ZRRepeatingAlertEngineEnvironment {
  std::shared_ptr<ZRDialogPresenter> presenter;     // empty: the system's
  std::shared_ptr<ZRApplicationLauncher> launcher;  // empty: the logging one
  // The text for a string key, "" when the string table has none (then the key shows).
  std::function<std::string(const std::string& key)> localize;
  platform::UserDefaults* defaults = nullptr;  // empty: the shared store
  // The retry of the "MigrationFailed" alert: consent again for every device.
  std::function<void()> retryMigration;
  std::string launchedBy = ZRPairedDeviceRegistryLaunchedByQuellind;  // fills the payload URLs
};

class ZRRepeatingAlertEngine final : public ZRAlertEngine, public std::enable_shared_from_this<ZRRepeatingAlertEngine> {
 public:
  static std::shared_ptr<ZRRepeatingAlertEngine> create(ZRRepeatingAlertEngineEnvironment environment);
  ~ZRRepeatingAlertEngine() override;

  // Registers for the home-screen unlock (each one runs a pass) and runs a pass.
  void resume() override;
  void setEnabled(bool enabled, const std::string& name) override;
  void resetState(const std::string& name) override;
  void presentDueAlerts() override;
  // Shows the alert if it is enabled, due or not.
  void presentAlertIfEnabledWithName(const std::string& name);

  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }

  // The state of an item as the engine's queue sees it (tests read it from a block there).
  struct ItemState {
    bool enabled = false;
    std::int64_t acknowledgementCount = 0;
    std::optional<platform::Date> lastAcknowledgedDate;
    bool shown = false;
  };
  std::optional<ItemState> stateOf(const std::string& name) const;

  struct Private {};
  ZRRepeatingAlertEngine(Private, ZRRepeatingAlertEngineEnvironment environment);

 private:
  struct Item {
    const ZRRepeatingAlertDefinition* definition = nullptr;
    ItemState state;
    std::shared_ptr<ZRShownDialog> dialog;
    std::shared_ptr<void> transaction;
    std::uint64_t showing = 0;  // which showing an answer belongs to
  };

  Item* item(const std::string& name);
  void presentationPass();
  bool shouldTriggerAlertNow(const Item& item) const;
  void presentAlert(Item& item);
  void dismissAlert(Item& item);
  void alertResponse(const std::string& name, std::uint64_t showing, std::uint64_t responseFlags);
  void runAction(ZRAlertAction action);
  void setItemEnabled(Item& item, bool enabled);
  void resetItem(Item& item);
  void saveToDefaults(const Item& item);
  void loadFromDefaults(Item& item);
  std::string localizedString(const Item& item, std::size_t index) const;
  platform::UserDefaults& defaults() const;

  ZRRepeatingAlertEngineEnvironment env_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::map<std::string, Item> items_;
  std::vector<std::string> order_;
  std::uint64_t showings_ = 0;
  platform::notify::Token notifyToken_ = platform::notify::kInvalidToken;
};

}  // namespace quellind
