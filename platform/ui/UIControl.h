// The control events and states, and the control with its target-action on them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

// One bit per event, so a mask can name several: touch down with touch-up-inside is 1 | 64 = 65.
enum UIControlEvents : unsigned {
  UIControlEventTouchDown = 1 << 0,
  UIControlEventTouchDownRepeat = 1 << 1,
  UIControlEventTouchDragInside = 1 << 2,
  UIControlEventTouchDragOutside = 1 << 3,
  UIControlEventTouchUpInside = 1 << 6,
  UIControlEventTouchUpOutside = 1 << 7,
  UIControlEventTouchCancel = 1 << 8,
  UIControlEventValueChanged = 1 << 12,
  UIControlEventPrimaryActionTriggered = 1 << 13,
  UIControlEventEditingDidBegin = 1 << 16,
  UIControlEventEditingChanged = 1 << 17,
  UIControlEventEditingDidEnd = 1 << 18,
  UIControlEventEditingDidEndOnExit = 1 << 19,
  // Covers bits 0 to 11. The highest touch event here, cancel, is 256 and falls inside;
  // value-changed is 4096, the first bit outside.
  UIControlEventAllTouchEvents = 0x00000FFF,
  // Needs the enum's unsigned base type, as the value is too large for a 32-bit int.
  UIControlEventAllEvents = 0xFFFFFFFF,
};

// Normal has no bit of its own: test for it with == 0, since masking with it gives 0 in every
// state.
enum UIControlState : unsigned {
  UIControlStateNormal = 0,
  UIControlStateHighlighted = 1 << 0,
  UIControlStateDisabled = 1 << 1,
  UIControlStateSelected = 1 << 2,
};

class UIControl : public UIView {
 public:
  using Action = std::function<void(UIControl&)>;
  explicit UIControl(CGRect frame = {}) : UIView(frame) {}
  std::string className() const override { return "UIControl"; }

  // `target` only identifies the registration for removal; it may be nullptr.
  void addTarget(const void* target, Action action, unsigned events);
  // A null target removes every registration for the events.
  void removeTarget(const void* target, unsigned events);
  std::size_t targetCount(unsigned events) const;
  void sendActionsForControlEvents(unsigned events);

  bool isEnabled() const { return enabled_; }
  // Stores the flag and nothing more, like the two setters below: no event, no redraw. An override
  // must call this one, or isEnabled() keeps the old value.
  virtual void setEnabled(bool e) { enabled_ = e; }
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool s) { selected_ = s; }
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool h) { highlighted_ = h; }
  unsigned state() const;

  UIView* hitTest(CGPoint p) override;
  void touchesBegan(const UITouch& t) override;
  void touchesMoved(const UITouch& t) override;
  void touchesEnded(const UITouch& t) override;
  void touchesCancelled(const UITouch& t) override;
  std::string dumpState() const override;

 protected:
  // A touch that ended inside; the default sends touch-up-inside.
  virtual void touchUpInside(const UITouch& t);

 private:
  struct Registration {
    // Not owned: the registration does not end with its target, so one whose action uses the
    // target has to be removed before the target goes.
    const void* target;
    // Shared so that a copy of the pointer can keep the callable alive while it runs, even if its
    // registration is removed meanwhile.
    std::shared_ptr<Action> action;
    unsigned events;
  };
  std::vector<Registration> targets_;
  bool enabled_ = true, selected_ = false, highlighted_ = false;
};

}  // namespace platform::ui
