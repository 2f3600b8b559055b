// A row that waits for the watch: a spinner in its cell in place of the accessory, the
// disclosure indicator and the detail text hidden, all given back when it stops. One row
// at a time; starting on another row stops the first.
#pragma once

#include <memory>

#include "platform/settings/list/PSListController.h"

namespace vazuda {

class TRVRowSpinner {
 public:
  void start(platform::settings::PSListController& list, const std::shared_ptr<platform::settings::PSSpecifier>& row);
  void stop(platform::settings::PSListController& list);
  // The waiting row (none when stopped).
  const std::shared_ptr<platform::settings::PSSpecifier>& row() const { return row_; }

 private:
  std::shared_ptr<platform::ui::UITableViewCell> cell_;
  std::shared_ptr<platform::settings::PSSpecifier> row_;
  std::shared_ptr<platform::ui::UIView> savedAccessory_;
  platform::ui::UITableViewCellAccessoryType savedType_ = platform::ui::UITableViewCellAccessoryType::None;
};

}  // namespace vazuda
