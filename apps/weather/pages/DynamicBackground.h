// One city's condition background, drawn as a sky gradient for its condition and the time
// of day, and the process's reuse pool the cells take backgrounds from and give them back
// to (a memory warning empties the pool).
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/View.h"
#include "platform/weather/City.h"

namespace weather {

namespace ui = platform::ui;

class WUIDynamicWeatherBackground : public ui::UIView {
 public:
  std::string className() const override { return "WUIDynamicWeatherBackground"; }
  void setCondition(int condition, bool isDay);
  int condition() const { return condition_; }
  bool isDay() const { return day_; }
  void drawRect(ui::CGContext& ctx, const ui::CGRect& rect) override;

  // The pool.
  static std::shared_ptr<WUIDynamicWeatherBackground> take();
  static void giveBack(std::shared_ptr<WUIDynamicWeatherBackground> background);
  static void handleMemoryWarning();
  static std::size_t pooled();
  static std::size_t made();

 private:
  int condition_ = platform::weather::kNoCondition;
  bool day_ = true;
};

}  // namespace weather
