// Two small views of the bottom-bar kit, offered to hosts of bottom-bar buttons: a thin
// ring around a circular button with a highlight and a selection disc inside it, and a
// label that cycles through a list of texts.
//
// Contract:
// - PHRingHighlightView: five layers, bottom to top: the luminance ring, the dodge ring,
//   the highlight luminance disc, the highlight dodge disc, the white selection disc. Only
//   their opacities change after it is made. 65 points square on a phone of 480 points or
//   less, 75 otherwise and on a tablet.
// - PHTextCycleLabel: startCyclingStrings shows the first text and then the next every
//   2.5 s, round and round, each change a 0.7 s cross-fade; setting the text stops it and
//   the index goes back to 0. Its timer holds it weakly, so a label nothing else keeps ends
//   and its timer with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Source.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/View.h"

namespace dralven {

class PHRingHighlightView : public platform::ui::UIView {
 public:
  explicit PHRingHighlightView(platform::ui::CGRect frame = {});
  std::string className() const override { return "PHRingHighlightView"; }

  void setSelected(bool selected);
  void setHighlighted(bool highlighted);
  void setEnabled(bool enabled);
  platform::ui::CGSize intrinsicContentSize() const override { return ringSize(); }

  std::shared_ptr<platform::ui::CALayer> luminanceRingLayer, dodgeRingLayer, highlightLuminanceLayer, highlightDodgeLayer, selectionLayer;

  static platform::ui::CGSize ringSize();
  static double ringStroke() { return 1.5; }
  static double ringCornerRadius() { return ringSize().width / 2; }
  static platform::ui::UIColor colorForLuminance() { return platform::ui::UIColor::colorWithWhite(1, 0.05); }
  static platform::ui::UIColor colorForDodge() { return platform::ui::UIColor::colorWithWhite(0.6, 1); }
  static std::shared_ptr<platform::ui::UIImage> ringImageForLuminance();
  static std::shared_ptr<platform::ui::UIImage> ringImageForDodge();
  static std::shared_ptr<platform::ui::UIImage> createRingImage(platform::ui::CGSize size, double strokeWidth, const platform::ui::UIColor& color);
  // The device's graphics quality: 10 dims a disabled ring less.
  static void setGraphicsQuality(int quality);
};

class PHTextCycleLabel : public platform::ui::UILabel {
 public:
  explicit PHTextCycleLabel(platform::ui::CGRect frame = {});
  ~PHTextCycleLabel() override;
  std::string className() const override { return "PHTextCycleLabel"; }

  std::vector<std::string> cycleStrings;
  std::int64_t currentCycleStringIndex() const { return index_; }
  bool isCycling() const { return timer_ != nullptr; }

  void startCyclingStrings();
  void cycleToNextString();
  // A direct text: cycling stops.
  void setText(const std::string& text);

 private:
  void stopTimer();
  std::shared_ptr<platform::dispatch::TimerSource> timer_;
  std::int64_t index_ = 0;
};

}  // namespace dralven
