// The settings family's controller protocol, for list and plain pages alike, and the
// host's containers: the root navigation controller, the split view and the bar spinner.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/Value.h"
#include "platform/settings/PSSpecifier.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Views.h"

namespace platform::settings {

// What the host asks of any settings page. The life-cycle calls default to nothing.
class PSController {
 public:
  virtual ~PSController() = default;
  virtual std::shared_ptr<ui::UIViewController> parentController() const = 0;
  virtual void setParentController(std::weak_ptr<ui::UIViewController> parent) = 0;
  virtual std::shared_ptr<ui::UIViewController> rootController() const = 0;
  virtual void setRootController(std::weak_ptr<ui::UIViewController> root) = 0;
  virtual const std::shared_ptr<PSSpecifier>& specifier() const = 0;
  virtual void setSpecifier(std::shared_ptr<PSSpecifier> specifier) = 0;
  virtual void showController(std::shared_ptr<ui::UIViewController> controller, bool animate) = 0;
  void pushController(std::shared_ptr<ui::UIViewController> controller, bool animate = true) {
    showController(std::move(controller), animate);
  }
  // A settings URL's parameters ("root", "path", ...), handed on by the host.
  virtual void handleURL(const Dictionary&) {}
  // Asked before handleURL: false means the page takes no handleURL for this route; the
  // page may say whether the next page should be pushed with animation. A page that does
  // not answer (nullopt) gets handleURL as usual.
  virtual std::optional<bool> prepareHandlingURLForSpecifierID(const std::string& /*identifier*/,
                                                               const Dictionary& /*resources*/, bool& /*animatePush*/) {
    return std::nullopt;
  }
  virtual void willBecomeActive() {}
  virtual bool canBeShownFromSuspendedState() const { return true; }
  virtual void suspend() {}
  virtual void willResignActive() {}
  virtual void didLock() {}
  virtual void willUnlock() {}
  virtual void didUnlock() {}
  virtual void didWake() {}
  virtual void statusBarWillAnimateByHeight(double) {}
};

// Pages that restore a scroll position.
class PSViewControllerOffsetProtocol {
 public:
  virtual ~PSViewControllerOffsetProtocol() = default;
  virtual double verticalContentOffset() const = 0;
  virtual void setDesiredVerticalContentOffset(double offset) = 0;
  virtual void setDesiredVerticalContentOffsetItemNamed(const std::string& name) = 0;
};

// Pages that take part in state restoration.
class PSStateRestoration {
 public:
  virtual ~PSStateRestoration() = default;
  virtual bool canBeShownFromSuspendedState() const { return true; }
};

// A plain page of the settings family.
class PSViewController : public ui::UIViewController, public PSController, public PSSpecifierTarget {
 public:
  std::string className() const override { return "PSViewController"; }
  std::shared_ptr<ui::UIViewController> parentController() const override { return parent_.lock(); }
  void setParentController(std::weak_ptr<ui::UIViewController> parent) override { parent_ = std::move(parent); }
  std::shared_ptr<ui::UIViewController> rootController() const override { return root_.lock(); }
  void setRootController(std::weak_ptr<ui::UIViewController> root) override { root_ = std::move(root); }
  const std::shared_ptr<PSSpecifier>& specifier() const override { return specifier_; }
  void setSpecifier(std::shared_ptr<PSSpecifier> specifier) override { specifier_ = std::move(specifier); }
  // Pushes on the navigation controller the page is in; presents it when there is none.
  void showController(std::shared_ptr<ui::UIViewController> controller, bool animate) override;

 private:
  std::weak_ptr<ui::UIViewController> parent_, root_;
  std::shared_ptr<PSSpecifier> specifier_;
};

// The host's navigation controller: it hands lock and wake events to every settings page
// on its stack, top first.
class PSRootController : public ui::UINavigationController {
 public:
  using ui::UINavigationController::UINavigationController;
  std::string className() const override { return "PSRootController"; }
  // Shows the toolbar only for a page that has toolbar items.
  void setupControllerForToolbar(ui::UIViewController& controller);
  virtual void didLock();
  virtual void willUnlock();
  virtual void didUnlock();
  virtual void didWake();
  // Back to the first page, and every navigation controller shown on the way back to its
  // own first page too; the split view it serves hears of it.
  void popRecursivelyToRootController();

 private:
  template <class Call>
  void forEachPage(Call call);
};

class PSSplitViewController;

// What the host's split view asks of the one who arranged it.
class PSSplitViewControllerNavigationDelegate {
 public:
  virtual ~PSSplitViewControllerNavigationDelegate() = default;
  virtual void splitViewControllerDidPopToRootController(PSSplitViewController&) {}
  // The split view a root list belongs to, and the root list of a split view.
  virtual PSSplitViewController* splitViewControllerForRootController(ui::UIViewController&) { return nullptr; }
  virtual ui::UIViewController* rootControllerForSplitViewController(PSSplitViewController&) { return nullptr; }
};

// The host's split view: a list beside the page it opened.
class PSSplitViewController : public ui::UISplitViewController {
 public:
  std::string className() const override { return "PSSplitViewController"; }
  // The page shown first (and after a reset of the list) in the detail column.
  void showInitialViewController(std::shared_ptr<ui::UIViewController> controller);
  const std::shared_ptr<ui::UIViewController>& initialViewController() const { return initial_; }
  void setNavigationDelegate(std::weak_ptr<PSSplitViewControllerNavigationDelegate> d) { navigationDelegate_ = std::move(d); }
  std::shared_ptr<PSSplitViewControllerNavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }
  // A host app may give every split view of its process one status bar style.
  static void setForcedStatusBarStyle(std::optional<ui::UIStatusBarStyle> style);
  ui::UIStatusBarStyle preferredStatusBarStyle() const override;

 private:
  std::shared_ptr<ui::UIViewController> initial_;
  std::weak_ptr<PSSplitViewControllerNavigationDelegate> navigationDelegate_;
};

// A spinner for a navigation bar's button slot while something runs.
class PSBarButtonSpinnerView : public ui::UIView {
 public:
  PSBarButtonSpinnerView();
  std::string className() const override { return "PSBarButtonSpinnerView"; }
  ui::UIActivityIndicatorView& spinner() { return *spinner_; }
  ui::CGSize sizeThatFits(ui::CGSize) const override { return {30, 30}; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<ui::UIActivityIndicatorView> spinner_;
};

}  // namespace platform::settings
