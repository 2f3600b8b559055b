/*
 * Paints an animated weather sky and shares its views through a pool. A condition code and a day
 * flag select the sky colours and the kind of moving pieces, and a sun height override replaces
 * the day flag when drawing. Piece positions are computed afresh from the animation time, so no
 * motion state is kept between frames. A view goes from take through setCondition and
 * setAnimationTime to drawRect, and ends in giveBack. The same drawing code also renders the sky
 * to a PNG on disk.
 */
#include "apps/weather/pages/DynamicBackground.h"

#include <algorithm>
#include <cmath>

#include "platform/base/Files.h"
#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"

namespace weather {

namespace {

// -1 means not yet worked out; GraphicQuality fills it on the next call, and ClearGraphicQuality
// puts it back after a settings change.
int& graphicQualitySlot() {
  static int quality = -1;
  return quality;
}

}  // namespace

int GraphicQuality() {
  int& quality = graphicQualitySlot();
  if (quality < 0) {
    const auto& app = ui::UIApplication::sharedApplication();
    quality = app.reduceMotionEnabled() || app.reduceTransparencyEnabled() ? 0 : 1;
  }
  return quality;
}

void ClearGraphicQuality() { graphicQualitySlot() = -1; }

namespace {

struct Pool {
  std::vector<std::shared_ptr<WUIDynamicWeatherBackground>> free;
  std::size_t made = 0;
};

// Allocated once and never deleted, so a background given back while the process exits still finds
// a live pool.
Pool& pool() {
  static Pool* p = new Pool();
  return *p;
}

constexpr std::size_t kPoolLimit = 20;

// The sky's top and bottom colours.
void skyFor(int condition, bool day, double top[3], double bottom[3]) {
  auto set = [](double* c, double r, double g, double b) { c[0] = r, c[1] = g, c[2] = b; };
  // Night is decided first and ignores the condition, so the codes matter for the colours by day
  // only.
  if (!day) {
    set(top, 0.05, 0.08, 0.2);
    set(bottom, 0.15, 0.2, 0.35);
  } else if (condition == 31 || condition == 32 || condition == 33 || condition == 34 || condition == 36) {
    set(top, 0.16, 0.45, 0.82);
    set(bottom, 0.45, 0.7, 0.95);
  } else if (condition <= 18 || condition == 35 || (condition >= 37 && condition <= 47)) {
    set(top, 0.3, 0.35, 0.42);
    set(bottom, 0.5, 0.55, 0.6);
  } else {
    set(top, 0.23, 0.45, 0.72);
    set(bottom, 0.5, 0.62, 0.75);
  }
}

// A fixed fraction in [0, 1) for a piece and a salt: the pieces lie where they lay.
double spread(int piece, int salt) {
  unsigned h = 2166136261u ^ static_cast<unsigned>(piece * 7919 + salt * 104729);
  for (int i = 0; i < 4; ++i) h = (h ^ (h >> 13)) * 16777619u;
  // The remainder is at most 10006, so the result stays below 1 and a piece never starts on the
  // far edge.
  return static_cast<double>(h % 10007) / 10007.0;
}

int piecesOf(WUIDynamicWeatherBackground::Motion motion) {
  using M = WUIDynamicWeatherBackground::Motion;
  switch (motion) {
    case M::Rain: return 60;
    case M::Snow: return 45;
    case M::Clouds: return 4;
    case M::Sun: return 1;
    case M::Stars: return 30;
    case M::None: break;
  }
  return 0;
}

}  // namespace

// Codes in none of the lists, such as 17 or 44, fall through to drifting clouds. The day flag only
// chooses between Sun and Stars; it has no say in whether there is motion at all.
WUIDynamicWeatherBackground::Motion WUIDynamicWeatherBackground::motionFor(int condition, bool isDay) {
  if (condition < 0 || condition == platform::weather::kNoCondition) return Motion::None;
  if ((condition >= 13 && condition <= 16) || (condition >= 41 && condition <= 43) || condition == 46) return Motion::Snow;
  if (condition <= 12 || condition == 35 || (condition >= 37 && condition <= 40) || condition == 45 || condition == 47) {
    return Motion::Rain;
  }
  if (condition == 31 || condition == 32 || condition == 33 || condition == 34 || condition == 36) {
    return isDay ? Motion::Sun : Motion::Stars;
  }
  return Motion::Clouds;
}

std::vector<ui::CGPoint> WUIDynamicWeatherBackground::piecesAt(Motion motion, double t, ui::CGSize size) {
  std::vector<ui::CGPoint> out;
  const double w = size.width, h = size.height;
  if (w <= 0 || h <= 0) return out;
  const int n = piecesOf(motion);
  for (int i = 0; i < n; ++i) {
    const double x0 = spread(i, 1) * w, y0 = spread(i, 2) * h;
    switch (motion) {
      case Motion::Rain:
        // Falling fast, each at its own speed.
        out.push_back({std::fmod(x0 + t * 40, w), std::fmod(y0 + t * (500 + 300 * spread(i, 3)), h)});
        break;
      case Motion::Snow:
        // The added width keeps the sway from going negative, as fmod keeps the sign of its first
        // argument. With w = 390, x0 = 0 and a sway of -12, the flake lands at 378 rather than at
        // -12, off the left edge.
        out.push_back({std::fmod(x0 + 12 * std::sin(t * 1.3 + i) + w, w), std::fmod(y0 + t * (35 + 25 * spread(i, 3)), h)});
        break;
      case Motion::Clouds:
        // The centre runs from -120 to w + 120 before it wraps. A cloud reaches 90 points to
        // either side of it, so the jump back to the left happens out of sight.
        out.push_back({std::fmod(x0 + t * (8 + 6 * spread(i, 3)), w + 240) - 120, h * (0.08 + 0.3 * spread(i, 2))});
        break;
      case Motion::Sun:
        out.push_back({w * 0.78, h * 0.12});
        break;
      case Motion::Stars:
        out.push_back({x0, y0 * 0.6});
        break;
      case Motion::None:
        break;
    }
  }
  return out;
}

void WUIDynamicWeatherBackground::animateTransitionToSize(ui::CGSize size) {
  setFrame({frame().origin, size});
  setNeedsDisplay();
}

void WUIDynamicWeatherBackground::setAnimationTime(double seconds) {
  if (seconds == time_) return;
  time_ = seconds;
  // Testing with day_ is enough even under a sun height override, because motionFor gives None by
  // the code alone.
  if (motionFor(condition_, day_) != Motion::None) setNeedsDisplay();
}

void WUIDynamicWeatherBackground::setCondition(int condition, bool isDay) {
  if (forces_) return;
  condition_ = condition;
  day_ = isDay;
  setNeedsDisplay();
}

// The lock is lifted for the one call, since setCondition returns early while it is set; a later
// force can thus replace an earlier one. Afterwards ordinary setCondition calls are ignored until
// giveBack clears the lock.
void WUIDynamicWeatherBackground::forceCondition(int condition, bool night) {
  forces_ = false;
  setCondition(condition, !night);
  forces_ = true;
}

void WUIDynamicWeatherBackground::setSunHeightOverride(std::optional<double> degrees) {
  sunHeight_ = degrees;
  setNeedsDisplay();
}

void WUIDynamicWeatherBackground::drawRect(ui::CGContext& ctx, const ui::CGRect& rect) {
  double top[3], bottom[3];
  skyFor(condition_, sunHeight_ ? *sunHeight_ > 0 : day_, top, bottom);
  // The light depends on the distance from the horizon, above or below: 0 degrees gives 0.55, 10
  // or -10 gives 0.8, and from 18 on the colours are at full strength.
  if (sunHeight_) {
    // Dusk and dawn: the sky dims as the sun nears the horizon.
    const double light = std::clamp(0.55 + std::fabs(*sunHeight_) / 40.0, 0.55, 1.0);
    for (double* c : {top, bottom})
      for (int i = 0; i < 3; ++i) c[i] *= light;
  }
  const double h = bounds().height();
  constexpr int kBands = 24;
  for (int i = 0; i < kBands; ++i) {
    // Dividing by 23 rather than 24 makes the last band exactly the bottom colour.
    const double t = static_cast<double>(i) / (kBands - 1);
    ctx.setFillColor(ui::UIColor::colorWithRGBA(top[0] + (bottom[0] - top[0]) * t, top[1] + (bottom[1] - top[1]) * t,
                                                top[2] + (bottom[2] - top[2]) * t));
    // Bands are placed by the full height, not by the dirty rect, so a partial redraw matches its
    // surroundings. The extra point overlaps the next band and hides seams at fractional edges.
    ctx.fillRect({rect.minX(), h * i / kBands, rect.width(), h / kBands + 1});
  }
  const Motion motion = motionFor(condition_, sunHeight_ ? *sunHeight_ > 0 : day_);
  const auto pieces = piecesAt(motion, time_, bounds().size);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto& p = pieces[i];
    switch (motion) {
      case Motion::Rain:
        ctx.setFillColor(ui::UIColor::colorWithRGBA(0.8, 0.85, 0.95, 0.55));
        ctx.fillRect({p.x, p.y, 1.5, 14});
        break;
      case Motion::Snow:
        ctx.setFillColor(ui::UIColor::colorWithWhite(1, 0.85));
        ctx.fillEllipseInRect({p.x - 2.5, p.y - 2.5, 5, 5});
        break;
      case Motion::Clouds:
        ctx.setFillColor(ui::UIColor::colorWithWhite(1, 0.18));
        ctx.fillEllipseInRect({p.x - 90, p.y - 28, 180, 56});
        ctx.fillEllipseInRect({p.x - 50, p.y - 44, 110, 60});
        break;
      case Motion::Sun: {
        // The glow breathes slowly.
        const double r = 46 + 6 * std::sin(time_ * 0.8);
        ctx.setFillColor(ui::UIColor::colorWithRGBA(1, 0.95, 0.7, 0.22));
        ctx.fillEllipseInRect({p.x - r * 1.6, p.y - r * 1.6, r * 3.2, r * 3.2});
        ctx.setFillColor(ui::UIColor::colorWithRGBA(1, 0.97, 0.85, 0.9));
        ctx.fillEllipseInRect({p.x - 22, p.y - 22, 44, 44});
        break;
      }
      case Motion::Stars: {
        // The value swings from 0.35 to 1.05, hence the cap below. Adding the index shifts each
        // star's phase so they don't twinkle in step.
        const double a = 0.35 + 0.35 * (1 + std::sin(time_ * 2 + static_cast<double>(i)));
        ctx.setFillColor(ui::UIColor::colorWithWhite(1, std::min(a, 1.0)));
        ctx.fillEllipseInRect({p.x - 1, p.y - 1, 2, 2});
        break;
      }
      case Motion::None:
        break;
    }
  }
}

std::filesystem::path WUIDynamicWeatherBackground::keyConditionImagePath(int condition, bool isDay) {
  return platform::files::devicePath("/var/mobile/Library/Caches/com.orvek.weather/KeyConditions") /
         (std::to_string(condition) + (isDay ? "_day" : "_night") + ".png");
}

// The size is checked before the image context opens, and nothing returns between its begin and
// end, so the context stack stays balanced.
platform::Status WUIDynamicWeatherBackground::saveImageForKeyCondition() const {
  const ui::CGRect area = bounds();
  if (area.width() <= 0 || area.height() <= 0) {
    return platform::Error::withDescription(platform::files::kErrorDomain, platform::files::kErrorInvalidPath, "the background has no size");
  }
  ui::UIGraphicsBeginImageContextWithOptions(area.size, true, 0);
  const_cast<WUIDynamicWeatherBackground*>(this)->drawRect(*ui::UIGraphicsGetCurrentContext(), area);
  auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  const std::string png = image ? image->pngData() : std::string();
  if (png.empty()) return platform::Error::withDescription(platform::files::kErrorDomain, platform::files::kErrorIO, "the sky could not be drawn");
  // Uses drawRect's own day rule, so the name fits the picture: code 32 with an override of -5 is
  // saved as 32_night.png even if day_ is true.
  const auto path = keyConditionImagePath(condition_, sunHeight_ ? *sunHeight_ > 0 : day_);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return platform::files::writeAtomically(path, platform::Data(png.begin(), png.end()), platform::files::DataProtection::None);
}

// A reused view still carries its last condition and day flag, so the caller has to set them
// before it is shown.
std::shared_ptr<WUIDynamicWeatherBackground> WUIDynamicWeatherBackground::take() {
  auto& p = pool();
  if (!p.free.empty()) {
    auto background = std::move(p.free.back());
    p.free.pop_back();
    return background;
  }
  ++p.made;
  auto background = std::make_shared<WUIDynamicWeatherBackground>();
  background->setUserInteractionEnabled(false);
  return background;
}

// Give a view back once only: the list isn't checked for duplicates, and a second entry would hand
// the same view to two takers.
void WUIDynamicWeatherBackground::giveBack(std::shared_ptr<WUIDynamicWeatherBackground> background) {
  if (!background) return;
  background->removeFromSuperview();
  background->sunHeight_.reset();  // the next city's sky is its own
  // Left set, this would make the next taker's setCondition do nothing.
  background->forces_ = false;
  background->time_ = 0;
  // With 20 already waiting, the view is not kept and this reference to it is simply dropped.
  if (pool().free.size() < kPoolLimit) pool().free.push_back(std::move(background));
}

// Drops the idle views only; those on screen belong to their holders, and the made count doesn't
// go down.
void WUIDynamicWeatherBackground::handleMemoryWarning() { pool().free.clear(); }
std::size_t WUIDynamicWeatherBackground::pooled() { return pool().free.size(); }
std::size_t WUIDynamicWeatherBackground::made() { return pool().made; }

}  // namespace weather
