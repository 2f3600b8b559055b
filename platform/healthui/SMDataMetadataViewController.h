// A sample's own screen, opened from its row in an all-data list: its value, when it
// began and ended, which app added it and on which device, and each metadata entry the
// store keeps with it, in key order.
//
// Contract:
// - The value text is the delegate's (it knows the display type and unit); without a
//   delegate the stored value and unit are shown as they are.
// - A device or metadata that the sample lacks shows no row, and no metadata section.
// - Texts from the store are shown as text, never interpreted.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/health/SMHealthTypes.h"
#include "platform/ui/Table.h"

namespace platform::healthui {

class SMDataMetadataViewControllerDelegate {
 public:
  virtual ~SMDataMetadataViewControllerDelegate() = default;
  virtual std::string metadataValueTextForSample(const health::SMSample& sample) = 0;
};

class SMDataMetadataViewController : public platform::ui::UITableViewController {
 public:
  SMDataMetadataViewController(health::SMSample sample, std::weak_ptr<SMDataMetadataViewControllerDelegate> delegate);
  std::string className() const override { return "SMDataMetadataViewController"; }
  void viewDidLoad() override;

  long numberOfSectionsInTableView(platform::ui::UITableView&) override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long section) override;

  const health::SMSample& sample() const { return sample_; }
  // Each section's title, then "text | detail" a row, one line each.
  std::string summary() const;
  static std::shared_ptr<SMDataMetadataViewController> current();

 private:
  std::vector<std::pair<std::string, std::string>> detailRows() const;

  health::SMSample sample_;
  std::weak_ptr<SMDataMetadataViewControllerDelegate> delegate_;
};

}  // namespace platform::healthui
