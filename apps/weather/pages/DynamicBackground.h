// One city's condition background, drawn as a sky gradient for its condition and the time
// of day, and the process's reuse pool the cells take backgrounds from and give them back
// to (a memory warning empties the pool).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/Result.h"
#include "platform/ui/View.h"
#include "platform/weather/City.h"

namespace weather {

namespace ui = platform::ui;

// How richly the skies are drawn: 1, or 0 while reduce motion or reduce transparency is
// on. It is read once and kept; ClearGraphicQuality makes the next read look again.
int GraphicQuality();
void ClearGraphicQuality();

class WUIDynamicWeatherBackground : public ui::UIView {
 public:
  std::string className() const override { return "WUIDynamicWeatherBackground"; }
  // A forced condition (the diagnostics') holds until it is released: the city's own
  // conditions do not replace it meanwhile.
  void setCondition(int condition, bool isDay);
  void forceCondition(int condition, bool night);
  void releaseForcedCondition() { forces_ = false; }
  bool forcesCondition() const { return forces_; }
  int condition() const { return condition_; }
  bool isDay() const { return day_; }
  // Degrees of the sun over the horizon the sky is drawn for, instead of day or night.
  void setSunHeightOverride(std::optional<double> degrees);
  std::optional<double> sunHeightOverride() const { return sunHeight_; }
  // The condition's animation: rain, snow, drifting clouds, the sun's glow or twinkling
  // stars, drawn as they are `seconds` into the animation (the same frame for the same time).
  enum class Motion { None, Rain, Snow, Clouds, Sun, Stars };
  static Motion motionFor(int condition, bool isDay);
  void setAnimationTime(double seconds);
  // The sky follows its view to a new size, redrawn for it.
  void animateTransitionToSize(ui::CGSize size);
  double animationTime() const { return time_; }
  // Where the animation's pieces lie in a background of that size at that time.
  static std::vector<ui::CGPoint> piecesAt(Motion motion, double seconds, ui::CGSize size);
  void drawRect(ui::CGContext& ctx, const ui::CGRect& rect) override;
  // The sky of the condition shown, kept as a PNG named by the condition and the time of
  // day (keyConditionImagePath), for the diagnostics of internal installs.
  platform::Status saveImageForKeyCondition() const;
  static std::filesystem::path keyConditionImagePath(int condition, bool isDay);

  // The pool.
  static std::shared_ptr<WUIDynamicWeatherBackground> take();
  static void giveBack(std::shared_ptr<WUIDynamicWeatherBackground> background);
  static void handleMemoryWarning();
  static std::size_t pooled();
  static std::size_t made();

 private:
  int condition_ = platform::weather::kNoCondition;
  bool day_ = true;
  bool forces_ = false;
  std::optional<double> sunHeight_;
  double time_ = 0;
};

}  // namespace weather
