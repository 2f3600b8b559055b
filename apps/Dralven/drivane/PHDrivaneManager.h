// The telephone's car screen: the manager that builds the car window when a car screen
// connects and drops it when it goes, the main menu of favorites, recents, contacts and
// keypad (its items made by class name), the lists and keypad on it, and the least in-call
// screen shown on the car while a call placed from it is up.
//
// Contract:
// - The manager exists from launch; a car screen connected before or after it gets its
//   window, root controller and hardware broadcaster at once; the disconnect of that very
//   screen drops all three, a later connect builds new ones.
// - Recents lists audio calls only, newest first, with the unread count as its badge; a new
//   call while it shows is inserted at the top. The green or white key on a highlighted row,
//   a tap or the knob dials it through telephonyd.
// - A favourite dials its number as an audio call, whatever its action.
// - The car keypad is a dialer of type 1 (DialerController on PHDrivaneDialerView): it
//   takes touched digits and the car's hardware digits; while the car limits
//   the soft keypad a cover hides its keys and takes their touches, and the hardware keys
//   are the only way in. The call key dials through telephonyd. Each time the keypad's
//   display ends up empty its delete button hides and kPHDrivaneDeleteButtonHideNotification
//   goes out with that button as object; the keypad takes it to move the knob's focus, when
//   it was on that button, to the first key.
// - Each car dial prints "car: ..." on stdout for the runner's transcript; numbers stay out
//   of the log.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Dralven/drivane/PHDrivaneControls.h"
#include "apps/Dralven/drivane/PHDrivaneDialerLCDView.h"
#include "apps/Dralven/drivane/PHDrivaneInCall.h"
#include "apps/Dralven/keypad/DialerController.h"
#include "apps/Dralven/recents/PHRecentsController.h"
#include "apps/Dralven/common/PHApplicationServices.h"
#include "platform/contacts/TPFavoritesController.h"
#include "platform/ui/UIButton.h"

namespace dralven {

inline constexpr const char* kPHDrivaneMenuItemTitle = "kPHDrivaneMenuItemTitle";
inline constexpr const char* kPHDrivaneMenuIconImageName = "kPHDrivaneMenuIconImageName";
inline constexpr const char* kPHDrivaneMenuItemControllerName = "kPHDrivaneMenuItemControllerName";
inline constexpr const char* kPHDrivaneScreenshotName = "brennock_screenshot.png";

// Every dial of the car screen: a "tel:" open that telephonyd takes, its answer recorded for
// "awaitcall" and printed as "car: WHAT placed|refused".
void PHDrivaneDial(const std::string& number, const std::string& what);
// The car keypad's dial of the number it shows.
void PHDrivaneDialFromKeypad(const std::string& number);
// The view a car's dialer stands on: the keypad's for kDialerTypeDrivane, the in-call
// keypad's for kDialerTypeDrivaneInCall, none for another type.
std::shared_ptr<PHAbstractDialerView> PHDrivaneDialerViewForType(std::int32_t dialerType);

class PHDrivaneRecentsViewController : public PHDrivaneGenericTableViewController {
 public:
  explicit PHDrivaneRecentsViewController(DVAppServices services = {});
  ~PHDrivaneRecentsViewController() override;
  std::string className() const override { return "PHDrivaneRecentsViewController"; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  // Takes the model's list: audio calls only, the model's runs kept, unread calls counted.
  void setRecentCalls(std::shared_ptr<const std::vector<PHRecentCall>> calls);
  const std::vector<PHRecentCall>& recentCalls() const { return calls_; }
  std::uint64_t unreadCallCount() const { return unread_; }
  const PHRecentCall* recentCallAtIndex(long index) const;
  void reloadTableView();
  std::optional<std::string> badgeString() const override;
  std::string titleForNoContentBanner() const override { return "No Recents"; }
  void programmaticallySelectRowAtIndexPath(platform::ui::NSIndexPath path) override;
  std::shared_ptr<PHRecentsController> model() const { return model_; }

  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override;

 private:
  void printRows() const;
  std::shared_ptr<PHRecentsController> model_;
  std::shared_ptr<const std::vector<PHRecentCall>> source_;
  std::vector<PHRecentCall> calls_;
  // The title each row's cell was given, by the row's newest call.
  std::map<std::string, std::string> shownTitles_;
  bool loaded_ = false;
  std::uint64_t unread_ = 0;
  std::uint64_t token_ = 0;
};

class PHDrivaneFavoritesViewController : public PHDrivaneGenericTableViewController {
 public:
  explicit PHDrivaneFavoritesViewController(const DVAppServices& services = {});
  ~PHDrivaneFavoritesViewController() override;
  platform::contacts::TPFavoritesController& favoritesController() const { return *favorites_; }
  std::string className() const override { return "PHDrivaneFavoritesViewController"; }
  std::string titleForNoContentBanner() const override { return "No Favorites"; }
  void programmaticallySelectRowAtIndexPath(platform::ui::NSIndexPath path) override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override;

 private:
  std::vector<platform::contacts::TPFavoritesEntry> phoneEntries() const;
  std::shared_ptr<platform::contacts::TPFavoritesController> favorites_;
  platform::ui::NSNotificationCenter::Token changeObserver_ = 0;
};

class PHDrivaneDialerViewController : public PHDrivaneGenericViewController {
 public:
  explicit PHDrivaneDialerViewController(DVAppServices services = {});
  ~PHDrivaneDialerViewController() override;
  std::string className() const override { return "PHDrivaneDialerViewController"; }
  void loadView() override;
  void viewWillAppear(bool animated) override;
  void hardwareControlEventNotification(const platform::ui::NSNotification& n) override;

  // The dialable characters of its display.
  std::string text() const;
  void appendString(const std::string& s);
  void deleteLastDigit();
  void call();
  bool keypadLimited() const { return limited_; }
  void updateLimitedUI();

  // The keypad's dialer controller (dialer type 1) and the parts of its view.
  std::shared_ptr<DialerController> dialerController;
  std::shared_ptr<PHDrivaneDialerLCDView> display;
  std::vector<std::shared_ptr<platform::ui::UIView>> keys;
  std::shared_ptr<platform::ui::UIButton> callButton, deleteButton;
  std::shared_ptr<PHDrivaneNoContentBannerView> limitedCover;

 private:
  DVAppServices services_;
  void deleteButtonHide();
  bool limited_ = false;
  platform::ui::NSNotificationCenter::Token deleteHideObserver_ = 0;
  // The view the knob was last on, as the focus left it (a hidden Delete has none).
  std::weak_ptr<platform::ui::UIView> lastFocused_;
  std::shared_ptr<platform::ui::CarDevice> device_;
  std::uint64_t deviceToken_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class PHDrivaneMainMenuContainerViewController;
class PHDrivaneVoicemailManager;

class PHDrivaneRootContainerViewController : public platform::ui::UIViewController,
                                             public platform::ui::UINavigationControllerDelegate {
 public:
  explicit PHDrivaneRootContainerViewController(DVAppServices services = {}) : services_(std::move(services)) {}
  std::string className() const override { return "PHDrivaneRootContainerViewController"; }
  void loadView() override;
  // The bar shows over every screen but the menu.
  void navigationControllerWillShowViewController(platform::ui::UINavigationController& nav, platform::ui::UIViewController& vc,
                                                  bool animated) override;
  std::shared_ptr<platform::ui::UINavigationController> wrapperNavigationController;
  std::shared_ptr<PHDrivaneMainMenuContainerViewController> mainMenuContainerViewController;

 private:
  DVAppServices services_;
};

// A row of the menu when it is served as a list: the item's icon name and title.
class PHDrivaneHardwareMenuTableViewCell : public PHDrivaneGenericTableViewCell {
 public:
  PHDrivaneHardwareMenuTableViewCell(platform::ui::UITableViewCellStyle style, const std::string& reuseIdentifier);
  platform::ui::UILabel& mainLabel() { return *textLabel(); }
};

class PHDrivaneMainMenuContainerViewController : public platform::ui::UIViewController,
                                                 public platform::ui::UITabBarControllerDelegate,
                                                 public platform::ui::UITableViewDataSource,
                                                 public platform::ui::UITableViewDelegate {
 public:
  explicit PHDrivaneMainMenuContainerViewController(DVAppServices services = {});
  std::string className() const override { return "PHDrivaneMainMenuContainerViewController"; }
  void loadView() override;
  const std::vector<platform::Dictionary>& rootViewControllerDictionaries() const { return items_; }
  bool tabBarControllerShouldSelectViewController(platform::ui::UITabBarController&, platform::ui::UIViewController& controller) override;
  // The same items as a list (the menu's own view makes no table): a row each, and a chosen
  // row pushes its controller.
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                               platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath p) override;
  std::shared_ptr<platform::ui::UITabBarController> selectedViewController;
  std::vector<std::shared_ptr<platform::ui::UIViewController>> itemControllers;

 private:
  DVAppServices services_;
  std::vector<platform::Dictionary> items_;
};

class PHDrivaneManager {
 public:
  static PHDrivaneManager& sharedDrivaneManager();
  // At the application's launch: the screens' notices are heard from now on, and a car
  // screen already attached gets its window.
  void startObserving();
  // The app's services, handed by the application object before it starts observing: the
  // car's screens are made with them, and show the call model they hold.
  void setServices(DVAppServices services);
  const DVAppServices& services() const { return services_; }
  // The call model the car shows: the services' (PHDrivaneCallModelForServices).
  const std::shared_ptr<PHDrivaneCallModel>& callModel() const { return callModel_; }
  // The car's voicemail: the services' (PHDrivaneVoicemailManagerForServices).
  const std::shared_ptr<PHDrivaneVoicemailManager>& voicemailManager() const { return voicemail_; }
  ~PHDrivaneManager();
  platform::ui::CarWindow* drivaneWindow() const { return window_.get(); }
  const std::shared_ptr<PHDrivaneRootContainerViewController>& rootContainerViewController() const { return root_; }
  PHDrivaneHardwareControlsBroadcaster* hardwareControlsBroadcaster() const { return broadcaster_.get(); }
  platform::ui::UINavigationController* drivaneNavigationController() const;
  bool activeInterfaceMechanismIsHardware() const { return PHDrivaneUtilities::activeInterfaceMechanismIsHardware(); }
  static bool shouldLimitKeypadAccess() { return PHDrivaneUtilities::shouldLimitKeypadAccess(); }
  void attachDrivaneToScreen(const std::shared_ptr<platform::ui::CarScreen>& screen);
  // The car window as PNG in the application's private temporary folder, readable by the
  // user only; the path written, or none.
  std::optional<std::string> screenshotDrivaneScreen();
  // The car windows built so far (for the runner's transcript and tests).
  std::size_t windowsBuilt() const { return built_; }

 private:
  DVAppServices services_;
  std::shared_ptr<PHDrivaneCallModel> callModel_;
  std::shared_ptr<PHDrivaneVoicemailManager> voicemail_;
  PHDrivaneManager();
  void screenDidDisconnect(const void* screen);
  // Puts the in-call screen on the car window while a call is up and it is not there yet.
  void showCallIfUp();
  std::shared_ptr<platform::ui::CarWindow> window_;
  std::shared_ptr<PHDrivaneRootContainerViewController> root_;
  std::unique_ptr<PHDrivaneHardwareControlsBroadcaster> broadcaster_;
  std::uint64_t connectToken_ = 0, disconnectToken_ = 0, callsToken_ = 0;
  std::size_t built_ = 0;
};

// Makes the car screen's controllers known by class name.
void PHDrivaneRegisterClasses(const DVAppServices& services = {});

}  // namespace dralven
