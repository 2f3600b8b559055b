// The health pages: whether to set up activity on the wrist device, the activity profile,
// and the daily move goal. Only the choice page stands in the page order; the others are
// named by the page before them, so skipping the choice skips all three.
//
// The health-data store answers off the main queue. Nothing here waits on the main
// thread: the choice page holds the flow while it asks whether a move goal exists (at
// most kTRVHealthWait; no answer, an error or an existing goal skip the health pages),
// and the profile and goal pages keep their Continue busy while they save (a save that
// fails or does not answer within kTRVHealthWait is shown in an alert, whose OK goes on).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/setup/pages/TRVOptinViewController.h"
#include "platform/base/Error.h"
#include "platform/health/HKHealthStore.h"
#include "platform/ui/Table.h"

namespace vazuda {

inline constexpr double kTRVHealthWait = 5;
inline constexpr const char* kTRVHealthSetupCapability = "DB36394D-9CED-4841-BA1D-84B029EA25BB";
inline constexpr const char* kTRVWheelchairCapability = "E5E86144-6C47-4545-8F52-A5D468C1DA85";

void TRVRegisterHealthPages();

class TRVHealthChoiceViewController : public TRVOptinViewController {
 public:
  TRVHealthChoiceViewController();
  std::string className() const override { return "TRVHealthChoiceViewController"; }
  // A watch without the health set-up never runs it (and no lookup starts); asked of the
  // registry's active watch (the flow's, from its services).
  static std::optional<bool> needsToRun(const std::shared_ptr<ZRAppRegistryInterface>& registry);
  std::optional<bool> holdBeforeDisplaying() override;
  void didEstablishHold() override;
  std::string titleString() override;
  std::string detailTitleString() override;
  std::string detailString() override;
  std::string imageResource() override;
  std::string suggestedButtonTitle() override;
  std::string learnMoreButtonTitle() override;
  bool legacyButtonStyles() override { return true; }
  void suggestedButtonPressed() override;
  void learnMoreButtonPressed() override;
  // The lookup's answer, on the main queue.
  void moveGoalLookupAnswered(bool hasGoal, const std::optional<platform::Error>& error);

 private:
  void decide(bool runs);
  std::shared_ptr<platform::health::HKHealthStore> store_;
  bool asked_ = false, decided_ = false, runs_ = false, held_ = false, released_ = false;
};

// The title and the detail over both health tables.
class TRVHealthHeaderView : public platform::ui::UIView {
 public:
  TRVHealthHeaderView(const std::string& title, const std::string& detail);
  std::string className() const override { return "TRVHealthHeaderView"; }
  platform::ui::UILabel& titleLabel() { return *title_; }
  platform::ui::UILabel& detailLabel() { return *detail_; }
  void layoutSubviews() override;
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;

 private:
  std::shared_ptr<platform::ui::UILabel> title_, detail_;
};

// The personal values the activity counts need: what the health store holds, then what
// the profile page changed. Edits are held apart until they are kept or discarded.
class TRVActivitySettingsController {
 public:
  // Filled from the store's characteristics.
  void populateExistingCharacteristics(const platform::health::HKCharacteristics& stored);
  const platform::health::HKCharacteristics& values() const { return values_; }
  platform::health::HKCharacteristics& values() { return values_; }

 private:
  platform::health::HKCharacteristics values_;
};

// The rows of the activity profile over the settings, and their editing: date of birth (the
// year), sex, height, weight and, for a watch that takes it, wheelchair use. A row being
// edited shows its field (numbers) or its choices; Done keeps what was typed or chosen,
// Cancel puts back what was there when editing began.
class TRVHealthSettingsDataSource {
 public:
  enum class Row { DateOfBirth, Sex, Height, Weight, Wheelchair };
  TRVHealthSettingsDataSource(std::shared_ptr<TRVActivitySettingsController> settings, bool showWheelchair);
  long tableViewNumberOfRowsInSection(platform::ui::UITableView& table, long section);
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                                platform::ui::NSIndexPath path);
  Row rowAt(long index) const { return rows_.at(static_cast<std::size_t>(index)); }
  void startEditing();
  void cellDidBecomeFirstResponder(platform::ui::UITableViewCell& cell);
  void cellDidResignFirstResponder(platform::ui::UITableViewCell& cell);
  void endEditingAndDiscardChanges(bool discard);
  bool isEditing() const { return before_.has_value(); }
  // The settings with the edits kept so far.
  const std::shared_ptr<TRVActivitySettingsController>& editedSettingsController() const { return settings_; }
  // A row's value as it shows.
  std::string valueText(Row row) const;

 private:
  void take(platform::ui::UITableViewCell& cell);
  std::shared_ptr<TRVActivitySettingsController> settings_;
  std::vector<Row> rows_;
  std::optional<platform::health::HKCharacteristics> before_;
};

class TRVHealthStatsViewController;

// The activity profile's table: the rows of the data source, the wheelchair note under
// them, and Continue.
class TRVHealthStatsTableViewController : public platform::ui::UITableViewController {
 public:
  TRVHealthStatsTableViewController(std::shared_ptr<TRVActivitySettingsController> settings, bool showWheelchair);
  std::string className() const override { return "TRVHealthStatsTableViewController"; }
  void loadView() override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView& table, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                                platform::ui::NSIndexPath path) override;
  std::shared_ptr<platform::ui::UIView> tableViewViewForFooterInSection(platform::ui::UITableView& table,
                                                                        long section) override;
  std::optional<double> tableViewHeightForFooterInSection(platform::ui::UITableView& table, long section) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
  // Done (keep) or Cancel (discard).
  void endEditing(bool discard);
  void tappedContinue();
  void tappedAboutWheelchairUse();
  // Asks once whether wheelchair data may help improve the product, when the policy lets
  // diagnostics go and the question was never answered.
  void requestWheelchairDiagnosticsSubmissionIfNecessary();
  TRVHealthSettingsDataSource& vitrelloDataSource() { return *dataSource_; }
  bool showWheelchair() const { return showWheelchair_; }
  std::weak_ptr<TRVHealthStatsViewController> parentController;

 private:
  platform::ui::UINavigationItem& barItems();
  std::shared_ptr<TRVHealthSettingsDataSource> dataSource_;
  std::shared_ptr<platform::ui::UITableViewCell> selectedCell_;
  bool showWheelchair_ = false;
  std::shared_ptr<TRVHealthHeaderView> headerView_;
  std::shared_ptr<platform::ui::UIButton> footerView_, continueButton_;
};

// The page of a plain text over the set-up: a title and its text, and Done.
class TRVAboutTextViewController : public platform::ui::UIViewController {
 public:
  TRVAboutTextViewController(std::string title, std::string text);
  std::string className() const override { return "TRVAboutTextViewController"; }
  void viewDidLoad() override;
  std::function<void()> onDismiss;

 private:
  std::string text_;
};

class TRVHealthStatsViewController : public TRVSetupPageViewController {
 public:
  TRVHealthStatsViewController();
  std::string className() const override { return "TRVHealthStatsViewController"; }
  // The table's header carries the title.
  std::string titleString() override { return {}; }
  double verticalTitleInset() override { return 0; }
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  // The table's settings: what the profile commits.
  platform::health::HKCharacteristics& edited() { return settings_->values(); }
  // The registry's active watch (the flow's) takes a wheelchair user's activity.
  bool showWheelchair() const;
  // Made on first use.
  std::shared_ptr<TRVHealthStatsTableViewController> tableViewController();
  // Commits the profile (the set-up's store and health-service), then goes on to the goal page.
  void tappedContinue();
  void commitAnswered(std::uint64_t attempt, const std::optional<platform::Error>& error);

 private:
  void finish(std::uint64_t attempt, const std::optional<std::string>& failure);
  std::shared_ptr<platform::health::HKHealthStore> store_;
  std::shared_ptr<TRVActivitySettingsController> settings_;
  std::shared_ptr<TRVHealthStatsTableViewController> table_;
  bool busy_ = false, done_ = false;
  std::uint64_t attempt_ = 0;
};

class TRVHealthGoalViewController : public TRVSetupPageViewController {
 public:
  TRVHealthGoalViewController();
  std::string className() const override { return "TRVHealthGoalViewController"; }
  std::string titleString() override;
  void viewDidLoad() override;
  const std::vector<double>& activityLevels() const { return levels_; }
  void setActivityLevels(std::vector<double> levels);
  // A segment without a level changes nothing (the goal stays as it is).
  void selectActivityLevel(std::size_t index);
  void increment();
  void decrement();
  double currentMoveGoal() const { return value_; }
  void tappedContinue();
  void saveAnswered(std::uint64_t attempt, const std::optional<platform::Error>& error);

 private:
  void applyLevel(double level);
  void updateLabel();
  void finish(std::uint64_t attempt, const std::optional<std::string>& failure);
  std::shared_ptr<platform::health::HKHealthStore> store_;
  std::vector<double> levels_;
  double value_ = 300;
  bool busy_ = false, done_ = false;
  std::uint64_t attempt_ = 0;
  std::shared_ptr<platform::ui::UILabel> goalLabel_;
  std::shared_ptr<platform::ui::UIButton> continue_;
};

// The rounding of a proposed goal: to the nearest whole number, halves away from zero.
double TRVRoundMoveGoal(double value);

}  // namespace vazuda
