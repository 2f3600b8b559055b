/*
 * Keeps one shared registry of class descriptions and runnable blocks for a UI harness; blocks are
 * filed under a view path and key, and run only while testing is on.
 */
#include "platform/ui/Automation.h"

namespace platform::ui {

UIAutomation& UIAutomation::shared() {
  static UIAutomation automation;
  return automation;
}

void UIAutomation::document(const std::string& className, Dictionary description) {
  docs_[className] = std::move(description);
}

const Dictionary* UIAutomation::documentation(const std::string& className) const {
  auto it = docs_.find(className);
  return it == docs_.end() ? nullptr : &it->second;
}

void UIAutomation::registerBlock(const std::string& viewPath, const std::string& key, std::function<void()> block) {
  // A path that was removed counts as present again once a block is registered under it.
  removed_.erase(viewPath);
  blocks_[{viewPath, key}] = std::move(block);
}

bool UIAutomation::executeBlock(const std::string& key, const std::string& viewPath) {
  if (!testing) return false;
  auto it = blocks_.find({viewPath, key});
  // Calling an empty std::function would throw, so one counts as no block.
  if (it == blocks_.end() || !it->second) return false;
  auto block = it->second;  // the block may register or remove blocks
  block();
  return true;
}

void UIAutomation::removeViewPath(const std::string& viewPath) {
  // Matches on the path half of the pair, whatever the key; the path is marked removed even if it
  // had no blocks.
  std::erase_if(blocks_, [&](auto& e) { return e.first.first == viewPath; });
  removed_.insert(viewPath);
}

std::vector<std::string> UIAutomation::keysForViewPath(const std::string& viewPath) const {
  std::vector<std::string> keys;
  for (auto& [k, b] : blocks_)
    if (k.first == viewPath) keys.push_back(k.second);
  return keys;
}

void UIAutomation::controllerDidAppear(UIViewController& vc) {
  if (testing && hook_) hook_(vc);
}

void UIAutomation::reset() {
  testing = false;
  docs_.clear();
  blocks_.clear();
  removed_.clear();
  hook_ = nullptr;
}

}  // namespace platform::ui
