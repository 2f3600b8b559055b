// Which apps may read one sample: the apps whose decision is "may read" (and the app that
// wrote the sample, unless it decided otherwise or is still to decide), those whose
// decision is "may not", and a row that forgets every app's decision so that they ask
// again.
//
// Contract:
// - The decisions are read once when the screen is made, and again after each reset the
//   store took; in between the lists stay as they are.
// - A read or reset the store refuses is logged (by the sample's UUID: no health value
//   reaches the log) and the lists on screen stay.
// - Completions hold the screen weakly: one that comes after the screen closed does nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/health/SMHealthStore.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Table.h"

namespace viduva {

class QMAppAccessListViewController : public platform::ui::UITableViewController {
 public:
  static constexpr const char* kAppCell = "QMAppAccessListAppCell";
  static constexpr const char* kNoneCell = "QMAppAccessListNoneCell";
  static constexpr const char* kResetAllCell = "QMAppAccessListResetAllCell";
  struct Lists {
    std::vector<std::string> allowed, disallowed;
    bool operator==(const Lists&) const = default;
  };
  // The two lists of the store's decisions (2 may read, 1 may not, else undecided) for a
  // sample that `ownSource` wrote.
  static Lists listsForRecords(const std::map<std::string, std::int64_t>& records, const std::string& ownSource);

  QMAppAccessListViewController(platform::health::SMSample sample, std::shared_ptr<platform::health::SMHealthStore> store);
  std::string className() const override { return "QMAppAccessListViewController"; }
  void viewDidLoad() override;
  void traitCollectionDidChange(const platform::ui::UITraitCollection& previous) override;

  const platform::health::SMSample& sample() const { return sample_; }
  const std::vector<std::string>& allowedApps() const { return lists_.allowed; }
  const std::vector<std::string>& disallowedApps() const { return lists_.disallowed; }
  void resetAccess();
  // How many reads have answered, and whether a read or reset is under way (the runner).
  std::size_t reads() const { return reads_; }
  bool busy() const { return pending_ > 0; }
  // "Shared With: a, b | Not Shared With: None | Reset Sharing"
  std::string summary();
  static std::shared_ptr<QMAppAccessListViewController> current();

  long numberOfSectionsInTableView(platform::ui::UITableView&) override { return 3; }
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;

 private:
  void refreshAppAuthorizationData();
  std::optional<std::string> identifierForCellInSection(long section) const;
  std::string textForCellAtIndexPath(platform::ui::NSIndexPath p) const;
  const platform::ui::UIFont& bodyFont();

  platform::health::SMSample sample_;
  std::shared_ptr<platform::health::SMHealthStore> store_;
  Lists lists_;
  std::optional<platform::ui::UIFont> bodyFont_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::size_t reads_ = 0, pending_ = 0;
};

}  // namespace viduva
