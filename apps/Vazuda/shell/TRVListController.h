// The bases of the settings host's lists. A list whose hook says so keeps the settings
// search in step with its rows whenever it rebuilds them: a row that is rebuilt takes its
// old self's place in the search, a new row is added and a row that went is removed, so a
// search never finds a row twice or one the list no longer has.
#pragma once

#include <optional>

#include "apps/Vazuda/shell/TRVDarkListController.h"

namespace vazuda {

class TRVListController : public TRVDarkListController {
 public:
  void reloadSpecifiers() override;
  virtual bool reloadingSpecifiersUpdatesSearchModel() const { return false; }
};

// The lists that the search starts from (My Watch's root list). A row is not taken while
// the list's navigation is between two screens or its top screen shows another over it:
// a second tap as a pane slides in would push a second pane over the first.
class TRVPreferencesListController : public TRVListController {
 public:
  bool reloadingSpecifiersUpdatesSearchModel() const override { return true; }
  std::optional<platform::ui::NSIndexPath> tableViewWillSelectRowAtIndexPath(platform::ui::UITableView& table,
                                                                             platform::ui::NSIndexPath path) override;
};

}  // namespace vazuda
