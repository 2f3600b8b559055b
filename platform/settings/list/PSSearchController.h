// Settings search on a list: a search bar made the list's table header and, while the
// search is active, a results table over the list. The rows searched are the ones the
// delegate answers, handed to the shared PSSearchModel at each activation; choosing a
// result hands its URL to the delegate.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/settings/PSSearchModel.h"
#include "platform/settings/list/PSListController.h"
#include "platform/ui/Table.h"
#include "platform/ui/Views.h"

namespace platform::settings {

class PSSearchController;

class PSSearchControllerDelegate {
 public:
  virtual ~PSSearchControllerDelegate() = default;
  virtual PSSpecifierArray rootSpecifiersForSearchController(PSSearchController& controller) = 0;
  virtual void searchControllerOpenURL(PSSearchController& controller, const std::string& url) = 0;
  // Lets a host reword the entries found under a parent row before they are shown.
  virtual void formatSearchEntries(std::vector<PSSearchEntry>&, const PSSpecifier*) {}
};

// The bar: a search field, with its own background.
class PSSearchBar : public ui::UIView {
 public:
  PSSearchBar();
  std::string className() const override { return "PSSearchBar"; }
  ui::UITextField& searchField() { return *field_; }
  const std::shared_ptr<ui::UITextField>& searchFieldPointer() const { return field_; }
  void layoutSubviews() override;
  ui::CGSize sizeThatFits(ui::CGSize size) const override { return {size.width, 44}; }

 private:
  std::shared_ptr<ui::UITextField> field_;
};

class PSSearchController : public ui::UITableViewDataSource,
                           public ui::UITableViewDelegate,
                           public std::enable_shared_from_this<PSSearchController> {
 public:
  using IconHandler = std::function<std::shared_ptr<ui::UIImage>(const PSSpecifier&)>;

  // Call install() once the controller is held by a shared pointer.
  PSSearchController(std::weak_ptr<PSListController> list, std::weak_ptr<PSSearchControllerDelegate> delegate);
  // Makes the bar the list's table header and starts following the bar's text.
  void install();

  void setIconHandler(IconHandler handler) { iconHandler_ = std::move(handler); }
  const std::shared_ptr<PSSearchBar>& searchBar() const { return bar_; }
  void setSearchBarBackgroundColor(ui::UIColor color);
  void setSearchFieldBackgroundColor(ui::UIColor color);

  bool isActive() const { return active_; }
  std::string searchText() const { return bar_->searchField().text(); }
  // Activating asks the delegate for the rows again and searches the given text.
  void setActive(bool active, std::string text = {}, bool animated = false);
  const std::vector<PSSearchEntry>& results() const { return results_; }
  const std::shared_ptr<ui::UITableView>& resultsTable() const { return resultsTable_; }

  // UITableViewDataSource / UITableViewDelegate of the results table.
  long tableViewNumberOfRowsInSection(ui::UITableView& table, long section) override;
  std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                      ui::NSIndexPath path) override;
  void tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) override;

 private:
  void updateResults();

  std::weak_ptr<PSListController> list_;
  std::weak_ptr<PSSearchControllerDelegate> delegate_;
  IconHandler iconHandler_;
  std::shared_ptr<PSSearchBar> bar_;
  std::shared_ptr<ui::UITableView> resultsTable_;
  std::vector<PSSearchEntry> results_;
  bool active_ = false;
};

}  // namespace platform::settings
