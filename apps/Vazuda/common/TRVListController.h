// The bases of the settings host's lists. A list whose hook says so keeps the settings
// search in step with its rows whenever it rebuilds them: a row that is rebuilt takes its
// old self's place in the search, a new row is added and a row that went is removed, so a
// search never finds a row twice or one the list no longer has.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "apps/Vazuda/common/TRVDarkListController.h"

namespace vazuda {

class TRVListController : public TRVDarkListController {
 public:
  void reloadSpecifiers() override;
  virtual bool reloadingSpecifiersUpdatesSearchModel() const { return false; }
};

// The lists that the search starts from (My Watch's root list). A row is not taken while
// the list's navigation is between two screens or its top screen shows another over it:
// a second tap as a pane slides in would push a second pane over the first.
//
// Beside the rows, such a list answers for the split view it stands in: where its General
// row is (a subclass says; this class logs that it was not told and answers none), which
// row belongs to a wrist app's settings bundle, and, shown beside its panes (not
// collapsed), it takes the General row as the first pane once and draws no disclosure
// arrows, since the pane opens beside the list rather than over it.
class TRVPreferencesListController : public TRVListController {
 public:
  bool reloadingSpecifiersUpdatesSearchModel() const override { return true; }
  std::optional<platform::ui::NSIndexPath> tableViewWillSelectRowAtIndexPath(platform::ui::UITableView& table,
                                                                             platform::ui::NSIndexPath path) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                                platform::ui::NSIndexPath path) override;
  void viewDidAppear(bool animated) override;

  virtual std::optional<platform::ui::NSIndexPath> indexOfGeneralController();
  // The first row whose app-settings bundle identifier ends in `bundle` as its last path
  // component; null when none does.
  std::shared_ptr<platform::settings::PSSpecifier> specifierForBundle(const std::string& bundle);
  void selectGeneralCategory() { selectGeneralCategoryForced(false, true); }
  void selectGeneralCategoryForced(bool forced) { selectGeneralCategoryForced(forced, true); }
  // Selects the General row without scrolling; unless forced, only when the row may be
  // taken now. With `showController` its pane opens too.
  void selectGeneralCategoryForced(bool forced, bool showController);
  bool didFirstLoad() const { return didFirstLoad_; }

 protected:
  // Whether the list stands beside its panes in an expanded split view.
  bool showsBesidePanes() const;
  bool didFirstLoad_ = false;
};

}  // namespace vazuda
