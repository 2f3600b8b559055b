// Firm-press previews: a controller registers a source view with a delegate; a firm press
// at a point asks the delegate for a preview controller (none: no preview), shows it, and
// a press further commits it (the delegate shows it for real) while a release cancels it.
// The platform's preview actions are the previewed controller's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controllers.h"

namespace platform::ui {

struct UIPreviewAction {
  std::string title;
  std::function<void()> handler;
};

class UIViewControllerPreviewing;

class UIViewControllerPreviewingDelegate {
 public:
  virtual ~UIViewControllerPreviewingDelegate() = default;
  virtual std::shared_ptr<UIViewController> previewingContextViewControllerForLocation(UIViewControllerPreviewing&,
                                                                                      CGPoint location) = 0;
  virtual void previewingContextCommitViewController(UIViewControllerPreviewing&, std::shared_ptr<UIViewController>) = 0;
  virtual void previewingContextWillDismiss(UIViewControllerPreviewing&) {}
};

class UIViewControllerPreviewing {
 public:
  UIViewControllerPreviewing(UIView* sourceView, UIViewControllerPreviewingDelegate* delegate)
      : sourceView_(sourceView), delegate_(delegate) {}
  UIView* sourceView() const { return sourceView_; }
  CGRect sourceRect;
  // The firm press at a point of the source view: the preview shown, or nothing.
  std::shared_ptr<UIViewController> press(CGPoint location) {
    preview_ = delegate_ ? delegate_->previewingContextViewControllerForLocation(*this, location) : nullptr;
    return preview_;
  }
  // Pressing further: the preview is committed.
  void commit() {
    if (preview_ && delegate_) delegate_->previewingContextCommitViewController(*this, preview_);
    preview_.reset();
  }
  // Letting go: the preview goes away.
  void cancel() {
    if (preview_ && delegate_) delegate_->previewingContextWillDismiss(*this);
    preview_.reset();
  }
  const std::shared_ptr<UIViewController>& preview() const { return preview_; }

 private:
  UIView* sourceView_;
  UIViewControllerPreviewingDelegate* delegate_;
  std::shared_ptr<UIViewController> preview_;
};

// A controller whose preview carries actions.
class UIPreviewingViewController : public UIViewController {
 public:
  std::string className() const override { return "UIPreviewingViewController"; }
  std::vector<UIPreviewAction> previewActionItems;
};

}  // namespace platform::ui
