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

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/setup/pages/TRVOptinViewController.h"
#include "platform/base/Error.h"
#include "platform/health/HKHealthStore.h"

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

class TRVHealthStatsViewController : public TRVSetupPageViewController {
 public:
  TRVHealthStatsViewController();
  std::string className() const override { return "TRVHealthStatsViewController"; }
  std::string titleString() override;
  void viewDidLoad() override;
  platform::health::HKCharacteristics& edited() { return edited_; }
  // The registry's active watch (the flow's) takes a wheelchair user's activity.
  bool showWheelchair() const;
  // Commits the profile, then goes on to the goal page.
  void tappedContinue();
  void commitAnswered(std::uint64_t attempt, const std::optional<platform::Error>& error);

 private:
  void finish(std::uint64_t attempt, const std::optional<std::string>& failure);
  std::shared_ptr<platform::health::HKHealthStore> store_;
  platform::health::HKCharacteristics edited_;
  bool busy_ = false, done_ = false;
  std::uint64_t attempt_ = 0;
  std::shared_ptr<platform::ui::UIButton> continue_;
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
