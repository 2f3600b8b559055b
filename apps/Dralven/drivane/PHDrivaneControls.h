// The car screen's common parts: how the car is worked (touch, knob, touch pad) and whether
// it limits the soft keypad, the broadcaster that turns the car's HID keys into one in-app
// notification, and the bases of every car screen, list, row and empty-list banner.
//
// Contract:
// - The answers of PHDrivaneUtilities and shouldLimitKeypadAccess read the car screen and
//   the car device afresh each time.
// - The broadcaster posts "PHDrivaneHardwareControlEventNotification" on the main queue on a
//   key's release (a white-telephone key held 0.5 s posts its long press when the time is up
//   and nothing on release); keys of other pages and usages post nothing. Without an HID
//   client it stays silent.
// - A car screen acts on a hardware key only while it is on screen, the application is not
//   in the background, it presents nothing, and (for the keypad) no call is up.
// - A list's limited-UI change, which the car device may report on any thread, reaches its
//   table on the main queue only, and only while the list lives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/CarScreen.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

namespace dralven {

inline constexpr const char* kPHDrivaneHardwareControlEventNotification = "PHDrivaneHardwareControlEventNotification";
inline constexpr const char* kPHDrivaneHardwareControlButtonNameKey = "kPHDrivaneHardwareControlButtonNameKey";
inline constexpr const char* kPHDrivaneHardwareControlKeypadValueKey = "kPHDrivaneHardwareControlKeypadValueKey";
inline constexpr const char* kPHDrivaneHardwareControlButtonGreenTelephone = "kPHDrivaneHardwareControlButtonGreenTelephone";
inline constexpr const char* kPHDrivaneHardwareControlButtonWhiteTelephone = "kPHDrivaneHardwareControlButtonWhiteTelephone";
inline constexpr const char* kPHDrivaneHardwareControlButtonWhiteTelephoneLongPress =
    "kPHDrivaneHardwareControlButtonWhiteTelephoneLongPress";
inline constexpr const char* kPHDrivaneHardwareControlButtonRedTelephone = "kPHDrivaneHardwareControlButtonRedTelephone";
inline constexpr const char* kPHDrivaneHardwareControlButtonMute = "kPHDrivaneHardwareControlButtonMute";
inline constexpr const char* kPHDrivaneHardwareControlButtonKeypad = "kPHDrivaneHardwareControlButtonKeypad";
inline constexpr const char* kPHDrivaneHardwareControlButtonDelete = "kPHDrivaneHardwareControlButtonDelete";
inline constexpr const char* kBrennockForceHardwareInterface = "BrennockForceHardwareInterface";

struct PHDrivaneUtilities {
  // From the screen's interaction-model bits and touch level (and the forcing default).
  static bool hardwareMechanism(std::int64_t models, std::int64_t touchLevel);
  static bool touchOnlyMechanism(std::int64_t models, std::int64_t touchLevel);
  static bool activeInterfaceMechanismIsHardware();
  static bool activeInterfaceMechanismIsTouchOnly();
  static bool shouldLimitKeypadAccess();
};

// The button a key release of the car names, with its keypad character; none for keys the
// car screen does not use.
struct PHDrivaneButton {
  std::string name;
  std::optional<std::string> keypadValue;
};
std::optional<PHDrivaneButton> PHDrivaneButtonForUsage(std::int64_t page, std::int64_t usage);

class PHDrivaneHardwareControlsBroadcaster {
 public:
  PHDrivaneHardwareControlsBroadcaster();
  ~PHDrivaneHardwareControlsBroadcaster();
  PHDrivaneHardwareControlsBroadcaster(const PHDrivaneHardwareControlsBroadcaster&) = delete;
  PHDrivaneHardwareControlsBroadcaster& operator=(const PHDrivaneHardwareControlsBroadcaster&) = delete;
  bool isListening() const { return client_ != nullptr; }
  const std::optional<std::string>& eventTypeToIgnore() const { return ignore_; }
  void handleEvent(const platform::ui::HIDKeyEvent& event);

 private:
  void post(const PHDrivaneButton& button);
  std::shared_ptr<platform::ui::HIDEventSystemClient> client_;
  std::optional<std::string> ignore_;
  std::uint64_t longPressGeneration_ = 0;
  bool longPressPending_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A diagnostic monitor of the telephony keys: on its own serial queue (utility) it logs
// every key event of the telephony page with the names of its page and usage. start() twice
// keeps one client; stop() and the monitor's end release it; no client, no monitoring.
class PHHIDEventMonitor : public std::enable_shared_from_this<PHHIDEventMonitor> {
 public:
  static std::shared_ptr<PHHIDEventMonitor> HIDEventMonitor();
  ~PHHIDEventMonitor();
  const std::shared_ptr<platform::dispatch::Queue>& dispatchQueue() const { return queue_; }
  void start();
  void stop();
  // Read on the monitor's queue.
  bool isStarted() const { return client_ != nullptr; }
  std::size_t eventsLogged() const { return logged_; }
  static std::optional<std::string> stringFromIOHIDUsagePage(std::int64_t page);
  static std::optional<std::string> stringFromIOHIDUsage(std::int64_t usage);

 private:
  PHHIDEventMonitor();
  void setHIDEventSystemClient(std::shared_ptr<platform::ui::HIDEventSystemClient> client);
  void handleKeyboardEvent(const platform::ui::HIDKeyEvent& event);
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::ui::HIDEventSystemClient> client_;
  std::size_t logged_ = 0;
};

// ---- bases

class PHDrivaneGenericViewController : public platform::ui::UIViewController {
 public:
  PHDrivaneGenericViewController();
  ~PHDrivaneGenericViewController() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool viewIsInAppearedState() const { return appeared_; }
  bool respondsToEventsWhileInCall = true;
  bool shouldRespondToHardwareControlEvent();
  virtual void hardwareControlEventNotification(const platform::ui::NSNotification&) {}

 private:
  bool appeared_ = false;
  std::uint64_t token_ = 0;
};

class PHDrivaneNoContentBannerView : public platform::ui::UIView {
 public:
  explicit PHDrivaneNoContentBannerView(platform::ui::CGRect frame);
  std::shared_ptr<platform::ui::UILabel> titleLabel, subtitleLabel;
  void layoutSubviews() override;
};

class PHDrivaneGenericTableViewCell : public platform::ui::UITableViewCell {
 public:
  PHDrivaneGenericTableViewCell(platform::ui::UITableViewCellStyle style, const std::string& reuseIdentifier);
  void setShowsChevron(bool shows);
  bool showsChevron() const { return showsChevron_; }
  std::shared_ptr<platform::ui::UILabel> chevronView;
  void setHighlighted(bool highlighted, bool animated = false) override;
  void layoutSubviews() override;

 private:
  bool showsChevron_ = false;
};

class PHDrivaneGenericTableViewController : public PHDrivaneGenericViewController,
                                            public platform::ui::UITableViewDataSource,
                                            public platform::ui::UITableViewDelegate {
 public:
  PHDrivaneGenericTableViewController();
  ~PHDrivaneGenericTableViewController() override;
  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  platform::ui::UITableView& mainTableView() { return *table_; }
  bool hasTable() const { return table_ != nullptr; }

  virtual double defaultRowHeight() const { return 44; }
  virtual std::optional<std::string> badgeString() const { return std::nullopt; }
  virtual std::string titleForNoContentBanner() const { return "No Content"; }
  virtual std::optional<std::string> subtitleForNoContentBanner() const { return std::nullopt; }
  virtual void programmaticallySelectRowAtIndexPath(platform::ui::NSIndexPath path);
  void updateBadgeString();
  void setNoContentBannerShown(bool shown);
  PHDrivaneNoContentBannerView* noContentBannerView() const { return banner_.get(); }
  std::int64_t filterType() const;
  std::int64_t currentFilterType() const { return filterType_; }
  // The car's highlighted rows (the focused one under the knob).
  std::vector<platform::ui::NSIndexPath> highlightedRows();
  void hardwareControlEventNotification(const platform::ui::NSNotification& n) override;
  bool tableViewReloadIsRequiredOnViewWillAppear = false;

  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override { return 0; }
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath p) override;

 protected:
  std::shared_ptr<platform::ui::UITableView> table_;

 private:
  void limitedUIChanged();
  std::shared_ptr<PHDrivaneNoContentBannerView> banner_;
  std::shared_ptr<platform::ui::CarDevice> device_;
  std::uint64_t deviceToken_ = 0, badgeToken_ = 0;
  std::int64_t filterType_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The car's look.
platform::ui::UIColor PHDrivaneBackgroundColor();
platform::ui::UIColor PHDrivaneBarColor();
platform::ui::UIColor PHDrivaneFocusColor();
platform::ui::UIColor PHDrivaneFocusTextColor();

}  // namespace dralven
