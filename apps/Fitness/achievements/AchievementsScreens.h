// The achievements tab: the grid of badges in two sections (challenges, then the built-in
// awards) over AchievementsViewControllerDataSource, the detail that shows one award large
// with its texts and share action, and the badge transition that flies an earned badge from
// its cell into the detail, flipping in (and back on the pop, flipping out).
//
// Contract:
// - Opening an award marks it viewed in the store once the opening transition ends; the
//   tab's unread count follows the data source and is posted as
//   kAchievementsUnreadCountDidChangeNotification.
// - A failed load stops the spinner and is asked again later (5 s, doubling to 60 s).
// - A share that was cancelled reports nothing; a finished one reports its destination.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Fitness/achievements/AchievementsDataSource.h"
#include "platform/fitnessui/FIUIBadgeView.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

namespace fitness {

struct FitnessServices;

namespace fiui = platform::fitnessui;

inline constexpr const char* kAchievementsUnreadCountDidChangeNotification = "AchievementsViewControllerUnreadCountDidChange";
inline constexpr double kAchievementsPushDuration = 0.75;

// The 1200-pixel square picture an award is shared as.
std::shared_ptr<platform::ui::UIImage> FWAchievementSharingImage(const SMAchievement& achievement, std::int64_t timesEarned);

class AchievementsViewCell : public platform::ui::UICollectionViewCell {
 public:
  explicit AchievementsViewCell(platform::ui::CGRect frame = {});
  void updateWithAchievement(const SMAchievementPtr& achievement);
  const SMAchievementPtr& achievement() const { return achievement_; }
  platform::ui::UIImageView& badgeView() const { return *badge_; }
  bool showsUnviewedDot() const { return dot_->image() != nullptr; }
  bool isEarned() const { return earned_; }
  double badgeAspectRatio = 1;
  platform::ui::UIEdgeInsets badgeInsets;
  platform::ui::UIEdgeInsets adjustedBadgeInsets() const;
  platform::ui::CGRect badgeFrame();
  void layoutSubviews() override;

 private:
  SMAchievementPtr achievement_;
  std::shared_ptr<platform::ui::UIImageView> badge_, dot_;
  bool earned_ = false;
};

class AchievementsDetailViewController;
class AchievementsDetailViewControllerDelegate {
 public:
  virtual ~AchievementsDetailViewControllerDelegate() = default;
  virtual void shareSheetWillAppear(AchievementsDetailViewController&) = 0;
  virtual void shareSheetWillDisappear(AchievementsDetailViewController&) = 0;
};

class FWAchievementDetailPresenting {
 public:
  virtual ~FWAchievementDetailPresenting() = default;
  virtual platform::ui::CGRect initialBadgeViewFrame() = 0;
  virtual void animateAlongsideDismissalWithDuration(double) {}
  virtual void performTransitionCleanupPresenting(bool, std::function<void()> completion) { completion(); }
};

class AchievementsDetailViewController : public platform::ui::UIViewController,
                                         public platform::health::SMAchievementObserver {
 public:
  // Type 0 unearned, 1 earned, 2 earned N times, 3 a friend's.
  AchievementsDetailViewController(SMAchievementPtr achievement, std::uint64_t descriptionType, bool listenForUpdates);
  ~AchievementsDetailViewController() override;
  void viewDidLoad() override;
  // Over a day's page the week palette hides while the detail shows, and comes back after.
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;

  const SMAchievementPtr& achievement() const { return achievement_; }
  std::uint64_t descriptionType() const { return type_; }
  void setNumberOfTimesEarned(std::int64_t n);
  std::int64_t numberOfTimesEarned() const { return times_; }
  void setFriendName(const std::string& name, std::int64_t wheelchairUse);
  bool shouldDisallowSharing = false;
  // Whether an earned badge is the badge transition's live one (pushed from the grid); a
  // screen that pushes without that transition shows the flat badge instead.
  bool showsLiveBadge = true;
  std::weak_ptr<AchievementsDetailViewControllerDelegate> delegate;
  // Told whether a share finished and through what (none when cancelled).
  std::function<void(bool completed, const std::string& activity)> onShared;

  platform::ui::UIImageView& badgeView() const { return *badge_; }
  const std::string& text() const { return text_; }
  std::size_t textRebuilds() const { return rebuilds_; }
  // The badge's place, in the coordinates of the navigation controller's view.
  platform::ui::CGRect endingFrameForDetailMovieTransition();
  void share();
  std::vector<std::string> description() const;

  void achievementProgressValueDidChange(platform::health::SMAchievement&) override;
  void achievementGoalValueDidChange(platform::health::SMAchievement&) override;

 private:
  void updateAchievementStrings();
  SMAchievementPtr achievement_;
  std::uint64_t type_;
  bool listen_;
  bool observing_ = false;
  std::int64_t times_ = 0;
  std::string friendName_;
  std::int64_t wheelchair_ = 0;
  std::shared_ptr<platform::ui::UIImageView> badge_;
  std::shared_ptr<platform::ui::UILabel> label_;
  std::string text_;
  std::size_t rebuilds_ = 0;
};

class AchievementsDetailGLBadgeTransitionAnimator : public std::enable_shared_from_this<AchievementsDetailGLBadgeTransitionAnimator> {
 public:
  AchievementsDetailGLBadgeTransitionAnimator(std::weak_ptr<FWAchievementDetailPresenting> presenting,
                                              std::weak_ptr<AchievementsDetailViewController> detail, SMAchievementPtr achievement,
                                              const std::string& userName);
  double transitionDuration(bool zoomingUp) const { return zoomingUp ? kAchievementsPushDuration : downAnimationDuration_; }
  // Runs in the container (the navigation controller's view); `done` when it ends.
  void animatePush(platform::ui::UIView& container, std::function<void()> done = {});
  void animatePop(platform::ui::UIView& container, std::function<void()> done = {});
  void setAnimationPaused(bool paused) { badge_->setPaused(paused); }
  bool isAnimationPaused() const { return badge_->isPaused(); }
  fiui::FIUIBadgeView& badgeView() const { return *badge_; }

 private:
  std::weak_ptr<FWAchievementDetailPresenting> presenting_;
  std::weak_ptr<AchievementsDetailViewController> detail_;
  SMAchievementPtr achievement_;
  std::shared_ptr<fiui::FIUIBadgeView> badge_;
  double downAnimationDuration_ = 0;
};

class AchievementsViewController : public platform::ui::UIViewController,
                                   public platform::ui::UICollectionViewDataSource,
                                   public platform::ui::UICollectionViewDelegate,
                                   public platform::ui::UINavigationControllerDelegate,
                                   public fiui::FIUICrossFadeZoomTransitionAnimatorSupport,
                                   public FWAchievementDetailPresenting,
                                   public AchievementsDetailViewControllerDelegate {
 public:
  // `services`: the app's, for its tracker (none: the grid reports no visit).
  static std::shared_ptr<AchievementsViewController> create(std::shared_ptr<SMExtendedHealthStore> store,
                                                            AchievementsViewControllerDataSource::Options options,
                                                            std::shared_ptr<const FitnessServices> services = nullptr);
  ~AchievementsViewController() override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

  std::uint64_t unreadCount() const { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, dataSource_->unreadCount())); }
  const std::shared_ptr<AchievementsViewControllerDataSource>& dataSource() const { return dataSource_; }
  const std::shared_ptr<platform::ui::UICollectionView>& collectionView() const { return grid_; }
  bool didPreloadAchievements() const { return didPreload_; }
  bool showsSpinner() const { return spinner_ != nullptr; }
  const SMAchievementPtr& transitioningAchievement() const { return transitioning_; }
  const std::shared_ptr<AchievementsDetailGLBadgeTransitionAnimator>& detailTransitionAnimator() const { return glAnimator_; }
  std::shared_ptr<AchievementsDetailViewController> openDetail() const { return detail_.lock(); }
  std::function<void(bool completed, const std::string& activity)> onShared;
  // Lines: each section's badges with their counts and dots.
  std::vector<std::string> description() const;
  void reloadAchievements();

  // Collection view.
  long numberOfSectionsInCollectionView(platform::ui::UICollectionView&) override { return 2; }
  long collectionViewNumberOfItemsInSection(platform::ui::UICollectionView&, long section) override;
  std::shared_ptr<platform::ui::UICollectionViewCell> collectionViewCellForItemAtIndexPath(platform::ui::UICollectionView&,
                                                                                           NSIndexPath path) override;
  bool collectionViewShouldHighlightItemAtIndexPath(platform::ui::UICollectionView&, NSIndexPath) override;
  bool collectionViewShouldSelectItemAtIndexPath(platform::ui::UICollectionView& cv, NSIndexPath p) override {
    return collectionViewShouldHighlightItemAtIndexPath(cv, p);
  }
  void collectionViewDidHighlightItemAtIndexPath(platform::ui::UICollectionView&, NSIndexPath path) override;
  void collectionViewDidUnhighlightItemAtIndexPath(platform::ui::UICollectionView&, NSIndexPath path) override;
  void collectionViewDidSelectItemAtIndexPath(platform::ui::UICollectionView&, NSIndexPath path) override;
  void scrollViewDidScroll(platform::ui::UIScrollView&) override;
  // Navigation: the transition of a push from here or a pop back here.
  void navigationControllerWillShowViewController(platform::ui::UINavigationController&, platform::ui::UIViewController&,
                                                  bool animated) override;
  // Zoom support.
  void zoomTransitionAnimatorWillBeginTransition(fiui::FIUICrossFadeZoomTransitionAnimator&) override;
  void zoomTransitionAnimatorDidBeginTransition(fiui::FIUICrossFadeZoomTransitionAnimator&) override;
  void zoomTransitionAnimatorDidCompleteTransition(fiui::FIUICrossFadeZoomTransitionAnimator&) override;
  // Presenting side.
  platform::ui::CGRect initialBadgeViewFrame() override;
  void animateAlongsideDismissalWithDuration(double) override;
  void performTransitionCleanupPresenting(bool presenting, std::function<void()> completion) override;
  void shareSheetWillAppear(AchievementsDetailViewController&) override;
  void shareSheetWillDisappear(AchievementsDetailViewController&) override;

  struct Layout {
    platform::ui::UIEdgeInsets inset;
    double interItem, line, item;
  };
  // The grid's layout for a main screen of this height and a grid of this width.
  static Layout layoutFor(double screenHeight, double width);

 private:
  AchievementsViewController() = default;
  void showSpinner();
  void hideSpinner();
  void performPushToDetail(NSIndexPath path);
  void animateGridUp();
  void animateGridDown();
  void finishUp();
  void finishDown();
  void markAchievementViewed(const SMAchievementPtr& achievement);
  std::shared_ptr<AchievementsViewCell> cellShowing(const SMAchievementPtr& achievement) const;

  std::shared_ptr<AchievementsViewControllerDataSource> dataSource_;
  std::shared_ptr<const FitnessServices> services_;
  std::shared_ptr<platform::ui::UICollectionView> grid_;
  std::shared_ptr<platform::ui::UIView> divider_;
  std::shared_ptr<platform::ui::UIActivityIndicatorView> spinner_;
  std::uint64_t spinnerGeneration_ = 0;
  bool didPreload_ = false;
  bool isShrinkingCell_ = false;
  bool shouldPushAfterShrink_ = false;
  std::optional<NSIndexPath> highlightedPath_;
  std::weak_ptr<AchievementsViewCell> cellToUnshrink_;
  SMAchievementPtr transitioning_;
  std::shared_ptr<AchievementsDetailGLBadgeTransitionAnimator> glAnimator_;
  std::shared_ptr<fiui::FIUICrossFadeZoomTransitionAnimator> zoomAnimator_;
  std::weak_ptr<AchievementsDetailViewController> detail_;
  std::shared_ptr<AchievementsViewCell> hiddenCell_;
  platform::ui::CGRect lastBadgeFrame_{};
  double retryDelay_ = 5;
  std::uint64_t token_ = 0;
};

}  // namespace fitness
