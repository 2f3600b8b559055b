// The sharing tab's screens over the friend list section manager: the list (the inbox of
// invitations with their answers, the invitations this phone sent, and the friends sorted
// by name or by move), and a friend's day
// with rings, goals, workouts, awards and the actions (mute, hide, remove).
//
// Contract:
// - Every answer reaches friend-sim through the manager, which refreshes the list once it
//   is taken; a failed one shows an alert from the topmost screen and changes nothing.
// - A friend's detail reads the friend from the list each time it changes; a friend who left
//   the list pops it.
#pragma once

#include <array>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Fitness/achievements/AchievementsScreens.h"
#include "apps/Fitness/core/FWNavigationTracker.h"
#include "apps/Fitness/sharing/FWAddFriend.h"
#include "apps/Fitness/sharing/FWInvitationSending.h"
#include "apps/Fitness/workouts/FWWorkoutsScreens.h"
#include "platform/activitysharing/ASActivitySharing.h"
#include "platform/healthui/SMActivityRingsView.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Previewing.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UITextView.h"

namespace fitness {

using platform::activitysharing::ASFriend;
using platform::activitysharing::ASFriendDay;
using platform::activitysharing::ASFriendListSectionManager;

// What an invitation's send asks of friend-sim and the phone's accounts, through the list's manager.
FWInvitationSources FWInvitationSourcesForManager(std::weak_ptr<ASFriendListSectionManager> manager);

// A system button titled and labelled `title` that runs `action` when tapped.
std::shared_ptr<platform::ui::UIButton> FWActionButton(const std::string& title, std::function<void()> action);

// Shows an alert with one OK button from the topmost presented screen above `from`.
void FWShowAlert(platform::ui::UIViewController& from, const std::string& title, const std::string& message);
void FWShowAlert(platform::ui::UIViewController& from, std::shared_ptr<platform::ui::UIAlertController> alert);
// The alert shown instead of an invitation or an acceptance the friend limit refuses; its
// message names the limit.
std::shared_ptr<platform::ui::UIAlertController> FWFriendLimitAlertController();
void FWShowFriendLimitAlert(platform::ui::UIViewController& from);

class AchievementsDetailGLBadgeTransitionAnimator;
class AchievementsDetailViewController;

// The line beside a day's rings (the day shown, or that the friend hides it): wrapped text
// in the callout style, its first line's capitals at 16 scaled points, over a faint rule.
class FWFriendDetailDateCell : public platform::ui::UIView {
 public:
  explicit FWFriendDetailDateCell(platform::ui::CGRect frame = {});
  std::string className() const override { return "FWFriendDetailDateCell"; }
  void setText(const std::string& text);
  const platform::ui::UILabel& dateLabel() const { return *label_; }
  const platform::ui::UIView& separatorView() const { return *separator_; }
  void layoutSubviews() override;

 private:
  // A length that follows the user's text size as the label's font does.
  double scaled(double value) const;
  std::shared_ptr<platform::ui::UILabel> label_;
  std::shared_ptr<platform::ui::UIView> separator_;
};

// The rings of a friend's day: 128-point rings 17 points in and 21 down, or, while the
// friend hides the day from the user, 48-point empty tracks; the preferred size follows
// (162 x 149, or 82 x 69). The view itself never disappears.
class FWFriendDetailThreeRingCell : public platform::ui::UIView {
 public:
  explicit FWFriendDetailThreeRingCell(platform::ui::CGRect frame = {});
  std::string className() const override { return "FWFriendDetailThreeRingCell"; }
  // The day's move, exercise and stand over their goals; none draws empty rings. Ends the
  // hidden state.
  void setActivitySummary(std::optional<std::array<double, 3>> fractions);
  // True drops the day's rings for small empty ones; false only ends the state.
  void setFriendHidingData(bool hiding);
  bool isFriendHidingDataFromMe() const { return hiding_; }
  double preferredWidth() const { return ringSize() + 34; }
  double preferredHeight() const { return ringSize() + 21; }
  void layoutSubviews() override;
  const platform::healthui::SMActivityRingsView& ringView() const { return *rings_; }

 private:
  double ringSize() const { return hiding_ ? 48 : 128; }
  std::shared_ptr<platform::healthui::SMActivityRingsView> rings_;
  std::optional<std::array<double, 3>> fractions_;
  bool hiding_ = false;
};

// A metric of a friend's day against its goal: the title over the value, the value in the
// display font of 30 points in the metric's colour, its slash short and its unit in small
// capitals ("350/400 KCAL").
class FWFriendDetailGoalCell : public platform::ui::UIView {
 public:
  explicit FWFriendDetailGoalCell(platform::ui::CGRect frame = {});
  std::string className() const override { return "FWFriendDetailGoalCell"; }
  static double preferredHeight() { return 72; }
  void setTitle(const std::string& title);
  // Set before the value: a value already shown keeps its colour.
  void setKeyColor(platform::ui::UIColor color) { keyColor_ = color; }
  void setCurrentValue(double value, double goal, const std::string& unit);
  // A count alone ("8,210"), in the light display font.
  void setCurrentValue(double value);
  // A value with its unit ("3.2 KM").
  void setCurrentValue(double value, const std::string& unit);
  const platform::ui::UILabel& titleLabel() const { return *title_; }
  const platform::ui::UILabel& subtitleLabel() const { return *subtitle_; }
  // The wider of the two texts; their heights less the 5 points they overlap.
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;
  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::ui::UILabel> title_, subtitle_;
  platform::ui::UIColor keyColor_ = platform::ui::UIColor::whiteColor();
};

// A workout of a friend's day: its type over its goal, in the friend day's fonts, and its
// icon at the right; a hairline under it unless it is the day's last.
class FWFriendDetailWorkoutCell : public platform::ui::UIView {
 public:
  explicit FWFriendDetailWorkoutCell(platform::ui::CGRect frame = {});
  std::string className() const override { return "FWFriendDetailWorkoutCell"; }
  static double preferredHeight() { return 72; }
  void setFormattingManager(std::shared_ptr<const FWWorkoutFormattingManager> manager) { formattingManager_ = std::move(manager); }
  const std::shared_ptr<const FWWorkoutFormattingManager>& formattingManager() const { return formattingManager_; }
  // Takes effect at the next layout.
  void setShowsSeparator(bool shows) { showsSeparator_ = shows; }
  bool showsSeparator() const { return showsSeparator_; }
  void setWorkout(const platform::health::SMSample& workout);
  const std::optional<platform::health::SMSample>& workout() const { return workout_; }
  void layoutSubviews() override;
  const platform::ui::UILabel& workoutTypeLabel() const { return *type_; }
  const platform::ui::UILabel& workoutGoalLabel() const { return *goal_; }
  const platform::ui::UIImageView& workoutImageView() const { return *image_; }
  const platform::ui::UIView& separatorView() const { return *separator_; }

 private:
  std::optional<platform::health::SMSample> workout_;
  std::shared_ptr<const FWWorkoutFormattingManager> formattingManager_;
  std::shared_ptr<platform::ui::UILabel> type_, goal_;
  std::shared_ptr<platform::ui::UIImageView> image_;
  std::shared_ptr<platform::ui::UIView> separator_;
  bool showsSeparator_ = false;
};

// The user as a row or a day of their own ("Me"), with the values of their activity summary
// of the day `index` (none without services or a summary).
ASFriend FWMeForIndex(const FitnessServices* services, std::int64_t index);

// A friend's workout as the day's record carries it ("HH:MM Title" with details after a
// comma), as a workout sample recorded on the friend's wrist: the title its activity type,
// the time and details its goal text.
platform::health::SMSample FWFriendWorkoutSample(const std::string& workout);

// One friendship action of a friend's day (mute, hide or show, remove): its title in the move
// ring's colour on a dark row, lit while pressed, a hairline under it unless turned off. The
// screen reads the action type when the row is chosen.
class FWFriendDetailActionCell : public platform::ui::UIView {
 public:
  enum ActionType : std::int64_t { Mute = 0, HideOrShow = 1, Remove = 2 };
  explicit FWFriendDetailActionCell(platform::ui::CGRect frame = {});
  std::string className() const override { return "FWFriendDetailActionCell"; }
  static double preferredHeight() { return 42; }
  void setTitle(const std::string& title);
  std::string title() const { return label_->text(); }
  // Lays the row out at once.
  void setShowSeparator(bool shows);
  bool showSeparator() const { return showSeparator_; }
  void setActionType(std::int64_t type) { actionType_ = type; }
  std::int64_t actionType() const { return actionType_; }
  // Animated, the colour changes over half a second.
  void setHighlighted(bool highlighted, bool animated);
  bool isHighlighted() const { return highlighted_; }
  void layoutSubviews() override;
  const platform::ui::UIView& actionTitleView() const { return *titleView_; }
  const platform::ui::UILabel& actionTitleLabel() const { return *label_; }
  const platform::ui::UIView& bottomSeparator() const { return *separator_; }

 private:
  std::shared_ptr<platform::ui::UIView> titleView_, separator_;
  std::shared_ptr<platform::ui::UILabel> label_;
  platform::ui::UIColor normalColor_, highlightedColor_;
  bool showSeparator_ = true, highlighted_ = false;
  std::int64_t actionType_ = 0;
};

// A friend's day (or the user's own) as one collection of eight fixed sections, each item a
// view made before the collection asks for it: the rings and the day's line; move; exercise
// and stand; steps and distance; the workouts; the awards; the friendship actions; the note.
// Without the day's values, or while the friend hides the day, sections 1 to 5 show nothing.
class FWFriendDetailViewController : public platform::ui::UIViewController,
                                     public FWAchievementDetailPresenting,
                                     public platform::ui::UINavigationControllerDelegate,
                                     public platform::ui::UICollectionViewDataSource,
                                     public platform::ui::UICollectionViewDelegate {
 public:
  // snapshotDate: the shown day ("YYYY-MM-DD"), fixed for the screen's life; none or today's
  // shows the friend's today. An earlier day the friend does not share says so.
  // `services`: the app's, for its diagnostics reporter (none: the friendship actions are not
  // reported).
  FWFriendDetailViewController(std::shared_ptr<ASFriendListSectionManager> manager, std::string identifier,
                               std::optional<std::string> snapshotDate = std::nullopt,
                               std::shared_ptr<const FitnessServices> services = nullptr);
  // The user's own day, its values in `me` (from the user's activity summary): no
  // friendship actions, and no friend-list change touches it.
  static std::shared_ptr<FWFriendDetailViewController> forMe(std::shared_ptr<ASFriendListSectionManager> manager, ASFriend me,
                                                             std::string date,
                                                             std::shared_ptr<const FitnessServices> services = nullptr);
  ~FWFriendDetailViewController() override;
  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;
  const std::string& identifier() const { return identifier_; }
  // The user's own day: the share sheet of the day's rings, as a picture and a line.
  void showShareOptions();
  // Whether the paired watch runs a system that shares activity, none when that is not known;
  // the user's own day asks it before its note. Set before the view loads; by default the
  // registry's active device answers.
  std::function<void(std::function<void(std::optional<bool>)>)> watchMeetsMinimumVersion;
  const std::optional<std::string>& snapshotDate() const { return snapshotDate_; }
  bool isMe() const { return isMe_; }
  // Reads the friend again from the list; pops the screen when they left it.
  void friendListChanged();
  // mute | hide | remove, as the buttons do: the button waits for its request's answer, a
  // failure shows its alert from the application's topmost screen, and a removal asks first
  // and closes the day at once.
  void perform(const std::string& what);
  // The messaging application addressed to the friend (nothing without an address).
  void sendMessage();
  // Opens one of the friend's awards large, zooming from its place in the day: their name in
  // its texts, no share.
  bool openBadge(const std::string& title);
  bool isZooming() const { return transitioningButton_ != nullptr; }

  // The zoom's presenting side.
  platform::ui::CGRect initialBadgeViewFrame() override { return transitioningFrame_; }
  void animateAlongsideDismissalWithDuration(double duration) override;
  void performTransitionCleanupPresenting(bool presenting, std::function<void()> completion) override;
  void navigationControllerWillShowViewController(platform::ui::UINavigationController& nav, platform::ui::UIViewController& vc,
                                                  bool animated) override;
  std::vector<std::string> description() const;
  // Whether the friend hides the shown day from the user (never on the user's own day).
  bool dataIsHidden() const { return dataHidden_; }
  const FWFriendDetailThreeRingCell* ringCell() const { return rings_.get(); }
  // The day's workouts, in the order shown.
  const std::vector<std::shared_ptr<FWFriendDetailWorkoutCell>>& workoutCells() const { return workoutCells_; }
  // The friendship actions on screen (none on the user's own day).
  std::vector<std::shared_ptr<FWFriendDetailActionCell>> actionCells() const;
  platform::ui::UICollectionView* collectionView() const { return collection_.get(); }
  // The item views of a section, in row order, and their sizes, as the collection shows them.
  std::vector<std::shared_ptr<platform::ui::UIView>> itemsInSection(long section) const;
  platform::ui::CGSize sizeOfItem(platform::ui::NSIndexPath p) const;

  // ---- the collection
  long numberOfSectionsInCollectionView(platform::ui::UICollectionView&) override { return 8; }
  long collectionViewNumberOfItemsInSection(platform::ui::UICollectionView&, long section) override;
  std::shared_ptr<platform::ui::UICollectionViewCell> collectionViewCellForItemAtIndexPath(platform::ui::UICollectionView& view,
                                                                                         platform::ui::NSIndexPath p) override;
  std::shared_ptr<platform::ui::UIView> collectionViewViewForSupplementaryElementOfKind(platform::ui::UICollectionView& view,
                                                                                      const std::string& kind,
                                                                                      platform::ui::NSIndexPath p) override;
  bool collectionViewShouldHighlightItemAtIndexPath(platform::ui::UICollectionView&, platform::ui::NSIndexPath p) override {
    return p.section == 6;
  }
  void collectionViewDidHighlightItemAtIndexPath(platform::ui::UICollectionView&, platform::ui::NSIndexPath p) override;
  void collectionViewDidUnhighlightItemAtIndexPath(platform::ui::UICollectionView&, platform::ui::NSIndexPath p) override;
  void collectionViewDidSelectItemAtIndexPath(platform::ui::UICollectionView&, platform::ui::NSIndexPath p) override;
  std::optional<platform::ui::CGSize> collectionViewSizeForItemAtIndexPath(platform::ui::UICollectionView&, platform::ui::NSIndexPath p) override {
    return sizeOfItem(p);
  }
  std::optional<platform::ui::UIEdgeInsets> collectionViewInsetForSectionAtIndex(platform::ui::UICollectionView&, long section) override;
  std::optional<platform::ui::CGSize> collectionViewReferenceSizeForHeaderInSection(platform::ui::UICollectionView&, long section) override;
  std::optional<platform::ui::CGSize> collectionViewReferenceSizeForFooterInSection(platform::ui::UICollectionView&, long section) override;
  // The note under the user's own day: set once friend-sim has said that more than one of
  // the user's devices shares that day, empty otherwise.
  const std::string& sharingInfoText() const { return sharingInfoText_; }

 private:
  void show(const ASFriend& f);
  void updateSharingTextForMe();
  void askWhetherSeveralDevicesShare();
  // The user's own day: the awards the phone's store holds for it.
  void reloadAchievements();
  std::int64_t snapshotIndex() const;
  platform::ui::NSNotificationCenter::Token badgesToken_ = 0;
  std::optional<int> gatewayToken_;
  std::string sharingInfoText_;
  bool dataHidden_ = false;
  std::shared_ptr<platform::ui::UILabel> sharingInfoLabel_;
  std::shared_ptr<ASFriendListSectionManager> manager_;
  std::shared_ptr<const FitnessServices> services_;
  std::string identifier_;
  std::optional<std::string> snapshotDate_;
  bool isMe_ = false;
  std::optional<ASFriend> friend_;
  std::shared_ptr<FWFriendDetailThreeRingCell> rings_;
  std::shared_ptr<FWFriendDetailGoalCell> moveCell_, exerciseCell_, standCell_, stepsCell_, distanceCell_;
  // The pair's goal size: half the content width when the text fits there, else all of it.
  platform::ui::CGSize sizeForGoalCell(const FWFriendDetailGoalCell& cell) const;
  long reportedItems(long section) const;
  std::shared_ptr<platform::ui::UICollectionView> collection_;
  std::vector<std::vector<std::shared_ptr<platform::ui::UIView>>> items_;
  std::vector<long> counts_;
  std::vector<std::vector<platform::ui::CGSize>> sizes_;
  // Whether the shown day has values (a day the friend did not share has none).
  bool hasSnapshot_ = false;
  std::size_t workoutCount_ = 0, badgeCount_ = 0;
  std::shared_ptr<platform::ui::UIScrollView> achievementsStrip_;
  std::vector<std::string> lines_;
  std::shared_ptr<FWFriendDetailDateCell> dateCell_;
  std::shared_ptr<FWFriendDetailActionCell> mute_, hide_, remove_;
  std::vector<std::shared_ptr<FWFriendDetailWorkoutCell>> workoutCells_;
  std::vector<std::shared_ptr<platform::ui::UIButton>> badgeButtons_;
  // The zoom, from the tap on an award until the zoom back has ended.
  std::shared_ptr<AchievementsDetailGLBadgeTransitionAnimator> achievementTransitionAnimator_;
  SMAchievementPtr transitioningAchievement_;
  platform::ui::CGRect transitioningFrame_{};
  std::shared_ptr<platform::ui::UIView> transitioningButton_;
  std::weak_ptr<AchievementsDetailViewController> transitioningDetail_;
};

class FWFriendInboxViewController;
class FWFriendsAboutLinkView;
class FWFriendsAboutLinkViewDelegate {
 public:
  virtual ~FWFriendsAboutLinkViewDelegate() = default;
  virtual void aboutLinkViewDidTapLink(FWFriendsAboutLinkView& view) = 0;
};

// One paragraph of the abbreviated sharing terms with a link to the full ones. A tap on the
// link tells the delegate and never opens an address; the text cannot be selected. The text
// is measured only when the width changes.
class FWFriendsAboutLinkView : public platform::ui::UIView, public platform::ui::UITextViewDelegate {
 public:
  explicit FWFriendsAboutLinkView(platform::ui::CGRect frame = {});
  // The view with its text view's delegate set to it.
  static std::shared_ptr<FWFriendsAboutLinkView> create(platform::ui::CGRect frame = {});
  std::string className() const override { return "FWFriendsAboutLinkView"; }
  void setDelegate(std::weak_ptr<FWFriendsAboutLinkViewDelegate> d) { delegate_ = std::move(d); }
  platform::ui::NSTextAlignment textAlignment() const { return textView_->textAlignment; }
  void setTextAlignment(platform::ui::NSTextAlignment a) { textView_->textAlignment = a; }
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;
  void layoutSubviews() override;
  bool textViewShouldInteractWithURL(platform::ui::UITextView&, const std::string&, platform::ui::NSRange,
                                     platform::ui::UITextItemInteraction) override;
  void textViewDidChangeSelection(platform::ui::UITextView& textView) override;
  platform::ui::UITextView& textView() const { return *textView_; }
  // How often the text was measured.
  std::size_t measurements() const { return measurements_; }

 private:
  void layoutIfNecessaryForSize(platform::ui::CGSize size) const;
  std::shared_ptr<platform::ui::UITextView> textView_;
  std::weak_ptr<FWFriendsAboutLinkViewDelegate> delegate_;
  mutable platform::ui::CGSize currentLayoutSize_{0, 0}, currentTextSize_{0, 0};
  mutable std::size_t measurements_ = 0;
};

inline constexpr const char* kFWFriendListDisplayModeKey = "FWFriendListDisplayMode";

// The orders the user sorts the friend list by, which also choose the rows' value lines.
enum class FWFriendListDisplayMode { Name = 0, Move = 1, Exercise = 2, Steps = 3, Workouts = 4, Pushes = 5 };

// One person's row of the friend list: their rings, their name and the two value lines of the
// list's order (the pushes order has one). A friend who hides the day from the user shows
// empty rings and no values; a row without a day's values shows empty rings and the values
// of an empty day.
class FWFriendListTableViewCell : public platform::ui::UITableViewCell {
 public:
  explicit FWFriendListTableViewCell(platform::ui::UITableViewCellStyle style = platform::ui::UITableViewCellStyle::Default,
                                     std::string reuseIdentifier = "FWFriendListTableViewCell");
  std::string className() const override { return "FWFriendListTableViewCell"; }
  // Set before the friend.
  FWFriendListDisplayMode displayMode = FWFriendListDisplayMode::Name;
  // The user's own row: a bullet in the order's colour before the name.
  bool isMe = false;
  // A day with nothing recorded: empty rings and no value lines, never zeros.
  bool noValues = false;
  // `f` none: no one (the sizing row). `day`: the friend's shared day the row shows, none for
  // their today. Only the rings use `animated`.
  void setFriend(const ASFriend* f, const ASFriendDay* day, bool animated);
  // The estimate of a row not yet measured.
  static double preferredHeight() { return 100; }
  // The height of a row in `mode`, measured on one sizing row of the process.
  static double measuredHeightWithDisplayMode(FWFriendListDisplayMode mode);
  const platform::healthui::SMActivityRingsView& ringView() const { return *ringView_; }
  const platform::ui::UILabel& detailLineOneLabel() const { return *lineOne_; }
  const platform::ui::UILabel& detailLineTwoLabel() const { return *lineTwo_; }
  // Whether line two is on the row (the pushes order takes it off).
  bool showsDetailLineTwo() const { return lineTwo_->superview() != nullptr; }
  void layoutSubviews() override;

 private:
  // The last baseline of the row's lowest value line, once laid out.
  double lastBaseline() const;
  std::shared_ptr<platform::healthui::SMActivityRingsView> ringView_;
  std::shared_ptr<platform::ui::UILabel> lineOne_, lineTwo_;
};
// The scalar counter of a chosen display mode: this prefix and the mode's name.
inline constexpr const char* kFWFriendListSortCounterPrefix = "com.orvek.Fitness.sharing.sort.";

// The count on the inbox's button: black text on a tinted pill, square for one digit and
// widened to the text for more.
class FWFriendInboxBadgeView : public platform::ui::UIView {
 public:
  explicit FWFriendInboxBadgeView(platform::ui::CGRect frame = {});
  std::string className() const override { return "FWFriendInboxBadgeView"; }
  void setBadgeText(const std::string& text);
  std::string badgeText() const { return label_->text(); }
  // The label's width and 4, at least the pill's height; the pill's height.
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;
  void layoutSubviews() override;
  const platform::ui::UILabel& label() const { return *label_; }

 private:
  std::shared_ptr<platform::ui::UIImageView> background_;
  std::shared_ptr<platform::ui::UILabel> label_;
};

class FWFriendInboxBarButtonView;
class FWFriendInboxBarButtonViewDelegate {
 public:
  virtual ~FWFriendInboxBarButtonViewDelegate() = default;
  virtual void didTapInboxBarButtonView(FWFriendInboxBarButtonView& view) = 0;
};

// The navigation bar's inbox button: a contacts glyph with the badge at its top right; it
// dims while pressed and opens the inbox only for a touch that ends inside it.
class FWFriendInboxBarButtonView : public platform::ui::UIView {
 public:
  FWFriendInboxBarButtonView();
  std::string className() const override { return "FWFriendInboxBarButtonView"; }
  // Empty hides the badge.
  void setBadgeText(const std::string& text);
  const std::string& badgeText() const { return badgeText_; }
  std::weak_ptr<FWFriendInboxBarButtonViewDelegate> delegate;
  void layoutSubviews() override;
  void touchesBegan(const platform::ui::UITouch& t) override;
  void touchesEnded(const platform::ui::UITouch& t) override;
  void touchesCancelled(const platform::ui::UITouch& t) override;
  const FWFriendInboxBadgeView& badge() const { return *badge_; }
  const platform::ui::UIImageView& contactsImage() const { return *image_; }

 private:
  std::string badgeText_;
  std::shared_ptr<platform::ui::UIImageView> image_;
  std::shared_ptr<FWFriendInboxBadgeView> badge_;
};

// The sharing tab's root: a table of the invitations, then the friends in sections by day,
// today's first and then each earlier day a friend shares, newest first. A friend's row opens
// the day of its section.
class FWFriendListViewController : public platform::ui::UIViewController,
                                   public FWFriendsAboutLinkViewDelegate,
                                   public FWFriendInboxBarButtonViewDelegate,
                                   public FWFilterPickerDelegate,
                                   public platform::ui::UIViewControllerPreviewingDelegate,
                                   public platform::ui::UITableViewDataSource,
                                   public platform::ui::UITableViewDelegate {
 public:
  // `services`: the app's, for its tracker and reporter, handed to the screens it opens
  // (none: nothing is reported).
  explicit FWFriendListViewController(std::shared_ptr<ASFriendListSectionManager> manager,
                                      std::shared_ptr<const FitnessServices> services = nullptr);
  ~FWFriendListViewController() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void reload();
  // How long a pull to refresh waits for friend-sim before the control lets go.
  static constexpr double kRefreshTimeoutSeconds = 180;
  platform::ui::UIRefreshControl* refreshControl() const { return refreshControl_.get(); }
  // The bar's items: the sort order's (left, only over rows), the add item and the inbox's.
  const std::shared_ptr<platform::ui::UIBarButtonItem>& sortBarButtonItem() const { return sortItem_; }
  const std::shared_ptr<platform::ui::UIBarButtonItem>& addFriendBarButtonItem() const { return addItem_; }
  const std::shared_ptr<platform::ui::UIBarButtonItem>& inboxBarButtonItem() const { return inboxItem_; }
  // The display modes the user sorts by; the choice is kept in the app's defaults.
  using Sort = FWFriendListDisplayMode;
  // The user's choice: kept, counted, and the rows ordered by it.
  void setSort(Sort sort);
  Sort sort() const { return sort_; }
  // date: the day to show ("YYYY-MM-DD"); none for today's. Before the friend list has come
  // the request waits for it, a newer one taking its place.
  void openFriend(const std::string& identifier, bool animated = true, std::optional<std::string> date = std::nullopt);
  // The user's own day of `date`, its values in `me`.
  void showDetailForMeOnDate(ASFriend me, const std::string& date, bool animated = true);
  // Whether the friend list has come (from friend-sim or the cache).
  bool hasInitializedFriendData() const;
  bool hasRequestWaitingOnFriendData() const { return static_cast<bool>(waitingOnFriendData_); }
  void answerInvitation(const std::string& identifier, bool accept);
  void withdrawInvitation(const std::string& identifier);
  void sendInvitation(const std::string& address);
  // Only when every address is reachable, none is the user's own and the friend limit holds;
  // a failure after the invitations went out is shown from the topmost screen.
  // `started` runs once the invitations are on their way.
  void sendInvitations(const std::vector<std::string>& addresses, std::function<void()> started = {});
  // The add-friend screen in a navigation controller of its own, or the friend-limit alert
  // when the list is full, over `over` (the list when none).
  void presentAddFriend(platform::ui::UIViewController* over = nullptr);
  // The inbox in a navigation controller of its own; its bar button counts the invitations
  // awaiting the user's answer.
  void presentInbox();
  void didTapInboxBarButtonView(FWFriendInboxBarButtonView& view) override;
  const std::shared_ptr<FWFriendInboxBarButtonView>& inboxButton() const { return inboxButton_; }
  std::shared_ptr<FWFriendInboxViewController> inbox() const { return inbox_.lock(); }
  std::shared_ptr<FWAddFriendViewController> addFriendScreen() const { return addFriend_.lock(); }
  const std::string& lastInvitationOutcome() const { return lastInvitation_; }
  std::vector<std::string> description() const;
  std::shared_ptr<FWFriendDetailViewController> openDetail() const { return detail_.lock(); }
  void viewDidLayoutSubviews() override;
  // Shown only while the list is empty.
  std::shared_ptr<FWFriendsAboutLinkView> aboutLinkView() const { return aboutLink_; }
  void aboutLinkViewDidTapLink(FWFriendsAboutLinkView& view) override;
  // The sort button's picker of the orders, titled "Sort By", over the list.
  void presentSortPicker();
  void filterPickerDidSelectFilterItem(FWFilterPickerViewController& picker, const FWFilterPickerItem& item, std::size_t index) override;
  void filterPickerDidCancel(FWFilterPickerViewController& picker) override;
  // A firm press on a friend's row previews the day of its section; pressing further opens it.
  platform::ui::UIViewControllerPreviewing* previewingContext() const { return previewing_.get(); }
  std::shared_ptr<platform::ui::UIViewController> previewingContextViewControllerForLocation(platform::ui::UIViewControllerPreviewing& context,
                                                                                            platform::ui::CGPoint location) override;
  void previewingContextCommitViewController(platform::ui::UIViewControllerPreviewing& context,
                                             std::shared_ptr<platform::ui::UIViewController> preview) override;
  // The middle of the friend's row whose text holds `text`, in the list's scrolling view.
  std::optional<platform::ui::CGPoint> pointOfFriendRow(const std::string& text) const;
  platform::ui::UITableView* tableView() const { return table_.get(); }
  // Row heights measured so far, by display mode; emptied when the text size changes.
  std::size_t cachedRowHeights() const { return cellHeightCache_.size(); }

  // ---- the table
  long numberOfSectionsInTableView(platform::ui::UITableView&) override { return static_cast<long>(sections_.size()); }
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                               platform::ui::NSIndexPath p) override;
  bool tableViewCanEditRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override { return false; }
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForHeaderInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UIView> tableViewViewForHeaderInSection(platform::ui::UITableView& table, long section) override;
  bool tableViewShouldHighlightRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  std::optional<platform::ui::NSIndexPath> tableViewWillSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath p) override;
  void scrollViewDidScroll(platform::ui::UIScrollView& scroll) override;

 private:
  struct ListRow {
    // Me: the user's own row, its values from the user's activity summary of the day.
    enum Kind { Invitation, Sent, Friend, Me } kind = Friend;
    ASFriend person;
    // The shared day a friend's row shows; none for today's.
    std::optional<ASFriendDay> day;
    std::string text;
    bool noValues = false;
  };
  struct ListSection {
    // On screen above the rows; empty: no header.
    std::string title;
    std::optional<std::string> date;
    std::vector<ListRow> rows;
  };
  const ListRow* rowAt(platform::ui::NSIndexPath p) const;
  std::vector<ListSection> sections_;
  std::map<int, double> cellHeightCache_;
  std::unique_ptr<platform::ui::UIViewControllerPreviewing> previewing_;
  std::shared_ptr<ASFriendListSectionManager> manager_;
  std::shared_ptr<const FitnessServices> services_;
  std::shared_ptr<platform::ui::UITableView> table_;
  std::shared_ptr<FWScrollReporter> scrollReporter_;
  platform::ui::NSNotificationCenter::Token textSizeToken_ = 0, summaryToken_ = 0;
  std::vector<std::string> lines_;
  Sort sort_ = Sort::Name;
  std::weak_ptr<FWFriendDetailViewController> detail_;
  std::weak_ptr<FWAddFriendViewController> addFriend_;
  std::weak_ptr<FWFriendInboxViewController> inbox_;
  std::shared_ptr<platform::ui::UIBarButtonItem> sortItem_, addItem_, inboxItem_;
  std::shared_ptr<platform::ui::UIRefreshControl> refreshControl_;
  void refreshControlValueChanged();
  std::shared_ptr<FWFriendInboxBarButtonView> inboxButton_;
  void performAfterFriendDataIsAvailable(std::function<void()> block);
  void runRequestWaitingOnFriendData();
  std::function<void()> waitingOnFriendData_;
  std::string lastInvitation_;
  std::shared_ptr<FWFriendsAboutLinkView> aboutLink_;
};

}  // namespace fitness
