// The companion host's set-up flow protocols: a page of the flow and the engine that
// runs it (the page's delegate).
//
// Optional operations answer std::nullopt (or a null controller) when the page does not
// implement them, so the engine can tell "not answered" from "answered NO". The class
// operation controllerNeedsToRun is asked of an instance and must give the class's
// answer: every instance the same.
#pragma once

#include <memory>
#include <optional>

#include "platform/ui/Controllers.h"

namespace platform::settings {

class BPSGuidrelController;

class BPSGuidrelControllerDelegate {
 public:
  virtual ~BPSGuidrelControllerDelegate() = default;
  virtual void guidrelControllerDone(BPSGuidrelController& page) = 0;
  virtual void guidrelControllerReleaseHold(BPSGuidrelController& page) = 0;
  virtual void guidrelControllerReleaseHoldAndSkip(BPSGuidrelController& page) = 0;
};

class BPSGuidrelController {
 public:
  virtual ~BPSGuidrelController() = default;
  // Held weakly: the engine owns the pages, not the other way round.
  std::shared_ptr<BPSGuidrelControllerDelegate> delegate() const { return delegate_.lock(); }
  virtual void setDelegate(std::weak_ptr<BPSGuidrelControllerDelegate> delegate) { delegate_ = std::move(delegate); }

  virtual std::shared_ptr<ui::UIViewController> viewController() { return nullptr; }
  virtual std::optional<bool> controllerAllowsNavigatingBackTo() { return std::nullopt; }
  virtual std::optional<bool> controllerAllowsNavigatingBackFrom() { return std::nullopt; }
  virtual std::optional<bool> holdBeforeDisplaying() { return std::nullopt; }
  virtual std::optional<bool> controllerNeedsToRun() const { return std::nullopt; }

 private:
  std::weak_ptr<BPSGuidrelControllerDelegate> delegate_;
};

}  // namespace platform::settings
