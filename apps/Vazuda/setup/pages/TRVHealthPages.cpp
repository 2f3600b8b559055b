#include "apps/Vazuda/setup/pages/TRVHealthPages.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/FIActivityModel.h"
#include "platform/log/Log.h"
#include "platform/ui/Views.h"

namespace vazuda {

using namespace platform::ui;
using platform::health::HKHealthStore;

namespace {

platform::log::Logger& healthLog() { return platform::log::Logger::get("com.orvek.healthd", "setup"); }

std::string health(const std::string& key) { return TRVLocalizedString(key, "HealthLocalizable"); }

int currentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  return parts.tm_year + 1900;
}

// An alert that a save failed; its OK goes on.
void presentSaveFailure(UIViewController& page, const std::string& titleKey, const std::string& failure,
                        std::function<void()> goOn) {
  auto alert = UIAlertController::alertControllerWithTitle(health(titleKey), failure, UIAlertControllerStyle::Alert);
  alert->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyle::Default,
                                                  [goOn = std::move(goOn)](UIAlertAction&) { goOn(); }));
  page.presentViewController(alert, true);
}

}  // namespace

double TRVRoundMoveGoal(double value) { return std::round(value); }

// ---- choice

TRVHealthChoiceViewController::TRVHealthChoiceViewController() { setStyle(82); }

std::optional<bool> TRVHealthChoiceViewController::needsToRun(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  return TRVActiveWatchSupportsCapability(registry, kTRVHealthSetupCapability);
}

std::optional<bool> TRVHealthChoiceViewController::holdBeforeDisplaying() {
  if (asked_) return held_ && !released_;
  asked_ = true;
  held_ = true;
  store_ = HKHealthStore::create();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  store_->fetchHasExistingMoveGoal([weak](bool hasGoal, const std::optional<platform::Error>& error) {
    TRVOnMainQueue<TRVHealthChoiceViewController>(
        weak, [hasGoal, error](TRVHealthChoiceViewController& page) { page.moveGoalLookupAnswered(hasGoal, error); });
  });
  return true;
}

void TRVHealthChoiceViewController::didEstablishHold() {
  if (decided_) {
    decide(runs_);
    return;
  }
  std::weak_ptr<UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->after(kTRVHealthWait, [weak] {
    auto page = std::dynamic_pointer_cast<TRVHealthChoiceViewController>(weak.lock());
    if (!page || page->decided_) return;
    healthLog().log(platform::log::Level::Fault, "Existing move goal lookup timed out");
    page->decide(false);
  });
}

void TRVHealthChoiceViewController::moveGoalLookupAnswered(bool hasGoal, const std::optional<platform::Error>& error) {
  if (decided_) return;  // late: the flow has gone on
  if (error) healthLog().log(platform::log::Level::Fault, "Existing move goal lookup failed with error %@", error->description());
  decide(!error && !hasGoal);
}

void TRVHealthChoiceViewController::decide(bool runs) {
  decided_ = true;
  runs_ = runs;
  auto engine = delegate();
  // The answer can come before the engine has placed its hold: the release waits for it.
  if (!engine || released_ || !engine->guidrelControllerIsBeingHeldOff(*this)) return;
  released_ = true;
  mgb_setup_log().log("Viduva set-up %@", runs ? "offered" : "skipped");
  if (runs) {
    engine->guidrelControllerReleaseHold(*this);
  } else {
    engine->guidrelControllerReleaseHoldAndSkip(*this);
  }
}

std::string TRVHealthChoiceViewController::titleString() { return health("HEALTH_TITLE"); }
std::string TRVHealthChoiceViewController::detailTitleString() { return health("WHAT_IS_HEALTH"); }
std::string TRVHealthChoiceViewController::detailString() { return health("HEALTH_DETAIL_FYI"); }
std::string TRVHealthChoiceViewController::imageResource() { return TRVDeviceAssetPath("Screen-Viduva"); }
std::string TRVHealthChoiceViewController::suggestedButtonTitle() { return health("HEALTH_CHOICE_OK"); }
std::string TRVHealthChoiceViewController::learnMoreButtonTitle() { return health("SKIP_THIS_STEP"); }

void TRVHealthChoiceViewController::suggestedButtonPressed() {
  mgb_setup_log().log("Started Viduva Setup");
  reportDone("TRVHealthStatsViewController");
}

void TRVHealthChoiceViewController::learnMoreButtonPressed() {
  mgb_setup_log().log("Skipped Viduva Setup");
  reportDone();
}

// ---- profile

TRVHealthStatsViewController::TRVHealthStatsViewController()
    : store_(HKHealthStore::create()), edited_(store_->characteristics()) {}

bool TRVHealthStatsViewController::showWheelchair() const {
  return TRVActiveWatchSupportsCapability(appServices().registry(), kTRVWheelchairCapability);
}

std::string TRVHealthStatsViewController::titleString() { return health("SET_UP_ACTIVITY"); }

void TRVHealthStatsViewController::viewDidLoad() {
  TRVSetupPageViewController::viewDidLoad();
  contentView().addSubview(TRVPageLabel(health("SET_UP_ACTIVITY_DETAIL"), {20, 20, 335, 60}, "setup.health.detail"));
  continue_ = TRVPageButton(health("CONTINUE_SET_UP"), {20, 300, 335, 44}, "setup.health.continue");
  std::weak_ptr<UIViewController> weak = weak_from_this();
  continue_->addTarget(this, [weak](UIControl&) {
    if (auto self = std::dynamic_pointer_cast<TRVHealthStatsViewController>(weak.lock())) self->tappedContinue();
  }, UIControlEventTouchUpInside);
  contentView().addSubview(continue_);
}

void TRVHealthStatsViewController::tappedContinue() {
  if (busy_ || done_) return;
  busy_ = true;
  if (continue_) continue_->setEnabled(false);
  const std::uint64_t attempt = ++attempt_;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  store_->commitCharacteristics(edited_, [weak, attempt](const std::optional<platform::Error>& error) {
    TRVOnMainQueue<TRVHealthStatsViewController>(
        weak, [attempt, error](TRVHealthStatsViewController& page) { page.commitAnswered(attempt, error); });
  });
  platform::dispatch::Queue::main()->after(kTRVHealthWait, [weak, attempt] {
    if (auto page = std::dynamic_pointer_cast<TRVHealthStatsViewController>(weak.lock())) {
      page->finish(attempt, std::string("The health profile could not be saved in time."));
    }
  });
}

void TRVHealthStatsViewController::commitAnswered(std::uint64_t attempt, const std::optional<platform::Error>& error) {
  finish(attempt, error ? std::optional<std::string>(error->description()) : std::nullopt);
}

void TRVHealthStatsViewController::finish(std::uint64_t attempt, const std::optional<std::string>& failure) {
  if (attempt != attempt_ || !busy_ || done_) return;
  busy_ = false;
  if (!failure) {
    done_ = true;
    reportDone("TRVHealthGoalViewController");
    return;
  }
  healthLog().log(platform::log::Level::Error, "Saving the health profile failed: %@", *failure);
  std::weak_ptr<UIViewController> weak = weak_from_this();
  presentSaveFailure(*this, "HEALTH_PROFILE_NOT_SAVED", *failure, [weak] {
    auto page = std::dynamic_pointer_cast<TRVHealthStatsViewController>(weak.lock());
    if (!page || page->done_) return;
    page->done_ = true;
    page->reportDone("TRVHealthGoalViewController");
  });
}

// ---- move goal

TRVHealthGoalViewController::TRVHealthGoalViewController() : store_(HKHealthStore::create()) {
  const auto profile = store_->characteristics();
  const double rate = platform::health::FIBasalMetabolicRate(profile, currentYear());
  setActivityLevels(platform::health::FIActivityMoveGoals(rate));
}

std::string TRVHealthGoalViewController::titleString() { return health("SET_UP_GOAL"); }

void TRVHealthGoalViewController::viewDidLoad() {
  TRVSetupPageViewController::viewDidLoad();
  contentView().addSubview(TRVPageLabel(health("DAILY_MOVE_GOAL_DESCRIPTION"), {20, 10, 335, 50}, "setup.goal.detail"));
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto on = [weak](std::function<void(TRVHealthGoalViewController&)> step) {
    return [weak, step](UIControl&) {
      if (auto self = std::dynamic_pointer_cast<TRVHealthGoalViewController>(weak.lock())) step(*self);
    };
  };
  const char* levels[] = {"ACTIVITY_LEVEL_LIGHTLY", "ACTIVITY_LEVEL_MODERATELY", "ACTIVITY_LEVEL_HIGHLY"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto segment = TRVPageButton(health(levels[i]), {20 + 112.0 * static_cast<double>(i), 70, 108, 36},
                                 ("setup.goal.level." + std::to_string(i)).c_str());
    segment->addTarget(this, on([i](TRVHealthGoalViewController& page) { page.selectActivityLevel(i); }),
                       UIControlEventTouchUpInside);
    contentView().addSubview(segment);
  }
  auto minus = TRVPageButton("-", {32, 150, 41, 41}, "setup.goal.minus");
  minus->addTarget(this, on([](TRVHealthGoalViewController& page) { page.decrement(); }), UIControlEventTouchUpInside);
  contentView().addSubview(minus);
  goalLabel_ = TRVPageLabel("", {80, 140, 215, 60}, "setup.goal.value");
  contentView().addSubview(goalLabel_);
  auto plus = TRVPageButton("+", {302, 150, 41, 41}, "setup.goal.plus");
  plus->addTarget(this, on([](TRVHealthGoalViewController& page) { page.increment(); }), UIControlEventTouchUpInside);
  contentView().addSubview(plus);
  continue_ = TRVPageButton(health("SET_MOVE_GOAL"), {20, 300, 335, 44}, "setup.goal.continue");
  continue_->addTarget(this, on([](TRVHealthGoalViewController& page) { page.tappedContinue(); }),
                       UIControlEventTouchUpInside);
  contentView().addSubview(continue_);
  updateLabel();
}

void TRVHealthGoalViewController::setActivityLevels(std::vector<double> levels) {
  levels_ = std::move(levels);
  if (!levels_.empty()) applyLevel(levels_.front());
}

void TRVHealthGoalViewController::selectActivityLevel(std::size_t index) {
  if (index >= levels_.size()) {
    mgb_setup_log().log("No move goal for activity level %@; the goal stays %@", std::to_string(index),
                        std::to_string(static_cast<long>(value_)));
    return;
  }
  applyLevel(levels_[index]);
}

void TRVHealthGoalViewController::applyLevel(double level) {
  value_ = std::clamp(TRVRoundMoveGoal(level), platform::health::kFIMinimumMoveGoal, platform::health::kFIMaximumMoveGoal);
  updateLabel();
}

void TRVHealthGoalViewController::increment() {
  value_ = std::min(value_ + platform::health::kFIMoveGoalIncrement, platform::health::kFIMaximumMoveGoal);
  updateLabel();
}

void TRVHealthGoalViewController::decrement() {
  value_ = std::max(value_ - platform::health::kFIMoveGoalIncrement, platform::health::kFIMinimumMoveGoal);
  updateLabel();
}

void TRVHealthGoalViewController::updateLabel() {
  if (goalLabel_) goalLabel_->setText(std::to_string(static_cast<long>(value_)));
}

void TRVHealthGoalViewController::tappedContinue() {
  if (busy_ || done_) return;
  busy_ = true;
  if (continue_) continue_->setEnabled(false);
  const std::uint64_t attempt = ++attempt_;
  mgb_setup_log().log("Saving the move goal %{public}@", std::to_string(static_cast<long>(value_)));
  std::weak_ptr<UIViewController> weak = weak_from_this();
  store_->saveMoveGoal(value_, [weak, attempt](const std::optional<platform::Error>& error) {
    TRVOnMainQueue<TRVHealthGoalViewController>(
        weak, [attempt, error](TRVHealthGoalViewController& page) { page.saveAnswered(attempt, error); });
  });
  platform::dispatch::Queue::main()->after(kTRVHealthWait, [weak, attempt] {
    auto page = std::dynamic_pointer_cast<TRVHealthGoalViewController>(weak.lock());
    if (!page || attempt != page->attempt_ || !page->busy_) return;
    healthLog().log(platform::log::Level::Fault, "Saving weekly goal timed out");
    page->finish(attempt, std::string("The move goal could not be saved in time."));
  });
}

void TRVHealthGoalViewController::saveAnswered(std::uint64_t attempt, const std::optional<platform::Error>& error) {
  finish(attempt, error ? std::optional<std::string>(error->description()) : std::nullopt);
}

void TRVHealthGoalViewController::finish(std::uint64_t attempt, const std::optional<std::string>& failure) {
  if (attempt != attempt_ || !busy_ || done_) return;
  busy_ = false;
  platform::health::FISetNeedsActivityRingExplanation(true);
  if (!failure) {
    done_ = true;
    reportDone();
    return;
  }
  healthLog().log(platform::log::Level::Error, "Saving the move goal failed: %@", *failure);
  std::weak_ptr<UIViewController> weak = weak_from_this();
  presentSaveFailure(*this, "MOVE_GOAL_NOT_SAVED", *failure, [weak] {
    auto page = std::dynamic_pointer_cast<TRVHealthGoalViewController>(weak.lock());
    if (!page || page->done_) return;
    page->done_ = true;
    page->reportDone();
  });
}

void TRVRegisterHealthPages() {
  TRVRegisterGuidrelClass<TRVHealthChoiceViewController>(
      "TRVHealthChoiceViewController", TRVGuidrelTraitsOfFlowRegistry(&TRVHealthChoiceViewController::needsToRun));
  TRVRegisterGuidrelClass<TRVHealthStatsViewController>("TRVHealthStatsViewController");
  TRVRegisterGuidrelClass<TRVHealthGoalViewController>("TRVHealthGoalViewController");
}

}  // namespace vazuda
