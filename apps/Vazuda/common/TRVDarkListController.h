// The settings lists of the companion app in its dark look: the companion host's palette
// on the table (background, separators, tint) and on each row (background, texts), as
// the app's appearance settings give every settings list.
#pragma once

#include <memory>

#include "platform/settings/list/PSListController.h"

namespace vazuda {

class TRVDarkListController : public platform::settings::PSListController {
 public:
  void loadView() override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                               platform::ui::NSIndexPath path) override;
};

// The palette on a table and on one of its rows (a row's own colours are kept: a button
// row's tinted title, a row that sets its own background).
void TRVApplyDarkListAppearance(platform::ui::UITableView& table);
void TRVApplyDarkCellAppearance(platform::ui::UITableViewCell& cell);

}  // namespace vazuda
