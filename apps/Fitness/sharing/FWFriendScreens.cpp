/*
 * Builds the sharing screens: a list of friends with a section per shared day, the page of one
 * person's day, the cells of both, the terms link and the inbox button with its badge. The list's
 * `reload` and the page's `show` turn the friend records into rows, texts, counts and sizes, and
 * the table and collection callbacks then read that prepared state. The list keeps hold of the
 * page it opened last and tells it about changes, upon which the page looks its friend up again by
 * identifier. Requests go out through the shared manager, and their answers here re-enable a row
 * or raise an alert.
 */
#include "apps/Fitness/sharing/FWFriendScreens.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <limits>

#include "apps/Fitness/achievements/AchievementsScreens.h"
#include "apps/Fitness/core/FWAppearance.h"
#include "apps/Fitness/core/FWNavigationTracker.h"
#include "apps/Fitness/core/FitnessConstants.h"
#include "apps/Fitness/core/FitnessDateCache.h"
#include "apps/Fitness/history/FitnessHistory.h"
#include "apps/Fitness/sharing/FWFriendInbox.h"
#include "apps/Fitness/sharing/FWInvitationSending.h"
#include "apps/Fitness/sharing/FWSharingSetup.h"
#include "platform/accounts/ACAccountStore.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/fitnessui/FIUIExtensions.h"
#include "platform/log/Log.h"
#include "platform/metrics/Metrics.h"
#include "platform/notify/Notify.h"
#include "platform/ui/Application.h"
#include "platform/ui/DrawnImage.h"
#include "platform/ui/Notifications.h"

namespace fitness {

namespace ui = platform::ui;
namespace as = platform::activitysharing;

namespace {

// The screens and their helpers log through this one subsystem and category, so their lines can be
// filtered together.
platform::log::Logger& sharingLog() { return platform::log::Logger::get("com.orvek.healthd", "activity"); }

// The size is a fixed number of points. A caller who wants the label to follow the user's text
// size has to pass the point size of a preferred font, as the empty page in `reload` does.
std::shared_ptr<ui::UILabel> label(const std::string& text, double size, ui::UIColor color = ui::UIColor::whiteColor()) {
  auto l = std::make_shared<ui::UILabel>();
  l->setText(text);
  l->setFont(ui::UIFont::systemFontOfSize(size));
  l->setTextColor(color);
  return l;
}

// The share of a goal that was reached, for the rings and for the Move order. Without a goal the
// answer is 0, which avoids the division and puts such friends last in that order. The result is
// not capped: 600 of 400 gives 1.5.
double fraction(double value, double goal) { return goal > 0 ? value / goal : 0; }

// A whole count with its thousands grouped: "8,210".
std::string FWGroupedNumber(double value) {
  // Rounding a value that is not finite to an integer has no defined result, so it counts as 0.
  // The digits are then grouped without their sign, which goes back in front at the end: -8210
  // becomes "-8,210", and -0.4 rounds to a plain "0".
  const long long whole = std::isfinite(value) ? std::llround(value) : 0;
  std::string digits = std::to_string(whole < 0 ? -whole : whole), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three. In "8210" that is
    // at i = 1, with 4 - 1 = 3 left, giving "8,210". The test on `i` keeps "123456" from starting
    // with a comma.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return (whole < 0 ? "-" : "") + out;
}

// A friend's earlier day: the values the day shares, the friend's goals for the rest.
std::string pastDayLine(const ASFriend& f, const ASFriendDay& d) {
  char day[160];
  // Just the numbers pass through the fixed buffer. The name is joined on as a string, so a long
  // name cannot be cut off by the buffer's size.
  std::snprintf(day, sizeof day, ": Move %.0f/%.0f KCAL, Exercise %.0f MIN, Stand %.0f HRS", d.move, d.moveGoal, d.exerciseMinutes,
                d.standHours);
  return f.name + day;
}

// Today's date as "YYYY-MM-DD".
std::string todayDate() {
  int y = 0, m = 0, d = 0;
  FitnessDateCache::civilOfIndex(FitnessDateCache().todayIndex(), y, m, d);
  char text[16];
  // The zero padding makes every part the same width, so that these dates can be compared for
  // equality with stored ones and ordered as plain text, as "2027-01-12" before "2027-02-03".
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return text;
}

// "Tuesday, January 12, 2027" of a "YYYY-MM-DD" date.
std::string sectionTitle(const std::string& date) {
  int y = 0, m = 0, d = 0;
  // Text that does not hold three numbers is given back as it stands, so a section still has a
  // title and, with it, a header.
  if (std::sscanf(date.c_str(), "%d-%d-%d", &y, &m, &d) != 3) return date;
  return FitnessDateCache::longDateOfIndex(FitnessDateCache::indexOfCivil(y, m, d));
}

// The same wording as for an earlier day, so that rows of all sections read alike. `reload` uses
// the line both as a row's accessibility label and in the list's text description.
std::string dayLine(const ASFriend& f) {
  char day[160];
  std::snprintf(day, sizeof day, ": Move %.0f/%.0f KCAL, Exercise %.0f MIN, Stand %.0f HRS", f.move, f.moveGoal, f.exerciseMinutes,
                f.standHours);
  return f.name + day;
}

}  // namespace

// The button keeps `action` for as long as it lives. The screens here hold their buttons through
// their views, so the closures passed in capture the screen weakly; a strong capture would make
// the two keep each other alive.
std::shared_ptr<ui::UIButton> FWActionButton(const std::string& title, std::function<void()> action) {
  auto b = std::make_shared<ui::UIButton>(ui::UIButtonType::System);
  b->setTitle(title, ui::UIControlStateNormal);
  b->setAccessibilityLabel(title);
  b->addTarget(nullptr, [action](ui::UIControl&) { action(); }, ui::UIControlEventTouchUpInside);
  return b;
}

void FWShowAlert(ui::UIViewController& from, std::shared_ptr<ui::UIAlertController> alert) {
  // From the topmost screen: a screen that already presents one cannot present another.
  ui::UIViewController* top = &from;
  while (auto presented = top->presentedViewController()) top = presented.get();
  top->presentViewController(std::move(alert), true);
}

// A notice with a single OK button, which uses the Cancel style because there is nothing to
// choose. It goes through the other overload and so also appears over whatever is presented at the
// moment.
void FWShowAlert(ui::UIViewController& from, const std::string& title, const std::string& message) {
  auto alert = ui::UIAlertController::alertControllerWithTitle(title, message, ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle("OK", ui::UIAlertActionStyle::Cancel));
  FWShowAlert(from, std::move(alert));
}

// The number in the message comes from the constant of the sharing service, so that a changed
// limit changes the text with it.
std::shared_ptr<ui::UIAlertController> FWFriendLimitAlertController() {
  const std::string message =
      "You can share with up to " + std::to_string(as::kASMaxNumberOfFriends) + " friends.";
  auto alert = ui::UIAlertController::alertControllerWithTitle("Friend Limit Reached", message, ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle("OK", ui::UIAlertActionStyle::Default));
  return alert;
}

void FWShowFriendLimitAlert(ui::UIViewController& from) { FWShowAlert(from, FWFriendLimitAlertController()); }

// Puts the user into a friend's record, so that the same rows and the same page can show both.
// Without a cache or a summary for the day the record keeps its default values, so a caller who
// must tell an unrecorded day from a day of zeros has to ask the cache itself, as `reload` does.
// Steps, pushes, workouts and awards are not filled in.
ASFriend FWMeForIndex(const FitnessServices* services, std::int64_t index) {
  ASFriend me;
  me.identifier = "me";
  me.name = "Me";
  if (!services || !services->summaryCache) return me;
  if (auto summary = services->summaryCache->summaryForIndex(index)) {
    me.move = summary->activeEnergy;
    me.moveGoal = summary->activeEnergyGoal;
    me.exerciseMinutes = summary->exerciseMinutes;
    me.exerciseGoal = summary->exerciseGoal;
    me.standHours = summary->standHours;
    me.standGoal = summary->standGoal;
  }
  return me;
}

// ---- a friend's day

FWFriendDetailViewController::FWFriendDetailViewController(std::shared_ptr<ASFriendListSectionManager> manager, std::string identifier,
                                                           std::optional<std::string> snapshotDate,
                                                           std::shared_ptr<const FitnessServices> services)
    : manager_(std::move(manager)), services_(std::move(services)), identifier_(std::move(identifier)),
      snapshotDate_(std::move(snapshotDate)) {
  // Today's date is the friend's today: the screen shows the current values.
  if (snapshotDate_) {
    int y = 0, m = 0, d = 0;
    FitnessDateCache::civilOfIndex(FitnessDateCache().todayIndex(), y, m, d);
    char today[16];
    std::snprintf(today, sizeof today, "%04d-%02d-%02d", y, m, d);
    // Once this is cleared, an empty date means today in the rest of the class. `forMe` passes no
    // date to this constructor and sets its own afterwards, so the user's page keeps a date even
    // when that date is today.
    if (*snapshotDate_ == today) snapshotDate_.reset();
  }
}

// Creates every cell before anything is shown, because `show` uses them without checking that they
// exist. After the shared setup the paths part: the user's own page shows the record that `forMe`
// gave it, watches for new awards and watch changes, and returns early, while a friend's page gets
// its record from the manager.
void FWFriendDetailViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::blackColor());
  rings_ = std::make_shared<FWFriendDetailThreeRingCell>();
  rings_->setAccessibilityIdentifier("friend.rings");
  dateCell_ = std::make_shared<FWFriendDetailDateCell>();
  dateCell_->setAccessibilityIdentifier("friend.date");
  // The colour is set before any value, since `setCurrentValue` writes the key colour into the
  // styled text at that moment.
  const auto goal = [](ui::UIColor color, const char* title) {
    auto cell = std::make_shared<FWFriendDetailGoalCell>();
    cell->setKeyColor(color);
    cell->setTitle(title);
    return cell;
  };
  moveCell_ = goal(platform::fitnessui::FIUIMetricColors::energyColors().nonGradientTextColor, "Move");
  exerciseCell_ = goal(platform::fitnessui::FIUIMetricColors::keyColors().nonGradientTextColor, "Exercise");
  standCell_ = goal(platform::fitnessui::FIUIMetricColors::sedentaryColors().nonGradientTextColor, "Stand");
  stepsCell_ = goal(ui::UIColor::lightGrayColor(), "Steps");
  distanceCell_ = goal(ui::UIColor::lightGrayColor(), "Distance");
  // The bar buttons and observers below outlive this call and are held by, or on behalf of, this
  // screen. With the weak pointer they do not keep the screen alive, and a late callback finds it
  // gone and does nothing.
  std::weak_ptr<FWFriendDetailViewController> weak = FWWeakSelf(this);
  // The action type is what a tap is decided by. The titles given here are a start; `show`
  // replaces those of the mute and hide rows according to the friend's state.
  const auto action = [](std::int64_t type, const char* title) {
    auto cell = std::make_shared<FWFriendDetailActionCell>();
    cell->setActionType(type);
    cell->setTitle(title);
    return cell;
  };
  mute_ = action(FWFriendDetailActionCell::Mute, "Mute Notifications");
  hide_ = action(FWFriendDetailActionCell::HideOrShow, "Hide My Activity");
  remove_ = action(FWFriendDetailActionCell::Remove, "Remove Friend");
  // The last of the action rows has no row below it to be divided from.
  remove_->setShowSeparator(false);
  navigationItem().setRightBarButtonItem(std::make_shared<ui::UIBarButtonItem>("Message", ui::UIBarButtonItemStyle::Plain, [weak](ui::UIBarButtonItem&) {
    if (auto self = weak.lock()) self->sendMessage();
  }));
  // The note at the foot of the page. Zero lines lets it wrap to as many as it needs, and `show`
  // measures the height for its section.
  sharingInfoLabel_ = label("", 15, ui::UIColor::lightGrayColor());
  sharingInfoLabel_->setNumberOfLines(0);
  sharingInfoLabel_->setAccessibilityIdentifier("friend.note");
  auto layout = std::make_shared<ui::UICollectionViewFlowLayout>();
  layout->minimumLineSpacing = 0;
  layout->minimumInteritemSpacing = 0;
  collection_ = std::make_shared<ui::UICollectionView>(view()->bounds(), layout);
  collection_->setBackgroundColor(ui::UIColor::blackColor());
  collection_->allowsSelection = true;
  collection_->setAccessibilityIdentifier("friend.day");
  // The collection's own cells are empty hosts of the prepared views.
  collection_->registerCellClass("Cell", [](const std::string& id) { return std::make_shared<ui::UICollectionViewCell>(ui::CGRect{}, id); });
  view()->addSubview(collection_);
  auto self = std::static_pointer_cast<FWFriendDetailViewController>(weak.lock());
  collection_->setDelegate(std::weak_ptr<ui::UICollectionViewDelegate>(self));
  if (isMe_) {
    // The user's own day shares its rings; it has no one to message.
    auto share = std::make_shared<ui::UIBarButtonItem>("Share", ui::UIBarButtonItemStyle::Plain, [weak](ui::UIBarButtonItem&) {
      if (auto self = weak.lock()) self->showShareOptions();
    });
    navigationItem().setRightBarButtonItem(share);
    // `forMe` has already filled `friend_`, so nothing is looked up in the manager. The items are
    // prepared before the data source is attached on the next line.
    show(*friend_);
    collection_->setDataSource(std::weak_ptr<ui::UICollectionViewDataSource>(self));
    reloadAchievements();
    // The phone's awards of the day come again whenever the store's awards change.
    badgesToken_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(FitnessBadgesChangedNotification, nullptr,
                                                                                  [weak](const ui::NSNotification&) {
                                                                                    if (auto self = weak.lock()) self->reloadAchievements();
                                                                                  });
    // A watch paired or updated meanwhile may change the note.
    auto r = platform::notify::registerDispatch(kASGatewayStatusChangedNotificationKey, platform::dispatch::Queue::main(),
                                                [weak](platform::notify::Token) {
                                                  auto self = weak.lock();
                                                  if (!self) return;
                                                  sharingLog().log("Received Watch pairing changed notification");
                                                  self->updateSharingTextForMe();
                                                });
    // If the registration fails, the token stays empty and the destructor has nothing to cancel.
    // The note is still worked out once by the call below; it just does not follow later pairing
    // changes.
    if (r.ok()) {
      gatewayToken_ = r.token;
      sharingLog().log("Registered a callback for Watch pairing changed notifications");
    }
    updateSharingTextForMe();
    return;
  }
  collection_->setDataSource(std::weak_ptr<ui::UICollectionViewDataSource>(self));
  // The first display goes through the same lookup as any later change, so a friend who is no
  // longer in the manager's list is handled the same way in both cases.
  friendListChanged();
}

// Both tokens are set on the user's own page alone, so on a friend's page there is nothing to take
// back.
FWFriendDetailViewController::~FWFriendDetailViewController() {
  if (badgesToken_) ui::NSNotificationCenter::defaultCenter().removeObserver(badgesToken_);
  if (gatewayToken_) platform::notify::cancel(*gatewayToken_);
}

// The day as an index, for the calls that take one. A page without a date, or with one that does
// not parse, stands for today.
std::int64_t FWFriendDetailViewController::snapshotIndex() const {
  int y = 0, m = 0, d = 0;
  if (snapshotDate_ && std::sscanf(snapshotDate_->c_str(), "%d-%d-%d", &y, &m, &d) == 3) return FitnessDateCache::indexOfCivil(y, m, d);
  return FitnessDateCache().todayIndex();
}

// Applies to the user's own page, whose awards come from the phone's store. It runs once when the
// page loads and again on each notification that the awards changed, so answers may come in while
// the page is already showing an older set.
void FWFriendDetailViewController::reloadAchievements() {
  if (!isMe_ || !services_ || !services_->model) return;
  std::weak_ptr<FWFriendDetailViewController> weak = FWWeakSelf(this);
  // Worked out once and carried along, so that the log names the day that was asked for when the
  // answer arrives.
  const std::int64_t index = snapshotIndex();
  services_->model->fetchBadges(index, [weak, index](std::vector<platform::health::FIUIBadge> badges, std::optional<platform::Error> error) {
    // The rest touches `friend_` and the views, so it waits for the main queue. The screen may
    // have gone by then, which is why the weak pointer is locked in there and not outside.
    platform::dispatch::Queue::main()->async([weak, index, badges = std::move(badges), error] {
      auto self = weak.lock();
      if (!self || !self->friend_) return;
      if (error) {
        sharingLog().error("The awards of day %{public}lld did not load: %{public}@", static_cast<long long>(index), error->description());
        return;
      }
      // An empty answer leaves the awards shown as they are.
      if (badges.empty()) return;
      std::vector<std::string> titles;
      for (const auto& b : badges) titles.push_back(b.title);
      // The same titles in the same order change nothing. Returning here spares the page a full
      // rebuild, which makes the workout cells and the awards' strip anew.
      if (titles == self->friend_->badges) return;
      self->friend_->badges = std::move(titles);
      if (self->isViewLoaded()) self->show(*self->friend_);
    });
  });
}

// Does nothing while another screen is presented, or when there is no summary cache to draw the
// rings from. The sheet may also come back empty for a day, and then nothing is presented.
void FWFriendDetailViewController::showShareOptions() {
  if (!isMe_) return;
  if (!services_ || !services_->summaryCache || presentedViewController()) return;
  auto sheet = FWRingShareSheetForIndex(*services_, snapshotIndex());
  if (!sheet) return;
  sharingLog().log("Sharing my activity of %{public}@", snapshotDate_.value_or("today"));
  presentViewController(sheet, true);
}

// The collection follows the view's bounds. The item sizes are not measured here; they stay as the
// last `show` computed them from the width it found.
void FWFriendDetailViewController::viewWillLayoutSubviews() {
  UIViewController::viewWillLayoutSubviews();
  if (collection_) collection_->setFrame(view()->bounds());
}

// Makes the page for the user's own day. The record is turned into one with a single shared day
// under the page's date, so that `show` finds the values with the same `dayWithDate` lookup it
// uses for a friend's earlier day.
std::shared_ptr<FWFriendDetailViewController> FWFriendDetailViewController::forMe(std::shared_ptr<ASFriendListSectionManager> manager,
                                                                                 ASFriend me, std::string date,
                                                                                 std::shared_ptr<const FitnessServices> services) {
  auto detail = std::make_shared<FWFriendDetailViewController>(std::move(manager), me.identifier, std::nullopt, std::move(services));
  detail->isMe_ = true;
  // Set after construction, past the constructor's check that drops today's date. The awards, the
  // note and the shared day below all rely on this page having a date.
  detail->snapshotDate_ = std::move(date);
  // Its own values are the day's: nothing to look up among the shared days.
  me.pastDays = {ASFriendDay{*detail->snapshotDate_, me.move, me.moveGoal, me.exerciseMinutes, me.standHours, me.workouts}};
  // Moved last, since the shared day above is built from the values in `me`.
  detail->friend_ = std::move(me);
  return detail;
}

// Called when the page loads and by each `reload` of the list that opened it. It refreshes the
// page from the manager's current record, or closes it when the friendship has ended.
void FWFriendDetailViewController::friendListChanged() {
  if (isMe_) return;
  const ASFriend* f = manager_->friendWithIdentifier(identifier_);
  // Someone with an open invitation in either direction is in the manager's list but shares
  // nothing yet, so for this page they count as absent.
  if (!f || f->invitedMe || f->invitedByMe) {
    // The friend left (removed here or elsewhere): their day is no longer shared.
    if (friend_) {
      sharingLog().log("[Sharing] %{public}@ no longer shares with this phone; the detail closes", identifier_);
      // Cleared before the page is popped, so that a further call finds no friend and neither logs
      // nor pops again. The pop itself happens just when this page is on top; with another screen
      // above it, the page stays where it is in the stack.
      friend_.reset();
      if (auto nav = navigationController(); nav && nav->topViewController() == this) nav->popViewControllerAnimated(true);
    }
    return;
  }
  // A copy, so that the page does not hang on to a pointer into the manager's list between calls.
  friend_ = *f;
  if (isViewLoaded()) show(*f);
}

// Rebuilds the whole page from one record. The order matters: first the values of the day, then
// the cells' texts, then the sections with their counts and sizes, which measure those texts, and
// last the reload. `today` may be `friend_` itself, which is why the day's values are written into
// the copy `f` and the record stays as it was.
void FWFriendDetailViewController::show(const ASFriend& today) {
  setTitle(today.name);
  lines_.clear();
  const double width = view()->bounds().width();
  // An earlier day shows that day's values in place of today's, and nothing of today.
  ASFriend f = today;
  // Today's values are taken to be there. For an earlier day this turns false when the friend has
  // no record of it.
  hasSnapshot_ = true;
  std::string dateText = FitnessDateCache::longDateOfIndex(FitnessDateCache().todayIndex());
  if (snapshotDate_) {
    const ASFriendDay* day = today.dayWithDate(*snapshotDate_);
    // A day that was not shared leaves zeros in `f`, but they are not displayed: `reportedItems`
    // empties sections 1 to 5 while this is false, and the text beside the rings gives the reason.
    hasSnapshot_ = day != nullptr;
    f.move = day ? day->move : 0;
    f.moveGoal = day ? day->moveGoal : 0;
    f.exerciseMinutes = day ? day->exerciseMinutes : 0;
    f.standHours = day ? day->standHours : 0;
    f.workouts = day ? day->workouts : std::vector<std::string>{};
    // The records carry a friend's awards of today only; the user's own come from the phone's store.
    if (!isMe_) f.badges.clear();
    lines_.push_back("day " + *snapshotDate_ + (day ? "" : ": " + today.name + " shared no activity for this day"));
    // On screen the day by its name, never its stored form.
    dateText = sectionTitle(*snapshotDate_) + (day ? "" : "\n" + today.name + " shared no activity for this day");
  }
  // A friend who hides their activity from the user shows small empty rings and nothing of
  // the day; the user's own day is never hidden.
  dataHidden_ = !isMe_ && today.hidesFromMe;
  // Goals that the record lacks are taken as 30 minutes of exercise and 12 standing hours. With 15
  // minutes and no goal, the ring stands at 15 / 30 = 0.5 and the cell reads "15/30 MIN".
  const double exerciseGoal = f.exerciseGoal > 0 ? f.exerciseGoal : 30, standGoal = f.standGoal > 0 ? f.standGoal : 12;
  // Tested before the missing day, so that a friend who hides their activity is described as
  // hiding, whatever the records hold for the day. The text replaces the date prepared above.
  if (dataHidden_) {
    rings_->setFriendHidingData(true);
    dateText = "hidden: " + today.name + " is not sharing activity with you";
    lines_.push_back(dateText);
    // Without this the awards would still reach `lines_` and the strip of buttons further down.
    f.badges.clear();
  } else if (!hasSnapshot_) {
    rings_->setActivitySummary(std::nullopt);
  } else {
    // The order is move, exercise, stand. Setting fractions also ends the hidden look, so a friend
    // who starts sharing again gets the full rings back.
    rings_->setActivitySummary(std::array<double, 3>{fraction(f.move, f.moveGoal), fraction(f.exerciseMinutes, exerciseGoal),
                                                     fraction(f.standHours, standGoal)});
  }
  dateCell_->setText(dateText);
  moveCell_->setCurrentValue(f.move, f.moveGoal, "KCAL");
  exerciseCell_->setCurrentValue(f.exerciseMinutes, exerciseGoal, "MIN");
  standCell_->setCurrentValue(f.standHours, standGoal, "HRS");
  stepsCell_->setCurrentValue(f.steps);
  // An earlier day's record carries no steps: its slot stays, empty, rather than read 0.
  stepsCell_->setHidden(snapshotDate_.has_value());
  // The records carry no walking distance: its slot stays, empty.
  distanceCell_->setCurrentValue(0, "KM");
  distanceCell_->setHidden(true);
  // Decides below whether values, workouts and awards get into the text and the counts. The goal
  // cells above are filled in any case, as their sections are not reported without it.
  const bool valuesShown = hasSnapshot_ && !dataHidden_;
  if (valuesShown) {
    char text[200];
    std::snprintf(text, sizeof text, "Move %.0f/%.0f KCAL", f.move, f.moveGoal);
    lines_.push_back(text);
    std::snprintf(text, sizeof text, "Exercise %.0f/%.0f MIN", f.exerciseMinutes, exerciseGoal);
    lines_.push_back(text);
    std::snprintf(text, sizeof text, "Stand %.0f/%.0f HRS", f.standHours, standGoal);
    lines_.push_back(text);
  }
  std::vector<std::string> workouts = valuesShown ? f.workouts : std::vector<std::string>{};
  std::sort(workouts.begin(), workouts.end());  // "HH:MM ..." sorts by start
  for (const auto& w : workouts) lines_.push_back("workout: " + w);
  // The day's workouts, made anew each time; every one but the last over a hairline.
  workoutCells_.clear();
  // Uses the app's formatter when there is one, else a new one that all the workout cells made in
  // this pass have in common.
  const auto formatting = services_ && services_->formatting ? std::shared_ptr<const FWWorkoutFormattingManager>(services_->formatting)
                                                             : std::make_shared<const FWWorkoutFormattingManager>();
  for (const auto& w : workouts) {
    auto cell = std::make_shared<FWFriendDetailWorkoutCell>();
    cell->setAccessibilityIdentifier("friend.workout");
    cell->setFormattingManager(formatting);
    cell->setWorkout(FWFriendWorkoutSample(w));
    cell->setShowsSeparator(true);
    workoutCells_.push_back(cell);
  }
  if (!workoutCells_.empty()) workoutCells_.back()->setShowsSeparator(false);
  workoutCount_ = workoutCells_.size();
  if (!f.badges.empty()) {
    std::string awards;
    for (const auto& b : f.badges) awards += (awards.empty() ? "" : ", ") + b;
    lines_.push_back("awards: " + awards);
  }
  // The awards' strip, made anew; each award opens large.
  badgeButtons_.clear();
  // Decides both the strip's count and the header above it. The strip itself is made even without
  // awards, because the table of items below names it in any case.
  badgeCount_ = valuesShown ? f.badges.size() : 0;
  achievementsStrip_ = std::make_shared<ui::UIScrollView>(ui::CGRect{0, 0, width, 70});
  achievementsStrip_->setContentInset({0, 16, 0, 16});
  std::weak_ptr<FWFriendDetailViewController> weak = FWWeakSelf(this);
  double x = 0;
  for (const auto& title : f.badges) {
    auto b = FWActionButton(title, [weak, title] {
      if (auto self = weak.lock()) self->openBadge(title);
    });
    // Each award is 150 wide and starts 160 after the one before, which leaves gaps of 10.
    b->setFrame({x, 20, 150, 30});
    achievementsStrip_->addSubview(b);
    badgeButtons_.push_back(b);
    x += 160;
  }
  // The last gap is taken off again: three awards leave x at 480 and the content at 470. Without
  // awards x - 10 would be negative, hence the lower bound of 0.
  achievementsStrip_->setContentSize({std::max(0.0, x - 10), 70});
  // One flag gives each action its title.
  mute_->setTitle(f.muted ? "Unmute Notifications" : "Mute Notifications");
  hide_->setTitle(f.hidden ? "Show My Activity" : "Hide My Activity");
  // No mute for a friend whose day is hidden from the user.
  mute_->setHidden(isMe_ || dataHidden_);
  sharingInfoLabel_->setText(sharingInfoText_);

  // The sections' items, counts and sizes, in this order: the sizes measure the texts just set.
  items_ = {{rings_, dateCell_}, {moveCell_}, {exerciseCell_, standCell_}, {stepsCell_, distanceCell_}, {}, {achievementsStrip_}, {}, {sharingInfoLabel_}};
  // The workouts fill section 4, which the table above leaves empty because their number varies.
  for (const auto& c : workoutCells_) items_[4].push_back(c);
  // The rows added here must agree with the count for section 6 below: three for a friend, two
  // when the mute row is left out, none for the user.
  if (!isMe_) {
    if (!dataHidden_) items_[6].push_back(mute_);
    items_[6].push_back(hide_);
    items_[6].push_back(remove_);
  }
  // One count per section, in the order of `items_`. A friend with two workouts and no awards
  // gives 2, 1, 2, 2, 2, 0, 3, 1. A count may be smaller than the list of items, as with the
  // awards' strip, and `itemsInSection` then cuts the list.
  counts_ = {2, 1, 2, 2, static_cast<long>(workoutCount_), badgeCount_ > 0 ? 1 : 0,
             isMe_ ? 0 : (dataHidden_ ? 2 : 3), 1};
  // What remains between margins of 16 on both sides, the same margins that the section insets
  // apply.
  const double content = std::max(0.0, width - 32);
  sizes_.assign(8, {});
  // The rings take the width they ask for and the date gets the rest of the line, at the same
  // height. For a friend who hides their activity the preferred size was settled by
  // `setFriendHidingData` above, so this has to come after it.
  sizes_[0] = {{rings_->preferredWidth(), rings_->preferredHeight()},
               {std::max(0.0, width - rings_->preferredWidth()), rings_->preferredHeight()}};
  sizes_[1] = {{content, FWFriendDetailGoalCell::preferredHeight()}};
  // The exercise cell decides for both. If it needs the full width, the stand cell gets it too,
  // and the pair stands one above the other instead of mixing a wide and a narrow cell.
  const ui::CGSize exercise = sizeForGoalCell(*exerciseCell_);
  sizes_[2] = {exercise, exercise};
  sizes_[3] = {sizeForGoalCell(*stepsCell_), sizeForGoalCell(*distanceCell_)};
  for (std::size_t i = 0; i < workoutCount_; ++i) sizes_[4].push_back({content, FWFriendDetailWorkoutCell::preferredHeight()});
  sizes_[5] = {{width, 70}};
  for (std::size_t i = 0; i < items_[6].size(); ++i) sizes_[6].push_back({width, FWFriendDetailActionCell::preferredHeight()});
  // The text's height plus 12 points above and below, where the 12 grows with the font in
  // proportion to 15 points. At 15 points, a text 40 high gives 40 + 24 = 64. An empty note takes
  // no room at all.
  const double noteHeight = sharingInfoText_.empty()
                                ? 0
                                : sharingInfoLabel_->sizeThatFits({content, 1e6}).height + 2 * 12 * sharingInfoLabel_->font().pointSize() / 15;
  sizes_[7] = {sharingInfoText_.empty() ? ui::CGSize{0, 0} : ui::CGSize{content, noteHeight}};
  // Comes last, because the collection's callbacks answer from `items_`, `counts_` and `sizes_`,
  // which have to agree with each other by then.
  if (collection_) collection_->reloadData();
}

// Gives a goal cell half the line, or the whole line when its text does not fit in half. At a
// width of 375 and a scale of 2, the content is 343 and the half 171.5; a text 180 wide then gets
// 343.
ui::CGSize FWFriendDetailViewController::sizeForGoalCell(const FWFriendDetailGoalCell& cell) const {
  const double width = const_cast<FWFriendDetailViewController*>(this)->view()->bounds().width();
  const double content = std::max(0.0, width - 32);
  const double scale = ui::UIScreen::mainScreen().scale() > 0 ? ui::UIScreen::mainScreen().scale() : 1;
  // Rounded to whole pixels of the screen, so that the second cell of a pair does not start
  // between two pixels.
  const double half = std::round(content * 0.5 * scale) / scale;
  const ui::CGSize fit = cell.sizeThatFits({content, 1e6});
  return {fit.width > half ? content : half, FWFriendDetailGoalCell::preferredHeight()};
}

// The one place that decides how many items of a section show. The collection's counts, the item
// lists and the hairlines below the sections all ask here, so they cannot disagree about what is
// visible. An unknown section has none.
long FWFriendDetailViewController::reportedItems(long section) const {
  if (section < 0 || section >= static_cast<long>(counts_.size())) return 0;
  // Without the day's values, or while they are hidden, the values' sections show nothing.
  if (section >= 1 && section <= 5 && (!hasSnapshot_ || dataHidden_)) return 0;
  return counts_[static_cast<std::size_t>(section)];
}

long FWFriendDetailViewController::collectionViewNumberOfItemsInSection(ui::UICollectionView&, long section) { return reportedItems(section); }

// Gives the prepared views of a section, cut to the number reported. The awards' strip, for
// example, is in `items_` even when there are no awards, but its count of 0 leaves the list empty.
std::vector<std::shared_ptr<ui::UIView>> FWFriendDetailViewController::itemsInSection(long section) const {
  if (section < 0 || section >= static_cast<long>(items_.size())) return {};
  auto items = items_[static_cast<std::size_t>(section)];
  items.resize(std::min(items.size(), static_cast<std::size_t>(reportedItems(section))));
  return items;
}

// An index outside the prepared sizes gives a zero size, so a path that is out of date does not
// read past the end.
ui::CGSize FWFriendDetailViewController::sizeOfItem(ui::NSIndexPath p) const {
  if (p.section < 0 || p.section >= static_cast<long>(sizes_.size())) return {};
  const auto& sizes = sizes_[static_cast<std::size_t>(p.section)];
  return p.row >= 0 && p.row < static_cast<long>(sizes.size()) ? sizes[static_cast<std::size_t>(p.row)] : ui::CGSize{};
}

// The reused cells hold nothing of their own. The view prepared by `show` for this place is put
// into the cell at the size computed for it, so showing new values means changing that view and
// not the cell.
std::shared_ptr<ui::UICollectionViewCell> FWFriendDetailViewController::collectionViewCellForItemAtIndexPath(ui::UICollectionView& view,
                                                                                                          ui::NSIndexPath p) {
  auto cell = view.dequeueReusableCellWithReuseIdentifier("Cell", p);
  // Iterates over a copy of the list, since each removal changes the original. A reused cell may
  // still host the view of another place.
  for (const auto& v : std::vector<std::shared_ptr<ui::UIView>>(cell->contentView().subviews())) v->removeFromSuperview();
  const auto items = itemsInSection(p.section);
  if (p.row < 0 || p.row >= static_cast<long>(items.size())) return cell;
  const auto& item = items[static_cast<std::size_t>(p.row)];
  const ui::CGSize size = sizeOfItem(p);
  cell->setFrame({cell->frame().origin, size});
  cell->contentView().setFrame({0, 0, size.width, size.height});
  item->setFrame({0, 0, size.width, size.height});
  cell->contentView().addSubview(item);
  // Laid out at once, because the view may have been measured or placed at another size before it
  // came into this cell.
  item->setNeedsLayout();
  item->layoutIfNeeded();
  return cell;
}

std::shared_ptr<ui::UIView> FWFriendDetailViewController::collectionViewViewForSupplementaryElementOfKind(ui::UICollectionView& view,
                                                                                                        const std::string& kind,
                                                                                                        ui::NSIndexPath p) {
  const ui::CGRect frame = view.frameForSupplementaryElementOfKind(kind, p.section);
  auto host = std::make_shared<ui::UIView>(frame);
  if (kind == ui::UICollectionElementKindSectionFooter) {
    // The hairline starts 16 from the left, in line with the content, and runs on to the right
    // edge.
    auto line = std::make_shared<ui::UIView>(ui::CGRect{16, 0, std::max(0.0, frame.width() - 16), frame.height()});
    line->setBackgroundColor(ui::UIColor::colorWithWhite(62.0 / 255));
    host->addSubview(line);
    return host;
  }
  // Just the workouts and the awards have a title; other headers are empty views.
  if (p.section != 4 && p.section != 5) return host;
  auto title = std::make_shared<ui::UILabel>();
  title->setText(p.section == 4 ? "Workouts" : "Achievements");
  title->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body));
  title->setTextColor(p.section == 4 ? ui::UIColor::lightGrayColor() : ui::UIColor::whiteColor());
  const double h = title->sizeThatFits({frame.width(), 1e6}).height;
  // For the awards' title the free space is halved and rounded to whole pixels: a title 20 high in
  // a header of 44 starts at 12. A scale that is not positive counts as 1, so that the division is
  // possible.
  const double scale = ui::UIScreen::mainScreen().scale() > 0 ? ui::UIScreen::mainScreen().scale() : 1;
  // The workouts' title stands on the header's bottom edge; the awards' is centred.
  const double y = p.section == 4 ? frame.height() - h - title->font().descender() : std::round((frame.height() - h) * 0.5 * scale) / scale;
  title->setFrame({16, y, std::max(0.0, frame.width() - 32), h});
  host->addSubview(title);
  return host;
}

// Section 6 holds the action rows, the one kind that can be pressed. The row shows its highlight
// at once here, and the matching unhighlight fades it out.
void FWFriendDetailViewController::collectionViewDidHighlightItemAtIndexPath(ui::UICollectionView&, ui::NSIndexPath p) {
  const auto items = itemsInSection(p.section);
  if (p.section != 6 || p.row >= static_cast<long>(items.size())) return;
  if (auto* cell = dynamic_cast<FWFriendDetailActionCell*>(items[static_cast<std::size_t>(p.row)].get())) cell->setHighlighted(true, false);
}

void FWFriendDetailViewController::collectionViewDidUnhighlightItemAtIndexPath(ui::UICollectionView&, ui::NSIndexPath p) {
  const auto items = itemsInSection(p.section);
  if (p.section != 6 || p.row >= static_cast<long>(items.size())) return;
  if (auto* cell = dynamic_cast<FWFriendDetailActionCell*>(items[static_cast<std::size_t>(p.row)].get())) cell->setHighlighted(false, true);
}

// A tap is judged by the cell's action type and not by its row number, because the rows shift. Row
// 0 is the mute row for most friends but the hide row when the friend's day is hidden.
void FWFriendDetailViewController::collectionViewDidSelectItemAtIndexPath(ui::UICollectionView&, ui::NSIndexPath p) {
  const auto items = itemsInSection(p.section);
  if (p.section != 6 || p.row >= static_cast<long>(items.size())) return;
  auto* cell = dynamic_cast<FWFriendDetailActionCell*>(items[static_cast<std::size_t>(p.row)].get());
  if (!cell) return;
  // The chosen row's action type decides what is asked.
  switch (cell->actionType()) {
    case FWFriendDetailActionCell::Mute: return perform("mute");
    case FWFriendDetailActionCell::HideOrShow: return perform("hide");
    case FWFriendDetailActionCell::Remove: return perform("remove");
    default: return;
  }
}

std::optional<ui::UIEdgeInsets> FWFriendDetailViewController::collectionViewInsetForSectionAtIndex(ui::UICollectionView&, long section) {
  switch (section) {
    // These sections are sized to the width less 32, so they need 16 on both sides. The rings, the
    // awards' strip and the action rows are laid out over the full width and get no side insets.
    case 1: case 2: case 3: case 4: case 7: return ui::UIEdgeInsets{0, 16, 0, 16};
    case 5: return ui::UIEdgeInsets{0, 0, 30, 0};
    default: return ui::UIEdgeInsets{0, 0, 0, 0};
  }
}

// These heights are the ones in which the titles are then placed by the supplementary view. A
// section without workouts or awards gets a header of no height.
std::optional<ui::CGSize> FWFriendDetailViewController::collectionViewReferenceSizeForHeaderInSection(ui::UICollectionView& view, long section) {
  // The day's own workouts and awards decide, whatever the sections report.
  if (section == 4 && workoutCount_ > 0) return ui::CGSize{view.bounds().width(), 50};
  if (section == 5 && badgeCount_ > 0) return ui::CGSize{view.bounds().width(), 44};
  return ui::CGSize{0, 0};
}

// A hairline closes a section that shows something, if a later one shows something too. The first
// section has none, and neither has the last, as nothing follows it. Empty sections between two
// filled ones add no line of their own.
std::optional<ui::CGSize> FWFriendDetailViewController::collectionViewReferenceSizeForFooterInSection(ui::UICollectionView& view, long section) {
  bool later = false;
  for (long s = section + 1; s < 8 && !later; ++s) later = reportedItems(s) > 0;
  if (section > 0 && reportedItems(section) > 0 && later) return ui::CGSize{view.bounds().width(), 0.5};
  return ui::CGSize{0, 0};
}

// The user's own day says when more than one of their devices shared it; friend-sim keeps
// which days those are.
void FWFriendDetailViewController::updateSharingTextForMe() {
  std::weak_ptr<FWFriendDetailViewController> weak = FWWeakSelf(this);
  // An answer supplied through the member takes the place of the check of the paired watch.
  auto meets = watchMeetsMinimumVersion ? watchMeetsMinimumVersion : FWPairedWatchMeetsMinimumVersion;
  meets([weak](std::optional<bool> answer) {
    platform::dispatch::Queue::main()->async([weak, answer] {
      auto self = weak.lock();
      if (!self) return;
      // A watch too old to share sends none of this day: the note says to update it, until
      // the watch is updated or gone.
      const std::string& upgrade = FWSharingSetupText("SHARING_UPGRADE_CURRENT_WATCH");
      // Three answers are possible. A definite no means that the watch is too old; a yes and no
      // answer at all both count as not too old, so the note does not ask for an update on a mere
      // guess.
      const bool tooOld = answer && !*answer;
      // Compares what the note should say with what it says now, and redraws on a difference. A
      // watch found too old sets the text; one that has since been updated clears it; otherwise
      // the note stays as it is, including one about several devices.
      if (tooOld != (self->sharingInfoText_ == upgrade)) {
        self->sharingInfoText_ = tooOld ? upgrade : std::string();
        if (self->friend_ && self->isViewLoaded()) self->show(*self->friend_);
      }
      // Both questions write to the same note. The second is asked after the first has been
      // settled in the watch's favour, so its answer does not overwrite the request to update.
      if (!tooOld) self->askWhetherSeveralDevicesShare();
    });
  });
}

// Asks whether more than one device shared the page's day and writes the answer into the note. It
// needs a client and a date, and without either the note is left alone.
void FWFriendDetailViewController::askWhetherSeveralDevicesShare() {
  auto client = manager_ ? manager_->client() : nullptr;
  if (!client || !snapshotDate_) return;
  int y = 0, m = 0, d = 0;
  FitnessDateCache::civilOfIndex(FitnessDateCache().todayIndex(), y, m, d);
  char today[16];
  std::snprintf(today, sizeof today, "%04d-%02d-%02d", y, m, d);
  // Decided when the question is asked and carried along to the answer, where it picks between the
  // wording for today and the one for an earlier day.
  const bool isToday = *snapshotDate_ == today;
  std::weak_ptr<FWFriendDetailViewController> weak = FWWeakSelf(this);
  client->fetchAreMultipleDevicesSharingData(*snapshotDate_, [weak, isToday](platform::Result<bool> several) {
    platform::dispatch::Queue::main()->async([weak, isToday, several] {
      auto self = weak.lock();
      if (!self) return;
      // A failed request leaves the note as it was, since the absence of an answer does not mean
      // that there is just one device.
      if (!several.ok()) {
        sharingLog().error("Whether several devices share the day is not known: %{public}@", several.error().description());
        return;
      }
      const std::string before = self->sharingInfoText_;
      self->sharingInfoText_ =
          *several ? FWSharingSetupText(isToday ? "MULTIPLE_DEVICES_SHARING_TODAY" : "MULTIPLE_DEVICES_SHARING_PAST") : std::string();
      // The page is rebuilt when the text has changed, because the note's height is part of the
      // sizes that `show` computes.
      if (self->sharingInfoText_ != before && self->friend_ && self->isViewLoaded()) self->show(*self->friend_);
    });
  });
}

namespace {

// Alerts of a request that may come back after the screen has gone: the application's root
// (its topmost screen), else the screen that asked.
void showRequestAlert(const std::weak_ptr<ui::UIViewController>& root, const std::weak_ptr<ui::UIViewController>& screen,
                      const std::string& title, const std::string& message) {
  // Returning here keeps it to one alert when both screens are still there. If neither is, the
  // failure goes unreported on screen.
  if (auto r = root.lock()) return FWShowAlert(*r, title, message);
  if (auto s = screen.lock()) FWShowAlert(*s, title, message);
}

// Without a key window the result is empty, and `showRequestAlert` falls back on the screen that
// asked.
std::weak_ptr<ui::UIViewController> applicationRoot() {
  auto* window = ui::UIApplication::sharedApplication().keyWindow();
  return window ? window->rootViewController() : nullptr;
}

}  // namespace

// Carries out the mute, hide and remove rows. Removal asks first and closes the page without
// waiting for the answer, while muting and hiding send the request directly. The row's title is
// not changed here; it follows when the list next hands the page a new record.
void FWFriendDetailViewController::perform(const std::string& what) {
  // The user's own day has no friendship to act on.
  if (!friend_ || isMe_) return;
  // An unknown name yields no cell and ends the call below, so the later branches can treat
  // anything but "remove" and "mute" as hiding.
  std::shared_ptr<FWFriendDetailActionCell> cell = what == "mute" ? mute_ : what == "hide" ? hide_ : what == "remove" ? remove_ : nullptr;
  if (cell && cell->isHidden()) return;
  // A request still running holds its row: a second tap does nothing.
  if (!cell || !cell->isUserInteractionEnabled()) return;
  // The root, the screen and the name are taken now, because the page may have closed and let go
  // of its friend before the answer comes.
  const std::weak_ptr<ui::UIViewController> root = applicationRoot();
  const std::weak_ptr<ui::UIViewController> screen = FWWeakSelf(this);
  const std::string name = friend_->name;
  if (what == "remove") {
    sharingLog().log("Removing friend: %{public}@ - %@", identifier_, name);
    auto alert = ui::UIAlertController::alertControllerWithTitle("Remove Friend", "Stop sharing activity with " + name + "?",
                                                                 ui::UIAlertControllerStyle::Alert);
    alert->addAction(ui::UIAlertAction::actionWithTitle("Cancel", ui::UIAlertActionStyle::Cancel));
    std::weak_ptr<FWFriendDetailViewController> weak = FWWeakSelf(this);
    alert->addAction(ui::UIAlertAction::actionWithTitle("Remove", ui::UIAlertActionStyle::Destructive, [weak, root, screen, cell, name](ui::UIAlertAction&) {
      auto self = weak.lock();
      if (!self || !self->friend_) return;
      // Held until the request fails. On success the row is not released, since the friend it
      // belongs to is gone.
      cell->setUserInteractionEnabled(false);
      self->manager_->performAction("remove", self->identifier_, [root, screen, cell, name](platform::Status status) {
        sharingLog().log("Removal completion block called with success: %ld, error: %{public}@", static_cast<long>(status.ok()),
                         status.ok() ? std::string("none") : status.error().description());
        if (status.ok()) return;
        cell->setUserInteractionEnabled(true);
        // Reported even though the detail has gone by now.
        showRequestAlert(root, screen, "Share Activity", "Could not stop sharing with " + name + ".");
      });
      // The detail goes at once; the list follows once friend-sim has taken the removal.
      if (auto nav = self->navigationController(); nav && nav->topViewController() == self.get()) nav->popViewControllerAnimated(true);
    }));
    FWShowAlert(*this, alert);
    // Counted once the question is asked, whatever the answer.
    if (auto reporter = FWReporterNow(services_))
      reporter->reportFriendChangeAction(Action_Remove, friend_->relationshipStart, platform::Date::now().unixTime());
    return;
  }
  // Blocks a second tap until the answer below releases the row, whether the request worked or
  // not.
  cell->setUserInteractionEnabled(false);
  std::string action;
  std::string title, message;
  if (what == "mute") {
    // The current state decides which way the request goes, as well as the texts for a failure: a
    // muted friend is unmuted, and the alert then says that unmuting did not work.
    const bool muted = friend_->muted;
    sharingLog().log("Setting mute status to %d for friend: %{public}@ - %@", static_cast<int>(!muted), identifier_, name);
    action = muted ? "unmute" : "mute";
    title = muted ? "Unmute Notifications" : "Mute Notifications";
    message = (muted ? "Could not unmute notifications from " : "Could not mute notifications from ") + name + ".";
  } else {
    const bool hidden = friend_->hidden;
    sharingLog().log("Setting hiding status to %d for friend: %{public}@ - %@", static_cast<int>(hidden), identifier_, name);
    action = hidden ? "show" : "hide";
    title = "Share Activity";
    message = (hidden ? "Could not show your activity to " : "Could not hide your activity from ") + name + ".";
    if (auto reporter = FWReporterNow(services_))
      reporter->reportFriendChangeAction(hidden ? Action_Unhide : Action_Hide, friend_->relationshipStart, platform::Date::now().unixTime());
  }
  // The cell is held strongly, so that it can be released even after the page has gone. The title
  // and the message are ready-made strings, since `friend_` may have changed by then.
  manager_->performAction(action, identifier_, [root, screen, cell, title, message, what](platform::Status status) {
    sharingLog().log(what == "mute" ? "SetMuteEnabled result: %d/%{public}@" : "SetActivityDataVisible result: %d/%{public}@",
                     static_cast<int>(status.ok()), status.ok() ? std::string("none") : status.error().description());
    cell->setUserInteractionEnabled(true);
    if (!status.ok()) showRequestAlert(root, screen, title, message);
  });
}

void FWFriendDetailViewController::sendMessage() {
  sharingLog().log("Send Message tapped on the phone. Launching to messages app.");
  // A friend without an address has nowhere to send to. When there are several, the first one is
  // used.
  if (!friend_ || friend_->destinations.empty()) return;
  if (auto url = as::ASLaunchToMessagesURLWithRecipients({friend_->destinations.front()}))
    ui::UIApplication::sharedApplication().openURL(*url);
}

// Opens an award large by zooming it out of the strip. The answer is false, and nothing changes,
// when the title is not among the awards, when there is no navigation controller or when a zoom is
// already under way. This method just prepares and pushes; the zoom starts in
// `navigationControllerWillShowViewController`.
bool FWFriendDetailViewController::openBadge(const std::string& title) {
  if (!friend_ || std::find(friend_->badges.begin(), friend_->badges.end(), title) == friend_->badges.end()) return false;
  auto nav = navigationController();
  if (!nav || isZooming()) return false;
  auto loader = platform::health::SMAchievementDefinitionLoader::sharedLoader();
  // The records carry an award's title alone, so its identifier is looked up by title, with a
  // general one for a title the loader does not know. The shape is then taken from the definition,
  // if there is one.
  auto achievement = SMAchievement::make(loader->identifierForTitle(title).value_or("SMAchievementTypeAward"), platform::Date::now().unixTime(),
                                         std::nullopt, 0);
  achievement->title = title;
  if (auto d = loader->achievementDefinitionForIdentifier(achievement->definitionIdentifier)) achievement->shape = d->shape;
  // Buttons are matched by their title. If two awards have the same title, the later button counts
  // as the tapped one.
  std::shared_ptr<ui::UIButton> tapped;
  for (const auto& b : badgeButtons_)
    if (b->titleForState(ui::UIControlStateNormal).value_or("") == title) tapped = b;
  // The badge's place in the navigation controller's view, as tall as the badge's aspect asks
  // and kept centred on the tapped award.
  if (tapped) {
    const ui::CGRect f = tapped->convertRectToView(tapped->bounds(), nav->view().get());
    const double r = fiui::FIUIBadgeView::badgeAspectRatio();
    const double side = std::min(f.width(), f.height());
    // A square as large as the button's shorter side, centred across it, is stretched to the
    // badge's aspect around the same middle. A button of 150 by 30 gives a square of 30; with an
    // aspect of 0.75 the height becomes 40, and the frame moves up by 5.
    const ui::CGRect square{f.midX() - side / 2, f.minY(), side, side};
    transitioningFrame_ = {square.minX(), square.minY() - (square.height() / r - square.height()) * 0.5, square.width(), square.height() / r};
  } else {
    // Without a button to start from, the badge grows out of a place 80 wide in the middle of the
    // page, 200 below its top.
    transitioningFrame_ = {view()->bounds().width() / 2 - 40, 200, 80, 80};
  }
  transitioningAchievement_ = achievement;
  // Without the award's button nothing is hidden during the zoom.
  transitioningButton_ = tapped ? std::shared_ptr<ui::UIView>(tapped) : std::make_shared<ui::UIView>();
  auto detail = std::make_shared<AchievementsDetailViewController>(achievement, 3, false);
  detail->shouldDisallowSharing = true;
  // The user's own award is theirs, not a friend's.
  if (!isMe_) {
    detail->setFriendName(friend_->name, 0);
    detail->setTitle(friend_->name);
  }
  transitioningDetail_ = detail;
  // The delegate must be in place before the push, as the call that starts the zoom arrives during
  // it.
  nav->setDelegate(std::weak_ptr<ui::UINavigationControllerDelegate>(
      std::static_pointer_cast<FWFriendDetailViewController>(FWWeakSelf(this).lock())));
  // Hidden so that the award seems to lift out of the strip. `performTransitionCleanupPresenting`
  // shows it again once the zoom back has ended.
  if (tapped) tapped->setHidden(true);
  nav->pushViewController(detail, true);
  return true;
}

// Starts the zoom in either direction. When the award's page is about to show, an animator is made
// and run for the push; when this page is about to show again, the same animator runs backwards.
// Other screens pushed in the meantime pass through untouched.
void FWFriendDetailViewController::navigationControllerWillShowViewController(ui::UINavigationController& nav, ui::UIViewController& vc,
                                                                              bool) {
  if (!isZooming()) return;
  auto detail = transitioningDetail_.lock();
  if (detail && &vc == detail.get()) {
    achievementTransitionAnimator_ = std::make_shared<AchievementsDetailGLBadgeTransitionAnimator>(
        std::weak_ptr<FWAchievementDetailPresenting>(std::static_pointer_cast<FWFriendDetailViewController>(FWWeakSelf(this).lock())),
        detail, transitioningAchievement_, title());
    // Laid out now, so that the award's page has its frames before the animation starts.
    detail->view()->layoutIfNeeded();
    // The day fades back a little while the badge flies up.
    ui::UIView::animateWithDuration(0.6 * achievementTransitionAnimator_->transitionDuration(true), [&] {
      collection_->setAlpha(0);
      collection_->setTransform(ui::CGAffineTransform::makeScale(0.95, 0.95));
    });
    achievementTransitionAnimator_->animatePush(*nav.view());
  } else if (&vc == this) {
    // Without an animator there is no zoom whose end could tidy up, so the tidying is done
    // directly, or the award's button would stay hidden.
    if (achievementTransitionAnimator_) achievementTransitionAnimator_->animatePop(*nav.view());
    else performTransitionCleanupPresenting(false, [] {});
  }
}

// Undoes what the push did to the day, which was faded out and shrunk to 95 percent, in step with
// the badge flying back.
void FWFriendDetailViewController::animateAlongsideDismissalWithDuration(double duration) {
  ui::UIView::animateWithDuration(duration, [&] {
    collection_->setAlpha(1);
    collection_->setTransform(ui::CGAffineTransform::identity());
  });
}

// Runs at the end of both directions. After the push everything is kept, since the way back needs
// the button, the award and the animator. After the return the final look is set directly, which
// also covers a return without animation, and the state is dropped. The completion is called in
// both cases.
void FWFriendDetailViewController::performTransitionCleanupPresenting(bool presenting, std::function<void()> completion) {
  if (!presenting) {
    // The zoom back has ended: the award and the day are shown again.
    if (transitioningButton_) transitioningButton_->setHidden(false);
    collection_->setAlpha(1);
    collection_->setTransform(ui::CGAffineTransform::identity());
    transitioningButton_.reset();
    transitioningAchievement_.reset();
    achievementTransitionAnimator_.reset();
  }
  if (completion) completion();
}

// The action rows that are on screen, in their order. It follows the cells' hidden flags, so the
// mute row drops out for a friend who hides their activity.
std::vector<std::shared_ptr<FWFriendDetailActionCell>> FWFriendDetailViewController::actionCells() const {
  std::vector<std::shared_ptr<FWFriendDetailActionCell>> shown;
  if (isMe_) return shown;
  for (const auto& c : {mute_, hide_, remove_})
    if (c && !c->isHidden()) shown.push_back(c);
  return shown;
}

// The page as lines of text: the name, what the last `show` wrote, the action titles, the note and
// the measures of the rings. Without a friend it is a single line, which also covers a page that
// has just closed.
std::vector<std::string> FWFriendDetailViewController::description() const {
  std::vector<std::string> out;
  if (!friend_) return {"no friend"};
  out.push_back(friend_->name);
  out.insert(out.end(), lines_.begin(), lines_.end());
  if (!isMe_)
    out.push_back("buttons: " + (dataHidden_ ? std::string() : mute_->title() + ", ") + hide_->title() + ", Remove Friend");
  if (!sharingInfoText_.empty()) out.push_back("note: " + sharingInfoText_);
  if (rings_) {
    char size[48];
    std::snprintf(size, sizeof size, "rings %.0fx%.0f", rings_->preferredWidth(), rings_->preferredHeight());
    out.push_back(size);
  }
  // The line beside the rings of an earlier day or a hidden one (today's only names the
  // date), its text and where its rule lies.
  if (dateCell_ && (snapshotDate_ || dataHidden_)) {
    char rule[48];
    std::snprintf(rule, sizeof rule, " (rule at %.1f)", dateCell_->separatorView().frame().minY());
    out.push_back("date cell: " + dateCell_->dateLabel().text() + rule);
  }
  return out;
}

// ---- the day's cells

FWFriendDetailDateCell::FWFriendDetailDateCell(ui::CGRect frame) : ui::UIView(frame) {
  label_ = std::make_shared<ui::UILabel>();
  label_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Callout));
  label_->setNumberOfLines(0);
  label_->setLineBreakMode(ui::NSLineBreakMode::ByWordWrapping);
  label_->setTextColor(ui::UIColor::whiteColor());
  separator_ = std::make_shared<ui::UIView>();
  separator_->setBackgroundColor(ui::UIColor::lightGrayColor().colorWithAlphaComponent(0.3));
  addSubview(label_);
  addSubview(separator_);
}

void FWFriendDetailDateCell::setText(const std::string& text) {
  label_->setText(text);
  setNeedsLayout();
  // Laid out directly as well, so that the label and the rule have their new frames when this
  // returns. The page's description reads the rule's position.
  layoutSubviews();
}

// Makes a length grow with the text: if the style's default is 16 points and the label's font has
// 20, a length of 16 becomes 20. Without a known default the length stays as it is.
double FWFriendDetailDateCell::scaled(double value) const {
  const double base = ui::UIFont::defaultPointSize(ui::UIFontTextStyle::Callout);
  return base > 0 ? value * label_->font().pointSize() / base : value;
}

void FWFriendDetailDateCell::layoutSubviews() {
  ui::UIView::layoutSubviews();
  const double w = bounds().width();
  // The text wraps within 3 points of space on either side.
  const ui::CGSize fit = label_->sizeThatFits({std::max(0.0, w - 6), 1e6});
  // The label's top sits so that its first line's capitals start at the scaled 16 points.
  const ui::UIFont font = label_->font();
  // A label's top lies above its capitals by the ascender less the cap height. With an ascender of
  // 15 and a cap height of 11 that is 4, so at the default text size the label starts at 12 to put
  // the capitals at 16.
  const double capTop = scaled(16) - (font.ascender() - font.capHeight());
  label_->setFrame({3, capTop, fit.width, fit.height});
  // At the default size the rule lies at 16 + 29 = 45, whatever number of lines the text has.
  separator_->setFrame({0, scaled(16) + scaled(29), w, 0.5});
}

FWFriendDetailThreeRingCell::FWFriendDetailThreeRingCell(ui::CGRect frame) : ui::UIView(frame) {
  rings_ = std::make_shared<platform::healthui::SMActivityRingsView>();
  rings_->setBackgroundColor(ui::UIColor::clearColor());
  addSubview(rings_);
  setActivitySummary(std::nullopt);
}

// Ends the hidden look too, so a cell that showed a hidden friend needs no separate reset. Without
// fractions the rings are drawn empty but in the normal thickness.
void FWFriendDetailThreeRingCell::setActivitySummary(std::optional<std::array<double, 3>> fractions) {
  hiding_ = false;
  fractions_ = fractions;
  setNeedsLayout();
  layoutSubviews();
}

// Hiding throws the fractions away, so the values cannot come back by turning the flag off again;
// they have to be set anew.
void FWFriendDetailThreeRingCell::setFriendHidingData(bool hiding) {
  hiding_ = hiding;
  if (hiding) fractions_.reset();
  setNeedsLayout();
  layoutSubviews();
}

void FWFriendDetailThreeRingCell::layoutSubviews() {
  ui::UIView::layoutSubviews();
  const double s = ringSize();
  ui::CGRect frame{17, 21, s, s};
  // Right to left, the rings keep their distance of 17, but from the right edge.
  if (ui::UIApplication::sharedApplication().userInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft)
    frame.origin.x = bounds().width() - frame.width() - frame.minX();
  rings_->setFrame(frame);
  platform::healthui::SMRingGroup g;
  g.centre = {s / 2, s / 2};
  g.diameter = s;
  // The hidden look has thin rings set close together, the normal one thick rings. The group is
  // marked empty whenever there are no fractions, which is different from three rings at zero.
  g.thickness = hiding_ ? 6 : 16;
  g.interspacing = hiding_ ? 1 : 2;
  g.empty = !fractions_;
  if (fractions_) g.fractions = *fractions_;
  rings_->setGroups({g});
  rings_->setNeedsDisplay();
}

FWFriendDetailGoalCell::FWFriendDetailGoalCell(ui::CGRect frame) : ui::UIView(frame) {
  setBackgroundColor(ui::UIColor::blackColor());
  title_ = std::make_shared<ui::UILabel>();
  title_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body));
  title_->setBackgroundColor(ui::UIColor::blackColor());
  title_->setTextColor(ui::UIColor::whiteColor());
  subtitle_ = std::make_shared<ui::UILabel>();
  subtitle_->setBackgroundColor(ui::UIColor::clearColor());
  subtitle_->setTextColor(ui::UIColor::whiteColor());
  addSubview(title_);
  addSubview(subtitle_);
}

void FWFriendDetailGoalCell::setTitle(const std::string& title) {
  title_->setText(title);
  setNeedsLayout();
}

// Writes for example "420/500 KCAL" in one text with three styles. The key colour is read at this
// moment, so a colour set later shows with the next value.
void FWFriendDetailGoalCell::setCurrentValue(double value, double goal, const std::string& unit) {
  char number[64];
  std::snprintf(number, sizeof number, "%.0f/%.0f", value, goal);
  const std::string text = std::string(number) + " " + unit;
  const ui::UIFont digits = platform::fitnessui::fu_sausageFontOfSize(30);
  ui::NSTextAttributes all;
  all.font = digits;
  all.foregroundColor = keyColor_;
  ui::NSAttributedString styled(text, all);
  // The slash short, the unit in small capitals of the same face.
  ui::NSTextAttributes slash;
  slash.font = digits.fontWithSize(digits.pointSize() * 0.8);
  // Attribute ranges count UTF-16 units while string positions are bytes, so the length of the
  // text in front is converted. In "420/500 KCAL" the slash lies at 3 and the unit at 8, four
  // units long.
  styled.addAttributes(slash, {ui::utf16Length(text.substr(0, text.find('/'))), 1});
  ui::NSTextAttributes smallCaps;
  smallCaps.font = digits.fontWithFeatureSettings({{38, 1}});
  const std::size_t at = text.rfind(unit);
  styled.addAttributes(smallCaps, {ui::utf16Length(text.substr(0, at)), ui::utf16Length(unit)});
  subtitle_->setAttributedText(styled);
  setNeedsLayout();
}

// A plain count, such as the steps, has neither a goal nor a unit and is grouped by thousands.
void FWFriendDetailGoalCell::setCurrentValue(double value) {
  ui::NSTextAttributes all;
  all.font = platform::fitnessui::fu_sausageFontOfSize(30);
  all.foregroundColor = keyColor_;
  subtitle_->setAttributedText(ui::NSAttributedString(FWGroupedNumber(value), all));
  setNeedsLayout();
}

void FWFriendDetailGoalCell::setCurrentValue(double value, const std::string& unit) {
  char number[64];
  // Two decimals are written and then trailing zeros dropped: 3.50 becomes "3.5" and 4.00 becomes
  // "4". The decimal point stops the trimming, so 100.00 becomes "100" and not "1". A value that
  // is not finite is written as 0.
  std::snprintf(number, sizeof number, "%.2f", std::isfinite(value) ? value : 0.0);
  std::string digits = number;
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (!digits.empty() && digits.back() == '.') digits.pop_back();
  const std::string text = digits + " " + unit;
  const ui::UIFont font = platform::fitnessui::fu_sausageFontOfSize(30);
  ui::NSTextAttributes all;
  all.font = font;
  all.foregroundColor = keyColor_;
  ui::NSAttributedString styled(text, all);
  ui::NSTextAttributes smallCaps;
  smallCaps.font = font.fontWithFeatureSettings({{38, 1}});
  styled.addAttributes(smallCaps, {ui::utf16Length(digits + " "), ui::utf16Length(unit)});
  subtitle_->setAttributedText(styled);
  setNeedsLayout();
}

// The two lines overlap by 5 points, the same 5 that `layoutSubviews` uses. The two must change
// together, or cells are measured for another height than they fill.
ui::CGSize FWFriendDetailGoalCell::sizeThatFits(ui::CGSize size) const {
  const ui::CGSize title = title_->sizeThatFits(size), value = subtitle_->sizeThatFits(size);
  return {std::max(title.width, value.width), title.height + value.height - 5};
}

void FWFriendDetailGoalCell::layoutSubviews() {
  ui::UIView::layoutSubviews();
  const ui::CGSize b = bounds().size;
  const double ht = title_->sizeThatFits(b).height, hs = subtitle_->sizeThatFits(b).height;
  const double scale = ui::UIScreen::mainScreen().scale() > 0 ? ui::UIScreen::mainScreen().scale() : 1;
  // Centres the pair of lines in the cell. With a height of 71 and lines of 30 and 36, the pair is
  // 61 high, so the title starts at 5 and the value at 5 + 30 - 5 = 30.
  const double y0 = std::round((b.height - ht - hs + 5) * 0.5 * scale) / scale;
  ui::CGRect title{0, y0, b.width, ht}, value{0, y0 + ht - 5, b.width, hs};
  // Both labels span the full width, so right to left it is enough to align their text; the frames
  // stay the same.
  if (ui::UIApplication::sharedApplication().userInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft) {
    title_->setTextAlignment(ui::NSTextAlignment::Right);
    subtitle_->setTextAlignment(ui::NSTextAlignment::Right);
  }
  title_->setFrame(title);
  subtitle_->setFrame(value);
}

// ---- a workout and an action of the day

namespace {

// Moves a length to the nearest whole pixel: at a scale of 2, 10.4 is 20.8 pixels and becomes 21,
// which is 10.5 points.
double pixelRound(double v) {
  const double scale = ui::UIScreen::mainScreen().scale() > 0 ? ui::UIScreen::mainScreen().scale() : 1;
  return std::round(v * scale) / scale;
}

bool rightToLeft() {
  return ui::UIApplication::sharedApplication().userInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft;
}

// Mirrors a frame in its container for right-to-left layouts: a frame 100 wide at x = 0 in a width
// of 300 moves to x = 200. Left to right it comes back unchanged.
ui::CGRect flippedIfNeeded(ui::CGRect frame, const ui::CGRect& bounds) {
  if (rightToLeft()) frame.origin.x = bounds.width() - frame.maxX();
  return frame;
}

}  // namespace

// Reads a friend's workout line into a sample, so that the formatter for the user's own workouts
// can show it. "07:30 Indoor Run, 5 km" gives the type Running, marked indoor, and the goal text
// "07:30, 5 km". Each part may be missing.
platform::health::SMSample FWFriendWorkoutSample(const std::string& text) {
  platform::health::SMSample w;
  w.type = "Workout";
  w.kind = platform::health::SMSampleKind::Workout;
  // Recorded on the friend's wrist by this system's own app: the icon is the workout's ring.
  w.source = "com.orvek.ActivitySharing";
  w.metadata["recordedOn"] = "wrist";
  const auto trimmed = [](const std::string& t) {
    const auto first = t.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : t.substr(first);
  };
  std::string rest = text, time;
  // A line counts as starting with a time when its third character is a colon and its first and
  // fifth are digits. Otherwise nothing is cut off and the whole text is read as title and
  // details. The length is tested first, so a short text is not read past its end.
  if (rest.size() >= 5 && rest[2] == ':' && std::isdigit(static_cast<unsigned char>(rest[0])) &&
      std::isdigit(static_cast<unsigned char>(rest[4]))) {
    time = rest.substr(0, 5);
    rest = trimmed(rest.substr(5));
  }
  std::string title = rest, details;
  // The first comma parts the title from the details; later commas stay in the details.
  if (const auto comma = rest.find(','); comma != std::string::npos) {
    title = rest.substr(0, comma);
    details = trimmed(rest.substr(comma + 1));
  }
  static const struct {
    const char* title;
    const char* type;
    bool indoor;
  } kTypes[] = {{"Outdoor Run", "Running", false},   {"Indoor Run", "Running", true},     {"Outdoor Walk", "Walking", false},
                {"Indoor Walk", "Walking", true},    {"Outdoor Cycle", "Cycling", false}, {"Indoor Cycle", "Cycling", true},
                {"Pool Swim", "Swimming", true},     {"Open Water Swim", "Swimming", false}};
  // A title that is not in the table serves as its own type, and an empty one becomes "Other". The
  // table then replaces the type for the titles it knows, which must match exactly.
  w.metadata["activityType"] = title.empty() ? std::string("Other") : title;
  for (const auto& t : kTypes)
    if (title == t.title) {
      w.metadata["activityType"] = t.type;
      if (t.indoor) w.metadata["indoor"] = "1";
    }
  // The sample has no place for a friend's starting time, so the time and the details travel
  // together as the goal, the cell's second line. With neither of them the entry is left out.
  std::string goal = time;
  if (!details.empty()) goal += (goal.empty() ? "" : ", ") + details;
  if (!goal.empty()) w.metadata["goal"] = goal;
  return w;
}

FWFriendDetailWorkoutCell::FWFriendDetailWorkoutCell(ui::CGRect frame) : ui::UIView(frame) {
  type_ = std::make_shared<ui::UILabel>();
  goal_ = std::make_shared<ui::UILabel>();
  goal_->setBackgroundColor(ui::UIColor::clearColor());
  image_ = std::make_shared<ui::UIImageView>(ui::CGRect{});
  image_->setContentMode(ui::UIViewContentMode::ScaleAspectFit);
  separator_ = std::make_shared<ui::UIView>();
  separator_->setBackgroundColor(ui::UIColor::colorWithWhite(62.0 / 255));
  for (const std::shared_ptr<ui::UIView>& v : std::initializer_list<std::shared_ptr<ui::UIView>>{type_, goal_, image_, separator_}) addSubview(v);
}

void FWFriendDetailWorkoutCell::setWorkout(const platform::health::SMSample& workout) {
  workout_ = workout;
  // A formatter has to be set before the workout, as the texts are made here and not again later.
  // Without one the cell makes its own.
  if (!formattingManager_) formattingManager_ = std::make_shared<FWWorkoutFormattingManager>();
  type_->setAttributedText(formattingManager_->formattedTypeForWorkout(workout, kFWFriendDetailDisplayContext));
  goal_->setAttributedText(formattingManager_->formattedGoalForWorkout(workout, kFWFriendDetailDisplayContext));
  // The icon may come after the page has thrown this cell away, since each `show` makes the
  // workout cells anew. The weak pointers let a late icon go unused, and the cell is laid out
  // again when it does arrive.
  std::weak_ptr<ui::UIImageView> image = image_;
  std::weak_ptr<ui::UIView> self = weak_from_this();
  formattingManager_->fetchIconImageForWorkout(
      workout,
      [image, self](std::shared_ptr<ui::UIImage> icon) {
        auto view = image.lock();
        auto cell = self.lock();
        if (!view || !cell) return;
        view->setImage(std::move(icon));
        view->invalidateIntrinsicContentSize();
        cell->setNeedsLayout();
      },
      kFWFriendDetailDisplayContext);
  setNeedsLayout();
}

void FWFriendDetailWorkoutCell::layoutSubviews() {
  ui::UIView::layoutSubviews();
  const ui::CGRect b = bounds();
  const double w = b.width(), h = b.height();
  const double ht = type_->sizeThatFits({w, 1e6}).height, hg = goal_->sizeThatFits({w, 1e6}).height;
  // Centres the two lines, which overlap by 5 points as they do in the goal cells, so that both
  // kinds of cell look alike.
  const double y0 = pixelRound((h - ht - hg + 5) * 0.5);
  const ui::CGRect type{0, y0, std::max(0.0, w - 28), ht};
  const ui::CGRect goal{0, type.maxY() - 5, std::max(0.0, w - image_->frame().width()), hg};
  const ui::CGRect icon{w - 28, pixelRound((h - hg - 28) * 0.5) + goal.minY(), 28, 28};
  // The frames above are computed left to right and mirrored here as the last step, so the
  // arithmetic need not know the direction.
  type_->setFrame(flippedIfNeeded(type, b));
  goal_->setFrame(flippedIfNeeded(goal, b));
  image_->setFrame(flippedIfNeeded(icon, b));
  // A hidden separator gets no height instead of being removed.
  const double t = showsSeparator_ ? 0.5 : 0;
  separator_->setFrame({0, h - t, w, t});
}

FWFriendDetailActionCell::FWFriendDetailActionCell(ui::CGRect frame)
    : ui::UIView(frame), normalColor_(ui::UIColor::colorWithWhite(26.0 / 255)), highlightedColor_(ui::UIColor::colorWithWhite(1, 0.3)) {
  label_ = std::make_shared<ui::UILabel>();
  label_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body));
  label_->setTextColor(platform::fitnessui::FIUIMetricColors::energyColors().nonGradientTextColor);
  label_->setTextAlignment(ui::NSTextAlignment::Left);
  label_->setBackgroundColor(ui::UIColor::clearColor());
  titleView_ = std::make_shared<ui::UIView>();
  // The label sits in a view of its own, so that the highlight colours the row without covering
  // the separator.
  titleView_->addSubview(label_);
  titleView_->setBackgroundColor(normalColor_);
  separator_ = std::make_shared<ui::UIView>();
  separator_->setBackgroundColor(ui::UIColor::colorWithWhite(62.0 / 255));
  setBackgroundColor(normalColor_);
  addSubview(titleView_);
  addSubview(separator_);
}

void FWFriendDetailActionCell::setTitle(const std::string& title) {
  label_->setText(title);
  label_->setAccessibilityLabel(title);
  setNeedsLayout();
}

// Laid out directly, because the separator's thickness is taken from the title's height.
void FWFriendDetailActionCell::setShowSeparator(bool shows) {
  showSeparator_ = shows;
  layoutSubviews();
}

// Pressing sets the colour at once, while letting go may fade over half a second. The flag is set
// in both cases before any colour changes.
void FWFriendDetailActionCell::setHighlighted(bool highlighted, bool animated) {
  highlighted_ = highlighted;
  const ui::UIColor color = highlighted ? highlightedColor_ : normalColor_;
  if (animated) ui::UIView::animateWithDuration(0.5, [&] { titleView_->setBackgroundColor(color); });
  else titleView_->setBackgroundColor(color);
}

void FWFriendDetailActionCell::layoutSubviews() {
  ui::UIView::layoutSubviews();
  const double w = bounds().width(), h = bounds().height();
  const double t = showSeparator_ ? 1 : 0;
  const double inner = std::max(0.0, h - t);
  titleView_->setFrame({0, 0, w, inner});
  // The label is as wide as its text but leaves out the margin of 16. Right to left, its right
  // edge lies 16 from the row's right edge.
  const double fit = std::min(label_->sizeThatFits({w, inner}).width, std::max(0.0, w - 16));
  label_->setFrame({rightToLeft() ? w - 16 - fit : 16, 0, fit, inner});
  separator_->setFrame({16, inner, std::max(0.0, w - 16), t});
}

// ---- the list's rows

namespace {

// Picks a measure by the screen's width, with the limits included: 320 still gets the small value,
// 375 the medium one and 376 the large one.
double byScreenWidth(double small, double medium, double large) {
  const double w = ui::UIScreen::mainScreen().bounds().width();
  return w <= 320 ? small : w <= 375 ? medium : large;
}

// A length that follows the user's text size as `font` follows its style's default size.
double scaledBy(const ui::UIFont& font, ui::UIFontTextStyle style, double value) {
  // With a default of 17 and a font of 34, a length of 28 becomes 56. A style without a known
  // default leaves the length as it is.
  const double base = ui::UIFont::defaultPointSize(style);
  return base > 0 ? value * font.pointSize() / base : value;
}

ui::UIColor keyColorForDisplayMode(FWFriendListDisplayMode mode) {
  namespace fu = platform::fitnessui;
  // The name, move and workouts orders have no colour of their own and fall to the energy colour.
  switch (mode) {
    case FWFriendListDisplayMode::Exercise: return fu::FIUIMetricColors::keyColors().nonGradientTextColor;
    case FWFriendListDisplayMode::Steps:
    case FWFriendListDisplayMode::Pushes: return ui::UIColor::lightGrayColor();
    default: return fu::FIUIMetricColors::energyColors().nonGradientTextColor;
  }
}

std::string percentText(double value, double goal) {
  // 300 of 400 reads "75%" and 600 of 400 "150%", as going past a goal is shown. Without a goal,
  // or with a value that is not finite, the text is "0%".
  return std::to_string(goal > 0 && std::isfinite(value / goal) ? std::llround(value / goal * 100) : 0) + "%";
}

// A workout's title of its record "HH:MM Title, details".
std::string workoutTitle(const std::string& workout) {
  // The first six characters, a time and a space, are dropped if there is a colon in the third
  // place and something after them. "07:30 Indoor Run, 5 km" gives "Indoor Run". A title without a
  // comma is kept whole.
  std::string title = workout.size() > 6 && workout[2] == ':' ? workout.substr(6) : workout;
  return title.substr(0, title.find(','));
}

// A label's frame put so that its one line's baseline lies at `baseline`.
void placeOnBaseline(ui::UILabel& label, double x, double baseline) {
  // Measured afresh: a reused row's frame is no limit for its new text.
  const ui::CGSize fit = label.sizeThatFits({1e6, 1e6});
  label.setFrame({x, baseline - label.font().ascender(), fit.width, fit.height});
}

}  // namespace

// Creates the parts that every use of the row shares. Texts, colours of the order and rings are
// left to `setFriend`, and positions to `layoutSubviews`, since the table hands the same cell to
// different people.
FWFriendListTableViewCell::FWFriendListTableViewCell(ui::UITableViewCellStyle style, std::string reuseIdentifier)
    : ui::UITableViewCell(style, std::move(reuseIdentifier)) {
  setBackgroundColor(ui::UIColor::blackColor());
  accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
  auto selected = std::make_shared<ui::UIView>();
  selected->setBackgroundColor(ui::UIColor::colorWithRGBA(1, 1, 1, 0.3));
  setSelectedBackgroundView(selected);
  textLabel()->setTextColor(ui::UIColor::whiteColor());
  textLabel()->setLineBreakMode(ui::NSLineBreakMode::ByTruncatingTail);
  lineOne_ = std::make_shared<ui::UILabel>();
  lineTwo_ = std::make_shared<ui::UILabel>();
  for (const auto& l : {lineOne_, lineTwo_}) {
    l->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Subheadline));
    contentView().addSubview(l);
  }
  lineTwo_->setTextColor(ui::UIColor::whiteColor());
  ringView_ = std::make_shared<platform::healthui::SMActivityRingsView>();
  ringView_->setBackgroundColor(ui::UIColor::clearColor());
  ringView_->setOpaque(false);
  ringView_->setAccessibilityIdentifier("friend.rings");
  contentView().addSubview(ringView_);
}

// Fills the row from `displayMode`, `isMe` and `noValues`, which therefore have to be set before
// the call. A day given takes the place of the friend's current values. Without a friend the row
// gets empty rings and zero values, which is how the row height is measured.
void FWFriendListTableViewCell::setFriend(const ASFriend* f, const ASFriendDay* day, bool) {
  ui::UILabel* name = textLabel();
  name->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Headline));
  if (f && isMe) {
    // The bullet in the order's colour, the name as any other.
    ui::NSTextAttributes plain;
    plain.foregroundColor = ui::UIColor::whiteColor();
    ui::NSAttributedString text("\u2022" + f->name, plain);
    ui::NSTextAttributes bullet;
    bullet.foregroundColor = keyColorForDisplayMode(displayMode);
    // The bullet is a single UTF-16 unit, so a range of one covers it and leaves the name white.
    text.addAttributes(bullet, {0, 1});
    name->setAttributedText(text);
  } else {
    name->setText(f ? f->name : std::string());
  }
  // The values the row shows: the section's day, else the friend's today; none of a friend
  // who hides them, and an empty day's for no one.
  const bool hidden = (f && f->hidesFromMe) || noValues;
  double move = 0, moveGoal = 0, exercise = 0, stand = 0;
  // Left empty for an earlier day, so that the steps and pushes orders can show a blank line and
  // not a count of 0 that nobody reported.
  std::optional<double> steps, pushes;
  std::vector<std::string> workouts;
  if (f && day) {
    move = day->move, moveGoal = day->moveGoal, exercise = day->exerciseMinutes, stand = day->standHours;
    workouts = day->workouts;
  } else if (f) {
    move = f->move, moveGoal = f->moveGoal, exercise = f->exerciseMinutes, stand = f->standHours;
    steps = f->steps, pushes = f->pushes;
    workouts = f->workouts;
  }
  const double exerciseGoal = f && f->exerciseGoal > 0 ? f->exerciseGoal : 30, standGoal = f && f->standGoal > 0 ? f->standGoal : 12;
  platform::healthui::SMRingGroup g;
  // Rings without values are marked as empty, which keeps a friend who hides their day, or a day
  // without a record, apart from someone who really is at zero.
  g.empty = hidden || !f;
  if (!g.empty) g.fractions = {fraction(move, moveGoal), fraction(exercise, exerciseGoal), fraction(stand, standGoal)};
  ringView_->setGroups({g});
  std::string one, two;
  char text[96];
  switch (displayMode) {
    case FWFriendListDisplayMode::Name:
    case FWFriendListDisplayMode::Move:
      one = percentText(move, moveGoal);
      std::snprintf(text, sizeof text, "%.0f/%.0f KCAL", move, moveGoal);
      two = text;
      break;
    case FWFriendListDisplayMode::Exercise:
      one = percentText(exercise, exerciseGoal);
      std::snprintf(text, sizeof text, "%.0f/%.0f MIN", exercise, exerciseGoal);
      two = text;
      break;
    case FWFriendListDisplayMode::Steps:
      // An earlier day's record carries no steps, and none carries a distance.
      one = steps ? FWGroupedNumber(*steps) + " STEPS" : std::string();
      break;
    case FWFriendListDisplayMode::Workouts:
      for (const auto& w : workouts) one += (one.empty() ? "" : ", ") + workoutTitle(w);
      if (one.empty()) one = "No Workouts";
      two = std::to_string(workouts.size()) + (workouts.size() == 1 ? " WORKOUT" : " WORKOUTS");
      break;
    case FWFriendListDisplayMode::Pushes:
      one = pushes ? FWGroupedNumber(*pushes) + " PUSHES" : std::string();
      break;
  }
  // Done after the texts are made and for all orders at once, so that an order added above cannot
  // show the values of someone who hides them.
  if (hidden) one.clear(), two.clear();
  lineOne_->setText(one);
  lineOne_->setTextColor(keyColorForDisplayMode(displayMode));
  lineTwo_->setText(two);
  // Pushes have one line; every other order shows the second again.
  if (displayMode == FWFriendListDisplayMode::Pushes) lineTwo_->removeFromSuperview();
  else if (!lineTwo_->superview()) contentView().addSubview(lineTwo_);
  setNeedsLayout();
}

// Places the rings and hangs the texts on baselines. At the default text size the name stands at
// 28; in the common orders the lines follow at 56 and 84, and in the pushes order the one line
// stands at 70.
void FWFriendListTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const ui::CGRect b = contentView().bounds();
  const double ring = byScreenWidth(41, 48, 52), margin = byScreenWidth(17, 20, 22);
  ringView_->setFrame({margin, b.midY() - ring / 2, ring, ring});
  // Takes the groups that `setFriend` set, fractions included, and changes their geometry alone,
  // because the rings' size is not known until the row is laid out.
  auto groups = ringView_->groups();
  for (auto& g : groups) {
    g.centre = {ring / 2, ring / 2};
    g.diameter = ring;
    g.thickness = ring * 0.12;
    g.interspacing = 1;
  }
  ringView_->setGroups(groups);
  const double textX = ringView_->frame().maxX() + margin;
  ui::UILabel* name = textLabel();
  const double first = scaledBy(name->font(), ui::UIFontTextStyle::Headline, 28);
  placeOnBaseline(*name, textX, first);
  // The name was measured at its natural width to find its height. It is now limited to the space
  // up to 4 points from the edge, so that a long name ends in an ellipsis.
  name->setFrame({textX, name->frame().minY(), std::max(0.0, b.maxX() - textX - 4), name->frame().height()});
  switch (displayMode) {
    case FWFriendListDisplayMode::Workouts:
      placeOnBaseline(*lineOne_, textX, first + scaledBy(lineOne_->font(), ui::UIFontTextStyle::Subheadline, 20));
      placeOnBaseline(*lineTwo_, textX, lineOne_->frame().minY() + lineOne_->font().ascender() + 28);
      break;
    case FWFriendListDisplayMode::Pushes:
      placeOnBaseline(*lineOne_, textX, first + 42);
      break;
    default:
      placeOnBaseline(*lineOne_, textX, first + 28);
      placeOnBaseline(*lineTwo_, textX, first + 56);
      break;
  }
  // Right to left, the rings stand at the right and the texts to their left.
  if (effectiveUserInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft)
    for (ui::UIView* v : {static_cast<ui::UIView*>(name), static_cast<ui::UIView*>(lineOne_.get()), static_cast<ui::UIView*>(lineTwo_.get()),
                          static_cast<ui::UIView*>(ringView_.get())}) {
      const ui::CGRect f = v->frame();
      v->setFrame({b.width() - f.maxX(), f.minY(), f.width(), f.height()});
    }
}

// The baseline of the lowest text that shows. In an order with one line it must not be taken from
// the second label, which keeps its old frame.
double FWFriendListTableViewCell::lastBaseline() const {
  const ui::UILabel& lowest = showsDetailLineTwo() ? *lineTwo_ : *lineOne_;
  return lowest.frame().minY() + lowest.font().ascender();
}

// Measures with one hidden row that is made at the first call and kept. The lines are placed by
// their fonts, so no friend is needed. At the default text size a last baseline at 84 gives 84 +
// 16 = 100, and the single line of the pushes order gives 70 + 16 = 86.
double FWFriendListTableViewCell::measuredHeightWithDisplayMode(FWFriendListDisplayMode mode) {
  static const std::shared_ptr<FWFriendListTableViewCell> sizing = std::make_shared<FWFriendListTableViewCell>();
  sizing->displayMode = mode;
  sizing->setFriend(nullptr, nullptr, false);
  sizing->setNeedsLayout();
  sizing->layoutIfNeeded();
  return scaledBy(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body), ui::UIFontTextStyle::Body, 16) + sizing->lastBaseline();
}

// ---- the list

namespace {
// The counter names of the modes that are counted; pushes are not.
const char* sortCounterName(FWFriendListViewController::Sort sort) {
  switch (sort) {
    case FWFriendListViewController::Sort::Name: return "name";
    case FWFriendListViewController::Sort::Move: return "move";
    case FWFriendListViewController::Sort::Exercise: return "exercise";
    case FWFriendListViewController::Sort::Steps: return "steps";
    case FWFriendListViewController::Sort::Workouts: return "workouts";
    // Without a name `setSort` counts nothing, and `description` puts in the word "pushes" itself.
    default: return nullptr;
  }
}
}  // namespace

// The titles are indexed by the number of the order, and the picker hands the index of the chosen
// title back as the order. They must therefore stay in the sequence of the `Sort` values.
constexpr const char* kSortTitles[] = {"Name", "Move", "Exercise", "Steps", "Workouts", "Pushes"};

FWFriendListViewController::FWFriendListViewController(std::shared_ptr<ASFriendListSectionManager> manager,
                                                       std::shared_ptr<const FitnessServices> services)
    : manager_(std::move(manager)), services_(std::move(services)) {
  setTitle("Sharing");
  // A missing or unsound stored mode is sorting by name.
  const platform::Value stored = platform::UserDefaults::shared().copyAppValue(kFWFriendListDisplayModeKey, kFitnessDefaultsDomain);
  if (stored.isNumber()) {
    const double mode = stored.doubleValue();
    // Accepts just whole numbers that name an order. Values such as -1, 2.5 or 99 leave the
    // default, which also keeps the lookup in `kSortTitles` within its bounds.
    if (mode >= 0 && mode <= static_cast<double>(Sort::Pushes) && mode == std::floor(mode)) sort_ = static_cast<Sort>(static_cast<int>(mode));
  }
}

FWFriendListViewController::~FWFriendListViewController() {
  if (textSizeToken_) ui::NSNotificationCenter::defaultCenter().removeObserver(textSizeToken_);
  if (summaryToken_) ui::NSNotificationCenter::defaultCenter().removeObserver(summaryToken_);
}

// Sets up the table, the bar items and the observers, and calls `reload` at the very end. That
// call places the sort, add and inbox items and fills the table, so all of them have to exist by
// then.
void FWFriendListViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::blackColor());
  table_ = std::make_shared<ui::UITableView>(view()->bounds(), ui::UITableViewStyle::Plain);
  table_->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  table_->setAccessibilityIdentifier("sharing.list");
  table_->setBackgroundColor(ui::UIColor::blackColor());
  // No separators after the last row.
  table_->setTableFooterView(std::make_shared<ui::UIView>());
  table_->separatorColor = ui::UIColor::colorWithWhite(62.0 / 255);
  table_->estimatedRowHeight = FWFriendListTableViewCell::preferredHeight();
  table_->sectionHeaderHeight = 44;
  table_->registerClass<FWFriendListTableViewCell>("FWFriendListTableViewCell");
  table_->registerCellClass("FWFriendListInvitationCell", [](const std::string& id) {
    auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, id);
    cell->setBackgroundColor(ui::UIColor::blackColor());
    // An invitation is answered with the buttons in its row, so the row itself does not react to a
    // tap.
    cell->selectionStyle = ui::UITableViewCellSelectionStyle::None;
    return cell;
  });
  scrollReporter_ = std::make_shared<FWScrollReporter>(weak_from_this(), FWTrackerOf(services_));
  view()->addSubview(table_);
  std::weak_ptr<FWFriendListViewController> weak = FWWeakSelf(this);
  auto self = std::static_pointer_cast<FWFriendListViewController>(weak.lock());
  table_->setDataSource(std::weak_ptr<ui::UITableViewDataSource>(self));
  table_->setDelegate(std::weak_ptr<ui::UITableViewDelegate>(self));
  // The bar's items are placed by each update of the list: the sort item only over rows.
  sortItem_ = std::make_shared<ui::UIBarButtonItem>("", ui::UIBarButtonItemStyle::Plain, [weak](ui::UIBarButtonItem&) {
    if (auto self = weak.lock()) self->presentSortPicker();
  });
  addItem_ = std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Add, [weak](ui::UIBarButtonItem&) {
    if (auto self = weak.lock()) self->presentAddFriend();
  });
  addItem_->accessibilityIdentifier = "friends.add";
  inboxButton_ = std::make_shared<FWFriendInboxBarButtonView>();
  inboxButton_->setAccessibilityIdentifier("friends.inbox");
  inboxButton_->delegate = weak;
  inboxItem_ = std::make_shared<ui::UIBarButtonItem>(inboxButton_);
  // The previewing context gets plain pointers to the table and to this screen, so it is made
  // after the table and kept as a member beside it.
  previewing_ = std::make_unique<ui::UIViewControllerPreviewing>(table_.get(), this);
  refreshControl_ = std::make_shared<ui::UIRefreshControl>();
  refreshControl_->addTarget(this, [weak](ui::UIControl&) {
    if (auto self = weak.lock()) self->refreshControlValueChanged();
  }, ui::UIControlEventValueChanged);
  table_->setRefreshControl(refreshControl_);
  // Rows measured for the old text size are measured again.
  textSizeToken_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::UIContentSizeCategoryDidChangeNotification, nullptr, [weak](const ui::NSNotification&) {
        platform::dispatch::Queue::main()->async([weak] {
          auto self = weak.lock();
          if (!self || !self->table_) return;
          // Emptied before the table reloads, because the reload asks for the row heights and
          // would be given the old ones.
          self->cellHeightCache_.clear();
          self->table_->reloadData();
        });
      });
  // The user's own rows follow their activity summaries.
  if (services_ && services_->summaryCache)
    summaryToken_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(FitnessActivitySummaryCacheChangedNotification, nullptr,
                                                                                   [weak](const ui::NSNotification&) {
                                                                                     if (auto self = weak.lock()) self->reload();
                                                                                   });
  // Also gives the table its first rows, which may be none: before the first refresh has ended the
  // manager may not know any friends.
  reload();
}

// Gives nothing for a path outside the current sections. The pointer leads into `sections_` and
// holds until the next `reload`, so whatever a closure needs later has to be copied out of the
// row.
const FWFriendListViewController::ListRow* FWFriendListViewController::rowAt(ui::NSIndexPath p) const {
  if (p.section < 0 || p.section >= static_cast<long>(sections_.size())) return nullptr;
  const auto& rows = sections_[static_cast<std::size_t>(p.section)].rows;
  return p.row >= 0 && p.row < static_cast<long>(rows.size()) ? &rows[static_cast<std::size_t>(p.row)] : nullptr;
}

// The middle of the first row, in the table's coordinates, whose text contains the one given.
// Sections are searched from the top, so today's row is found before those of earlier days.
// Invitations are passed over.
std::optional<ui::CGPoint> FWFriendListViewController::pointOfFriendRow(const std::string& text) const {
  if (!table_) return std::nullopt;
  for (std::size_t s = 0; s < sections_.size(); ++s)
    for (std::size_t r = 0; r < sections_[s].rows.size(); ++r) {
      const ListRow& row = sections_[s].rows[r];
      if ((row.kind != ListRow::Friend && row.kind != ListRow::Me) || row.text.find(text) == std::string::npos) continue;
      const ui::CGRect frame = table_->rectForRowAtIndexPath({static_cast<long>(s), static_cast<long>(r)});
      return ui::CGPoint{frame.midX(), frame.midY()};
    }
  return std::nullopt;
}

std::shared_ptr<ui::UIViewController> FWFriendListViewController::previewingContextViewControllerForLocation(
    ui::UIViewControllerPreviewing& context, ui::CGPoint location) {
  // A location between or below the rows has no path, and then there is nothing to preview.
  const auto p = table_ ? table_->indexPathForRowAtPoint(location) : std::nullopt;
  const ListRow* row = p ? rowAt(*p) : nullptr;
  if (row && row->kind == ListRow::Me) {
    context.sourceRect = table_->rectForRowAtIndexPath(*p);
    return FWFriendDetailViewController::forMe(manager_, row->person,
                                              sections_[static_cast<std::size_t>(p->section)].date.value_or(todayDate()), services_);
  }
  // The friend may have left since the rows were built, so they are looked up again. A page made
  // for someone unknown would have nothing to show.
  if (!row || row->kind != ListRow::Friend || !manager_->friendWithIdentifier(row->person.identifier)) return nullptr;
  context.sourceRect = table_->rectForRowAtIndexPath(*p);
  // The day of the row's section, as a tap would open it; a preview is no visit of the page.
  return std::make_shared<FWFriendDetailViewController>(manager_, row->person.identifier,
                                                        sections_[static_cast<std::size_t>(p->section)].date, services_);
}

void FWFriendListViewController::previewingContextCommitViewController(ui::UIViewControllerPreviewing&,
                                                                       std::shared_ptr<ui::UIViewController> preview) {
  auto detail = std::dynamic_pointer_cast<FWFriendDetailViewController>(preview);
  auto nav = navigationController();
  if (!detail || !nav) return;
  // The page that was previewed is pushed itself, not a new one. Remembering it here makes
  // `reload` pass changes on to it, as for a page opened with a tap.
  detail_ = detail;
  nav->pushViewController(detail, true);
}

// Changes that came while another screen covered the list are picked up here.
void FWFriendListViewController::viewWillAppear(bool) {
  if (isViewLoaded()) reload();
}

long FWFriendListViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  return section >= 0 && section < static_cast<long>(sections_.size()) ? static_cast<long>(sections_[static_cast<std::size_t>(section)].rows.size())
                                                                      : 0;
}

std::shared_ptr<ui::UITableViewCell> FWFriendListViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  const ListRow* row = rowAt(p);
  if (row && (row->kind == ListRow::Friend || row->kind == ListRow::Me)) {
    auto cell = std::dynamic_pointer_cast<FWFriendListTableViewCell>(table.dequeueReusableCellWithIdentifier("FWFriendListTableViewCell", p));
    if (!cell) return table.dequeueReusableCellWithIdentifier("FWFriendListTableViewCell", p);
    // These three are set before `setFriend`, which reads them. The cell is reused, so each must
    // be set every time, or a friend's row could keep the bullet of the user's own.
    cell->displayMode = sort_;
    cell->isMe = row->kind == ListRow::Me;
    cell->noValues = row->noValues;
    cell->setFriend(&row->person, row->day ? &*row->day : nullptr, false);
    // Read aloud, and found by the tests, as the row's one line.
    cell->setAccessibilityLabel(row->text);
    cell->setAccessibilityIdentifier(cell->isMe ? std::string("friend.row.me") : "friend.row." + row->person.identifier);
    return cell;
  }
  auto cell = table.dequeueReusableCellWithIdentifier("FWFriendListInvitationCell", p);
  // The label and buttons of an earlier use are cleared, over a copy of the list because the
  // removals change it.
  for (const auto& v : std::vector<std::shared_ptr<ui::UIView>>(cell->contentView().subviews())) v->removeFromSuperview();
  if (!row) return cell;
  const double width = table.bounds().width();
  auto l = label(row->text, 14);
  l->setFrame({18, 4, std::max(0.0, width - 36), 22});
  cell->contentView().addSubview(l);
  std::weak_ptr<FWFriendListViewController> weak = FWWeakSelf(this);
  // Copied for the buttons, whose actions may run after a reload has replaced the rows.
  const std::string id = row->person.identifier;
  std::vector<std::pair<std::string, std::function<void()>>> buttons;
  // An invitation received can be accepted or ignored; one that was sent can be withdrawn. The
  // buttons stand 100 apart, starting at 18.
  if (row->kind == ListRow::Invitation) {
    for (bool accept : {true, false})
      buttons.emplace_back(accept ? "Accept" : "Ignore", [weak, id, accept] {
        if (auto self = weak.lock()) self->answerInvitation(id, accept);
      });
  } else {
    buttons.emplace_back("Withdraw", [weak, id] {
      if (auto self = weak.lock()) self->withdrawInvitation(id);
    });
  }
  double x = 18;
  for (auto& [title, action] : buttons) {
    auto b = FWActionButton(title, action);
    b->setFrame({x, 28, 90, 24});
    cell->contentView().addSubview(b);
    x += 100;
  }
  cell->setAccessibilityIdentifier("friend.invitation." + id);
  return cell;
}

std::optional<double> FWFriendListViewController::tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  const ListRow* row = rowAt(p);
  // Invitations have a fixed height of 58. The empty page in `reload` counts on that number when
  // it places its text below them.
  if (!row || (row->kind != ListRow::Friend && row->kind != ListRow::Me)) return 58.0;
  const int mode = static_cast<int>(sort_);
  // The height depends on the order and the text size but not on the person, so it is measured
  // once per order. A change of text size empties the cache.
  auto cached = cellHeightCache_.find(mode);
  if (cached == cellHeightCache_.end())
    cached = cellHeightCache_.emplace(mode, FWFriendListTableViewCell::measuredHeightWithDisplayMode(sort_)).first;
  return static_cast<double>(static_cast<float>(cached->second));
}

std::optional<double> FWFriendListViewController::tableViewHeightForHeaderInSection(ui::UITableView&, long section) {
  if (section < 0 || section >= static_cast<long>(sections_.size())) return 0.0;
  // An untitled section has no header. That is so for the invitations, and for today when no
  // earlier day follows.
  return sections_[static_cast<std::size_t>(section)].title.empty() ? 0.0 : 44.0;
}

std::shared_ptr<ui::UIView> FWFriendListViewController::tableViewViewForHeaderInSection(ui::UITableView& table, long section) {
  if (section < 0 || section >= static_cast<long>(sections_.size()) || sections_[static_cast<std::size_t>(section)].title.empty())
    return nullptr;
  // The section's day over its rows, between two hairlines, on a dark ground the rows
  // scroll under.
  const double width = table.bounds().width(), inset = table.separatorInset.left;
  auto header = std::make_shared<ui::UIView>(ui::CGRect{0, 0, width, 44});
  header->setBackgroundColor(ui::UIColor::colorWithWhite(0.1, 0.95));
  // The second line begins at 43.5 and is half a point thick, so it ends exactly at the header's
  // height of 44.
  for (double at : {0.0, 43.5}) {
    auto line = std::make_shared<ui::UIView>(ui::CGRect{0, at, width, 0.5});
    line->setBackgroundColor(ui::UIColor::colorWithWhite(62.0 / 255));
    header->addSubview(line);
  }
  auto text = label(sections_[static_cast<std::size_t>(section)].title, 17);
  text->setFrame({inset, 0, std::max(0.0, width - 2 * inset), 44});
  header->addSubview(text);
  return header;
}

bool FWFriendListViewController::tableViewShouldHighlightRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  const ListRow* row = rowAt(p);
  return row && (row->kind == ListRow::Friend || row->kind == ListRow::Me);
}

// Refusing the selection keeps a tap on an invitation from reaching
// `tableViewDidSelectRowAtIndexPath`.
std::optional<ui::NSIndexPath> FWFriendListViewController::tableViewWillSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  if (!tableViewShouldHighlightRowAtIndexPath(table, p)) return std::nullopt;
  return p;
}

void FWFriendListViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  const ListRow* row = rowAt(p);
  const auto& date = sections_[static_cast<std::size_t>(p.section)].date;
  if (row && row->kind == ListRow::Friend) openFriend(row->person.identifier, true, date);
  // Today's section has no date. A friend's page takes that to mean today, but the user's own page
  // needs a date, so today's is filled in.
  if (row && row->kind == ListRow::Me) showDetailForMeOnDate(row->person, date.value_or(todayDate()));
  table.deselectRowAtIndexPath(p, true);
}

void FWFriendListViewController::scrollViewDidScroll(ui::UIScrollView& scroll) {
  if (scrollReporter_) scrollReporter_->scrollViewDidScroll(scroll);
}

// Rebuilds the list from the manager's friends: invitations first, then today, then the earlier
// days. The background text, the bar items and the inbox count follow, and the page opened last is
// told. Before the view is loaded there is no table to fill, and just a waiting request is tried.
void FWFriendListViewController::reload() {
  if (!table_) return runRequestWaitingOnFriendData();
  lines_.clear();
  sections_.clear();
  std::vector<ASFriend> inbox, sent, friends;
  // Everyone goes into exactly one list, with an invitation to the user tested first. The records
  // are copied, so the clearing below does not touch the manager's own.
  for (const auto& f : manager_->friends()) (f.invitedMe ? inbox : f.invitedByMe ? sent : friends).push_back(f);
  // A friend who hides their activity from the user keeps a row, but none of their values
  // reaches it: not as text, not as rings, not as their place in an order, and none of
  // their earlier days.
  for (auto& f : friends)
    if (f.hidesFromMe) {
      f.move = f.exerciseMinutes = f.standHours = f.steps = f.pushes = 0;
      f.workouts.clear();
      f.badges.clear();
      f.pastDays.clear();
    }
  // The invitations come first, without a header.
  ListSection invitations;
  if (!inbox.empty()) lines_.push_back("Inbox");
  for (const auto& f : inbox) {
    invitations.rows.push_back({ListRow::Invitation, f, std::nullopt, f.name + " invites you to share activity"});
    lines_.push_back(invitations.rows.back().text);
  }
  for (const auto& f : sent) {
    invitations.rows.push_back({ListRow::Sent, f, std::nullopt, f.name + " (invited)"});
    lines_.push_back(invitations.rows.back().text);
  }
  if (!invitations.rows.empty()) sections_.push_back(std::move(invitations));
  // Names first, so that equal values keep their friends in name order.
  std::stable_sort(friends.begin(), friends.end(), [](const ASFriend& a, const ASFriend& b) { return a.name < b.name; });
  // Move is ordered by the share of the goal and not by the amount: 300 of 400 comes before 400 of
  // 800. The other orders compare the plain values, the largest first.
  if (sort_ == Sort::Move)
    std::stable_sort(friends.begin(), friends.end(),
                     [](const ASFriend& a, const ASFriend& b) { return fraction(a.move, a.moveGoal) > fraction(b.move, b.moveGoal); });
  else if (sort_ == Sort::Exercise)
    std::stable_sort(friends.begin(), friends.end(), [](const ASFriend& a, const ASFriend& b) { return a.exerciseMinutes > b.exerciseMinutes; });
  else if (sort_ == Sort::Workouts)
    std::stable_sort(friends.begin(), friends.end(), [](const ASFriend& a, const ASFriend& b) { return a.workouts.size() > b.workouts.size(); });
  else if (sort_ == Sort::Steps)
    std::stable_sort(friends.begin(), friends.end(), [](const ASFriend& a, const ASFriend& b) { return a.steps > b.steps; });
  else if (sort_ == Sort::Pushes)
    std::stable_sort(friends.begin(), friends.end(), [](const ASFriend& a, const ASFriend& b) { return a.pushes > b.pushes; });
  // The days that at least one friend shared, each once however many friends share it.
  std::vector<std::string> dates;
  for (const auto& f : friends)
    for (const auto& d : f.pastDays)
      if (std::find(dates.begin(), dates.end(), d.date) == dates.end()) dates.push_back(d.date);
  // The stored form puts the year first, so ordering the text in reverse puts the newest day on
  // top.
  std::sort(dates.begin(), dates.end(), std::greater<>());
  // The user's own row leads each day's section, with their values of that day; the user
  // shares only once someone shares with them.
  const bool withMe = services_ && services_->summaryCache && !friends.empty();
  // Adds the user's row to a section, for that section's day. The caller sets the section's date
  // first, because the row's day takes it from there.
  const auto meRow = [&](ListSection& section, std::int64_t index) {
    if (!withMe) return;
    ASFriend me = FWMeForIndex(services_.get(), index);
    const ASFriendDay day{section.date.value_or(todayDate()), me.move, me.moveGoal, me.exerciseMinutes, me.standHours, {}};
    // A day the user recorded nothing shows no values, as a friend's unshared day does.
    const bool recorded = services_->summaryCache->summaryForIndex(index).has_value();
    section.rows.push_back({ListRow::Me, me, day, "\u2022" + (recorded ? dayLine(me) : me.name), !recorded});
    lines_.push_back(section.rows.back().text);
  };
  // Today's rows; with earlier days below, under a title of their own.
  ListSection today;
  // With no earlier day below, today needs no title to be told apart from, and without a title it
  // gets no header.
  if (!dates.empty()) {
    today.title = "Today";
    lines_.push_back(today.title);
  }
  meRow(today, FitnessDateCache().todayIndex());
  for (const auto& f : friends) {
    // The steps and pushes orders show the value they sort by.
    std::string text = dayLine(f);
    char value[64];
    // The name stands alone here, as a line of zeros would look like an idle day.
    if (f.hidesFromMe) text = f.name;
    else if (sort_ == Sort::Steps) std::snprintf(value, sizeof value, ": %.0f STEPS", f.steps), text = f.name + value;
    else if (sort_ == Sort::Pushes) std::snprintf(value, sizeof value, ": %.0f PUSHES", f.pushes), text = f.name + value;
    today.rows.push_back({ListRow::Friend, f, std::nullopt, text + (f.muted ? " (muted)" : "")});
    lines_.push_back(today.rows.back().text);
  }
  // With no friends there is no row for the user either, so the section stays empty and is left
  // out.
  if (!today.rows.empty()) sections_.push_back(std::move(today));
  // The earlier days the friends share, a section each, newest first; a row opens the
  // friend's day of its section.
  for (const std::string& date : dates) {
    ListSection day;
    day.title = sectionTitle(date);
    day.date = date;
    lines_.push_back(day.title);
    {
      int y = 0, m = 0, d = 0;
      // A date that does not parse still gets its section with the friends' rows; it lacks the
      // user's row, since there is no index to look up.
      if (std::sscanf(date.c_str(), "%d-%d-%d", &y, &m, &d) == 3) meRow(day, FitnessDateCache::indexOfCivil(y, m, d));
    }
    // Pointers into `friends`, which is not sorted or changed any more from here on. The rows made
    // from them below hold copies.
    std::vector<std::pair<const ASFriend*, const ASFriendDay*>> shared;
    for (const auto& f : friends)
      if (const ASFriendDay* d = f.dayWithDate(date)) shared.emplace_back(&f, d);
    // The day's own values order its rows; the orders of values only today has keep names.
    if (sort_ == Sort::Move)
      std::stable_sort(shared.begin(), shared.end(),
                       [](const auto& a, const auto& b) { return fraction(a.second->move, a.second->moveGoal) > fraction(b.second->move, b.second->moveGoal); });
    else if (sort_ == Sort::Exercise)
      std::stable_sort(shared.begin(), shared.end(), [](const auto& a, const auto& b) { return a.second->exerciseMinutes > b.second->exerciseMinutes; });
    else if (sort_ == Sort::Workouts)
      std::stable_sort(shared.begin(), shared.end(), [](const auto& a, const auto& b) { return a.second->workouts.size() > b.second->workouts.size(); });
    for (const auto& [f, d] : shared) {
      // The friend's record and the day go into the row together; the cell then takes its values
      // from the day.
      day.rows.push_back({ListRow::Friend, *f, *d, pastDayLine(*f, *d) + (f->muted ? " (muted)" : "")});
      lines_.push_back(day.rows.back().text);
    }
    sections_.push_back(std::move(day));
  }
  // No friend shares yet: the page says so, or that the invitations are on their way, and
  // shows the terms' link.
  const bool empty = friends.empty();
  std::weak_ptr<FWFriendListViewController> weak = FWWeakSelf(this);
  if (empty) {
    const std::string title = FWSharingSetupText("SHARING_SETUP_TITLE");
    const std::string body = FWSharingSetupText(sent.empty() ? "SHARING_LIST_EMPTY" : "SHARING_LIST_PENDING");
    lines_.push_back(title);
    lines_.push_back(body);
    // Below the invitations, when there are any.
    const double top = 8 + 58.0 * static_cast<double>(inbox.size() + sent.size());
    const ui::CGRect bounds = table_->bounds();
    auto container = std::make_shared<ui::UIView>(ui::CGRect{0, 0, bounds.width(), bounds.height()});
    auto titleLabel = label(title, ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Title1).pointSize());
    titleLabel->setNumberOfLines(0);
    titleLabel->setTextAlignment(ui::NSTextAlignment::Center);
    const ui::CGSize titleSize = titleLabel->sizeThatFits({std::max(0.0, bounds.width() - 8), 1e6});
    titleLabel->setFrame({0, 0, titleSize.width, titleSize.height});
    // The title's middle lies a little above the page's, unless the invitations reach further
    // down. In a height of 600 with a title 40 high, it is the larger of 124 + 20 and 300 - 40,
    // which is 260.
    titleLabel->setCenter({bounds.width() / 2, std::max(top + titleSize.height / 2, bounds.height() / 2 - titleSize.height)});
    auto bodyLabel = label(body, ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body).pointSize());
    bodyLabel->setNumberOfLines(0);
    bodyLabel->setTextAlignment(ui::NSTextAlignment::Center);
    // The body is kept to 60 percent of the width, and its left edge is rounded to a whole pixel
    // for a sharp text.
    const ui::CGSize bodySize = bodyLabel->sizeThatFits({0.6 * bounds.width(), 1e6});
    const double scale = ui::UIScreen::mainScreen().scale() > 0 ? ui::UIScreen::mainScreen().scale() : 1;
    bodyLabel->setFrame({std::round((bounds.width() / 2 - bodySize.width / 2) * scale) / scale, titleLabel->frame().maxY() + 10,
                         bodySize.width, bodySize.height});
    container->addSubview(titleLabel);
    container->addSubview(bodyLabel);
    table_->setBackgroundView(container);
    table_->separatorStyle = ui::UITableViewCellSeparatorStyle::None;
  } else {
    table_->setBackgroundView(nullptr);
    table_->separatorStyle = ui::UITableViewCellSeparatorStyle::SingleLine;
  }
  // Without a row the page stands still.
  table_->scrollEnabled = !sections_.empty();
  // The link is made once and kept over further reloads while the list stays empty. The layout
  // pass requested here puts it in its place in `viewDidLayoutSubviews`.
  if (empty && !aboutLink_) {
    aboutLink_ = FWFriendsAboutLinkView::create();
    aboutLink_->setTextAlignment(ui::NSTextAlignment::Center);
    aboutLink_->setDelegate(weak);
    view()->addSubview(aboutLink_);
    view()->setNeedsLayout();
  } else if (!empty && aboutLink_) {
    aboutLink_->removeFromSuperview();
    aboutLink_.reset();
  }
  // Comes after `sections_` is complete, as the table reads its rows from there.
  table_->reloadData();
  // With anyone on the list, invited or inviting, the inbox stands beside the add item; the
  // sort item only over rows to sort.
  const bool hasAnyFriends = !manager_->friends().empty();
  if (hasAnyFriends) navigationItem().setRightBarButtonItems({addItem_, inboxItem_});
  else navigationItem().setRightBarButtonItems({addItem_});
  if (!empty) {
    sortItem_->setTitle(kSortTitles[static_cast<int>(sort_)]);
    navigationItem().setLeftBarButtonItem(sortItem_);
  } else {
    navigationItem().setLeftBarButtonItem(nullptr);
  }
  // The inbox's button counts the invitations awaiting an answer.
  const std::size_t pending = manager_->numberOfFriendsWithInvitesAwaitingResponseFromMe();
  if (inboxButton_) inboxButton_->setBadgeText(pending ? std::to_string(pending) : "");
  // The page is held weakly, so nothing happens here if it has been closed.
  if (auto d = detail_.lock()) d->friendListChanged();
  // Last, so that a request which opens a page finds the list already up to date.
  runRequestWaitingOnFriendData();
}

// The control lets go once friend-sim answered, failed or took too long; the list itself
// follows the manager's change.
void FWFriendListViewController::refreshControlValueChanged() {
  std::weak_ptr<FWFriendListViewController> weak = FWWeakSelf(this);
  // The completion runs on the main queue before it touches the control, and it makes no
  // difference between an answer and a failure.
  manager_->refresh(kRefreshTimeoutSeconds, [weak] {
    platform::dispatch::Queue::main()->async([weak] {
      auto self = weak.lock();
      if (self && self->refreshControl_) self->refreshControl_->endRefreshing();
    });
  });
}

// A request that came before the list did runs now, once.
void FWFriendListViewController::runRequestWaitingOnFriendData() {
  // Called at the end of each `reload`, so it mostly finds nothing to do. The block stays in place
  // while the friends are still unknown.
  if (!waitingOnFriendData_ || !hasInitializedFriendData()) return;
  sharingLog().log("Block waiting on friend data, invoking now");
  // Moved out and cleared before it runs, so that a reload from within the block does not run it
  // again, and a new request made by the block is not wiped out afterwards.
  auto block = std::move(waitingOnFriendData_);
  waitingOnFriendData_ = nullptr;
  block();
}

void FWFriendListViewController::didTapInboxBarButtonView(FWFriendInboxBarButtonView&) { presentInbox(); }

void FWFriendListViewController::presentInbox() {
  // One screen can be presented at a time, so a second tap while the inbox is opening has no
  // effect.
  if (presentedViewController()) return;
  std::weak_ptr<FWFriendListViewController> weak = FWWeakSelf(this);
  // The inbox gets a closure for inviting a friend. It passes the screen to present from, since
  // this list is covered by the inbox at that moment.
  auto inbox = std::make_shared<FWFriendInboxViewController>(
      manager_,
      [weak](ui::UIViewController& over) {
        if (auto self = weak.lock()) self->presentAddFriend(&over);
      },
      services_);
  inbox_ = inbox;
  if (auto tracker = FWTrackerNow(services_)) tracker->reportPageViewForKey("inbox");
  presentViewController(std::make_shared<ui::UINavigationController>(inbox), true);
}

// Keeps the order, counts its use and rebuilds the rows. If storing fails, the failure is logged
// and the new order still applies to the list on screen.
void FWFriendListViewController::setSort(Sort sort) {
  sort_ = sort;
  if (auto saved = platform::UserDefaults::shared().setAppValue(kFWFriendListDisplayModeKey, platform::Value(static_cast<std::int64_t>(sort)),
                                                                 kFitnessDefaultsDomain);
      !saved)
    sharingLog().error("The friend list's order was not kept: %{public}@", saved.error().description());
  if (const char* counter = sortCounterName(sort)) platform::metrics::addScalar(std::string(kFWFriendListSortCounterPrefix) + counter);
  reload();
}

// Friends count as known when there are some, or when a refresh has ended. The second part matters
// to someone without friends: their empty list is an answer too, and waiting requests can go
// ahead.
bool FWFriendListViewController::hasInitializedFriendData() const {
  return manager_->refreshesEnded() > 0 || !manager_->friends().empty();
}

// Runs the block at once when the friends are known, else keeps it for `reload`. There is room for
// one block, so a later request takes the place of an earlier one that is still waiting.
void FWFriendListViewController::performAfterFriendDataIsAvailable(std::function<void()> block) {
  if (hasInitializedFriendData()) {
    block();
    return;
  }
  sharingLog().log("Waiting for friend data");
  waitingOnFriendData_ = std::move(block);
}

void FWFriendListViewController::openFriend(const std::string& identifier, bool animated, std::optional<std::string> date) {
  std::weak_ptr<FWFriendListViewController> weak = FWWeakSelf(this);
  performAfterFriendDataIsAvailable([weak, identifier, animated, date] {
    auto self = weak.lock();
    auto nav = self ? self->navigationController() : nullptr;
    if (!nav) return;
    // Looked up when the block runs, not when it was asked for, because the list may have arrived
    // in between. An identifier that is not in it is logged and opens nothing.
    if (!self->manager_->friendWithIdentifier(identifier)) {
      sharingLog().error("Couldn't find row for friend with UUID: %{public}@", identifier);
      return;
    }
    auto detail = std::make_shared<FWFriendDetailViewController>(self->manager_, identifier, date, self->services_);
    self->detail_ = detail;
    nav->pushViewController(detail, animated);
  });
}

// Opens the user's own page with the record as it was in the row. It waits for the friends in the
// same way as `openFriend` and is remembered, so later reloads reach it.
void FWFriendListViewController::showDetailForMeOnDate(ASFriend me, const std::string& date, bool animated) {
  std::weak_ptr<FWFriendListViewController> weak = FWWeakSelf(this);
  performAfterFriendDataIsAvailable([weak, me = std::move(me), date, animated] {
    auto self = weak.lock();
    auto nav = self ? self->navigationController() : nullptr;
    if (!nav) return;
    auto detail = FWFriendDetailViewController::forMe(self->manager_, me, date, self->services_);
    self->detail_ = detail;
    nav->pushViewController(detail, animated);
  });
}

void FWFriendListViewController::answerInvitation(const std::string& identifier, bool accept) {
  // The limit applies to accepting; an invitation can be ignored whatever the number of friends.
  if (accept && manager_->hasReachedMaxNumberOfFriends()) {
    FWShowFriendLimitAlert(*this);
    return;
  }
  std::weak_ptr<FWFriendListViewController> weak = FWWeakSelf(this);
  // Success needs no message here. The row goes away when the manager's list has changed and the
  // list is reloaded.
  manager_->performAction(accept ? "accept" : "ignore", identifier, [weak](platform::Status status) {
    if (auto self = weak.lock(); self && !status.ok())
      FWShowAlert(*self, "Cannot Answer Invitation", "Your answer did not reach your friend. Try again later.");
  });
}

void FWFriendListViewController::withdrawInvitation(const std::string& identifier) {
  std::weak_ptr<FWFriendListViewController> weak = FWWeakSelf(this);
  manager_->performAction("withdraw", identifier, [weak](platform::Status status) {
    if (auto self = weak.lock(); self && !status.ok())
      FWShowAlert(*self, "Cannot Withdraw Invitation", "The invitation could not be withdrawn. Try again later.");
  });
}

void FWFriendListViewController::sendInvitation(const std::string& address) { sendInvitations({address}); }

// Presents the invite screen over `over` if given, as from the inbox, else over this list. At the
// friend limit the alert comes before any screen opens, so nobody picks recipients in vain.
void FWFriendListViewController::presentAddFriend(ui::UIViewController* over) {
  ui::UIViewController& from = over ? *over : *this;
  if (manager_->hasReachedMaxNumberOfFriends()) {
    FWShowFriendLimitAlert(from);
    return;
  }
  std::weak_ptr<FWFriendListViewController> weak = FWWeakSelf(this);
  // The screen hands back the chosen addresses with a callback, which `sendInvitations` runs once
  // the sending has really started.
  auto screen = std::make_shared<FWAddFriendViewController>(
      manager_, FWInvitationSourcesForManager(manager_),
      [weak](const std::vector<std::string>& addresses, std::function<void()> started) {
        if (auto self = weak.lock()) self->sendInvitations(addresses, std::move(started));
      });
  addFriend_ = screen;
  // The invite screen keeps the light bar; the bars after it are dark again.
  FWSetNavigationBarAppearanceDefault();
  from.presentViewController(std::make_shared<ui::UINavigationController>(screen), true, [] { FWSetNavigationBarAppearanceBlack(); });
}

// Ties the sending of invitations to the manager through a set of functions. They hold the manager
// weakly, and when it has gone they still answer, with an error or a count of 0, so that a caller
// waiting for a completion is not left hanging.
FWInvitationSources FWInvitationSourcesForManager(std::weak_ptr<ASFriendListSectionManager> manager) {
  FWInvitationSources sources;
  sources.reachability = [manager](const std::string& service, const std::vector<std::string>& asked,
                                   std::function<void(platform::Result<std::vector<std::string>>)> answer) {
    auto m = manager.lock();
    if (!m) return answer(platform::Error::withDescription(as::kASErrorDomain, as::kASErrorNoAnswer, "The list is gone"));
    if (!m->client()) return answer(platform::Error::withDescription(as::kASErrorDomain, as::kASErrorNoAnswer, "No friend service"));
    m->client()->queryReachability(service, asked, std::move(answer));
  };
  sources.sendInvitation = [manager](const std::string& address, const std::string& service, std::function<void(platform::Status)> done) {
    auto m = manager.lock();
    if (!m) return done(platform::Error::withDescription(as::kASErrorDomain, as::kASErrorNoAnswer, "The list is gone"));
    sharingLog().log("Sending an invitation over %{public}@", service);
    m->sendInvitation(address, std::move(done));
  };
  sources.ownAddresses = [] {
    std::vector<std::string> own;
    auto store = platform::accounts::ACAccountStore::make();
    // The user's own addresses come from two kinds of account. Accounts without a user name have
    // no address to give.
    for (const char* type : {platform::accounts::ACAccountTypeIdentifierOrvekAccount, platform::accounts::ACAccountTypeIdentifierRivaxen})
      for (const auto& account : store->accountsWithAccountType(type))
        if (account && !account->username.empty()) own.push_back(account->username);
    return own;
  };
  sources.numberOfNewFriendsAllowed = [manager] {
    auto m = manager.lock();
    // Without the manager nobody can be added, so the allowance is 0.
    return m ? m->numberOfNewFriendsAllowed() : std::size_t{0};
  };
  return sources;
}

// Sends invitations and reports in two steps. The first callback tells once how the request as a
// whole was taken, which also goes into `lastInvitation_` as text; the second tells of a sending
// that failed later.
void FWFriendListViewController::sendInvitations(const std::vector<std::string>& addresses, std::function<void()> started) {
  lastInvitation_.clear();
  std::weak_ptr<FWFriendListViewController> weak = FWWeakSelf(this);
  FWInvitationSources sources = FWInvitationSourcesForManager(manager_);
  // Added here because the function that makes the sources knows the manager but not the app's
  // services.
  sources.reporter = FWReporterNow(services_);
  FWSendInvitations(
      sources, addresses,
      [weak, started](const FWSendOutcome& outcome) {
        auto self = weak.lock();
        if (!self) return;
        switch (outcome.kind) {
          case FWSendOutcome::Kind::OverLimit:
            self->lastInvitation_ = "over the friend limit";
            FWShowFriendLimitAlert(*self);
            break;
          case FWSendOutcome::Kind::Nothing:
            self->lastInvitation_ = "no recipients";
            break;
          case FWSendOutcome::Kind::Refused: {
            std::string why;
            for (const auto& a : outcome.refused) why += (why.empty() ? "" : ", ") + a;
            self->lastInvitation_ = "refused: " + why;
            FWShowAlert(*self, "Cannot Send Invitation", "These friends cannot be invited: " + why.substr(0, 200));
            break;
          }
          case FWSendOutcome::Kind::Started: {
            std::string by;
            // The part after the last dot names the service, so "a.b.mail" with two recipients
            // reads "mail=2". A name without a dot is used whole, since the position of a missing
            // dot plus one wraps around to 0.
            for (const auto& [service, n] : outcome.byService)
              by += (by.empty() ? "" : ", ") + service.substr(service.rfind('.') + 1) + "=" + std::to_string(n);
            self->lastInvitation_ = "sent: " + by;
            // Run in this case alone; when the request was refused, over the limit or empty, the
            // invite screen does not hear that anything began.
            if (started) started();
            break;
          }
        }
      },
      [weak](bool success, std::optional<platform::Error> error) {
        // An answer counts as good when it reports success and carries no error. Anything else
        // leads to an alert.
        if (success && !error) return;
        // friend-sim refusing the address itself: no retry will help.
        const bool unreachable = error && error->domain() == as::kASErrorDomain && error->code() == as::kASErrorGarbage;
        sharingLog().log("Error sending invite (%@), destination unreachable=%d", error ? error->description() : std::string("none"),
                         static_cast<int>(unreachable));
        const std::string message = unreachable ? "This friend cannot be invited." : "The invitation was not sent. Try again later.";
        // Reported from the topmost screen even when the one that sent it has closed.
        auto self = weak.lock();
        auto* window = ui::UIApplication::sharedApplication().keyWindow();
        auto root = window ? window->rootViewController() : nullptr;
        if (root) FWShowAlert(*root, "Cannot Send Invitation", message);
        else if (self) FWShowAlert(*self, "Cannot Send Invitation", message);
      });
}

namespace {
}  // namespace

void FWFriendListViewController::presentSortPicker() {
  if (presentedViewController()) return;
  std::vector<FWFilterPickerItem> items;
  for (const char* title : kSortTitles) items.push_back({title, {}});
  // The picker opens with the current order marked. It and `kSortTitles` share the same indices,
  // so no translation is needed either way.
  auto picker = std::make_shared<FWFilterPickerViewController>(std::move(items), static_cast<std::size_t>(sort_),
                                                               std::static_pointer_cast<FWFilterPickerDelegate>(FWWeakSelf(this).lock()));
  picker->setTitle("Sort By");
  auto nav = std::make_shared<ui::UINavigationController>(picker);
  nav->modalPresentationStyle = ui::UIModalPresentationStyle::Popover;
  presentViewController(nav, true);
}

void FWFriendListViewController::filterPickerDidSelectFilterItem(FWFilterPickerViewController&, const FWFilterPickerItem&, std::size_t index) {
  dismissViewControllerAnimated(true);
  // The bound keeps an index without a matching order from being stored. The picker is dismissed
  // first, and the list then rebuilds under it.
  if (index <= static_cast<std::size_t>(Sort::Pushes)) setSort(static_cast<Sort>(index));
}

void FWFriendListViewController::filterPickerDidCancel(FWFilterPickerViewController&) { dismissViewControllerAnimated(true); }

// The about link sits at the foot of the list's view, above the tab bar.
void FWFriendListViewController::viewDidLayoutSubviews() {
  UIViewController::viewDidLayoutSubviews();
  if (!aboutLink_) return;
  const ui::CGRect bounds = view()->bounds();
  // Measured anew on each pass, which is cheap because the link keeps its last measurement for a
  // width.
  const ui::CGSize size = aboutLink_->sizeThatFits(bounds.size);
  // The view reaches under the bars, so their heights are taken off the bottom. With a view 667
  // high, a link of 40 and bars of 49, 44 and 20, the link starts at 667 - 40 - 113 = 514. A
  // hidden navigation bar takes nothing.
  double bars = 0;
  if (auto* tabs = tabBarController()) bars += tabs->tabBar().frame().height();
  if (auto* nav = navigationController(); nav && !nav->isNavigationBarHidden()) bars += nav->navigationBar().frame().height();
  bars += ui::UIApplication::sharedApplication().statusBarFrame().height();
  aboutLink_->setFrame({0, bounds.height() - size.height - bars, size.width, size.height});
}

void FWFriendListViewController::aboutLinkViewDidTapLink(FWFriendsAboutLinkView&) { FWPresentFriendsSetupTermsAndConditions(*this); }

// ---- the about link

FWFriendsAboutLinkView::FWFriendsAboutLinkView(ui::CGRect frame) : UIView(frame) {
  textView_ = std::make_shared<ui::UITextView>();
  textView_->setBackgroundColor(ui::UIColor::clearColor());
  textView_->textAlignment = ui::NSTextAlignment::Natural;
  textView_->font = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Caption1);
  // Interaction stays on though the text cannot be edited, as the link would not react to a tap
  // otherwise.
  textView_->setUserInteractionEnabled(true);
  textView_->dataDetectorTypes = ui::UIDataDetectorTypeLink;
  textView_->editable = false;
  const std::string link = FWSharingSetupText("SHARING_SETUP_TERMS_AND_CONDITIONS_LINK");
  std::string body = FWSharingSetupText("SHARING_TERMS_AND_CONDITIONS_ABBREVIATED");
  // The text has a placeholder for the link's wording. A text without one is used as it is, and
  // unless it contains the wording anyway, no link is marked below.
  if (auto at = body.find("%@"); at != std::string::npos) body.replace(at, 2, link);
  // Zero-width spaces around the paragraph keep the link off its very ends.
  const std::string zeroWidthSpace = "\u200B";
  const std::string full = zeroWidthSpace + body + zeroWidthSpace;
  ui::NSTextAttributes all;
  all.foregroundColor = ui::UIColor::colorWithRGBA(1, 1, 1, 0.6);
  ui::NSAttributedString text(full, all);
  if (auto at = full.find(link); at != std::string::npos) {
    ui::NSTextAttributes linkAttributes;
    linkAttributes.foregroundColor = platform::fitnessui::FIUIMetricColors::energyColors().nonGradientTextColor;
    linkAttributes.link = std::string();
    // The range is given in UTF-16 units while `at` counts bytes. The leading zero-width space
    // alone makes them differ: it takes three bytes but one unit, so a link right after it lies at
    // byte 3 and at unit 1.
    text.addAttributes(linkAttributes, {ui::utf16Length(full.substr(0, at)), ui::utf16Length(link)});
  }
  textView_->setAttributedText(text);
  addSubview(textView_);
}

// The text view's delegate needs a shared pointer to this view, which does not exist yet inside
// the constructor. Use this instead of `make_shared`, or taps on the link reach nobody.
std::shared_ptr<FWFriendsAboutLinkView> FWFriendsAboutLinkView::create(ui::CGRect frame) {
  auto view = std::make_shared<FWFriendsAboutLinkView>(frame);
  view->textView_->setTextViewDelegate(std::static_pointer_cast<ui::UITextViewDelegate>(view));
  return view;
}

// Measures the text again when the width has changed, and keeps the result for both `sizeThatFits`
// and `layoutSubviews`. The height asked for plays no part, since the text's height follows from
// the width.
void FWFriendsAboutLinkView::layoutIfNecessaryForSize(ui::CGSize size) const {
  if (std::abs(size.width - currentLayoutSize_.width) <= std::numeric_limits<float>::epsilon()) return;
  ++measurements_;
  // The text gets 15 points less on either side, the same inset at which `layoutSubviews` places
  // it.
  const ui::CGSize text = textView_->sizeThatFits({size.width - 30, std::numeric_limits<double>::max()});
  // The view reports 2 points less than the text's height: a text 40 high gives 38. The text view
  // itself keeps its full size, which is stored separately.
  currentLayoutSize_ = {size.width, text.height - 0.5 - 1.5};
  currentTextSize_ = text;
}

ui::CGSize FWFriendsAboutLinkView::sizeThatFits(ui::CGSize size) const {
  layoutIfNecessaryForSize(size);
  return currentLayoutSize_;
}

void FWFriendsAboutLinkView::layoutSubviews() {
  UIView::layoutSubviews();
  // The view may be given a width for which it was not asked before, so the measurement is checked
  // here as well.
  layoutIfNecessaryForSize(bounds().size);
  const double scale = ui::UIScreen::mainScreen().scale() > 0 ? ui::UIScreen::mainScreen().scale() : 1;
  textView_->setFrame({std::round(15 * scale) / scale, std::round(-0.5 * scale) / scale, currentTextSize_.width, currentTextSize_.height});
}

bool FWFriendsAboutLinkView::textViewShouldInteractWithURL(ui::UITextView&, const std::string&, ui::NSRange, ui::UITextItemInteraction) {
  if (auto d = delegate_.lock()) d->aboutLinkViewDidTapLink(*this);
  // Refusing keeps the text view from opening anything by itself. The tap goes to the delegate,
  // which presents the terms.
  return false;
}

// Any selection is set back to an empty one, so the text behaves like a label with a link.
void FWFriendsAboutLinkView::textViewDidChangeSelection(ui::UITextView& textView) { textView.setSelectedRange({0, 0}); }

std::vector<std::string> FWFriendListViewController::description() const {
  const char* mode = sortCounterName(sort_);
  std::vector<std::string> out{std::string("sorted by ") + (mode ? mode : "pushes")};
  out.insert(out.end(), lines_.begin(), lines_.end());
  return out;
}

// ---- the inbox's button and its badge

namespace {

// The badge's pill: a round-ended shape to stretch sideways between its two halves.
std::shared_ptr<ui::UIImage> badgeBackgroundImage() {
  // Drawn at the first use and shared by all badges. It is white because a template image takes
  // its colour from the tint and just its shape from the drawing.
  static const std::shared_ptr<ui::UIImage> image = [] {
    auto drawn = ui::drawnImage(54, 54, 3, [](cairo_t* cr) {
      cairo_arc(cr, 27, 27, 27, 0, 2 * M_PI);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_fill(cr);
    }, CAIRO_FORMAT_ARGB32, ui::UIImageRenderingMode::AlwaysTemplate);
    if (!drawn) return drawn;
    // The caps leave one point in the middle to stretch. The drawing of 54 pixels at a scale of 3
    // is 18 points wide, so each cap is 8.5 and the round ends keep their form at any width.
    const double half = drawn->size().width / 2 - 0.5;
    return drawn->resizableImageWithCapInsets({0, half, 0, half});
  }();
  return image;
}

// Two people, one before the other, as strokes for the tint.
std::shared_ptr<ui::UIImage> contactsBarButtonImage() {
  static const std::shared_ptr<ui::UIImage> image = ui::drawnImage(75, 75, 3, [](cairo_t* cr) {
    // After this the coordinates are points, so the shapes are drawn in a field of 25 by 25.
    cairo_scale(cr, 3, 3);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 1.6);
    // Starts a new part of the path, so that the head's circle is not joined by a line to an
    // earlier point. The person behind is outlined; the one in front is filled.
    cairo_new_sub_path(cr);
    cairo_arc(cr, 15.5, 7.5, 3.2, 0, 2 * M_PI);
    cairo_stroke(cr);
    // From pi to two pi the arc runs over the top, as y grows downwards, which gives the
    // shoulders.
    cairo_arc(cr, 15.5, 20, 6.5, M_PI, 2 * M_PI);
    cairo_stroke(cr);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 9, 9.5, 3.4, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 9, 22.5, 7, M_PI, 2 * M_PI);
    cairo_fill(cr);
  }, CAIRO_FORMAT_ARGB32, ui::UIImageRenderingMode::AlwaysTemplate);
  return image;
}

}  // namespace

FWFriendInboxBadgeView::FWFriendInboxBadgeView(ui::CGRect frame) : ui::UIView(frame) {
  background_ = std::make_shared<ui::UIImageView>(badgeBackgroundImage());
  label_ = std::make_shared<ui::UILabel>();
  label_->setTextAlignment(ui::NSTextAlignment::Center);
  label_->setFont(ui::UIFont::systemFontOfSize(13));
  label_->setTextColor(ui::UIColor::blackColor());
  addSubview(background_);
  addSubview(label_);
}

void FWFriendInboxBadgeView::setBadgeText(const std::string& text) {
  label_->setText(text);
  setNeedsLayout();
}

// The badge is as wide as its text plus 4, but not narrower than it is high. At a height of 18 a
// digit 7 wide gives a circle of 18, and a text 20 wide gives a pill of 24.
ui::CGSize FWFriendInboxBadgeView::sizeThatFits(ui::CGSize) const {
  const double labelWidth = label_->sizeThatFits({1e6, 1e6}).width;
  const double imageHeight = background_->image() ? background_->image()->size().height : 18;
  return {std::max(labelWidth + 4, imageHeight), imageHeight};
}

void FWFriendInboxBadgeView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  background_->setFrame(bounds());
  label_->setFrame(bounds());
  label_->setCenter({bounds().midX(), bounds().midY()});
}

// The view is wider than its image of 25, which leaves room beside it for the badge and a larger
// area to tap.
FWFriendInboxBarButtonView::FWFriendInboxBarButtonView() : ui::UIView(ui::CGRect{0, 0, 40, 25}) {
  image_ = std::make_shared<ui::UIImageView>(contactsBarButtonImage());
  image_->setBounds({0, 0, 25, 25});
  badge_ = std::make_shared<FWFriendInboxBadgeView>();
  // Stays hidden until a text is set, as an empty badge would still show its coloured shape.
  badge_->setHidden(true);
  addSubview(image_);
  addSubview(badge_);
  setUserInteractionEnabled(true);
}

void FWFriendInboxBarButtonView::setBadgeText(const std::string& text) {
  // The list sets the count on each reload, mostly to the same value, and then no new layout is
  // needed. An empty text hides the badge.
  if (text == badgeText_) return;
  badgeText_ = text;
  badge_->setBadgeText(text);
  badge_->setHidden(text.empty());
  setNeedsLayout();
}

void FWFriendInboxBarButtonView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  image_->setCenter({bounds().midX(), bounds().midY()});
  // Sized before it is placed, as its height is part of the position. A badge 18 high has its
  // middle at 9, and its middle across lies 4.5 beyond the image's right edge.
  badge_->sizeToFit();
  // The badge's top edge level with the button's.
  badge_->setCenter({image_->frame().maxX() + 4.5, badge_->bounds().height() / 2});
}

// Dims the button while it is touched. Both ways a touch can finish set the full strength again.
void FWFriendInboxBarButtonView::touchesBegan(const ui::UITouch&) { setAlpha(0.5); }

void FWFriendInboxBarButtonView::touchesCancelled(const ui::UITouch&) { setAlpha(1); }

void FWFriendInboxBarButtonView::touchesEnded(const ui::UITouch& t) {
  setAlpha(1);
  // A finger lifted outside the button counts as a change of mind: the button brightens but the
  // inbox does not open.
  if (!bounds().contains(t.locationInView(this))) return;
  if (auto d = delegate.lock()) d->didTapInboxBarButtonView(*this);
}

}  // namespace fitness
