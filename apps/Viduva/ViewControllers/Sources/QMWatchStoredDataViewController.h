// What the wrist device's source stored. While the wrist device is paired its privacy row
// stands in front (it opens the companion app's privacy page); while it is not, a message
// above the table says so.
//
// Contract:
// - Pairing is checked each time the screen comes on screen; once found, the privacy
//   section slides in from the top, once, and stays while the screen lives.
// - A pairing answer that does not read (or comes after the screen closed) changes nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "apps/Viduva/ViewControllers/Sources/QMSourcesViewController.h"
#include "platform/health/SMHealthStore.h"
#include "platform/ui/UILabel.h"

namespace viduva {

class QMWatchStoredDataViewController : public QMSourceStoredDataViewController {
 public:
  using QMSourceStoredDataViewController::QMSourceStoredDataViewController;
  std::string className() const override { return "QMWatchStoredDataViewController"; }
  bool watchPaired() const { return watchPaired_; }
  // The unpaired message above the table, while it is shown.
  const std::shared_ptr<platform::ui::UILabel>& messageLabel() const { return messageLabel_; }
  // How many times the pairing answer was taken (for callers that wait for it).
  std::size_t pairingAnswers() const { return pairingAnswers_; }

  void viewWillAppear(bool animated) override;
  void traitCollectionDidChange(const platform::ui::UITraitCollection& previous) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long section) override;
  void handlePairedDevicesSnapshot(const platform::health::SMPairedDevicesSnapshot& snapshot);

 protected:
  long leadingSections() const override { return watchPaired_ ? 1 : 0; }
  std::shared_ptr<platform::ui::UITableViewCell> leadingCell(platform::ui::NSIndexPath) override;
  void selectLeadingRow(platform::ui::NSIndexPath) override;

 private:
  void updateTableHeaderViewForUnpairedWatch();
  void addUnpairedWatchHeaderView();
  void layOutHeader();
  void updateFont();
  bool watchPaired_ = false;
  std::size_t pairingAnswers_ = 0;
  std::shared_ptr<platform::ui::UILabel> messageLabel_;
};

}  // namespace viduva
