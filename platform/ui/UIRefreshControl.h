// The pull-to-refresh control of a scroll view.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIControl.h"

namespace platform::ui {

class UIRefreshControl : public UIControl {
 public:
  UIRefreshControl();
  std::string className() const override { return "UIRefreshControl"; }
  bool isRefreshing() const { return refreshing_; }
  void beginRefreshing();
  void endRefreshing();
  std::optional<NSAttributedString> attributedTitle;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  // Idle gives an empty string, so a dump tells the two states apart by whether there is any text.
  std::string dumpState() const override { return refreshing_ ? "refreshing" : ""; }

 private:
  // Lets the scroll view reach refreshing_ directly, so a change to how that flag is kept has to
  // be checked there as well as in beginRefreshing() and endRefreshing().
  friend class UIScrollView;
  bool refreshing_ = false;
};

}  // namespace platform::ui
