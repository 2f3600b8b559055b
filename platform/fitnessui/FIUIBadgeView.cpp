/*
 * Draws award badges with cairo, keeps the rendered images and animates them on screen. A request
 * for an image first checks the size class and shape, then goes to the shared cache, which draws
 * the badge only when its key is new. The badge view shows such an image in a single image view
 * and flips it by changing that view's transform. The zoom animator lays a temporary picture over
 * a container, moves it between the places of two views and tells its supports about each stage.
 * Animation completions run later, so they hold weak or shared references to what they need.
 */
#include "platform/fitnessui/FIUIBadgeView.h"

#include <cairo.h>

#include <cmath>

#include "platform/dispatch/Queue.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/DrawnImage.h"

namespace platform::fitnessui {

namespace {

// This check is what denies art to other shapes, since shapePath draws a circle for a name it does
// not know. A new shape has to be added in both places.
bool knownShape(const std::string& shape) {
  return shape == "circle" || shape == "hexagon" || shape == "octagon" || shape == "shield";
}

// Leaves the outline as cairo's current path for the caller to fill; size is the full width, not
// the radius.
void shapePath(cairo_t* cr, const std::string& shape, double cx, double cy, double size) {
  cairo_new_path(cr);
  const double r = size / 2;
  const int sides = shape == "hexagon" ? 6 : shape == "octagon" ? 8 : 0;
  if (sides > 0) {
    for (int k = 0; k < sides; ++k) {
      // Starting at -90 degrees puts a corner at the top, because cairo's y axis points down. A
      // hexagon's next corner is at -90 + 60 = -30 degrees, the upper right.
      const double a = -M_PI / 2 + 2 * M_PI * k / sides;
      if (k == 0) cairo_move_to(cr, cx + r * std::cos(a), cy + r * std::sin(a));
      else cairo_line_to(cr, cx + r * std::cos(a), cy + r * std::sin(a));
    }
    cairo_close_path(cr);
  } else if (shape == "shield") {
    cairo_move_to(cr, cx - r, cy - r);
    cairo_line_to(cr, cx + r, cy - r);
    cairo_line_to(cr, cx + r, cy);
    // The sides run straight down to mid-height, then two mirrored curves meet in the point at
    // (cx, cy + r).
    cairo_curve_to(cr, cx + r, cy + r * 2 / 3, cx, cy + r, cx, cy + r);
    cairo_curve_to(cr, cx, cy + r, cx - r, cy + r * 2 / 3, cx - r, cy);
    cairo_close_path(cr);
  } else {
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  }
}

}  // namespace

bool FIUIHasImageForSizeClass(const SMAchievement& achievement, int sizeClass) {
  return (sizeClass == 0 || sizeClass == 1) && knownShape(achievement.shape);
}

double FIUIBadgeThumbnailSize() { return 96; }
double FIUIBadgeThumbnailRenderingSize() { return 96; }
double FIUIBadgeThumbnailRenderingScale() { return 2; }

void FIUIDrawBadge(void* cairo, const SMAchievement& a, double cx, double cy, double size) {
  auto* cr = static_cast<cairo_t*>(cairo);
  cairo_save(cr);
  shapePath(cr, a.shape, cx, cy, size);
  cairo_pattern_t* fill = cairo_pattern_create_linear(cx - size / 2, cy - size / 2, cx + size / 2, cy + size / 2);
  if (a.completedDate) {
    cairo_pattern_add_color_stop_rgb(fill, 0, 0.95, 0.78, 0.35);
    cairo_pattern_add_color_stop_rgb(fill, 1, 0.62, 0.42, 0.12);
  } else {
    cairo_pattern_add_color_stop_rgb(fill, 0, 0.30, 0.30, 0.32);
    cairo_pattern_add_color_stop_rgb(fill, 1, 0.16, 0.16, 0.18);
  }
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  // The context holds its own reference to the pattern, so this gives up only the one from its
  // creation.
  cairo_pattern_destroy(fill);
  // The award's initials, embossed.
  std::string initials;
  bool start = true;
  // Takes the first character after each space, up to three: "Perfect Week Move Goal" gives "PWM".
  // Repeated spaces add nothing.
  for (char c : a.title) {
    if (start && c != ' ' && initials.size() < 3) initials += c;
    start = c == ' ';
  }
  ui::TextLayoutParams p;
  p.text = ui::NSAttributedString(initials);
  // Font size and text origin are fractions of the badge's size, so the lettering keeps its
  // proportions at every size.
  p.font = ui::UIFont::boldSystemFontOfSize(size * 0.28);
  p.color = a.completedDate ? ui::UIColor::colorWithRGBA(0.35, 0.22, 0.04, 1) : ui::UIColor::colorWithWhite(0.5);
  p.width = size;
  p.numberOfLines = 1;
  p.alignment = ui::NSTextAlignment::Center;
  ui::drawText(cr, p, {cx - size / 2, cy - size * 0.18});
  cairo_restore(cr);
}

std::shared_ptr<ui::UIImage> FIUIImageForSizeClass(const SMAchievement& achievement, int sizeClass) {
  if (!FIUIHasImageForSizeClass(achievement, sizeClass)) return nullptr;
  // At the rendering scale of 2, the small image is 192 pixels wide and the large one 560.
  const double size = sizeClass == 0 ? FIUIBadgeThumbnailSize() : 280;
  return FIUIAchievementBadgeCache::shared().thumbnailForAchievement(achievement, size, FIUIBadgeThumbnailRenderingScale());
}

FIUIAchievementBadgeCache& FIUIAchievementBadgeCache::shared() {
  static FIUIAchievementBadgeCache cache;
  return cache;
}

std::size_t FIUIAchievementBadgeCache::count() const {
  std::lock_guard lock(mutex_);
  return images_.size();
}

std::shared_ptr<ui::UIImage> FIUIAchievementBadgeCache::thumbnailForAchievement(const SMAchievement& a, double size, double scale) {
  // The key names all that affects the drawing. Of the completion date only its presence counts,
  // so awards that differ just in the day share one image.
  const std::string key = a.shape + "|" + a.title + "|" + (a.completedDate ? "1" : "0") + "|" + std::to_string(size) + "|" +
                          std::to_string(scale);
  {
    std::lock_guard lock(mutex_);
    if (auto it = images_.find(key); it != images_.end()) return it->second;
  }
  // The bitmap is sized in pixels while the drawing stays in points, which cairo_scale converts.
  // The factor 0.9 leaves a margin: a 96-point image holds an 86.4-point badge with 4.8 points on
  // each side.
  const int px = static_cast<int>(std::lround(size * scale));
  auto image = ui::drawnImage(px, px, scale, [&](cairo_t* cr) {
    cairo_scale(cr, scale, scale);
    FIUIDrawBadge(cr, a, size / 2, size / 2, size * 0.9);
  });
  // Drawing happens without the lock, so two threads may both render the same key. emplace keeps
  // the image stored first, and both callers get that one.
  std::lock_guard lock(mutex_);
  return images_.emplace(key, image).first->second;
}

int FIUIAchievementsModel::compareAchievement(const SMAchievement& a, const SMAchievement& b) {
  if (a.completedDate.has_value() != b.completedDate.has_value()) return a.completedDate ? 1 : -1;
  // Past the first test either both dates exist or neither does, so checking a alone is enough
  // before reading b's.
  if (a.completedDate && *a.completedDate != *b.completedDate) return *a.completedDate < *b.completedDate ? -1 : 1;
  // A missing value ranks as 0.
  const double av = a.value.value_or(0), bv = b.value.value_or(0);
  if (av != bv) return av < bv ? -1 : 1;
  return a.title < b.title ? -1 : a.title > b.title ? 1 : 0;
}

// ---- badge view

FIUIBadgeView::FIUIBadgeView() {
  face_ = std::make_shared<ui::UIImageView>(ui::CGRect{});
  face_->setContentMode(ui::UIViewContentMode::ScaleAspectFit);
  addSubview(face_);
  setUserInteractionEnabled(false);
}

void FIUIBadgeView::configureForAchievement(SMAchievementPtr achievement, const std::string& userName, bool usingSmallVariant) {
  achievement_ = std::move(achievement);
  userName_ = userName;
  // Reads the member because the parameter has been moved from. A null achievement, or one without
  // art, clears the face.
  face_->setImage(achievement_ ? FIUIImageForSizeClass(*achievement_, usingSmallVariant ? 0 : 1) : nullptr);
  resizeBadgeForCurrentViewSize();
}

void FIUIBadgeView::resizeBadgeForCurrentViewSize() { face_->setFrame(bounds()); }

void FIUIBadgeView::playFlipInAnimation() {
  if (paused_) return;
  phase_ = "in";
  // The face turns from its edge to full width.
  face_->setTransform(ui::CGAffineTransform::makeScale(0.05, 1));
  // The completion captures this as a plain pointer; it touches the view's members only if the
  // face still exists.
  std::weak_ptr<ui::UIView> weak = face_;
  ui::UIView::animateWithDuration(
      kFIUIBadgeFlipInDuration, [this] { face_->setTransform(ui::CGAffineTransform::identity()); },
      [this, weak](bool) {
        if (weak.lock()) phase_ = "still";
      });
}

double FIUIBadgeView::playFlipOutAnimation() {
  phase_ = "out";
  std::weak_ptr<ui::UIView> weak = face_;
  ui::UIView::animateWithDuration(
      kFIUIBadgeFlipOutDuration, [this] { face_->setTransform(ui::CGAffineTransform::makeScale(-1, 1)); },
      [this, weak](bool) {
        if (weak.lock()) {
          // The flip ends mirrored at -1, so the face is put back to normal for its next use.
          face_->setTransform(ui::CGAffineTransform::identity());
          phase_ = "still";
        }
      });
  // Returned at once, while the animation is still running.
  return kFIUIBadgeFlipOutDuration;
}

void FIUIBadgeView::setPaused(bool paused) { paused_ = paused; }

std::string FIUIBadgeView::visibleText() const { return achievement_ ? achievement_->localizedTitle() : std::string(); }

// ---- cross-fade zoom

template <class F>
void FIUICrossFadeZoomTransitionAnimator::tell(F f) {
  // Supports are held weakly: one that is gone is skipped, and a live one is kept alive for the
  // length of its call.
  for (auto& w : supports_)
    if (auto s = w.lock()) f(*s);
}

void FIUICrossFadeZoomTransitionAnimator::animateIn(ui::UIView& container) {
  running_ = true;
  // Told before the two views and the context are read, so a support can still set them at this
  // stage.
  tell([&](auto& s) { s.zoomTransitionAnimatorWillBeginTransition(*this); });
  auto small = smallView();
  auto large = largeView();
  auto picture = std::make_shared<ui::UIImageView>(context ? FIUIImageForSizeClass(*context, 1) : nullptr);
  picture->setContentMode(ui::UIViewContentMode::ScaleAspectFit);
  // Both places are converted to the container's coordinates. Without a small view the picture
  // starts or ends as an empty rectangle; without a large one it uses the whole container.
  const ui::CGRect from = small ? small->convertRectToView(small->bounds(), &container) : ui::CGRect{};
  const ui::CGRect to = large ? large->convertRectToView(large->bounds(), &container) : container.bounds();
  picture->setFrame(zoomingUp ? from : to);
  container.addSubview(picture);
  tell([&](auto& s) { s.zoomTransitionAnimatorDidBeginTransition(*this); });
  // Keeps the animator alive until the completion has run. The animator must therefore be owned by
  // a shared_ptr, or this call throws.
  auto self = shared_from_this();
  const bool up = zoomingUp;
  ui::UIView::animateWithDuration(
      kDuration,
      [&] {
        picture->setFrame(up ? to : from);
        picture->setAlpha(up ? 1 : 0);
      },
      [self, picture](bool) {
        picture->removeFromSuperview();
        // Cleared before the last message, so supports see isRunning() as false and the picture
        // already removed.
        self->running_ = false;
        self->tell([&](auto& s) { s.zoomTransitionAnimatorDidCompleteTransition(*self); });
      });
}

}  // namespace platform::fitnessui
