// Hooks for a UI-automation harness. Screens describe themselves (views and actions) for
// the harness, register blocks under a view path ("Class:ViewKey") and a key, and get a
// call when a controller's view has appeared. None of it does anything unless a harness
// (a test, or the runner) switches `testing` on.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Value.h"

namespace platform::ui {

class UIViewController;

class UIAutomation {
 public:
  static UIAutomation& shared();

  bool testing = false;

  // A class's description for the harness: kept as data.
  void document(const std::string& className, Dictionary description);
  const Dictionary* documentation(const std::string& className) const;

  // Blocks the harness can run by key and view path. Registering again under the same
  // pair replaces the block.
  void registerBlock(const std::string& viewPath, const std::string& key, std::function<void()> block);
  // Runs the block; false when there is none (or the harness is off).
  bool executeBlock(const std::string& key, const std::string& viewPath);
  // Drops the path's blocks (its screen went away); isRemoved tells the harness so.
  void removeViewPath(const std::string& viewPath);
  bool isRemoved(const std::string& viewPath) const { return removed_.count(viewPath) != 0; }
  std::vector<std::string> keysForViewPath(const std::string& viewPath) const;

  // Called by the toolkit after each viewDidAppear while testing.
  void setAppearanceHook(std::function<void(UIViewController&)> hook) { hook_ = std::move(hook); }
  void controllerDidAppear(UIViewController& vc);

  void reset();

 private:
  std::map<std::string, Dictionary> docs_;
  std::map<std::pair<std::string, std::string>, std::function<void()>> blocks_;
  std::set<std::string> removed_;
  std::function<void(UIViewController&)> hook_;
};

}  // namespace platform::ui
