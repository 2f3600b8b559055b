// The two button bars of a voicemail row: the toolbar under the player (speaker, call back,
// trash) and the activity buttons at the end of the row's text (the action button, only
// while the row is open, and the info button). Both only tell their delegate which button
// was pressed.
//
// Contract:
// - Toolbar: in a row (speaker at the leading edge, call back centred, trash at the trailing
//   edge), or stacked at the leading edge when the text size is an accessibility one as
//   the toolbar is made; a disabled button is hidden and keeps its place.
// - Activity buttons: a hidden button takes no width, so the other keeps to the trailing
//   edge; the gap between them is there only while both show.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/UIButton.h"
#include "platform/ui/View.h"

namespace dralven::vm {

enum VMMessageToolbarButtonType : unsigned { kVMToolbarAudioRoute = 1, kVMToolbarDialRequest = 2, kVMToolbarTrash = 3 };
enum VMActivityButtonType : unsigned { kVMActivityAction = 1, kVMActivityInfo = 2 };

class VMMessageToolbar : public platform::ui::UIView {
 public:
  VMMessageToolbar();
  std::string className() const override { return "VMMessageToolbar"; }
  void setButtonTypeEnabled(unsigned type, bool enabled);
  void layoutSubviews() override;
  double preferredHeight() const { return stacked_ ? 3 * 34.0 : 34.0; }
  bool isStacked() const { return stacked_; }
  std::function<void(VMMessageToolbar&, unsigned type)> onAction;  // the delegate
  std::shared_ptr<platform::ui::UIButton> audioRouteButton, dialRequestButton, trashButton;

 private:
  bool stacked_ = false;
};

class VMActivityButtonsView : public platform::ui::UIView {
 public:
  VMActivityButtonsView();
  std::string className() const override { return "VMActivityButtonsView"; }
  void setButtonTypeEnabled(unsigned type, bool enabled);
  void layoutSubviews() override;
  // The width its shown buttons take.
  double preferredWidth() const;
  std::function<void(VMActivityButtonsView&, unsigned type)> onAction;  // the delegate
  std::shared_ptr<platform::ui::UIButton> actionButton, infoButton;
};

}  // namespace dralven::vm
