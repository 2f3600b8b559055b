#include "apps/weather/pages/DynamicBackground.h"

#include "platform/ui/Graphics.h"

namespace weather {

namespace {

struct Pool {
  std::vector<std::shared_ptr<WUIDynamicWeatherBackground>> free;
  std::size_t made = 0;
};

Pool& pool() {
  static Pool* p = new Pool();
  return *p;
}

constexpr std::size_t kPoolLimit = 20;

// The sky's top and bottom colours.
void skyFor(int condition, bool day, double top[3], double bottom[3]) {
  auto set = [](double* c, double r, double g, double b) { c[0] = r, c[1] = g, c[2] = b; };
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

}  // namespace

void WUIDynamicWeatherBackground::setCondition(int condition, bool isDay) {
  condition_ = condition;
  day_ = isDay;
  setNeedsDisplay();
}

void WUIDynamicWeatherBackground::drawRect(ui::CGContext& ctx, const ui::CGRect& rect) {
  double top[3], bottom[3];
  skyFor(condition_, day_, top, bottom);
  const double h = bounds().height();
  constexpr int kBands = 24;
  for (int i = 0; i < kBands; ++i) {
    const double t = static_cast<double>(i) / (kBands - 1);
    ctx.setFillColor(ui::UIColor::colorWithRGBA(top[0] + (bottom[0] - top[0]) * t, top[1] + (bottom[1] - top[1]) * t,
                                                top[2] + (bottom[2] - top[2]) * t));
    ctx.fillRect({rect.minX(), h * i / kBands, rect.width(), h / kBands + 1});
  }
}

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

void WUIDynamicWeatherBackground::giveBack(std::shared_ptr<WUIDynamicWeatherBackground> background) {
  if (!background) return;
  background->removeFromSuperview();
  if (pool().free.size() < kPoolLimit) pool().free.push_back(std::move(background));
}

void WUIDynamicWeatherBackground::handleMemoryWarning() { pool().free.clear(); }
std::size_t WUIDynamicWeatherBackground::pooled() { return pool().free.size(); }
std::size_t WUIDynamicWeatherBackground::made() { return pool().made; }

}  // namespace weather
