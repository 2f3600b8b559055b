// The fitness UI library's achievement art, drawn with cairo: badge images by size class
// (0 the grid's thumbnail, 1 the detail's large badge) from the award's shape, earned in
// metal and unearned in grey; a cache of rendered thumbnails; the badge view that stands in
// for the 3-D badge (its flip in and out are timed transforms of its face); the cross-fade
// zoom animator of unearned badges; the order of two awards; the display-state setting.
//
// Contract:
// - Art exists for the shapes circle, hexagon, octagon and shield; any other shape has none.
// - The thumbnail cache may be filled from any thread; it keeps one image per award look.
// - The flip-in takes kFIUIBadgeFlipInDuration, the flip-out kFIUIBadgeFlipOutDuration, on the
//   main queue's clock; a paused view keeps its face as it is.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/health/SMAchievements.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/View.h"

namespace platform::fitnessui {

namespace ui = platform::ui;
using health::SMAchievement;
using health::SMAchievementPtr;

// Standard preferences of the app: 0 the user's awards, 1 none earned, 2 all earned.
inline constexpr const char* kFIUIAchievementsDisplayStatePrefKey = "FIUIAchievementsDisplayStatePrefKey";
// System-wide (platform/notify): the display state changed.
inline constexpr const char* kFIUIAchievementsDisplayStateChangedNotification =
    "com.orvek.fitnessui.achievements-display-state-changed";
inline constexpr double kFIUIBadgeFlipInDuration = 0.75;
inline constexpr double kFIUIBadgeFlipOutDuration = 0.5;

bool FIUIHasImageForSizeClass(const SMAchievement& achievement, int sizeClass);
// Nothing when the award has no art.
std::shared_ptr<ui::UIImage> FIUIImageForSizeClass(const SMAchievement& achievement, int sizeClass);
// The badge drawn centred at (cx, cy) in a square of `size`.
void FIUIDrawBadge(void* cairo, const SMAchievement& achievement, double cx, double cy, double size);
double FIUIBadgeThumbnailSize();  // points
double FIUIBadgeThumbnailRenderingSize();
double FIUIBadgeThumbnailRenderingScale();

class FIUIAchievementBadgeCache {
 public:
  static FIUIAchievementBadgeCache& shared();
  std::shared_ptr<ui::UIImage> thumbnailForAchievement(const SMAchievement& achievement, double size, double scale);
  std::size_t count() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ui::UIImage>> images_;
};

// Ascending: unearned first, then by completed date, then by value, then by title.
struct FIUIAchievementsModel {
  static int compareAchievement(const SMAchievement& a, const SMAchievement& b);
};

class FIUIBadgeView : public ui::UIView {
 public:
  FIUIBadgeView();
  std::string className() const override { return "FIUIBadgeView"; }
  static double badgeAspectRatio() { return 1.0; }
  void configureForAchievement(SMAchievementPtr achievement, const std::string& userName, bool usingSmallVariant);
  const SMAchievementPtr& achievement() const { return achievement_; }
  void playFlipInAnimation();
  // Returns the flip-out's duration.
  double playFlipOutAnimation();
  void resizeBadgeForCurrentViewSize();
  void setPaused(bool paused);
  bool isPaused() const { return paused_; }
  // "in", "out" or "still", for the tree dump and tests.
  const std::string& phase() const { return phase_; }
  ui::UIImageView& face() const { return *face_; }
  std::string visibleText() const override;

 private:
  SMAchievementPtr achievement_;
  std::string userName_;
  std::shared_ptr<ui::UIImageView> face_;
  std::string phase_ = "still";
  bool paused_ = false;
};

class FIUICrossFadeZoomTransitionAnimator;
class FIUICrossFadeZoomTransitionAnimatorSupport {
 public:
  virtual ~FIUICrossFadeZoomTransitionAnimatorSupport() = default;
  virtual void zoomTransitionAnimatorWillBeginTransition(FIUICrossFadeZoomTransitionAnimator&) {}
  virtual void zoomTransitionAnimatorDidBeginTransition(FIUICrossFadeZoomTransitionAnimator&) {}
  virtual void zoomTransitionAnimatorDidCompleteTransition(FIUICrossFadeZoomTransitionAnimator&) {}
};

// A picture of the small view grows into the large view's place (or shrinks back) while it
// cross-fades, over kDuration, in a container view above both screens.
class FIUICrossFadeZoomTransitionAnimator : public std::enable_shared_from_this<FIUICrossFadeZoomTransitionAnimator> {
 public:
  static constexpr double kDuration = 0.35;
  bool zoomingUp = true;
  SMAchievementPtr context;
  void setSmallView(std::shared_ptr<ui::UIView> v) { small_ = v; }
  void setLargeView(std::shared_ptr<ui::UIView> v) { large_ = v; }
  std::shared_ptr<ui::UIView> smallView() const { return small_.lock(); }
  std::shared_ptr<ui::UIView> largeView() const { return large_.lock(); }
  // Each side's support object is told the three stages.
  void addSupport(std::weak_ptr<FIUICrossFadeZoomTransitionAnimatorSupport> s) { supports_.push_back(std::move(s)); }
  void animateIn(ui::UIView& container);
  bool isRunning() const { return running_; }

 private:
  template <class F>
  void tell(F f);
  std::weak_ptr<ui::UIView> small_, large_;
  std::vector<std::weak_ptr<FIUICrossFadeZoomTransitionAnimatorSupport>> supports_;
  bool running_ = false;
};

}  // namespace platform::fitnessui
