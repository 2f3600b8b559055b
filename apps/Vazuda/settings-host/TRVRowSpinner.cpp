#include "apps/Vazuda/settings-host/TRVRowSpinner.h"

#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UILabel.h"

namespace vazuda {

namespace ui = platform::ui;

void TRVRowSpinner::start(platform::settings::PSListController& list,
                          const std::shared_ptr<platform::settings::PSSpecifier>& row) {
  stop(list);
  if (!row) return;
  row_ = row;
  auto path = list.indexPathForSpecifier(*row);
  cell_ = path && list.table() ? list.table()->cellForRowAtIndexPath(*path) : nullptr;
  if (!cell_) return;
  savedAccessory_ = cell_->accessoryView;
  savedType_ = cell_->accessoryType;
  auto spinner = std::make_shared<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::White);
  spinner->startAnimating();
  cell_->accessoryView = spinner;
  cell_->accessoryType = ui::UITableViewCellAccessoryType::None;
  if (auto* detail = cell_->detailTextLabel()) detail->setHidden(true);
  cell_->setNeedsLayout();
}

void TRVRowSpinner::stop(platform::settings::PSListController&) {
  if (cell_) {
    if (auto spinner = std::dynamic_pointer_cast<ui::UIActivityIndicatorView>(cell_->accessoryView)) spinner->stopAnimating();
    cell_->accessoryView = savedAccessory_;
    cell_->accessoryType = savedType_;
    if (auto* detail = cell_->detailTextLabel()) detail->setHidden(false);
    cell_->setNeedsLayout();
  }
  cell_.reset();
  savedAccessory_.reset();
  row_.reset();
}

}  // namespace vazuda
