// The voicemail list's banner, its table header: an emphasized title over a wrapping
// message, both centered, on a translucent mid-gray band; and its two kinds: the
// connection banner (the voicemail service offline: a title and a "Call Voicemail"
// button, shown while the cellular radio is on) and the transcription banner.
//
// Contract:
// - Spacings are baseline to baseline and grow with the text size, taken up to a whole
//   point: the title's first baseline 27 below the top, the message's first 20 below the
//   title's last, the bottom 13 below the message's last; 16 points at each side.
// - The connection banner without its button: the title's first baseline 36 below the top,
//   the bottom 24 below its last; with the button, the button's title 24 below the
//   title's last baseline and the bottom 13 below the button's.
// - preferredHeight(width) is the banner's height at that width: the list sizes its header
//   with it.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/View.h"

namespace dralven {

class DVVoicemailTableHeaderView : public platform::ui::UIView {
 public:
  DVVoicemailTableHeaderView();
  std::string className() const override { return "DVVoicemailTableHeaderView"; }
  std::shared_ptr<platform::ui::UILabel> titleLabel, messageLabel;

  virtual double titleLabelFirstBaselineLayoutConstraintConstant() const;
  virtual double messageLabelFirstBaselineLayoutConstraintConstant() const;
  double titleLabelLastBaselineLayoutConstraintConstant() const { return messageLabelFirstBaselineLayoutConstraintConstant(); }
  virtual double messageLabelLastBaselineLayoutConstraintConstant() const;
  static constexpr double kSideInset = 16;

  virtual double preferredHeight(double width) const;
  void layoutSubviews() override;
  // The fonts and spacings again, for a new text size.
  virtual void updateFonts();

 protected:
  // A label's height at that width, and its baselines from its top.
  static double labelHeight(const platform::ui::UILabel& label, double width);
  static double firstBaselineOffset(const platform::ui::UILabel& label);
  static double lastBaselineOffset(const platform::ui::UILabel& label, double width);
};

class DVVoicemailConnectionUnavailableView : public DVVoicemailTableHeaderView {
 public:
  DVVoicemailConnectionUnavailableView();
  std::string className() const override { return "DVVoicemailConnectionUnavailableView"; }
  std::shared_ptr<platform::ui::UIButton> button;
  bool isButtonHidden() const { return button->isHidden(); }
  // Nothing, and no completion, when the button is so already; else the banner ends below
  // the title (hidden) or below the button, over 0.3 s when animated.
  void setButtonHidden(bool hidden, bool animated = false, std::function<void(bool)> completion = {});
  double titleLabelFirstBaselineLayoutConstraintConstant() const override;
  double buttonTitleLabelFirstBaselineLayoutConstraintConstant() const;
  double buttonTitleLabelLastBaselineLayoutConstraintConstant() const;
  double titleBottomConstant() const;
  double preferredHeight(double width) const override;
  void layoutSubviews() override;
  void updateFonts() override;
};

class DVVoicemailTranscriptionUnavailableView : public DVVoicemailTableHeaderView {
 public:
  DVVoicemailTranscriptionUnavailableView();
  std::string className() const override { return "DVVoicemailTranscriptionUnavailableView"; }
};

}  // namespace dralven
