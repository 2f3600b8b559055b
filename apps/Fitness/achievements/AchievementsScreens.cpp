/*
 * Draws the awards grid, the detail of one award, and the badge's flight between them. The grid
 * reads its awards from the data source by index path and reloads when told they changed. A tap
 * stores the award in transitioning_ and pushes a detail; the navigation delegate call then picks
 * the live badge animator for an earned award or a cross-fade zoom for an unearned one. That
 * pointer blocks further taps until finishDown clears it after the way back. The grid keeps the
 * live animator between push and pop, since the same badge view flies both ways.
 */
#include "apps/Fitness/achievements/AchievementsScreens.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "apps/Fitness/core/FWNavigationTracker.h"
#include "apps/Fitness/core/FWShareImages.h"
#include "apps/Fitness/core/FitnessConstants.h"
#include "apps/Fitness/history/FWWeekPalette.h"
#include "apps/Fitness/history/FitnessHistory.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UIActivityViewController.h"

namespace fitness {

namespace ui = platform::ui;
using ui::CGRect;

namespace {

platform::log::Logger& screensAchievementsLog() { return platform::log::Logger::get("com.orvek.healthd", "achievements"); }

// Rounds a length in points to a whole number of device pixels, so that edges stay sharp. At scale
// 3, 7.5 points are 22.5 pixels, which round to 23 and give 7.67 points; at scale 2 they are
// already 15 pixels and stay 7.5.
double pixelRound(double v) {
  const double s = ui::UIScreen::mainScreen().scale();
  return std::round(v * s) / s;
}

// The detail's label joins title and text with a newline, so a line break inside the title would
// read as the start of the text.
std::string oneLine(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

}  // namespace

// The count is accepted but plays no part in the picture; it depends on the award and the screen
// scale.
std::shared_ptr<ui::UIImage> FWAchievementSharingImage(const SMAchievement& a, std::int64_t) {
  return FWGenerateSharingPNGForAchievement(a, ui::UIScreen::mainScreen().scale());
}

// ---- cell

AchievementsViewCell::AchievementsViewCell(CGRect frame) : ui::UICollectionViewCell(frame, "ACHIEVEMENT_CELL") {
  // Both image views start empty: updateWithAchievement fills in the pictures and layoutSubviews
  // works out the frames.
  badge_ = std::make_shared<ui::UIImageView>(CGRect{});
  badge_->setContentMode(ui::UIViewContentMode::ScaleAspectFit);
  badge_->setAccessibilityIdentifier("achievement.badge");
  dot_ = std::make_shared<ui::UIImageView>(CGRect{});
  contentView().addSubview(badge_);
  contentView().addSubview(dot_);
}

namespace {
// Drawn on first use and then shared by the cells. The context is not opaque, so the corners
// around the 2.5 point circle stay transparent.
std::shared_ptr<ui::UIImage> unviewedDotImage() {
  static std::shared_ptr<ui::UIImage> dot = [] {
    ui::UIGraphicsBeginImageContextWithOptions({5, 5}, false, 0);
    cairo_t* cr = ui::UIGraphicsGetCurrentContext()->cairo();
    cairo_set_source_rgb(cr, 0.35, 0.78, 0.98);
    cairo_arc(cr, 2.5, 2.5, 2.5, 0, 2 * M_PI);
    cairo_fill(cr);
    auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
    ui::UIGraphicsEndImageContext();
    return image;
  }();
  return dot;
}
}  // namespace

// Cells are reused, so each part is overwritten, including with nothing for a null award;
// otherwise the previous award's picture or dot would linger. The earned flag changes the insets,
// hence the new layout pass.
void AchievementsViewCell::updateWithAchievement(const SMAchievementPtr& a) {
  achievement_ = a;
  badge_->setImage(a ? fiui::FIUIImageForSizeClass(*a, 0) : nullptr);
  badge_->setAccessibilityLabel(a ? a->localizedTitle() : "");
  dot_->setImage(a && !a->viewed ? unviewedDotImage() : nullptr);
  earned_ = a && a->completedDate.has_value();
  setNeedsLayout();
}

// An earned badge gets smaller insets and so more room: 7 pixels less per side at scale 3 (7/3
// points), 3 pixels less at scale 2 (1.5 points). A left inset of 10 becomes 7.67 or 8.5.
ui::UIEdgeInsets AchievementsViewCell::adjustedBadgeInsets() const {
  if (!earned_) return badgeInsets;
  const double less = ui::UIScreen::mainScreen().scale() == 3 ? 7.0 / 3 : 1.5;
  return {badgeInsets.top - less, badgeInsets.left - less, badgeInsets.bottom - less, badgeInsets.right - less};
}

// The badge takes the thumbnail width or the room between the side insets, whichever is smaller,
// and is centred in that room. Its height follows from the aspect ratio and it hangs from the top
// inset; the bottom inset is not used here.
void AchievementsViewCell::layoutSubviews() {
  ui::UICollectionViewCell::layoutSubviews();
  const ui::UIEdgeInsets in = adjustedBadgeInsets();
  const CGRect content = contentView().frame();
  const double available = content.width() - (in.left + in.right);
  const double w = pixelRound(std::min(fiui::FIUIBadgeThumbnailSize(), available));
  const double h = pixelRound(w / badgeAspectRatio);
  const double x = pixelRound(in.left + content.origin.x + (available - w) * 0.5);
  badge_->setFrame({x, in.top, w, h});
  // Without a dot picture the size is zero and the dot's frame collapses, so viewed and unviewed
  // awards place the badge alike.
  const ui::CGSize dot = dot_->image() ? dot_->image()->size() : ui::CGSize{};
  dot_->setFrame({pixelRound(x + w / 2 - dot.width / 2), in.top + h + 1, dot.width, dot.height});
}

// Runs any pending layout first, as a cell that was just given another award would otherwise
// report its old frame to the transition.
CGRect AchievementsViewCell::badgeFrame() {
  layoutIfNeeded();
  return badge_->frame();
}

// ---- detail

AchievementsDetailViewController::AchievementsDetailViewController(SMAchievementPtr achievement, std::uint64_t type, bool listen)
    : achievement_(std::move(achievement)), type_(type), listen_(listen) {}

// Covers a detail that goes away while still registered; viewDidDisappear normally unregisters it
// and clears the flag.
AchievementsDetailViewController::~AchievementsDetailViewController() {
  if (observing_) achievement_->removeObserver(this);
}

void AchievementsDetailViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::blackColor());
  navigationItem().largeTitleDisplayMode = ui::UINavigationItemLargeTitleDisplayMode::Never;
  badge_ = std::make_shared<ui::UIImageView>(CGRect{});
  badge_->setContentMode(ui::UIViewContentMode::ScaleAspectFit);
  badge_->setAccessibilityIdentifier("achievement.detail.badge");
  label_ = std::make_shared<ui::UILabel>();
  label_->setNumberOfLines(0);
  label_->setTextAlignment(ui::NSTextAlignment::Center);
  label_->setAccessibilityIdentifier("achievement.detail.text");
  view()->addSubview(badge_);
  view()->addSubview(label_);
}

// The text takes a fixed 96 point strip, 8 points above the bottom edge, and the badge is centred
// in what is left above it. In a view 600 high the strip starts at 496 and the badge's centre lies
// at 248.
void AchievementsDetailViewController::viewDidLayoutSubviews() {
  const CGRect b = view()->bounds();
  const double spacing = 8;
  const double labelHeight = 96;
  const double labelTop = b.height() - spacing - labelHeight;
  label_->setFrame({16, labelTop, b.width() - 32, labelHeight});
  const double inset = pixelRound(21.5);
  const double w = b.width() - 2 * inset;
  const double h = w * (1 / fiui::FIUIBadgeView::badgeAspectRatio());
  const double centre = labelTop / 2;
  badge_->setFrame({inset, centre - h / 2, w, h});
}

namespace {
// The palette's spring alongside the badge's way into and out of the detail.
constexpr double kPaletteAlongsideBadgeDuration = 0.5;
// Does nothing unless the detail sits in a FitnessNavigationController whose palette exists and is
// attached, so the detail also works in other navigation stacks.
void setHistoryPaletteExpanded(ui::UIViewController& detail, bool expanded, bool animated) {
  auto* nav = dynamic_cast<FitnessNavigationController*>(detail.navigationController());
  auto palette = nav ? nav->paletteVC() : nullptr;
  if (!palette || !nav->palette()->isAttached()) return;
  auto apply = [palette, expanded, animated] { palette->setIsExpanded(expanded, !expanded, animated); };
  if (animated) ui::UIView::animateWithDuration(kPaletteAlongsideBadgeDuration, apply);
  else ui::UIView::performWithoutAnimation(apply);
}
}  // namespace

void AchievementsDetailViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  // True when the detail is being popped, not when another screen merely covers it, so the palette
  // stays folded in that case.
  if (isMovingFromParentViewController()) setHistoryPaletteExpanded(*this, true, animated);
}

void AchievementsDetailViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  setHistoryPaletteExpanded(*this, false, animated);
  if (!shouldDisallowSharing) {
    // The controller owns the navigation item and through it the button, so a strong capture here
    // would keep the controller alive in a cycle.
    std::weak_ptr<AchievementsDetailViewController> weak = FWWeakSelf(this);
    navigationItem().setRightBarButtonItem(
        std::make_shared<ui::UIBarButtonItem>("Share", ui::UIBarButtonItemStyle::Plain, [weak](ui::UIBarButtonItem&) {
          if (auto self = weak.lock()) self->share();
        }));
  }
  // An earned badge shows as the transition's live badge; only an unearned one is flat.
  if (!achievement_->completedDate || !showsLiveBadge) {
    badge_->setImage(fiui::FIUIImageForSizeClass(*achievement_, 1));
    badge_->setHidden(false);
  } else {
    badge_->setImage(nullptr);
    // Hidden but still laid out: its frame is where the live badge lands, as
    // endingFrameForDetailMovieTransition reports it.
    badge_->setHidden(true);
  }
  // The view can appear more than once; the flag keeps one registration per visible spell, matched
  // by the removal in viewDidDisappear.
  if (listen_ && !observing_) {
    achievement_->addObserver(std::static_pointer_cast<AchievementsDetailViewController>(shared_from_this()));
    observing_ = true;
  }
  updateAchievementStrings();
}

void AchievementsDetailViewController::viewDidDisappear(bool) {
  if (observing_) {
    achievement_->removeObserver(this);
    observing_ = false;
  }
}

void AchievementsDetailViewController::setNumberOfTimesEarned(std::int64_t n) {
  if (n == times_) return;
  times_ = n;
  // The label is made in viewDidLoad, so before that the value is just kept; viewWillAppear builds
  // the text from it.
  if (isViewLoaded()) updateAchievementStrings();
}

void AchievementsDetailViewController::setFriendName(const std::string& name, std::int64_t wheelchairUse) {
  friendName_ = name;
  wheelchair_ = wheelchairUse;
  if (isViewLoaded()) updateAchievementStrings();
}

// The type picks the wording: 0 for an award not yet earned, 1 for an earned one, 2 for an earned
// one with its count, 3 for a friend's award. Any other type shows the title with no description.
// The label, the text for description() and the rebuild counter are updated together.
void AchievementsDetailViewController::updateAchievementStrings() {
  const auto& a = *achievement_;
  std::string title, text;
  switch (type_) {
    case 0: title = a.localizedTitle(), text = a.localizedDescriptionUnachieved(); break;
    case 1: title = a.localizedTitle(), text = a.localizedDescriptionAchieved(); break;
    case 2: title = a.localizedTitle(), text = a.localizedDescriptionWithNumberOfTimesAchieved(times_); break;
    case 3:
      // A stored value of 2 selects the wheelchair wording; any other value selects the standard
      // one.
      title = a.localizedTitleWithIsWheelchairUser(wheelchair_ == 2);
      text = a.localizedDescriptionFriendAchievedWithName(friendName_, wheelchair_ == 2);
      break;
    default: title = a.localizedTitle(); break;
  }
  // Progress is added for unearned awards with a known goal. With a progress of 12 and a goal of
  // 30 the text ends in " (12 of 30)"; a goal of zero adds nothing.
  if (a.goalValue() > 0 && !a.completedDate) {
    char progress[64];
    std::snprintf(progress, sizeof progress, " (%.0f of %.0f)", a.progressValue(), a.goalValue());
    text += progress;
  }
  title = oneLine(title);
  ui::NSAttributedString s(title + "\n" + text);
  label_->setAttributedText(s);
  label_->setFont(ui::UIFont::systemFontOfSize(15));
  label_->setTextColor(ui::UIColor::whiteColor());
  text_ = title + " | " + text;
  ++rebuilds_;
  view()->setNeedsLayout();
}

// The label is touched on the main queue, whichever queue the change was reported on. By the time
// the block runs the detail may be gone, so it holds a weak reference and checks again. Progress
// and goal changing together rebuild the text twice, which does no harm.
void AchievementsDetailViewController::achievementProgressValueDidChange(platform::health::SMAchievement&) {
  std::weak_ptr<AchievementsDetailViewController> weak = FWWeakSelf(this);
  platform::dispatch::Queue::main()->async([weak] {
    if (auto self = weak.lock(); self && self->isViewLoaded()) self->updateAchievementStrings();
  });
}

void AchievementsDetailViewController::achievementGoalValueDidChange(platform::health::SMAchievement& a) {
  achievementProgressValueDidChange(a);
}

// Settles the layout before measuring, then converts to the navigation controller's view, because
// the live badge is a subview there and not of the detail.
CGRect AchievementsDetailViewController::endingFrameForDetailMovieTransition() {
  view()->layoutIfNeeded();
  auto nav = navigationController();
  return badge_->convertRectToView(badge_->bounds(), nav ? nav->view().get() : nullptr);
}

void AchievementsDetailViewController::share() {
  const std::string text = achievement_->localizedShareDescriptionWithNumberOfTimesAchieved(times_);
  auto image = FWAchievementSharingImage(*achievement_, times_);
  // Without both a text and a picture no sheet opens.
  if (text.empty() || !image) return;
  const auto folder = platform::files::devicePath(kFitnessShareFolder);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Named by the award's uuid, so sharing the same award again replaces its picture instead of
  // adding a file.
  const auto file = folder / ("Award-" + achievement_->uuid.string() + ".png");
  if (ec || !image->writePNG(file)) {
    screensAchievementsLog().error("[ADVC] The award's share picture was not written to %{public}@", file.string());
    return;
  }
  // Told only once the picture is on disk: the grid pauses the live badge here and resumes it from
  // the completion handler below, so an earlier return must not leave it paused.
  if (auto d = delegate.lock()) d->shareSheetWillAppear(*this);
  auto sheet = std::make_shared<ui::UIActivityViewController>(
      std::vector<ui::UIActivityItem>{{"file://" + file.string(), nullptr}, {text, nullptr}});
  sheet->excludedActivityTypes = FWSharingExcludedActivityTypes();
  std::weak_ptr<AchievementsDetailViewController> weak = FWWeakSelf(this);
  sheet->setCompletionWithItemsHandler([weak](std::optional<std::string> activity, bool completed) {
    auto self = weak.lock();
    if (!self) return;
    if (auto d = self->delegate.lock()) d->shareSheetWillDisappear(*self);
    if (self->onShared) self->onShared(completed, activity.value_or(""));
  });
  presentViewController(sheet, true);
}

// A plain text snapshot of what is shown: the title and text, whether sharing is offered, and
// which kind of badge is in use.
std::vector<std::string> AchievementsDetailViewController::description() const {
  std::vector<std::string> out{text_};
  out.push_back(shouldDisallowSharing ? "no share" : "share");
  out.push_back(badge_ && !badge_->isHidden() ? "flat badge" : "live badge");
  return out;
}

// ---- badge transition

AchievementsDetailGLBadgeTransitionAnimator::AchievementsDetailGLBadgeTransitionAnimator(
    std::weak_ptr<FWAchievementDetailPresenting> presenting, std::weak_ptr<AchievementsDetailViewController> detail,
    SMAchievementPtr achievement, const std::string& userName)
    : presenting_(std::move(presenting)), detail_(std::move(detail)), achievement_(std::move(achievement)) {
  // One badge view serves both directions: animatePush leaves it in the container and animatePop
  // takes it out.
  badge_ = std::make_shared<fiui::FIUIBadgeView>();
  badge_->configureForAchievement(achievement_, userName, false);
  badge_->setOpaque(false);
  badge_->setAccessibilityIdentifier("achievement.live-badge");
}

// Flies the live badge from its grid cell to its place in the detail while the detail fades in. If
// either side is gone there is nothing to animate between, and done runs at once so the caller is
// not left waiting. Touches on the detail stay off until the cleanup has run.
void AchievementsDetailGLBadgeTransitionAnimator::animatePush(ui::UIView& container, std::function<void()> done) {
  auto presenting = presenting_.lock();
  auto detail = detail_.lock();
  if (!presenting || !detail) {
    if (done) done();
    return;
  }
  detail->view()->setUserInteractionEnabled(false);
  detail->view()->setAlpha(0);
  badge_->removeFromSuperview();
  container.addSubview(badge_);
  // A frame is meaningful only under an identity transform, and animatePop leaves the badge
  // scaled, so the transform is reset before the frame is set.
  badge_->setTransform(ui::CGAffineTransform::identity());
  badge_->setFrame(presenting->initialBadgeViewFrame());
  badge_->resizeBadgeForCurrentViewSize();
  badge_->playFlipInAnimation();
  const CGRect end = detail->endingFrameForDetailMovieTransition();
  // Holds the animator until the completion has run, even if the grid drops it meanwhile.
  auto self = shared_from_this();
  ui::UIView::animateWithDuration(
      kAchievementsPushDuration,
      [&] {
        badge_->setFrame(end);
        badge_->resizeBadgeForCurrentViewSize();
        detail->view()->setAlpha(1);
      },
      [self, done](bool) {
        auto presenting = self->presenting_.lock();
        auto finish = [self, done] {
          if (auto d = self->detail_.lock()) d->view()->setUserInteractionEnabled(true);
          if (done) done();
        };
        // The grid does its own cleanup first and then calls finish; if the grid is gone, finish
        // runs directly so the detail still accepts touches again.
        if (presenting) presenting->performTransitionCleanupPresenting(true, finish);
        else finish();
      });
}

// The way back. The badge's own flip-out sets the duration, and the movement to the cell and the
// fading of the detail take equally long. The badge leaves its container in the completion, before
// the grid unhides the cell beneath it.
void AchievementsDetailGLBadgeTransitionAnimator::animatePop(ui::UIView& container, std::function<void()> done) {
  auto presenting = presenting_.lock();
  auto detail = detail_.lock();
  if (!badge_->superview()) container.addSubview(badge_);
  if (detail) badge_->setFrame(detail->endingFrameForDetailMovieTransition());
  badge_->resizeBadgeForCurrentViewSize();
  const double d = badge_->playFlipOutAnimation();
  downAnimationDuration_ = d;
  if (presenting) presenting->animateAlongsideDismissalWithDuration(d);
  const CGRect to = presenting ? presenting->initialBadgeViewFrame() : CGRect{};
  // The factor that brings the badge down to its cell's width: from 332 points to 83 it is 0.25. A
  // badge without width keeps the factor 1, avoiding a division by zero.
  const double s = badge_->frame().width() > 0 ? to.width() / badge_->frame().width() : 1;
  auto self = shared_from_this();
  ui::UIView::animateWithDuration(
      d,
      [&] {
        const CGRect f = badge_->frame();
        // The frame keeps its size and only moves its centre onto the target; the transform does
        // the shrinking. The order matters, since the frame must be set while the transform is
        // still identity.
        badge_->setFrame({to.midX() - f.width() / 2, to.midY() - f.height() / 2, f.width(), f.height()});
        badge_->setTransform(ui::CGAffineTransform::makeScale(s, s));
        if (detail) detail->view()->setAlpha(0);
      },
      [self, done](bool) {
        self->badge_->removeFromSuperview();
        auto presenting = self->presenting_.lock();
        if (presenting) presenting->performTransitionCleanupPresenting(false, [done] {
          if (done) done();
        });
        else if (done) done();
      });
}

// ---- the grid

AchievementsViewController::Layout AchievementsViewController::layoutFor(double h, double width) {
  // The insets are top, left, bottom, right. The screen height picks one of three spacings, and
  // three square items then share the width. For 375 by 667 that is (375 - 34 - 53) / 3 = 96
  // points an item.
  Layout l{};
  if (h <= 568) l.inset = {12, 12, 12, 12}, l.interItem = 4, l.line = 8;
  else if (h <= 667) l.inset = {18, 26.5, 18, 26.5}, l.interItem = 17, l.line = 8;
  else l.inset = {58.0 / 3, 73.0 / 3, 58.0 / 3, 73.0 / 3}, l.interItem = 56.0 / 3, l.line = 28.0 / 3;
  // Rounded down so that three items and their gaps always fit in a row; rounding up could push
  // the third to the next line. At a width of 414 on a taller screen, 109.33 becomes 109.
  l.item = std::floor((width - 2 * l.interItem - l.inset.left - l.inset.right) / 3);
  return l;
}

std::shared_ptr<AchievementsViewController> AchievementsViewController::create(std::shared_ptr<SMExtendedHealthStore> store,
                                                                              AchievementsViewControllerDataSource::Options options,
                                                                              std::shared_ptr<const FitnessServices> services) {
  std::shared_ptr<AchievementsViewController> vc(new AchievementsViewController());
  vc->services_ = std::move(services);
  vc->dataSource_ = AchievementsViewControllerDataSource::create(std::move(store), std::move(options));
  // The controller owns the data source, which owns these handlers, so they hold the controller
  // weakly to avoid a cycle.
  std::weak_ptr<AchievementsViewController> weak = vc;
  vc->dataSource_->unreadCountChangedHandler = [weak](AchievementsViewControllerDataSource&) {
    auto self = weak.lock();
    ui::NSNotificationCenter::defaultCenter().postNotificationName(kAchievementsUnreadCountDidChangeNotification, self.get());
  };
  vc->dataSource_->achievementsChangedHandler = [weak](AchievementsViewControllerDataSource&) {
    // Before the view is loaded there is no grid to refresh, and viewDidLoad starts a load of its
    // own.
    if (auto self = weak.lock(); self && self->isViewLoaded()) self->reloadAchievements();
  };
  vc->setTitle("Awards");
  return vc;
}

AchievementsViewController::~AchievementsViewController() = default;

void AchievementsViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::blackColor());
  auto layout = std::make_shared<ui::UICollectionViewFlowLayout>();
  grid_ = std::make_shared<ui::UICollectionView>(CGRect{}, layout);
  grid_->setAccessibilityIdentifier("achievements.grid");
  std::weak_ptr<AchievementsViewController> weak = FWWeakSelf(this);
  grid_->registerCellClass("ACHIEVEMENT_CELL", [](const std::string&) { return std::make_shared<AchievementsViewCell>(); });
  grid_->setDelegate(std::weak_ptr<ui::UICollectionViewDelegate>(weak));
  grid_->setDataSource(std::weak_ptr<ui::UICollectionViewDataSource>(weak));
  view()->addSubview(grid_);
  divider_ = std::make_shared<ui::UIView>();
  divider_->setBackgroundColor(ui::UIColor::colorWithWhite(0.3));
  divider_->setHidden(true);
  // A child of the grid, not of the view, so the line scrolls along with the awards.
  grid_->addSubview(divider_);
  setTitle("Awards");
  // As the navigation delegate this controller hears of each push and pop, which is what starts
  // the badge transitions.
  if (auto nav = navigationController()) nav->setDelegate(std::weak_ptr<ui::UINavigationControllerDelegate>(weak));
  reloadAchievements();
}

void AchievementsViewController::viewDidLayoutSubviews() {
  grid_->setFrame(view()->bounds());
  const Layout l = layoutFor(ui::UIScreen::mainScreen().bounds().height(), grid_->bounds().width());
  auto& flow = *grid_->flowLayout();
  flow.sectionInset = l.inset;
  flow.minimumInteritemSpacing = l.interItem;
  flow.minimumLineSpacing = l.line;
  flow.itemSize = {l.item, l.item};
  // The one-pixel line above the built-in awards shows only under challenges.
  const bool challenges = dataSource_->numberOfAchievementsInSection(0) > 0;
  // Also keeps the block below from asking for item -1 when there are no challenges.
  divider_->setHidden(!challenges);
  if (challenges) {
    // Measured after the flow layout has its new sizes. The last challenge's lower edge plus the
    // bottom inset is the end of section 0, where the line belongs.
    const CGRect lastChallenge = grid_->frameForItemAtIndexPath(
        NSIndexPath::indexPathForItem(dataSource_->numberOfAchievementsInSection(0) - 1, 0));
    divider_->setFrame({15, lastChallenge.maxY() + l.inset.bottom, grid_->bounds().width() - 30, 1 / ui::UIScreen::mainScreen().scale()});
  }
}

// Loads the awards and redraws the grid. Until one load has succeeded, each attempt counts as the
// first: it may show a spinner after half a second, warms the thumbnail cache and fades the grid
// in. Later reloads just swap the contents.
void AchievementsViewController::reloadAchievements() {
  const bool first = !didPreload_;
  std::weak_ptr<AchievementsViewController> weak = FWWeakSelf(this);
  // Each load takes a new number, and a spinner timer acts only if its number is still current, so
  // a timer from an earlier attempt cannot show a spinner for this one.
  const std::uint64_t generation = ++spinnerGeneration_;
  if (first)
    platform::dispatch::Queue::main()->after(0.5, [weak, generation] {
      if (auto self = weak.lock(); self && !self->didPreload_ && self->spinnerGeneration_ == generation) self->showSpinner();
    });
  dataSource_->reloadAchievements(
      [first](const SMAchievementPtr& a, std::int64_t times) {
        // Runs on the store's queue, so it captures a flag and not the controller. Placeholders,
        // with a count of 0, are skipped and draw their thumbnails when shown.
        if (first && times > 0)
          fiui::FIUIAchievementBadgeCache::shared().thumbnailForAchievement(*a, fiui::FIUIBadgeThumbnailRenderingSize(),
                                                                            fiui::FIUIBadgeThumbnailRenderingScale());
      },
      [weak, first](const std::vector<SMAchievementPtr>&) {
        auto self = weak.lock();
        if (!self) return;
        self->retryDelay_ = 5;
        // Two loads can both have started as the first; the second check lets only the one that
        // finishes earlier fade the grid in.
        if (first && !self->didPreload_) {
          ++self->spinnerGeneration_;
          self->didPreload_ = true;
          self->grid_->setAlpha(0);
          ui::UIView::animateWithDuration(0.25, [&] {
            self->grid_->setAlpha(1);
            if (self->spinner_) self->spinner_->setAlpha(0);
          });
          self->hideSpinner();
        }
        self->grid_->reloadData();
        // The number of challenges may have changed, and the layout pass decides whether and where
        // the divider shows.
        self->view()->setNeedsLayout();
      },
      [weak] {
        // A failed load stops the spinner and asks again, waiting longer each time.
        auto self = weak.lock();
        if (!self) return;
        // Makes the pending half-second timer stale, so no spinner appears between this failure
        // and the next attempt.
        ++self->spinnerGeneration_;
        self->hideSpinner();
        const double delay = self->retryDelay_;
        // Doubles up to a minute. After a success has reset the delay to 5, repeated failures wait
        // 5, 10, 20, 40, 60 and then 60 seconds again.
        self->retryDelay_ = std::min(60.0, self->retryDelay_ * 2);
        screensAchievementsLog().error("[Achievements] The awards did not load; asking again in %{public}.0f s", delay);
        platform::dispatch::Queue::main()->after(delay, [weak] {
          if (auto again = weak.lock()) again->reloadAchievements();
        });
      });
}

void AchievementsViewController::showSpinner() {
  // At most one spinner exists; hideSpinner clears the pointer so that a later attempt can show a
  // new one.
  if (spinner_) return;
  spinner_ = std::make_shared<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::WhiteLarge);
  spinner_->setFrame({view()->bounds().width() / 2 - 18, view()->bounds().height() / 2 - 18, 36, 36});
  spinner_->setAccessibilityIdentifier("achievements.spinner");
  view()->addSubview(spinner_);
  spinner_->startAnimating();
}

void AchievementsViewController::hideSpinner() {
  if (!spinner_) return;
  spinner_->stopAnimating();
  spinner_->removeFromSuperview();
  spinner_.reset();
}

long AchievementsViewController::collectionViewNumberOfItemsInSection(ui::UICollectionView&, long section) {
  return dataSource_->numberOfAchievementsInSection(section);
}

std::shared_ptr<ui::UICollectionViewCell> AchievementsViewController::collectionViewCellForItemAtIndexPath(ui::UICollectionView& cv,
                                                                                                         NSIndexPath path) {
  // The cast relies on viewDidLoad having registered AchievementsViewCell under this identifier;
  // both must change together.
  auto cell = std::static_pointer_cast<AchievementsViewCell>(cv.dequeueReusableCellWithReuseIdentifier("ACHIEVEMENT_CELL", path));
  cell->badgeInsets = {pixelRound(7.5), 10, 6, 10};
  cell->badgeAspectRatio = fiui::FIUIBadgeView::badgeAspectRatio();
  cell->updateWithAchievement(dataSource_->achievementAtIndexPath(path));
  return cell;
}

bool AchievementsViewController::collectionViewShouldHighlightItemAtIndexPath(ui::UICollectionView&, NSIndexPath) {
  // Set from the tap until finishDown, so no cell reacts while a detail is opening, open or
  // closing.
  return !transitioning_;
}

// The badge shrinks while the finger is on it; a tap that ends during the shrink opens the
// detail once the shrink is done.
void AchievementsViewController::collectionViewDidHighlightItemAtIndexPath(ui::UICollectionView&, NSIndexPath path) {
  auto cell = std::dynamic_pointer_cast<AchievementsViewCell>(grid_->cellForItemAtIndexPath(path));
  if (!cell) return;
  // Lets a selection that arrives within the next twelfth of a second wait for the shrink instead
  // of pushing in the middle of it.
  isShrinkingCell_ = true;
  highlightedPath_ = path;
  std::weak_ptr<AchievementsViewController> weak = FWWeakSelf(this);
  ui::UIView::animateWithDuration(
      1.0 / 12, [&] { cell->badgeView().setTransform(ui::CGAffineTransform::makeScale(0.9, 0.9)); },
      [weak](bool) {
        auto self = weak.lock();
        if (!self) return;
        self->isShrinkingCell_ = false;
        if (!self->shouldPushAfterShrink_) return;
        self->shouldPushAfterShrink_ = false;
        // The path was replaced by the selected one if a tap came during the shrink, so this opens
        // the award that was tapped.
        if (self->highlightedPath_) self->performPushToDetail(*self->highlightedPath_);
      });
}

// Grown back after the current event, unless that event was the tap that opens the detail.
void AchievementsViewController::collectionViewDidUnhighlightItemAtIndexPath(ui::UICollectionView&, NSIndexPath path) {
  // Unhighlighting comes before selection within one touch. The cell is noted here and grown back
  // one turn of the main queue later, which gives the selection time to clear the note and keep
  // the badge small until the push.
  cellToUnshrink_ = std::dynamic_pointer_cast<AchievementsViewCell>(grid_->cellForItemAtIndexPath(path));
  std::weak_ptr<AchievementsViewController> weak = FWWeakSelf(this);
  platform::dispatch::Queue::main()->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (auto cell = self->cellToUnshrink_.lock())
      ui::UIView::animateWithDuration(1.0 / 12, [&] { cell->badgeView().setTransform(ui::CGAffineTransform::identity()); });
    self->cellToUnshrink_.reset();
  });
}

void AchievementsViewController::collectionViewDidSelectItemAtIndexPath(ui::UICollectionView& cv, NSIndexPath path) {
  cv.deselectItemAtIndexPath(path, false);
  if (transitioning_) return;
  // Cancels the grow-back queued by the unhighlight; performPushToDetail restores the badge's size
  // itself.
  cellToUnshrink_.reset();
  if (isShrinkingCell_) {
    shouldPushAfterShrink_ = true;
    highlightedPath_ = path;
    return;
  }
  performPushToDetail(path);
}

// Null when the award is not in the grid or its cell is scrolled out of view, so callers must
// allow for no cell.
std::shared_ptr<AchievementsViewCell> AchievementsViewController::cellShowing(const SMAchievementPtr& a) const {
  auto path = a ? dataSource_->indexPathOfAchievement(a) : std::nullopt;
  return path ? std::dynamic_pointer_cast<AchievementsViewCell>(grid_->cellForItemAtIndexPath(*path)) : nullptr;
}

// Opens the detail, or grows the badge back when there is no award, no navigation controller or no
// badge art. The push asks the navigation delegate for the animation, so transitioning_, detail_
// and lastBadgeFrame_ must all be set before it.
void AchievementsViewController::performPushToDetail(NSIndexPath path) {
  auto a = dataSource_->achievementAtIndexPath(path);
  auto cell = std::dynamic_pointer_cast<AchievementsViewCell>(grid_->cellForItemAtIndexPath(path));
  auto growBack = [cell](bool animated) {
    if (!cell) return;
    ui::UIView::animateWithDuration(animated ? 1.0 / 12 : 0,
                                    [&] { cell->badgeView().setTransform(ui::CGAffineTransform::identity()); });
  };
  auto nav = navigationController();
  if (!a || !nav) return growBack(true);
  const auto times = static_cast<std::int64_t>(dataSource_->numberOfTimesAchievementAtIndexPathWasEarned(path));
  if (!dataSource_->hasBadgeAssetsForAchievement(*a)) {
    screensAchievementsLog().log("[Achievements] %{public}@ has no badge art; no detail opens", a->definitionIdentifier);
    return growBack(true);
  }
  transitioning_ = a;
  if (auto tracker = FWTrackerNow(services_)) tracker->reportPageViewForKey(a->definitionIdentifier);
  // Type 2 words the count for an earned award and 0 the unearned description. Listening is on, so
  // the values requested below reach the text as they arrive.
  auto detail = std::make_shared<AchievementsDetailViewController>(a, times > 0 ? 2 : 0, true);
  detail->setNumberOfTimesEarned(times);
  detail->onShared = onShared;
  std::weak_ptr<AchievementsDetailViewController> weakDetail = detail;
  // The values may arrive after the detail is on screen. Setting them on the main queue notifies
  // the detail as an observer, which then rebuilds its text.
  dataSource_->getProgressGoalValuesForAchievement(a, [a](double progress, double goal) {
    platform::dispatch::Queue::main()->async([a, progress, goal] {
      a->setProgressValue(progress);
      a->setGoalValue(goal);
    });
  });
  std::weak_ptr<AchievementsViewController> weak = FWWeakSelf(this);
  detail->delegate = std::weak_ptr<AchievementsDetailViewControllerDelegate>(weak);
  detail_ = detail;
  // Restored without animation so that the frame measured next is the full size, not nine tenths
  // of it. The cell is hidden after that, leaving the flying badge as the sole copy.
  growBack(false);
  lastBadgeFrame_ = cell ? cell->convertRectToView(cell->badgeFrame(), nav->view().get()) : CGRect{};
  if (cell) {
    cell->setHidden(true);
    hiddenCell_ = cell;
  }
  nav->pushViewController(detail, true);
}

// Starts the animation that belongs to a push or pop. Screens other than the tapped detail and
// this grid are ignored, as is any change with no award in transition. An earned award flies its
// live badge; an unearned one gets a new zoom animator for each direction.
void AchievementsViewController::navigationControllerWillShowViewController(ui::UINavigationController& nav,
                                                                            ui::UIViewController& vc, bool) {
  if (!transitioning_) return;
  std::weak_ptr<AchievementsViewController> weak = FWWeakSelf(this);
  auto detail = detail_.lock();
  const bool push = detail && &vc == detail.get();
  const bool pop = &vc == this;
  if (!push && !pop) return;
  if (transitioning_->completedDate) {
    if (push) {
      glAnimator_ = std::make_shared<AchievementsDetailGLBadgeTransitionAnimator>(
          std::weak_ptr<FWAchievementDetailPresenting>(weak), detail, transitioning_, "");
      detail->view()->layoutIfNeeded();
      animateGridUp();
      glAnimator_->animatePush(*nav.view());
    } else if (glAnimator_) {
      // The cleanup after the pop resets glAnimator_, so a local reference carries the animator
      // through the call.
      auto animator = glAnimator_;
      animator->animatePop(*nav.view());
    } else {
      // There is no live badge to bring back, so the grid is restored at once; otherwise it would
      // stay faded out and refuse taps.
      finishDown();
    }
    return;
  }
  zoomAnimator_ = std::make_shared<fiui::FIUICrossFadeZoomTransitionAnimator>();
  zoomAnimator_->zoomingUp = push;
  zoomAnimator_->context = transitioning_;
  zoomAnimator_->addSupport(std::weak_ptr<fiui::FIUICrossFadeZoomTransitionAnimatorSupport>(weak));
  if (detail) {
    detail->view()->layoutIfNeeded();
    // Points at the badge but shares ownership of the detail's view, so the badge stays valid as
    // long as the animator holds it.
    zoomAnimator_->setLargeView(std::shared_ptr<ui::UIView>(detail->view(), &detail->badgeView()));
  }
  zoomAnimator_->animateIn(*nav.view());
}

void AchievementsViewController::zoomTransitionAnimatorWillBeginTransition(fiui::FIUICrossFadeZoomTransitionAnimator& animator) {
  auto cell = cellShowing(animator.context);
  // The pointer shares ownership of the cell while naming its badge. With no visible cell the
  // animator gets no small view.
  if (cell) animator.setSmallView(std::shared_ptr<ui::UIView>(cell, &cell->badgeView()));
}

void AchievementsViewController::zoomTransitionAnimatorDidBeginTransition(fiui::FIUICrossFadeZoomTransitionAnimator& animator) {
  if (animator.zoomingUp) animateGridUp();
  else animateGridDown();
}

void AchievementsViewController::zoomTransitionAnimatorDidCompleteTransition(fiui::FIUICrossFadeZoomTransitionAnimator& animator) {
  if (animator.zoomingUp) finishUp();
  else finishDown();
}

void AchievementsViewController::animateGridUp() {
  ui::UIView::animateWithDuration(1.0 / 3, [&] {
    grid_->setTransform(ui::CGAffineTransform::makeScale(0.95, 0.95));
    grid_->setAlpha(0);
  });
}

void AchievementsViewController::animateGridDown() {
  ui::UIView::animateWithDuration(5.0 / 12, [&] {
    grid_->setTransform(ui::CGAffineTransform::identity());
    grid_->setAlpha(1);
  });
}

// The award counts as viewed once its detail has fully opened, not when it is tapped.
void AchievementsViewController::finishUp() {
  if (transitioning_ && !transitioning_->viewed) markAchievementViewed(transitioning_);
}

// Ends the round trip and does nothing if it has already ended. It sets the grid's final state
// directly, whatever the animation reached, drops both animators, shows the hidden cell again and
// clears transitioning_, which lets cells be tapped again.
void AchievementsViewController::finishDown() {
  if (!transitioning_) return;
  grid_->setTransform(ui::CGAffineTransform::identity());
  grid_->setAlpha(1);
  glAnimator_.reset();
  zoomAnimator_.reset();
  transitioning_.reset();
  if (hiddenCell_) hiddenCell_->setHidden(false);
  hiddenCell_.reset();
  lastBadgeFrame_ = {};
}

void AchievementsViewController::markAchievementViewed(const SMAchievementPtr& a) {
  std::weak_ptr<AchievementsViewController> weak = FWWeakSelf(this);
  dataSource_->markAchievementAsViewed(a, [weak, a](SMAchievementPtr updated, std::optional<NSIndexPath> path) {
    auto self = weak.lock();
    if (!self || !updated) return;
    // The data source may hand back a different object. Taking it over lets the way back find the
    // cell of the award the grid now holds; the check leaves another award's transition alone.
    if (self->transitioning_ == a) self->transitioning_ = updated;
    if (path)
      if (auto cell = std::dynamic_pointer_cast<AchievementsViewCell>(self->grid_->cellForItemAtIndexPath(*path)))
        cell->updateWithAchievement(updated);
  });
}

// The frame measured at the tap is used once, because the push hides the cell right after
// measuring. The pop finds it empty and asks the cell where it is now, as the grid may have been
// reloaded or laid out anew. With no visible cell the result is an empty rectangle.
CGRect AchievementsViewController::initialBadgeViewFrame() {
  if (lastBadgeFrame_.width() > 0 || lastBadgeFrame_.height() > 0) {
    const CGRect f = lastBadgeFrame_;
    lastBadgeFrame_ = {};
    return f;
  }
  auto cell = cellShowing(transitioning_);
  auto nav = navigationController();
  return cell ? cell->convertRectToView(cell->badgeFrame(), nav ? nav->view().get() : nullptr) : CGRect{};
}

// The grid returns in its own fixed 5/12 of a second; the badge's duration is not used.
void AchievementsViewController::animateAlongsideDismissalWithDuration(double) { animateGridDown(); }

void AchievementsViewController::performTransitionCleanupPresenting(bool presenting, std::function<void()> completion) {
  if (presenting) finishUp();
  else finishDown();
  // Runs last, so the caller sees the grid's state already settled.
  if (completion) completion();
}

void AchievementsViewController::shareSheetWillAppear(AchievementsDetailViewController&) {
  // Unearned awards use the zoom and have no live badge, so there may be nothing to pause.
  if (glAnimator_) glAnimator_->setAnimationPaused(true);
}

void AchievementsViewController::shareSheetWillDisappear(AchievementsDetailViewController&) {
  if (glAnimator_) glAnimator_->setAnimationPaused(false);
}

void AchievementsViewController::scrollViewDidScroll(ui::UIScrollView& scroll) {
  const double h = scroll.bounds().height();
  // Reports a scroll once the content has moved by more than a tenth of the visible height, such
  // as 60 points of 600, in either direction. The height check keeps a grid not yet laid out from
  // counting.
  if (h > 0 && std::fabs(scroll.contentOffset().y) > h / 10)
    if (auto tracker = FWTrackerNow(services_)) tracker->viewControllerDidScroll(*this);
}

// One line per section and one for the unread count. An award earned three times reads "Title x3",
// a placeholder "Title (to earn)", and " *" marks one not yet viewed.
std::vector<std::string> AchievementsViewController::description() const {
  std::vector<std::string> out;
  for (long s = 0; s < 2; ++s) {
    std::string line = s == 0 ? "challenges:" : "awards:";
    const long n = dataSource_->numberOfAchievementsInSection(s);
    if (n == 0) line += " none";
    for (long i = 0; i < n; ++i) {
      const auto path = NSIndexPath::indexPathForItem(i, s);
      const auto a = dataSource_->achievementAtIndexPath(path);
      const auto times = dataSource_->numberOfTimesAchievementAtIndexPathWasEarned(path);
      line += (i ? ", " : " ") + a->localizedTitle() +
              (times > 0 ? " x" + std::to_string(times) : std::string(" (to earn)")) + (a->viewed ? "" : " *");
    }
    out.push_back(line);
  }
  out.push_back("unread " + std::to_string(unreadCount()));
  return out;
}

}  // namespace fitness
