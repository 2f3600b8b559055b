// The bases of the telephone application's plain, table and collection screens: a tab bar
// item built from the screen itself, a content-unavailable placeholder that fades in and
// out, the white-point adaptivity style, and for tables a reload discipline and a cache of
// the heights rows were shown at.
//
// Contract:
// - commonInit() (called by the subclass at the end of its constructor, once it can answer
//   the tab bar questions) gives the controller a tab bar item: from PHTabBarItemProtocol,
//   else from PHTabBarSystemItemProtocol (the table base sets its internal title only when
//   not empty), else none.
// - setContentUnavailable(): a change only; the placeholder is made at its first showing.
//   Showing puts it in front of the view (plain) or as the table's background view with
//   no separators (table) at alpha 1; hiding fades it to 0 and, once the fade finished,
//   takes it away again (an interrupted fade leaves it installed at alpha 0). A collection
//   screen's placeholder is made in place, pinned to the view's edges, and only fades.
// - Table and collection screens hear of going to the background while shown and of coming
//   back while hidden; every observation ends with the controller.
// - reloadDataIfNeeded() reloads the table only when it needs it and the table can reload
//   (no row reload running, not dragged, tracked, decelerating or edited); the flag stays
//   set otherwise.
// - performReloadRows() while a row reload runs, or while the table cannot reload, is
//   dropped and its completion never called.
// - The row-height cache holds a shown row's height until the row leaves the screen, is
//   deleted or the text size changes; estimatedHeightForRow() answers it or the automatic
//   dimension.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Bars.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UICollectionViewController.h"
#include "platform/ui/UILabel.h"

namespace dralven {

class PHTabBarItemProtocol {
 public:
  virtual ~PHTabBarItemProtocol() = default;
  virtual std::string tabBarItemTitle() const = 0;
  virtual std::shared_ptr<platform::ui::UIImage> tabBarItemImage() const = 0;
  virtual std::shared_ptr<platform::ui::UIImage> tabBarItemSelectedImage() const = 0;
};

class PHTabBarSystemItemProtocol {
 public:
  virtual ~PHTabBarSystemItemProtocol() = default;
  virtual std::int64_t tabBarSystemItem() const = 0;
  virtual std::uint64_t tabBarSystemItemTag() const = 0;
  // Optional: nothing when the screen has no title of its own.
  virtual std::optional<std::string> tabBarSystemItemTitle() const { return std::nullopt; }
};

// The placeholder of a screen without content: its title, centred, and what the screen
// adds below it: a message and a button (shown while it has a title) with its action.
class PHContentUnavailableView : public platform::ui::UIView {
 public:
  explicit PHContentUnavailableView(platform::ui::CGRect frame, std::string title, long style = 1);
  std::string className() const override { return "PHContentUnavailableView"; }
  const std::string& title() const { return label_->text(); }
  void setTitle(std::string title);
  const std::string& message() const { return messageLabel_->text(); }
  void setMessage(std::string message);
  std::string buttonTitle() const;
  void setButtonTitle(std::string title);
  // Called on a tap of the button; none clears it.
  void setButtonAction(std::function<void()> action) { buttonAction_ = std::move(action); }
  bool hasButtonAction() const { return static_cast<bool>(buttonAction_); }
  const std::shared_ptr<platform::ui::UILabel>& titleLabel() const { return label_; }
  const std::shared_ptr<platform::ui::UILabel>& messageLabel() const { return messageLabel_; }
  const std::shared_ptr<platform::ui::UIButton>& button() const { return button_; }
  long style() const { return style_; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::ui::UILabel> label_, messageLabel_;
  std::shared_ptr<platform::ui::UIButton> button_;
  std::function<void()> buttonAction_;
  long style_;
};

// What the three bases share, over the platform controller each stands on: the placeholder
// and its fade, the tab bar item, the white-point style, the memory-warning line and the
// observations a screen keeps. Where the bases differ (how the placeholder is made, put in
// place and taken away) each answers the two hooks.
template <class PlatformController>
class PHControllerBase : public PlatformController {
 public:
  using PlatformController::PlatformController;
  ~PHControllerBase() override;

  bool contentUnavailable() const { return contentUnavailable_; }
  void setContentUnavailable(bool unavailable, bool animated = false);
  const std::shared_ptr<PHContentUnavailableView>& contentUnavailableView();
  bool hasContentUnavailableView() const { return placeholder_ != nullptr; }
  const std::string& contentUnavailableViewTitle() const { return placeholderTitle_; }
  void setContentUnavailableViewTitle(std::string title);
  std::int64_t whitePointAdaptivityStyle() const { return whitePointStyle_; }
  void setWhitePointAdaptivityStyle(std::int64_t style) { whitePointStyle_ = style; }
  std::int64_t preferredWhitePointAdaptivityStyle() const { return whitePointStyle_; }
  void didReceiveMemoryWarning();

  // What a screen does as the application comes and goes (the table and collection bases
  // listen); nothing here.
  virtual void handleApplicationDidBecomeActive() {}
  virtual void handleApplicationDidEnterBackground() {}
  virtual void handleApplicationWillEnterForeground() {}

 protected:
  struct Placement {
    std::function<void()> install, remove;
  };
  virtual std::shared_ptr<PHContentUnavailableView> makeContentUnavailableView() = 0;
  // The steps that put a shown placeholder in place and take a faded one away; they hold
  // the views, not the controller, so a fade that ends after it is gone touches nothing.
  virtual Placement contentUnavailablePlacement(const std::shared_ptr<PHContentUnavailableView>& placeholder) = 0;

  // The set-up every base does: the placeholder hidden, style 0, the screen's tab bar item
  // (a table leaves an empty system title unset).
  enum class EmptySystemTitle { Set, Skip };
  void initCommon(EmptySystemTitle emptySystemTitle);
  // A visible screen hears of going to the background, a hidden one of coming back.
  void followAppearance(bool appearing);
  void observe(const char* name, std::function<void()> handler, platform::ui::NSNotificationCenter::Token& token);
  void stopObserving(platform::ui::NSNotificationCenter::Token& token);

  platform::ui::NSNotificationCenter::Token activeToken_ = 0, backgroundToken_ = 0, foregroundToken_ = 0, sizeToken_ = 0;

 private:
  bool contentUnavailable_ = false;
  std::shared_ptr<PHContentUnavailableView> placeholder_;
  std::string placeholderTitle_;
  std::int64_t whitePointStyle_ = 0;
};

extern template class PHControllerBase<platform::ui::UIViewController>;
extern template class PHControllerBase<platform::ui::UITableViewController>;
extern template class PHControllerBase<platform::ui::UICollectionViewController>;

class PHViewController : public PHControllerBase<platform::ui::UIViewController> {
 protected:
  void commonInit() { initCommon(EmptySystemTitle::Set); }
  std::shared_ptr<PHContentUnavailableView> makeContentUnavailableView() override;
  Placement contentUnavailablePlacement(const std::shared_ptr<PHContentUnavailableView>& placeholder) override;
};

class PHTableViewController : public PHControllerBase<platform::ui::UITableViewController> {
 public:
  explicit PHTableViewController(platform::ui::UITableViewStyle style = platform::ui::UITableViewStyle::Plain);

  bool needsReloadData() const { return needsReloadData_; }
  void setNeedsReloadData(bool needs) { needsReloadData_ = needs; }
  bool isReloadingData() const { return reloadingData_; }
  // A screen whose rows come from a model reloads that here, under the same conditions.
  virtual void reloadDataIfNeeded();
  virtual bool tableViewCanPerformReloadData(platform::ui::UITableView& table) const;
  void performReloadRows(const std::vector<platform::ui::NSIndexPath>& paths, platform::ui::UITableViewRowAnimation animation,
                         std::function<void()> completion = {});
  // The height a row was shown at, or UITableViewAutomaticDimension.
  double estimatedHeightForRow(platform::ui::NSIndexPath path) const;
  // Called when a row leaves the screen.
  void rowDidEndDisplaying(platform::ui::NSIndexPath path);

  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void tableViewWillDisplayCell(platform::ui::UITableView& table, platform::ui::UITableViewCell& cell, platform::ui::NSIndexPath path) override;
  // Subclasses that commit edits call this too, so a deleted row's height is forgotten.
  void tableViewCommitEditingStyle(platform::ui::UITableView& table, platform::ui::UITableViewCellEditingStyle style,
                                   platform::ui::NSIndexPath path) override;

 protected:
  void commonInit();
  std::shared_ptr<PHContentUnavailableView> makeContentUnavailableView() override;
  Placement contentUnavailablePlacement(const std::shared_ptr<PHContentUnavailableView>& placeholder) override;

 private:
  void handleContentSizeCategoryDidChange();

  bool needsReloadData_ = true;
  bool reloadingData_ = false;
  std::map<platform::ui::NSIndexPath, double> rowHeights_;
};

// The base of collection screens. Its placeholder lives in the collection view from its
// first use, pinned to all four edges, and only fades; the application's transitions are
// logged.
class PHCollectionViewController : public PHControllerBase<platform::ui::UICollectionViewController> {
 public:
  explicit PHCollectionViewController(std::shared_ptr<platform::ui::UICollectionViewFlowLayout> layout = nullptr);

  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void handleApplicationDidBecomeActive() override;
  void handleApplicationDidEnterBackground() override;
  void handleApplicationWillEnterForeground() override;

 protected:
  void commonInit();
  std::shared_ptr<PHContentUnavailableView> makeContentUnavailableView() override;
  Placement contentUnavailablePlacement(const std::shared_ptr<PHContentUnavailableView>& placeholder) override;

 private:
  void addNotificationObservers();
};

}  // namespace dralven
