// The back side: the user's list in an always-editing table (delete, reorder), the row
// data type as a three-way choice, the data provider's logo, an add button that opens the
// symbol picker, and "Done" (the main controller's). The picker searches symbols as the
// user types (after a pause of 0.5 s) and adds the one picked.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/stocks/front/StocksScreenHost.h"
#include "platform/stocks/QuoteService.h"
#include "platform/stocks/Timer.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Table.h"
#include "platform/ui/UISegmentedControl.h"
#include "platform/ui/UITextField.h"

namespace stocks {

namespace ps = platform::stocks;
namespace ui = platform::ui;

// The symbol search screen. The owner sets onFinished and reads chosenStock once it has been
// called; a cancelled search calls it too, so a call alone does not mean that a stock was picked.
class StockPickerViewController : public ui::UIViewController, public ui::UITableViewDataSource,
                                  public ui::UITableViewDelegate, public ps::SymbolValidatorDelegate {
 public:
  static constexpr double kSearchDelay = 0.5;
  StockPickerViewController();
  ~StockPickerViewController() override;
  std::string className() const override { return "StockPickerViewController"; }
  void loadView() override;
  void viewWillAppear(bool animated) override;

  // Keeps the text and restarts the pause; an empty text drops the results at once instead.
  void searchTextChanged(const std::string& text);
  const std::string& prompt() const;
  const std::vector<ps::SymbolMatch>& matches() const { return matches_; }
  bool isLoading() const { return searching_; }
  // Ignores a row past the end or a match without a symbol; onFinished is then not called.
  void pickMatch(std::size_t index);
  void networkReachabilityChanged(bool reachable);
  const ps::StockPtr& chosenStock() const { return chosen_; }
  // The main controller sets this to null after taking the pick, so that the same stock is not
  // selected again later.
  void setChosenStock(ps::StockPtr stock) { chosen_ = std::move(stock); }
  std::function<void()> onFinished;

  long tableViewNumberOfRowsInSection(ui::UITableView&, long) override { return static_cast<long>(matches_.size()); }
  std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override;
  bool tableViewCanEditRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override { return false; }
  // A negative row becomes a huge index in the cast, which pickMatch's bound check turns away.
  void tableViewDidSelectRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) override { pickMatch(static_cast<std::size_t>(p.row)); }
  void symbolValidatorDidValidateSymbols(const std::vector<ps::SymbolMatch>& matches) override;
  void symbolValidatorDidFailWithError(const platform::Error& error) override;

 private:
  void setPrompt(const std::string& prompt);
  void search();
  std::unique_ptr<ps::SymbolValidator> validator_;
  std::shared_ptr<ps::OneShotTimer> timer_;
  std::shared_ptr<ui::UITextField> field_;
  std::shared_ptr<ui::UITableView> table_;
  // The table reads these by index: reload it after changing them.
  std::vector<ps::SymbolMatch> matches_;
  std::string text_;
  // The network counts as reachable until a notice says otherwise, so the first search is not held
  // back.
  bool searching_ = false, reachable_ = true;
  ps::StockPtr chosen_;
  // Empty until loadView registers the observer; the destructor removes it.
  std::optional<std::uint64_t> reachabilityToken_;
};

// The edit screen. It also works without a host, in which case the front list and the selection
// are left alone.
class StocksBackSideViewController : public ui::UIViewController, public ui::UITableViewDataSource,
                                     public ui::UITableViewDelegate {
 public:
  explicit StocksBackSideViewController(StocksAppServices services = {});
  ~StocksBackSideViewController() override;
  std::string className() const override { return "StocksBackSideViewController"; }
  void loadView() override;
  void viewDidAppear(bool animated) override;

  void showStockPickerAnimated(bool animated);
  const std::shared_ptr<StockPickerViewController>& pickerViewController();
  // True from the first appearance on. Nothing here sets it back; the main controller makes a new
  // object for the next visit.
  bool isShowing() const { return showing_; }
  // Asks the picker only if there is one, so that the question does not create it.
  bool isLoading() const { return picker_ && picker_->isLoading(); }
  void didRotate() {}
  bool isDoneEnabled() const;
  void setDoneItem(std::shared_ptr<ui::UIBarButtonItem> done);
  // Usable only after the view has loaded, like the control below: both dereference pointers that
  // loadView fills.
  ui::UITableView& table() const { return *table_; }
  ui::UISegmentedControl& rowDataTypeControl() const { return *segments_; }
  // The row data type chosen on the segmented control: stored, synced and told.
  void rowDataTypeChosen(long type);
  // The row to which the front list scrolls on the way back: signed and clamped.
  static long dismissalTargetRow(long stockCount, long requiredRowCount, long firstVisibleRow);

  long tableViewNumberOfRowsInSection(ui::UITableView&, long) override;
  std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override;
  bool tableViewCanMoveRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override { return true; }
  void tableViewCommitEditingStyle(ui::UITableView&, ui::UITableViewCellEditingStyle, ui::NSIndexPath) override;
  void tableViewMoveRowAtIndexPath(ui::UITableView&, ui::NSIndexPath from, ui::NSIndexPath to) override;
  std::optional<ui::UITableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override {
    return ui::UITableViewCellEditingStyle::Delete;
  }

 private:
  StocksAppServices services_;
  void listChanged();
  void updateDone();
  std::shared_ptr<ui::UITableView> table_;
  std::shared_ptr<ui::UISegmentedControl> segments_;
  std::shared_ptr<StockPickerViewController> picker_;
  std::shared_ptr<ui::UIBarButtonItem> done_;
  // suppressNotifications_ is true only while this class itself removes or moves a stock and
  // brings the table up to date on its own.
  bool showing_ = false, suppressNotifications_ = false;
  ui::NSNotificationCenter::Token observer_ = 0;
};

}  // namespace stocks
