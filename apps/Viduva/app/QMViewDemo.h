// The demo mode ("-QMViewDemo"): a catalogue of the app's own views, each shown with
// fixed sample texts and no data from the store, in place of the tabs.
//
// Contract:
// - The list has the rows "QMCurrentValueTableViewCell" and "QMHeartRateContextView"; a row
//   with a demo screen pushes a new one, a row without one pushes nothing.
// - The current-value cell demo shows three cells, 82 points high, without separators;
//   a value without a unit shows no blank after it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "apps/Viduva/ViewControllers/Today/QMCurrentValueTableViewCell.h"
#include "apps/Viduva/app/QMProfile.h"
#include "platform/ui/Application.h"
#include "platform/ui/Table.h"
#include "platform/ui/UILabel.h"

namespace viduva {

inline constexpr const char* kQMViewDemoAppDelegateClass = "QMViewDemoAppDelegate";
inline constexpr const char* kQMViewDemoLaunchArgument = "-QMViewDemo";

struct QMCurrentValueTVCDemoFakePrimaryValueSource {
  std::string displayName, mostRecentValueText, mostRecentUnitText, primaryValueContextualText;
  unsigned marginMode = 1;
};

class QMCurrentValueTVCDemoViewController : public platform::ui::UITableViewController {
 public:
  explicit QMCurrentValueTVCDemoViewController(std::shared_ptr<QMProfile> profile);
  void viewDidLoad() override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override { return static_cast<long>(dataSources_.size()); }
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override {
    return QMCurrentValueTableViewCell::kPreferredHeight;
  }
  const std::vector<QMCurrentValueTVCDemoFakePrimaryValueSource>& dataSources() const { return dataSources_; }

 private:
  std::shared_ptr<QMProfile> profile_;
  std::vector<QMCurrentValueTVCDemoFakePrimaryValueSource> dataSources_;
};

class QMViewDemoTableViewController : public platform::ui::UITableViewController {
 public:
  explicit QMViewDemoTableViewController(std::shared_ptr<QMProfile> profile);
  static const std::vector<std::string>& rowNames();
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override { return static_cast<long>(rowNames().size()); }
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                                platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath p) override;

 private:
  std::shared_ptr<QMProfile> profile_;
};

class QMViewDemoAppDelegate : public platform::ui::UIApplication,
                              public platform::ui::UIApplicationDelegate,
                              public std::enable_shared_from_this<QMViewDemoAppDelegate> {
 public:
  static void registerClass();
  std::string className() const override { return kQMViewDemoAppDelegateClass; }
  bool applicationDidFinishLaunchingWithOptions(platform::ui::UIApplication&, const platform::Dictionary&) override;
  std::shared_ptr<platform::ui::UIWindow> window() override { return window_; }
  const std::shared_ptr<QMProfile>& profile() const { return profile_; }

 private:
  std::shared_ptr<platform::ui::UIWindow> window_;
  std::shared_ptr<QMProfile> profile_;
};

}  // namespace viduva
