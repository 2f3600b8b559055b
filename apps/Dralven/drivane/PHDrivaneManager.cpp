/*
 * Puts the phone on a car's screen: a window with a tabbed menu of favorites, recents, contacts,
 * keypad and, when not hidden, voicemail. The manager listens for the car's screen coming and
 * going, builds or drops the window, and pushes the in-call screen while the call model has calls.
 * The menu makes its screens by class name, so the names must have been registered, with the app's
 * services, before the menu's view loads. Recents, favorites and the keypad end in one dial
 * function, which opens the request's URL and reports the outcome. What happens is also printed as
 * "car: ..." lines on standard output.
 */
#include "apps/Dralven/drivane/PHDrivaneManager.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/drivane/PHDrivaneDialerView.h"
#include "apps/Dralven/drivane/PHDrivaneInCall.h"
#include "apps/Dralven/drivane/PHDrivaneInCallDialerView.h"
#include "apps/Dralven/common/PhoneApplication.h"
#include "apps/Dralven/drivane/PHDrivaneVoicemail.h"
#include "apps/Dralven/keypad/DialerController.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/telephony/TUCallCenter.h"
#include "apps/Dralven/voicemail/PHVoicemailListViewController.h"
#include "platform/base/Files.h"
#include "platform/contactsui/CarContactsList.h"
#include "platform/contactsui/ContactsUI.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/TUDialRequest.h"
#include "platform/telephony/TUPhoneNumber.h"
#include "platform/ui/Application.h"

namespace dralven {

namespace ui = platform::ui;
namespace tel = platform::telephony;

namespace {

// The flush after each line matters when standard output is a pipe or a file: it is then buffered
// in blocks, and a reader following the transcript would see the lines late.
void managerTranscript(const std::string& line) {
  std::printf("car: %s\n", line.c_str());
  std::fflush(stdout);
}

// The newest occurrence decides for the whole entry, by a case-sensitive search for "video" in its
// provider's name.
bool isVideo(const PHRecentCall& call) { return call.latest().provider.find("video") != std::string::npos; }

// Takes seconds since 1970 and drops the fraction; the hour and minute are those of the device's
// time zone. In a zone at UTC, 3660.0 gives "01:01". The text takes five characters and its
// terminator, well inside the buffer. localtime_r fills the caller's own struct, so two threads
// can't overwrite each other's result.
std::string timeText(double date) {
  const std::time_t t = static_cast<std::time_t>(date);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M", &tm);
  return buf;
}

}  // namespace

// The way out for a call from recents, favorites or the keypad; what names the source in the log
// and the transcript. The number is reduced to its dialable characters first, and if none are left
// nothing is opened and the last call's outcome stays as it was.
void PHDrivaneDial(const std::string& number, const std::string& what) {
  tel::TUDialRequest request;
  request.handle.value = tel::TUDialableCharacters(number);
  request.originatingUIType = 1;
  if (request.handle.value.empty()) {
    PHDefaultLog().error("Could not create a dial request for the car's %{public}@", what);
    managerTranscript(what + " refused");
    return;
  }
  // The outcome is cleared before the URL is opened, so that until the answer comes the state
  // reads as unknown and not as the result of the call before.
  DialerController::setLastCallOutcome(std::nullopt);
  // The answer may come after this function has returned, so the lambda holds its own copy of
  // what. The placed notification is posted last, when the outcome is already stored, so an
  // observer that reads the outcome finds this call's.
  ui::UIApplication::sharedApplication().openURL(request.URL(), {}, [what](bool placed) {
    if (!placed) PHDefaultLog().error("Error dialing from the car's %{public}@", what);
    DialerController::setLastCallOutcome(placed);
    managerTranscript(what + (placed ? " placed" : " refused"));
    if (placed) ui::NSNotificationCenter::defaultCenter().postNotificationName(kPHDrivaneCallPlacedNotification);
  });
}

// ---- recents

PHDrivaneRecentsViewController::PHDrivaneRecentsViewController(DVAppServices services) : model_(PHRecentsController::create()) {
  // Names and labels from the one cache of caller metadata the phone's tabs use as well.
  if (services.applicationServices) model_->setMetadataCache(services.applicationServices->metadataCache());
  setTitle("Recents");
  std::weak_ptr<ui::UIViewController> weak;
  token_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kPHRecentsControllerRecentCallsDidChangeNotification, model_.get(), [this](const ui::NSNotification&) {
        // Only this screen's own model is listened to, as it is given as the notification's
        // object. The handler uses a bare this, which is why the destructor must remove the token.
        PHDefaultLog().log("%@ is handling <%@>", className(), kPHRecentsControllerRecentCallsDidChangeNotification);
        auto next = model_->sharedRecentCalls();
        // The same list with names that may have changed (a contact's edit): the key asks
        // the model again until the rows are built anew.
        shownTitles_.clear();
        if (next == source_) return;
        // The rows are replaced at once, but the table is reloaded only while the screen is
        // showing; otherwise the flag leaves the reload to the next appearance.
        setRecentCalls(next);
        if (viewIsInAppearedState()) reloadTableView();
        else tableViewReloadIsRequiredOnViewWillAppear = true;
      });
  // The first read comes after the metadata cache is set and the observer added, so a change that
  // arrives from here on is heard. It also fills the unread count early, which lets the menu ask
  // for a badge before this screen's view has loaded.
  setRecentCalls(model_->sharedRecentCalls());
}

PHDrivaneRecentsViewController::~PHDrivaneRecentsViewController() { ui::NSNotificationCenter::defaultCenter().removeObserver(token_); }

void PHDrivaneRecentsViewController::viewDidLoad() {
  PHDrivaneGenericTableViewController::viewDidLoad();
  // The cell method dequeues by this same identifier and uses the cell without a null check, so
  // the two strings must stay equal.
  table_->registerClass<PHDrivaneGenericTableViewCell>("PHDrivaneRecentsTableViewCellReuseIdentifier");
  table_->separatorInset = {0, 35, 0, 0};
}

void PHDrivaneRecentsViewController::viewWillAppear(bool animated) {
  PHDrivaneGenericTableViewController::viewWillAppear(animated);
  // A null list leaves loaded_ false, and each appearance then asks the model again. An empty list
  // counts as loaded and isn't asked for a second time here.
  if (!loaded_) setRecentCalls(model_->sharedRecentCalls());
}

void PHDrivaneRecentsViewController::viewDidDisappear(bool animated) {
  PHDrivaneGenericTableViewController::viewDidDisappear(animated);
  // Calls are marked as read when the user leaves the list, not when it opens, so the badge stands
  // while they look at it. unread_ isn't touched here: it is counted anew in setRecentCalls.
  model_->markRecentAudioCallsAsRead();
}

// Turns the model's list into rows and a badge count. Video calls are left out of both, and a call
// the model coalesces with the last row gets no row of its own. As video calls are skipped first,
// audio calls on either side of one become neighbours and may be joined.
void PHDrivaneRecentsViewController::setRecentCalls(std::shared_ptr<const std::vector<PHRecentCall>> calls) {
  // The same list is known by its pointer, not by its contents. Null doesn't take this shortcut:
  // it goes on to empty the rows and set the unread count to zero.
  if (calls && calls == source_) return;
  source_ = calls;
  loaded_ = calls != nullptr;
  shownTitles_.clear();
  std::vector<PHRecentCall> rows;
  std::uint64_t unread = 0;
  if (calls) {
    for (const auto& call : *calls) {
      if (isVideo(call)) continue;
      if (rows.empty() || !model_->coalesceRecentCall(rows.back(), call)) rows.push_back(call);
      // Unread occurrences are counted from the source call, whether or not it got its own row.
      // Two neighbouring calls joined into one row, with two and one unread occurrences, make a
      // badge of "3".
      for (const auto& occurrence : call.occurrences) unread += occurrence.read ? 0 : 1;
    }
  }
  calls_ = std::move(rows);
  PHDefaultLog().log("Drivane Recents setting unread count to %lu", static_cast<unsigned long>(unread));
  unread_ = unread;
  updateBadgeString();
}

// The pointer goes into calls_ and is good only until setRecentCalls replaces the rows; the cell
// method takes a copy before it asks the model for anything. An index outside the rows gives null,
// which both callers check.
const PHRecentCall* PHDrivaneRecentsViewController::recentCallAtIndex(long index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= calls_.size()) return nullptr;
  return &calls_[static_cast<std::size_t>(index)];
}

// No unread calls gives no string at all, rather than "0", so that the tab carries no badge.
std::optional<std::string> PHDrivaneRecentsViewController::badgeString() const {
  if (unread_ == 0) return std::nullopt;
  return std::to_string(unread_);
}

void PHDrivaneRecentsViewController::reloadTableView() {
  if (!table_ || !isViewLoaded()) return;
  const long rows = table_->numberOfRowsInSection(0);
  // The table still has its old count here, while calls_ holds the new rows. With 7 rows in the
  // table and 8 in calls_ one row slides in at the top; any other difference, equal counts
  // included, reloads the whole table.
  if (static_cast<long>(calls_.size()) == rows + 1) {
    // The newest call is the first of the list: it goes in at the top.
    table_->performBatchUpdates([&] { table_->insertRowsAtIndexPaths({{0, 0}}, ui::UITableViewRowAnimation::Top); });
  } else {
    table_->reloadData();
  }
  printRows();
}

// The count also decides the "no content" banner, so the banner follows each time the table asks
// for its rows and needs no update elsewhere.
long PHDrivaneRecentsViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long) {
  setNoContentBannerShown(calls_.empty());
  return static_cast<long>(calls_.size());
}

std::shared_ptr<ui::UITableViewCell> PHDrivaneRecentsViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  auto cell = table.dequeueReusableCellWithIdentifier("PHDrivaneRecentsTableViewCellReuseIdentifier", p);
  const PHRecentCall* call = recentCallAtIndex(p.row);
  if (!call) return cell;
  const PHRecentCall copy = *call;
  // The model may have no item for the call. The row then shows the bare caller ID and the newest
  // occurrence's time, and no title is stored, so selecting the row asks the model once more.
  auto item = model_->itemForRecentCall(copy);
  // The key on a row names its caller as the row shows it, without asking the model's queue
  // again while the dial waits: that queue may be busy with the next list.
  if (item) shownTitles_[copy.uniqueID()] = item->localizedTitle;
  cell->textLabel()->setText(item ? item->localizedTitle + item->localizedCount.value_or("") : copy.callerID());
  cell->textLabel()->setTextColor(copy.isMissed() ? ui::UIColor::colorWithRGBA(1, 0.35, 0.3) : ui::UIColor::whiteColor());
  // A new label is made on each pass and replaces the old accessory, so a reused cell doesn't keep
  // the time of the row it showed before.
  auto date = std::make_shared<ui::UILabel>(ui::CGRect{0, 0, 60, 20});
  date->setText(timeText(item ? item->date : copy.latest().date));
  date->setTextColor(ui::UIColor::lightGrayColor());
  date->setTextAlignment(ui::NSTextAlignment::Right);
  cell->accessoryView = date;
  cell->setAccessibilityIdentifier("car.recents.row." + std::to_string(p.row));
  return cell;
}

// Calls the row's caller back. The title, from shownTitles_ or else from the model, serves only
// the transcript; the number dialled is the caller ID. A row that doesn't exist or a call without
// a caller ID is logged and goes no further.
void PHDrivaneRecentsViewController::programmaticallySelectRowAtIndexPath(ui::NSIndexPath p) {
  PHDefaultLog().log("programmaticallySelectRowAtIndexPath:%ld", p.row);
  const PHRecentCall* call = recentCallAtIndex(p.row);
  if (!call || call->callerID().empty()) {
    PHDefaultLog().error("Could not create a dial request for the recent call (%@).", call ? call->uniqueID() : "none");
    return;
  }
  std::string title;
  if (auto shown = shownTitles_.find(call->uniqueID()); shown != shownTitles_.end()) {
    title = shown->second;
  } else if (auto item = model_->itemForRecentCall(*call)) {
    title = item->localizedTitle;
  }
  managerTranscript("recents calls back " + (title.empty() ? std::string("a caller") : title));
  PHDrivaneDial(call->callerID(), "recents call");
}

void PHDrivaneRecentsViewController::printRows() const {
  managerTranscript("recents " + std::to_string(calls_.size()) + " rows, badge " + badgeString().value_or("none"));
}

// ---- favorites

PHDrivaneFavoritesViewController::PHDrivaneFavoritesViewController(const DVAppServices& services)
    : favorites_(services.applicationServices ? services.applicationServices->favoritesController()
                                              : std::make_shared<platform::contacts::TPFavoritesController>()) {
  setTitle("Favorites");
  (void)favorites_->reload();
  // The observer is added after the first load, so a notice posted during that load doesn't reach
  // it. Nothing has to be refreshed when there is no table yet: the entries are read from the
  // controller each time the table asks.
  changeObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kDVFavoritesDidChangeNotification, favorites_.get(), [this](const ui::NSNotification&) {
        if (table_) table_->reloadData();
      });
}

PHDrivaneFavoritesViewController::~PHDrivaneFavoritesViewController() {
  ui::NSNotificationCenter::defaultCenter().removeObserver(changeObserver_);
}

// Keeps the entries whose property is 3, in the controller's order. Row numbers count in this
// filtered list and not in the controller's: with properties 3, 5, 3, row 1 is the third entry.
// The count, the cells and the selection must therefore all go through here.
std::vector<platform::contacts::TPFavoritesEntry> PHDrivaneFavoritesViewController::phoneEntries() const {
  std::vector<platform::contacts::TPFavoritesEntry> out;
  for (const auto& e : favorites_->entries()) {
    if (e.property == 3) out.push_back(e);
  }
  return out;
}

long PHDrivaneFavoritesViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long) {
  const auto n = static_cast<long>(phoneEntries().size());
  setNoContentBannerShown(n == 0);
  return n;
}

std::shared_ptr<ui::UITableViewCell> PHDrivaneFavoritesViewController::tableViewCellForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  auto cell = std::make_shared<PHDrivaneGenericTableViewCell>(ui::UITableViewCellStyle::Subtitle, "PHDrivaneFavoritesTableViewCellReuseIdentifier");
  // The list is copied into a local because e below refers into it; a reference into the temporary
  // result would not outlive its statement.
  const auto entries = phoneEntries();
  if (p.row < 0 || static_cast<std::size_t>(p.row) >= entries.size()) return cell;
  const auto& e = entries[static_cast<std::size_t>(p.row)];
  cell->textLabel()->setText(e.name);
  cell->detailTextLabel()->setText(e.label.empty() ? "phone" : platform::contactsui::CNLocalizedLabel(e.label));
  cell->setAccessibilityIdentifier("car.favorites.row." + std::to_string(p.row));
  return cell;
}

// The list is read again at the moment of selection, so the row is checked against the favorites
// as they are now, and a row past the end is ignored.
void PHDrivaneFavoritesViewController::programmaticallySelectRowAtIndexPath(ui::NSIndexPath p) {
  const auto entries = phoneEntries();
  if (p.row < 0 || static_cast<std::size_t>(p.row) >= entries.size()) return;
  const auto& e = entries[static_cast<std::size_t>(p.row)];
  // The car places audio calls only: a video favourite is called by its number.
  managerTranscript("favorite calls " + e.name + (e.actionType == "video" ? " (a video favorite, as audio)" : ""));
  PHDrivaneDial(e.value, "favorite call");
}

// ---- keypad

PHDrivaneDialerViewController::PHDrivaneDialerViewController(DVAppServices services) : services_(std::move(services)) {
  setTitle("Keypad");
  respondsToEventsWhileInCall = false;
  device_ = ui::CarDevice::current();
  if (device_) {
    // The weak pointer expires with the controller's alive_ member. The update is posted to the
    // main queue and may run after the controller has gone, so the check belongs inside the posted
    // block, where it is made just before this is used.
    std::weak_ptr<bool> alive = alive_;
    deviceToken_ = device_->observeLimitedUIChanges([this, alive] {
      platform::dispatch::Queue::main()->async([this, alive] {
        if (!alive.expired()) updateLimitedUI();
      });
    });
  }
}

PHDrivaneDialerViewController::~PHDrivaneDialerViewController() {
  *alive_ = false;
  // There is a device observer only if a car device was found at construction, and a delete button
  // observer only if loadView found the car's dialer view, hence the two checks.
  if (device_) device_->removeObserver(deviceToken_);
  if (deleteHideObserver_) ui::NSNotificationCenter::defaultCenter().removeObserver(deleteHideObserver_);
}

void PHDrivaneDialerViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::CGRect{0, 0, 400, 240});
  root->setBackgroundColor(PHDrivaneBackgroundColor());
  // The dialer type picks the car's layout, and the delete button setting is made before view()
  // first loads the dialer's view.
  dialerController = std::make_shared<DialerController>(kDialerTypeDrivane, services_);
  dialerController->setShouldHideDeleteButtonWhenEmpty(true);
  addChildViewController(dialerController);
  auto& dialer = dialerController->view();
  dialer->setFrame(root->bounds());
  dialer->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  root->addSubview(dialer);
  // The display, buttons and keys belong to the dialer view and are shared here for direct use. If
  // the dialer view is of another class they stay unset, which is why deleteButtonHide checks the
  // button and the keys.
  auto* view = dynamic_cast<PHDrivaneDialerView*>(dialerController->dialerView());
  if (view) {
    display = view->display();
    callButton = view->callButton;
    deleteButton = view->deleteButton;
    view->layoutIfNeeded();
    // The pad's order is kept: the first cell is the one deleteButtonHide gives the knob's focus
    // to.
    keys.assign(view->pad().keyCells().begin(), view->pad().keyCells().end());
    // The keypad follows its own display (the dialer view is the display's delegate).
    deleteHideObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
        kPHDrivaneDeleteButtonHideNotification, deleteButton.get(), [this](const ui::NSNotification&) { deleteButtonHide(); });
    std::weak_ptr<bool> alive = alive_;
    // A null next view is ignored, so lastFocused_ still names the view that had the focus when
    // the focus is merely lost. It is a weak reference and keeps no view alive.
    ui::setFocusUpdateHandler(*view, [this, alive](ui::UIView* next) {
      if (!alive.expired() && next) lastFocused_ = next->weak_from_this();
    });
  }
  // While the car moves this cover hides the keys and takes their touches; the menu's bar
  // above it stays usable.
  limitedCover = std::make_shared<PHDrivaneNoContentBannerView>(root->bounds());
  limitedCover->titleLabel->setText(DVLocalizedString("KEYPAD_ACCESS_IS_LIMITED", "PHDrivane", "Keypad Access Is Limited"));
  limitedCover->subtitleLabel->setText("Use the car's keys while driving");
  limitedCover->setBackgroundColor(PHDrivaneBackgroundColor());
  limitedCover->setAlpha(0.95);
  limitedCover->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  limitedCover->setAccessibilityIdentifier("car.keypad.limited");
  limitedCover->setHidden(true);
  // Added after the dialer so that it lies above it.
  root->addSubview(limitedCover);
  setView(root);
  // The new views start out unlimited, so a car that is already moving when the keypad loads has
  // to be taken into account here.
  updateLimitedUI();
}

void PHDrivaneDialerViewController::viewWillAppear(bool animated) {
  PHDrivaneGenericViewController::viewWillAppear(animated);
  updateLimitedUI();
}

// Reads the car's present state and applies it to the cover and to the dialer's touches. Both are
// set even if the state is unchanged, since the views may have been made after the last change;
// only the transcript line waits for a real change.
void PHDrivaneDialerViewController::updateLimitedUI() {
  const bool limited = PHDrivaneUtilities::shouldLimitKeypadAccess();
  const bool changed = limited != limited_;
  limited_ = limited;
  if (limitedCover) limitedCover->setHidden(!limited);
  if (dialerController && dialerController->isViewLoaded()) dialerController->view()->setUserInteractionEnabled(!limited);
  if (changed) managerTranscript(std::string("keypad ") + (limited ? "limited while the car moves" : "open again"));
}

// Gives the dialable characters of what the dialer holds, without the formatting, and an empty
// string before the view has loaded.
std::string PHDrivaneDialerViewController::text() const {
  return dialerController ? tel::TUDialableCharacters(dialerController->text()) : std::string();
}

void PHDrivaneDialerViewController::deleteButtonHide() {
  // A hidden button cannot keep the knob's focus: it goes to the pad, where digits start.
  auto* window = deleteButton ? dynamic_cast<ui::CarWindow*>(deleteButton->window()) : nullptr;
  if (!window || keys.empty() || lastFocused_.lock() != deleteButton) return;
  // Cleared before the focus moves, because focusing the key can call the focus handler, which
  // stores the key here; clearing afterwards would wipe that.
  lastFocused_.reset();
  if (window->focusView(keys.front().get())) managerTranscript("keypad empty: the knob's focus moves from Delete to the 1 key");
}

// The dialer is made in loadView; before that a character is dropped, and a deletion or a call
// does nothing.
void PHDrivaneDialerViewController::appendString(const std::string& s) {
  if (dialerController) dialerController->performCharacterAddAction(s);
}

void PHDrivaneDialerViewController::deleteLastDigit() {
  if (dialerController) dialerController->deleteLastDigit();
}

void PHDrivaneDialerViewController::call() {
  // With digits it dials them; on an empty display it recalls the last number dialled.
  if (dialerController) dialerController->callButtonPressed();
}

// Car keys go through the same three methods as other input. The event is logged first and then
// dropped if this screen shouldn't respond now; a button name not listed below is ignored.
void PHDrivaneDialerViewController::hardwareControlEventNotification(const ui::NSNotification& n) {
  PHDefaultLog().log("PHDrivaneDialerViewController received hardware control event notification: %@", n.name);
  if (!shouldRespondToHardwareControlEvent()) return;
  const std::string button = n.userInfo.get(kPHDrivaneHardwareControlButtonNameKey).stringValue();
  if (button == kPHDrivaneHardwareControlButtonKeypad) {
    appendString(n.userInfo.get(kPHDrivaneHardwareControlKeypadValueKey).stringValue());
  } else if (button == kPHDrivaneHardwareControlButtonDelete) {
    deleteLastDigit();
  } else if (button == kPHDrivaneHardwareControlButtonGreenTelephone || button == kPHDrivaneHardwareControlButtonWhiteTelephone) {
    call();
  }
}

// The formatted number is for the transcript only; the dial gets the number as it came. The count
// is of characters, so "5550100" is reported as 7 digits.
void PHDrivaneDialFromKeypad(const std::string& number) {
  managerTranscript("keypad calls the " + std::to_string(number.size()) + " digits shown: " + tel::TUFormatAsYouType(number, kDialerCountry));
  PHDrivaneDial(number, "keypad call");
}

// Makes the dialer view for the two car types. The empty frame is enough for the in-call view,
// which takes its own size whatever it is given. Other types give null, which the caller has to
// expect.
std::shared_ptr<PHAbstractDialerView> PHDrivaneDialerViewForType(std::int32_t dialerType) {
  if (dialerType == kDialerTypeDrivane) return std::make_shared<PHDrivaneDialerView>(ui::CGRect{});
  if (dialerType == kDialerTypeDrivaneInCall) return std::make_shared<PHDrivaneInCallDialerView>(ui::CGRect{});
  return nullptr;
}

// ---- root and menu

void PHDrivaneRootContainerViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::CGRect{0, 0, 200, 120});
  root->setBackgroundColor(ui::UIColor::darkGrayColor());
  // The menu is made first because the navigation controller takes it as its root, the one
  // controller for which the bar is later hidden by position.
  mainMenuContainerViewController = std::make_shared<PHDrivaneMainMenuContainerViewController>(services_);
  wrapperNavigationController = std::make_shared<ui::UINavigationController>(mainMenuContainerViewController);
  mainMenuContainerViewController->navigationItem().setTitle("Phone");
  addChildViewController(wrapperNavigationController);
  auto& nav = wrapperNavigationController->view();
  nav->setFrame(root->bounds());
  nav->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  root->addSubview(nav);
  wrapperNavigationController->setNavigationBarHidden(true, false);
  wrapperNavigationController->navigationBar().barStyle = ui::UIBarStyle::Black;
  wrapperNavigationController->navigationBar().barTintColor = PHDrivaneBarColor();
  // shared_from_this needs an owner that is already a shared pointer, so this can't be done in the
  // constructor; loadView runs later, when the manager holds the controller.
  wrapperNavigationController->setDelegate(std::dynamic_pointer_cast<PHDrivaneRootContainerViewController>(shared_from_this()));
  setView(root);
}

// Decides the bar before each screen shows: hidden for the stack's first controller, the menu, and
// for the two in-call screens, shown for others. The first is recognised by identity, so an empty
// stack must be ruled out before front() is used.
void PHDrivaneRootContainerViewController::navigationControllerWillShowViewController(ui::UINavigationController& nav,
                                                                                     ui::UIViewController& vc, bool animated) {
  // The in-call screens carry their own bar.
  const bool menu = (!nav.viewControllers().empty() && nav.viewControllers().front().get() == &vc) ||
                    dynamic_cast<PHDrivaneInCallViewController*>(&vc) || dynamic_cast<PHDrivaneInCallKeypadViewController*>(&vc);
  PHDefaultLog().log(menu ? "-> Hiding the navigation bar." : "-> Showing the navigation bar.");
  nav.setNavigationBarHidden(menu, animated);
}

PHDrivaneMainMenuContainerViewController::PHDrivaneMainMenuContainerViewController(DVAppServices services) : services_(std::move(services)) {
  auto item = [](const char* title, const char* icon, const char* controller) {
    return platform::Dictionary{{kPHDrivaneMenuItemTitle, platform::Value(std::string(title))},
                                {kPHDrivaneMenuIconImageName, platform::Value(std::string(icon))},
                                {kPHDrivaneMenuItemControllerName, platform::Value(std::string(controller))}};
  };
  // The third field is the class name loadView looks up, so it must match a registered name letter
  // for letter. The order here is the order of the tabs.
  items_ = {item("Favorites", "drivane-menu-favorites", "PHDrivaneFavoritesViewController"),
            item("Recents", "drivane-menu-recents", "PHDrivaneRecentsViewController"),
            item("Contacts", "drivane-menu-contacts", "CNBrennockContactsListViewController"),
            item("Keypad", "drivane-menu-keypad", "PHDrivaneDialerViewController")};
  // The voicemail item is decided once, for the life of this menu.
  if (!PHShouldHideTapelore())
    items_.push_back(item("Voicemail", "drivane-menu-voicemail", "PHDrivaneVoicemailViewController"));
}

// Holds back only the voicemail tab, and only while visual voicemail isn't available. False keeps
// the present tab selected; the call or the alert that takes its place may come after the return.
bool PHDrivaneMainMenuContainerViewController::tabBarControllerShouldSelectViewController(ui::UITabBarController&,
                                                                                         ui::UIViewController& controller) {
  if (!dynamic_cast<PHDrivaneVoicemailViewController*>(&controller)) return true;
  if (PHDrivaneVoicemailManagerForServices(services_)->isCallnoteAvailable()) return true;
  PHDefaultLog().log("Drivane Voicemail Tab Selected, but visual voicemail is not available. Calling voicemail instead.");
  // In airplane mode (or out of the network's reach) the car says so instead of dialing.
  if (!PHAttemptCallOrShowNetworkAlert(tel::kTUTelephonyProviderIdentifier, 2, this)) {
    managerTranscript("voicemail not attempted: no network");
    return false;
  }
  // Only a phone on the network (a ready SIM) dials the mailbox; otherwise the car says why.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  auto center = services_.callCenter();
  // The network's answer may arrive on another queue and after the menu has gone, so it is reduced
  // to one flag and passed to the main queue with a weak reference. A failed query counts as not
  // ready, and ok() is tested before the status is read.
  auto answered = [weak](platform::Result<tel::TUNetworkStatus> status) {
    const bool ready = status.ok() && status->registered;
    platform::dispatch::Queue::main()->async([weak, ready] {
      auto self = std::dynamic_pointer_cast<PHDrivaneMainMenuContainerViewController>(weak.lock());
      if (!self) return;
      if (ready) {
        tel::TUDialRequest request;
        request.dialType = tel::TUDialType::Voicemail;
        request.provider = tel::kTUVoicemailProviderIdentifier;
        ui::UIApplication::sharedApplication().openURL(request.URL(), {}, [](bool placed) { managerTranscript(std::string("voicemail call ") + (placed ? "placed" : "refused")); });
        return;
      }
      auto alert = ui::UIAlertController::alertControllerWithTitle("Voicemail Unavailable", std::string("No SIM card installed"),
                                                                  ui::UIAlertControllerStyle::Alert);
      alert->addAction(ui::UIAlertAction::actionWithTitle("OK", ui::UIAlertActionStyle::Cancel, {}));
      self->presentViewController(alert, true);
      managerTranscript("voicemail unavailable: no SIM ready");
    });
  };
  // A menu made without the app's call center cannot ask the network: no SIM is ready to it.
  if (center) center->networkStatusRecord(answered);
  else answered(platform::Error::withDescription("com.orvek.dralven", 1, "no call center"));
  return false;
}

void PHDrivaneMainMenuContainerViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::CGRect{0, 0, 400, 240});
  root->setBackgroundColor(ui::UIColor::blackColor());
  selectedViewController = std::make_shared<ui::UITabBarController>();
  addChildViewController(selectedViewController);
  auto& tabs = selectedViewController->view();
  tabs->setFrame(root->bounds());
  tabs->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  root->addSubview(tabs);
  // Emptied first so that loading the view a second time doesn't double the tabs.
  itemControllers.clear();
  for (const auto& item : items_) {
    const std::string name = item.get(kPHDrivaneMenuItemControllerName).stringValue();
    auto controller = ui::viewControllerFromClassName(name);
    // An unknown name is logged and its item left out, so itemControllers can be shorter than
    // items_. With five items and one unknown name there are four tabs, and the rows below count
    // in itemControllers for that reason.
    if (!controller) {
      PHDefaultLog().error("** TUAssertion failure: %@", "no car-screen controller class " + name);
      continue;
    }
    const std::string title = item.get(kPHDrivaneMenuItemTitle).stringValue();
    controller->navigationItem().setTitle(title);
    controller->tabBarItem().setTitle(title);
    // Only the table screens have a badge to offer; for recents it is known already, as its
    // constructor counts the unread calls.
    if (auto list = std::dynamic_pointer_cast<PHDrivaneGenericTableViewController>(controller))
      controller->tabBarItem().setBadgeValue(list->badgeString());
    itemControllers.push_back(controller);
  }
  selectedViewController->setViewControllers(itemControllers, false);
  selectedViewController->setDelegate(std::dynamic_pointer_cast<PHDrivaneMainMenuContainerViewController>(shared_from_this()));
  selectedViewController->tabBar().barTintColor = PHDrivaneBarColor();
  selectedViewController->tabBar().translucent = false;
  setView(root);
}

PHDrivaneHardwareMenuTableViewCell::PHDrivaneHardwareMenuTableViewCell(ui::UITableViewCellStyle style, const std::string& id)
    : PHDrivaneGenericTableViewCell(style, id) {
  textLabel()->setFont(ui::UIFont::boldSystemFontOfSize(18));
}

long PHDrivaneMainMenuContainerViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long) {
  return static_cast<long>(itemControllers.size());
}

std::shared_ptr<ui::UITableViewCell> PHDrivaneMainMenuContainerViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                                          ui::NSIndexPath p) {
  auto cell = table.dequeueReusableCellWithIdentifier("PHDrivaneMainMenuContainerViewController");
  // This dequeue may return null, unlike the one in recents that names an index path, so a cell is
  // made when there is none to reuse.
  if (!cell) cell = std::make_shared<PHDrivaneHardwareMenuTableViewCell>(ui::UITableViewCellStyle::Default, "PHDrivaneMainMenuContainerViewController");
  if (p.row >= 0 && static_cast<std::size_t>(p.row) < itemControllers.size())
    cell->textLabel()->setText(itemControllers[static_cast<std::size_t>(p.row)]->tabBarItem().title());
  return cell;
}

void PHDrivaneMainMenuContainerViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, false);
  // Without a navigation controller there is nowhere to push, so the selection ends here.
  if (p.row < 0 || static_cast<std::size_t>(p.row) >= itemControllers.size() || !navigationController()) return;
  auto controller = itemControllers[static_cast<std::size_t>(p.row)];
  // A controller that the tab bar holds cannot be pushed as well (it would have two
  // parents): its tab is chosen instead.
  if (controller->parentViewController() == selectedViewController.get()) {
    selectedViewController->setSelectedViewController(controller.get());
    return;
  }
  navigationController()->pushViewController(controller, true);
}

// ---- the manager

PHDrivaneManager& PHDrivaneManager::sharedDrivaneManager() {
  static PHDrivaneManager* manager = new PHDrivaneManager();  // lives until the process ends
  return *manager;
}

// The screen classes are registered even before services are set, so a menu built early still
// finds them by name.
PHDrivaneManager::PHDrivaneManager()
    : callModel_(std::make_shared<PHDrivaneCallModel>()), voicemail_(std::make_shared<PHDrivaneVoicemailManager>()) {
  PHDrivaneRegisterClasses();
}

// Replaces the call and voicemail models with those of the services. startObserving hooks up the
// models held at that moment, so this has to come before it; otherwise the new ones aren't
// started.
void PHDrivaneManager::setServices(DVAppServices services) {
  services_ = std::move(services);
  callModel_ = PHDrivaneCallModelForServices(services_);
  voicemail_ = PHDrivaneVoicemailManagerForServices(services_);
  // The car's screens made from now on are made with them.
  PHDrivaneRegisterClasses(services_);
}

void PHDrivaneManager::startObserving() {
  auto& center = ui::NSNotificationCenter::defaultCenter();
  // Old tokens are removed first, so a second start doesn't leave two handlers that would each
  // build a window.
  for (auto token : {connectToken_, disconnectToken_, callsToken_}) center.removeObserver(token);
  connectToken_ = center.addObserverForName(ui::UIScreenDidConnectNotification, nullptr, [this](const ui::NSNotification&) {
    PHDefaultLog().log("%@ is handling <%@>", "PHDrivaneManager", ui::UIScreenDidConnectNotification);
    attachDrivaneToScreen(ui::CarScreen::current());
  });
  disconnectToken_ = center.addObserverForName(ui::UIScreenDidDisconnectNotification, nullptr,
                                               [this](const ui::NSNotification& n) { screenDidDisconnect(n.object); });
  // A call shows on the car while it is up.
  callsToken_ = center.addObserverForName(kPHDrivaneCallModelChangedNotification, nullptr,
                                          [this](const ui::NSNotification&) { showCallIfUp(); });
  voicemail_->startObserving();
  // A call that rings, or one placed on the phone, shows on the car too.
  callModel_->startObservingCallService([this] { return drivaneNavigationController() != nullptr; });
  // A car connected before the observers were added sends no further notice, so the present screen
  // is looked at directly. A window left from another screen is dropped, and one already on this
  // screen is kept.
  auto screen = ui::CarScreen::current();
  if (window_ && window_->screen() != screen) {
    window_.reset();
    broadcaster_.reset();
    root_.reset();
  }
  if (screen && !window_) attachDrivaneToScreen(screen);
}

PHDrivaneManager::~PHDrivaneManager() {
  ui::NSNotificationCenter::defaultCenter().removeObserver(connectToken_);
  ui::NSNotificationCenter::defaultCenter().removeObserver(disconnectToken_);
  ui::NSNotificationCenter::defaultCenter().removeObserver(callsToken_);
}

// Null when no car is attached, and also until the root's view has loaded, since the navigation
// controller is made there. The root owns the controller, so the pointer must not be kept past a
// disconnect.
ui::UINavigationController* PHDrivaneManager::drivaneNavigationController() const {
  return root_ ? root_->wrapperNavigationController.get() : nullptr;
}

void PHDrivaneManager::attachDrivaneToScreen(const std::shared_ptr<ui::CarScreen>& screen) {
  // A missing screen or one that isn't a car's is turned away here, so callers can pass the
  // current screen unchecked.
  if (!screen || screen->userInterfaceIdiom() != ui::kUIUserInterfaceIdiomCar) return;
  auto window = std::make_shared<ui::CarWindow>(screen);
  auto root = std::make_shared<PHDrivaneRootContainerViewController>(services_);
  root_ = root;
  window->setRootViewController(root);
  window->makeVisible();
  // Asking for the view makes it load if it hasn't yet, and with it the navigation controller that
  // showCallIfUp needs further down.
  root->view()->setFrame({0, 0, window->bounds().width(), window->bounds().height()});
  window_ = window;
  broadcaster_ = std::make_unique<PHDrivaneHardwareControlsBroadcaster>();
  ++built_;
  managerTranscript("window " + std::to_string(built_) + " on the car screen, menu of " +
             std::to_string(root->mainMenuContainerViewController ? root->mainMenuContainerViewController->itemControllers.size() : 0) +
             " items" + (broadcaster_->isListening() ? "" : " (no HID client: the car's keys are silent)"));
  // A call that is up shows on the new window too, though its notices came while no car
  // was attached to hear them.
  showCallIfUp();
  callModel()->readForNewWindow();
}

void PHDrivaneManager::showCallIfUp() {
  auto* nav = drivaneNavigationController();
  if (!nav || callModel()->calls().empty()) return;
  // The whole stack is searched, not just its top, because the in-call keypad may lie over the
  // in-call screen. This runs at each change of the call model, and without the search each change
  // would push another in-call screen.
  for (const auto& vc : nav->viewControllers()) {
    if (dynamic_cast<PHDrivaneInCallViewController*>(vc.get())) return;
  }
  nav->pushViewController(std::make_shared<PHDrivaneInCallViewController>(services_), true);
}

void PHDrivaneManager::screenDidDisconnect(const void* screen) {
  PHDefaultLog().log("Screen did disconnect notification");
  // The notice comes for other screens too, so the pointer is compared with the window's own
  // screen; it serves as an identity and isn't dereferenced.
  if (!window_ || screen != window_->screen().get()) return;
  PHDefaultLog().log("The disconnected screen was the Drivane window screen, setting our Drivane window (%@) to nil", "CarWindow");
  window_.reset();
  broadcaster_.reset();
  // With the root gone there is no navigation controller: calls are no longer pushed, and the call
  // model's check for an attached car answers false.
  root_.reset();
  managerTranscript("window dropped with its screen");
}

std::optional<std::string> PHDrivaneManager::screenshotDrivaneScreen() {
  if (!window_) return std::nullopt;
  // In the application's own temporary folder, readable by the user only: a shared folder
  // would let anyone read or replace what the car showed.
  const std::filesystem::path folder = platform::files::devicePath(kDVVoicemailTemporaryFolder);
  // Errors from making the folder or setting its rights aren't tested one by one; a folder that
  // can't be used shows up when the picture fails to be written.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  const auto path = folder / kPHDrivaneScreenshotName;
  auto image = window_->snapshot();
  // The picture is written under a second name in the same folder and then renamed. On one file
  // system a rename replaces the target in a single step, so a reader finds the previous picture
  // or the new one, not half of one. If the writing fails, the previous picture stays.
  const auto temporary = folder / (std::string(kPHDrivaneScreenshotName) + ".partial");
  if (!image || !image->writePNG(temporary.string())) return std::nullopt;
  ::chmod(temporary.c_str(), 0600);
  // Comes after the rights are narrowed, so the file doesn't appear under its final name with
  // wider ones.
  std::filesystem::rename(temporary, path, ec);
  if (ec) return std::nullopt;
  return path.string();
}

// Each factory holds its own copy of the services and makes a new controller whenever the name is
// looked up. Screens that exist already keep the services they were made with.
void PHDrivaneRegisterClasses(const DVAppServices& services) {
  platform::contactsui::registerCarContactsListClass();
  ui::registerViewControllerClass("PHDrivaneFavoritesViewController", [services] { return std::make_shared<PHDrivaneFavoritesViewController>(services); });
  ui::registerViewControllerClass("PHDrivaneRecentsViewController", [services] { return std::make_shared<PHDrivaneRecentsViewController>(services); });
  ui::registerViewControllerClass("PHDrivaneDialerViewController", [services] { return std::make_shared<PHDrivaneDialerViewController>(services); });
  ui::registerViewControllerClass("PHDrivaneVoicemailViewController", [services] { return std::make_shared<PHDrivaneVoicemailViewController>(services); });
}

}  // namespace dralven
