/*
 * Shows the day's move, exercise and stand figures as rings and labels in a Today widget, or a
 * notice while the device is locked. An update request checks the lock, then starts or joins the
 * data provider's query; each delivery redraws the text and answers the waiting completions. Rings
 * are drawn live, then replaced by a rendered snapshot once their animation ends. Views are made
 * in loadView and used through raw pointers afterwards. Leaving the screen stops the query, fails
 * what still waits and blanks the figures, so the next update starts a new query.
 */
#include "extensions/Circelet/FWActivityTodayWidgetViewController.h"

#include <algorithm>
#include <cctype>

#include <cairo.h>

#include "platform/bundle/ClassRegistry.h"
#include "platform/fitnessui/FIUIExtensions.h"
#include "platform/health/FIFormattingManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"

namespace circelet {

namespace ui = platform::ui;
namespace widgets = platform::widgets;
using platform::fitnessui::FIUIMetricColors;

namespace {

// Works byte by byte, so in the C locale letters outside ASCII stay as they are; the inner cast
// keeps toupper's argument in its valid range.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// For log lines: names the day by its cache index and leaves the health figures out.
std::string describeSummary(const std::optional<FWActivitySummary>& summary) {
  if (!summary) return "(null)";
  return "<FWActivitySummary day " + std::to_string(summary->day.cacheIndex) + ">";
}

// The energy figures in the user's unit: kilojoules when the fitness settings say so.
bool usesKilojoules() {
  // With an empty base key the result is just the suffix for the unit, which can be compared
  // directly.
  const std::string key = platform::health::FIFormattingManager::sharedFormattingManager().localizationKeyForEnergyBaseKey("");
  return key == "_KILOJOULES";
}

// A font that carries no text style is scaled as body text.
double scaled(const ui::UIFont& font, double value) {
  return ui::UIFontMetrics(font.textStyle().value_or(ui::UIFontTextStyle::Body)).scaledValueForValue(value);
}

}  // namespace

FWActivityTodayWidgetViewController::FWActivityTodayWidgetViewController()
    : FWActivityTodayWidgetViewController(FWActivityWidgetHealthStore::shared(), FWKeyBag::system()) {}

// The metrics are chosen once, from the screen width at construction. The bundle may be missing;
// localized and valueText both cope with that.
FWActivityTodayWidgetViewController::FWActivityTodayWidgetViewController(std::shared_ptr<FWActivityWidgetHealthStore> store,
                                                                         std::shared_ptr<FWKeyBag> keyBag)
    : store_(std::move(store)),
      bundle_(platform::bundle::Bundle::bundleWithIdentifier(kCirceletBundleIdentifier)),
      metrics_(FWActivityWidgetMetricsForScreenWidth(ui::UIScreen::mainScreen().bounds().width())) {
  // Takes the member, because the parameter of the same meaning has already been moved from.
  dataProvider_ = FWActivityWidgetDataProvider::initWithHealthStore(store_);
  listener_ = _FWActivityWidgetDeviceUnlockStateListener::init(std::move(keyBag));
  preferredContentSize = preferredContentSizeForScreen();
  // This block holds a bare this, so the destructor must remove the observer before the object
  // goes.
  textSizeToken_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::UIContentSizeCategoryDidChangeNotification, nullptr, [this](const ui::NSNotification&) { _textSizeDidUpdate(); });
}

FWActivityTodayWidgetViewController::~FWActivityTodayWidgetViewController() {
  ui::NSNotificationCenter::defaultCenter().removeObserver(textSizeToken_);
  // A host that lets the widget go with calls unanswered still gets one answer each.
  answerPending(widgets::NCUpdateResultFailed);
}

ui::CGSize FWActivityTodayWidgetViewController::preferredContentSizeForScreen() const {
  return {ui::UIScreen::mainScreen().bounds().width(), metrics_.preferredContentHeight};
}

// Without a bundle the key itself is shown.
std::string FWActivityTodayWidgetViewController::localized(const std::string& key) const {
  return bundle_ ? bundle_->localizedString(key, "", "Localizable") : key;
}

// Builds the view tree back to front: rings, their snapshot, the text container, the locked notice
// and the launch button. Fonts and labels must exist before _constrainLabels, which reads the
// labels' fonts and uses the locked label.
void FWActivityTodayWidgetViewController::loadView() {
  UIViewController::loadView();
  // The callbacks hold the controller weakly, so they neither keep it alive nor touch it once it
  // is gone. This needs the controller to be owned by a shared_ptr; otherwise the pointer is empty
  // and the callbacks do nothing.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  listener_->setLockedStateChangedHandler([weak](bool locked) {
    auto self = std::static_pointer_cast<FWActivityTodayWidgetViewController>(weak.lock());
    // A notice that repeats the state already shown is dropped. A real change goes through the
    // ordinary update, which switches the notice and the figures together.
    if (!self || locked == self->isDeviceLocked()) return;
    FWActivityWidgetLog().info("New keychain lock state observed: %@", locked ? "locked" : "unlocked");
    self->widgetPerformUpdateWithCompletionHandler([](widgets::NCUpdateResult result) {
      FWActivityWidgetLog().info("Manually performed update with result: %@", static_cast<std::int64_t>(result));
    });
  });
  if (auto* context = extensionContext()) {
    compactSize_ = context->widgetMaximumSizeForDisplayMode(widgets::NCWidgetDisplayModeCompact);
    fullSize_ = context->widgetMaximumSizeForDisplayMode(widgets::NCWidgetDisplayModeExpanded);
  }
  FWActivityWidgetLog().info("Loading widget view");

  const auto& root = view();
  root->setBackgroundColor(ui::UIColor::colorWithRGBA(30 / 255.0, 30 / 255.0, 31 / 255.0, 1));
  auto rings = std::make_shared<platform::healthui::SMActivityRingsView>(ui::CGRect{0, 0, metrics_.ringSide, metrics_.ringSide});
  rings->setOpaque(false);
  rings->setBackgroundColor(ui::UIColor::clearColor());
  rings->setAccessibilityIdentifier("circelet.rings");
  root->addSubview(rings);
  // From here on the view tree owns the view; this pointer, like the others kept below, is valid
  // as long as the view stays in the tree.
  ringView_ = rings.get();
  auto snapshot = std::make_shared<ui::UIImageView>(rings->frame());
  snapshot->setAccessibilityIdentifier("circelet.rings-snapshot");
  root->addSubview(snapshot);
  ringViewSnapshot_ = snapshot.get();
  auto container = std::make_shared<ui::UIView>();
  container->setBackgroundColor(ui::UIColor::clearColor());
  root->addSubview(container);
  textContainer_ = container.get();
  // Two hidden spacers above and below the labels; _constrainLabels gives them equal heights to
  // centre the text.
  labelsTopLayoutGuide_ = std::make_shared<ui::UIView>();
  labelsBottomLayoutGuide_ = std::make_shared<ui::UIView>();
  for (const auto& guide : {labelsTopLayoutGuide_, labelsBottomLayoutGuide_}) {
    guide->setHidden(true);
    guide->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addSubview(guide);
  }

  titleFont_ = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Subheadline);
  const ui::UIFont base = platform::fitnessui::fu_sausageFontOfSize(metrics_.valueFontSize);
  // The same base font and size as the value font with another feature setting; valueText applies
  // it to the unit.
  smallCapsValueFont_ = base.fontWithFeatureSettings({{38, 1}}).fontWithSize(metrics_.valueFontSize);
  valueFont_ = base.fontWithFeatureSettings({{33, 0}}).fontWithSize(metrics_.valueFontSize);

  const FIUIMetricColors* colors[3] = {&FIUIMetricColors::energyColors(), &FIUIMetricColors::keyColors(),
                                       &FIUIMetricColors::sedentaryColors()};
  const char* identifiers[6] = {"circelet.move.title",     "circelet.move.value",  "circelet.exercise.title",
                                "circelet.exercise.value", "circelet.stand.title", "circelet.stand.value"};
  // Even places are titles and odd ones values, two for each ring. Place 3, for example, is the
  // exercise value and takes colors[3 / 2], that is colors[1].
  for (int i = 0; i < 6; ++i) {
    auto label = std::make_shared<ui::UILabel>();
    label->setAccessibilityIdentifier(identifiers[i]);
    if (i % 2 == 0) {
      label->setTextColor(ui::UIColor::whiteColor());
      label->setFont(titleFont_);
    } else {
      label->setTextColor(colors[i / 2]->nonGradientTextColor);
      label->setFont(valueFont_);
    }
    container->addSubview(label);
    labels_[i] = label.get();
  }
  moveTitleLabel()->setText(localized("ACTIVITY_RING_TITLE_MOVE"));
  exerciseTitleLabel()->setText(localized("ACTIVITY_RING_TITLE_EXERCISE"));
  // No summary is at hand yet, so the title's wording comes from the store's current user.
  _updateStandTitleLabelWithSummary(std::nullopt);

  auto locked = std::make_shared<ui::UILabel>();
  locked->setAccessibilityIdentifier("circelet.locked");
  locked->setNumberOfLines(0);
  locked->setText(localized("ACTIVITY_DEVICE_LOCKED"));
  // The fallback is pinned to the Large category rather than the user's own text size, and
  // _textSizeDidUpdate leaves this label alone.
  locked->setFont(platform::fitnessui::ch_largeFontForTextStyle(ui::UIFontTextStyle::Subheadline)
                      .value_or(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Subheadline, ui::UIContentSizeCategory::Large)));
  locked->setTextColor(ui::UIColor::whiteColor());
  locked->setAlpha(0);
  root->addSubview(locked);
  deviceLockedLabel_ = locked.get();

  _constrainLabels();

  // The first state is set without animation, and deviceLocked_ is set with it so that the
  // listener's handler can recognise a repeated notice.
  if (listener_->deviceIsLocked()) {
    textContainer_->setAlpha(0);
    deviceLockedLabel_->setAlpha(1);
    deviceLocked_ = true;
  }
  _updateTextWithNewActivitySummary(dataProvider_->lastActivitySummary());

  // Added last, so it lies over the other views, and layout stretches it across the whole widget:
  // a tap anywhere opens the app.
  launchAppButton_ = ui::UIButton::buttonWithType(ui::UIButtonType::Custom);
  launchAppButton_->setAccessibilityIdentifier("circelet.launch");
  launchAppButton_->addTarget(this, [weak](ui::UIControl&) {
    if (auto self = std::static_pointer_cast<FWActivityTodayWidgetViewController>(weak.lock())) self->_launchTodaySummary();
  }, ui::UIControlEventTouchUpInside);
  root->addSubview(launchAppButton_);
}

// Builds the label constraints afresh. Their constants are worked out from the fonts at this
// moment, so the method must run again whenever a title font changes.
void FWActivityTodayWidgetViewController::_constrainLabels() {
  using ui::NSLayoutAttribute;
  using ui::NSLayoutConstraint;
  using ui::NSLayoutRelation;
  ui::UIView* root = view().get();
  ui::UIView* container = textContainer_;
  // The old set has to go first, or constraints with old and new constants would conflict. Each
  // one is removed from the view it was installed on, which is either the container or the root.
  if (!labelConstraints_.empty()) {
    for (const auto& c : labelConstraints_) {
      if (ui::UIView* on = c->installedOn()) on->removeConstraint(c);
    }
    labelConstraints_.clear();
  }
  for (ui::UILabel* label : labels_) label->setTranslatesAutoresizingMaskIntoConstraints(false);
  deviceLockedLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
  // The exercise value is not squeezed; the stand column gives way instead.
  exerciseValueLabel()->setContentCompressionResistancePriority(ui::UILayoutPriorityRequired, ui::UILayoutConstraintAxis::Horizontal);

  std::vector<std::shared_ptr<NSLayoutConstraint>> onContainer, onRoot;
  for (const auto& guide : {labelsTopLayoutGuide_, labelsBottomLayoutGuide_}) {
    auto spans = NSLayoutConstraint::constraintsWithVisualFormat("|[guide]|", 0, {}, {{"guide", guide.get()}});
    if (spans) onContainer.insert(onContainer.end(), spans->begin(), spans->end());
  }
  // The scaled part never falls below 4 points: if 6 scales to 7.5 the gap is the base plus 7.5,
  // and if it scales to 3 the gap is the base plus 4.
  auto gap = [this](const ui::UIFont& font) { return metrics_.baselineGapBase + std::max(scaled(font, 6), 4.0); };
  auto make = [](ui::UIView* a, NSLayoutAttribute aa, NSLayoutRelation r, ui::UIView* b, NSLayoutAttribute ba, double c,
                 ui::UILayoutPriority priority = ui::UILayoutPriorityRequired) {
    auto constraint = NSLayoutConstraint::constraintWithItem(a, aa, r, b, ba, 1, c);
    constraint->setPriority(priority);
    return constraint;
  };
  const auto Eq = NSLayoutRelation::Equal;
  ui::UIView* top = labelsTopLayoutGuide_.get();
  ui::UIView* bottom = labelsBottomLayoutGuide_.get();
  ui::UILabel *moveTitle = moveTitleLabel(), *moveValue = moveValueLabel(), *exerciseTitle = exerciseTitleLabel(),
              *exerciseValue = exerciseValueLabel(), *standTitle = standTitleLabel(), *standValue = standValueLabel();
  onContainer.push_back(make(top, NSLayoutAttribute::Top, Eq, container, NSLayoutAttribute::Top, 0));
  onContainer.push_back(make(bottom, NSLayoutAttribute::Bottom, Eq, container, NSLayoutAttribute::Bottom, 0));
  // Equal spacers centre the block between them. In a container 100 points high with labels taking
  // 70, each spacer gets 15.
  onContainer.push_back(make(top, NSLayoutAttribute::Height, Eq, bottom, NSLayoutAttribute::Height, 0));
  onContainer.push_back(make(moveTitle, NSLayoutAttribute::Leading, Eq, container, NSLayoutAttribute::Leading, 0));
  onContainer.push_back(make(moveTitle, NSLayoutAttribute::Top, Eq, top, NSLayoutAttribute::Bottom, 0));
  onContainer.push_back(make(moveValue, NSLayoutAttribute::Leading, Eq, moveTitle, NSLayoutAttribute::Leading, 0));
  onContainer.push_back(make(moveValue, NSLayoutAttribute::FirstBaseline, Eq, moveTitle, NSLayoutAttribute::LastBaseline,
                             gap(moveTitle->font())));
  onContainer.push_back(make(exerciseTitle, NSLayoutAttribute::Leading, Eq, moveTitle, NSLayoutAttribute::Leading, 0));
  // Measured from baseline to baseline, so the gap grows with the title's text size.
  onContainer.push_back(make(exerciseTitle, NSLayoutAttribute::FirstBaseline, Eq, moveValue, NSLayoutAttribute::LastBaseline,
                             scaled(exerciseTitle->font(), metrics_.moveToExerciseGap)));
  onContainer.push_back(make(exerciseValue, NSLayoutAttribute::Leading, Eq, moveTitle, NSLayoutAttribute::Leading, 0));
  onContainer.push_back(make(exerciseValue, NSLayoutAttribute::FirstBaseline, Eq, exerciseTitle, NSLayoutAttribute::LastBaseline,
                             gap(exerciseTitle->font())));
  onContainer.push_back(make(exerciseValue, NSLayoutAttribute::Bottom, Eq, bottom, NSLayoutAttribute::Top, 0));
  // A wish, not a must: its priority is below required, so the next constraint can override it.
  // With an offset of 90 and an exercise value ending at 95, the stand column starts at 103.
  onContainer.push_back(make(standTitle, NSLayoutAttribute::Leading, Eq, container, NSLayoutAttribute::Leading,
                             metrics_.standColumnOffset, ui::UILayoutPriorityDefaultHigh));
  onContainer.push_back(make(standTitle, NSLayoutAttribute::Leading, NSLayoutRelation::GreaterThanOrEqual, exerciseValue,
                             NSLayoutAttribute::Trailing, 8));
  // Both stand labels borrow the baselines of the exercise labels, which keeps the two columns in
  // line whatever the fonts.
  onContainer.push_back(make(standTitle, NSLayoutAttribute::FirstBaseline, Eq, exerciseTitle, NSLayoutAttribute::FirstBaseline, 0));
  onContainer.push_back(make(standValue, NSLayoutAttribute::Leading, Eq, standTitle, NSLayoutAttribute::Leading, 0));
  onContainer.push_back(make(standValue, NSLayoutAttribute::FirstBaseline, Eq, exerciseValue, NSLayoutAttribute::FirstBaseline, 0));
  // The locked label and the container are siblings, so constraints between them belong on the
  // root, their common ancestor.
  onRoot.push_back(make(deviceLockedLabel_, NSLayoutAttribute::Leading, Eq, container, NSLayoutAttribute::Leading, 0));
  onRoot.push_back(make(deviceLockedLabel_, NSLayoutAttribute::CenterY, Eq, root, NSLayoutAttribute::CenterY, 0));
  onRoot.push_back(make(deviceLockedLabel_, NSLayoutAttribute::Trailing, Eq, container, NSLayoutAttribute::Trailing, -8));
  container->addConstraints(onContainer);
  root->addConstraints(onRoot);
  // Both groups are kept in one list for the next call to take down.
  labelConstraints_ = std::move(onContainer);
  labelConstraints_.insert(labelConstraints_.end(), onRoot.begin(), onRoot.end());
}

void FWActivityTodayWidgetViewController::viewWillLayoutSubviews() {
  const ui::CGRect bounds = view()->bounds();
  const FWActivityWidgetFrames frames = FWActivityWidgetFramesForBounds(bounds, metrics_, false);
  ringView_->setFrame(frames.rings);
  textContainer_->setFrame(frames.textContainer);
  // The frames are worked out from left to right and mirrored here for right-to-left languages.
  if (view()->effectiveUserInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft)
    platform::fitnessui::ch_transformViewsForRightToLeftLanguages({ringView_, textContainer_});
  // Copied after the mirroring, so the snapshot lies exactly where the rings ended up.
  ringViewSnapshot_->setFrame(ringView_->frame());
  if (launchAppButton_) launchAppButton_->setFrame(bounds);
}

// A summary decides the wording by its own wheelchairUse; without one the store's current user
// does. The suffix is appended to the base key, and the key is remembered even when the label does
// not exist yet.
void FWActivityTodayWidgetViewController::_updateStandTitleLabelWithSummary(const std::optional<FWActivitySummary>& summary) {
  std::string suffix;
  if (summary) {
    suffix = store_->wheelchairLocalizationKeySuffix(summary->wheelchairUse == 2);
    FWActivityWidgetLog().info("Setting wheelchair loc key addition WITH activity summary: %@", suffix);
  } else {
    suffix = store_->currentUserWheelchairLocalizationKeySuffix();
    FWActivityWidgetLog().info("Setting wheelchair loc key addition WITHOUT activity summary: %@", suffix);
  }
  standTitleKey_ = "ACTIVITY_RING_TITLE_STAND" + suffix;
  if (standTitleLabel()) standTitleLabel()->setText(localized(standTitleKey_));
}

// Builds one string from value, goal and unit, colours it whole, then gives the unit its own font.
// Without a bundle, 250, 500 and KCAL become 250/500KCAL.
ui::NSAttributedString FWActivityTodayWidgetViewController::valueText(const std::string& value, const std::string& goal,
                                                                      const std::string& unit, const ui::UIColor& color) const {
  const std::string format = "ACTIVITY_SUMMARY_VALUE_FORMAT_%@_%@_%@";
  const std::string text = bundle_ ? bundle_->localizedFormat(format, {platform::Value(value), platform::Value(goal), platform::Value(unit)},
                                                              "", "Localizable")
                                   : value + "/" + goal + unit;
  ui::NSTextAttributes whole;
  whole.font = valueFont_;
  whole.foregroundColor = color;
  ui::NSAttributedString attributed(text, whole);
  // A unit the format does not show keeps the value font.
  if (const auto at = unit.empty() ? std::string::npos : text.find(unit); at != std::string::npos) {
    ui::NSTextAttributes caps;
    caps.font = smallCapsValueFont_;
    caps.foregroundColor = color;
    // The search gives byte offsets while attributes count UTF-16 units, so both start and length
    // are converted. In 250/500KCAL the range is 7 and 4; a multi-byte character before the unit
    // would make the two counts differ.
    attributed.addAttributes(caps, {ui::utf16Length(text.substr(0, at)), ui::utf16Length(unit)});
  }
  return attributed;
}

// Fills the three value labels, or puts the empty marker in place of both value and goal when
// there is no summary. It may run before the view is loaded; then the stand title's key is still
// updated.
void FWActivityTodayWidgetViewController::_updateTextWithNewActivitySummary(const std::optional<FWActivitySummary>& summary) {
  _updateStandTitleLabelWithSummary(summary);
  const std::string empty = localized("ACTIVITY_EMPTY_VALUE");
  const bool kilojoules = usesKilojoules();
  // One kilocalorie is 4.184 kilojoules, so a goal of 500 kcal shows as 2092 kJ. Value and goal
  // are scaled alike.
  const double energyFactor = kilojoules ? 4.184 : 1;
  std::string moveValue = empty, moveGoal = empty, exerciseValue = empty, exerciseGoal = empty, standValue = empty,
              standGoal = empty;
  if (summary) {
    moveValue = FWIntegerString(summary->day.activeEnergy * energyFactor);
    moveGoal = FWIntegerString(summary->day.activeEnergyGoal * energyFactor);
    exerciseValue = FWIntegerString(summary->day.exerciseMinutes);
    exerciseGoal = FWIntegerString(summary->day.exerciseGoal);
    standValue = FWIntegerString(summary->day.standHours);
    standGoal = FWIntegerString(summary->day.standGoal);
  }
  const std::string moveUnit = upper(kilojoules ? "kJ" : "kcal");
  const std::string exerciseUnit = upper(localized("ACTIVITY_SUMMARY_EXERCISE_UNIT"));
  const std::string standUnit = upper(localized("ACTIVITY_SUMMARY_STAND_UNIT"));
  // The labels are created together in loadView, so testing one stands for all three.
  if (moveValueLabel()) {
    moveValueLabel()->setAttributedText(valueText(moveValue, moveGoal, moveUnit, FIUIMetricColors::energyColors().nonGradientTextColor));
    exerciseValueLabel()->setAttributedText(
        valueText(exerciseValue, exerciseGoal, exerciseUnit, FIUIMetricColors::keyColors().nonGradientTextColor));
    standValueLabel()->setAttributedText(
        valueText(standValue, standGoal, standUnit, FIUIMetricColors::sedentaryColors().nonGradientTextColor));
  }
  if (isViewLoaded()) view()->setNeedsLayout();
}

// Only the titles follow the user's text size; the value fonts keep the size given by the metrics.
// The constraints are rebuilt because their gaps come from the title fonts.
void FWActivityTodayWidgetViewController::_textSizeDidUpdate() {
  if (!isViewLoaded()) return;
  titleFont_ = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Subheadline);
  for (ui::UILabel* title : {moveTitleLabel(), exerciseTitleLabel(), standTitleLabel()}) title->setFont(titleFont_);
  _constrainLabels();
  view()->setNeedsLayout();
}

void FWActivityTodayWidgetViewController::answerPending(widgets::NCUpdateResult result) {
  // The list is taken out before the first call, so a completion that asks for another update adds
  // to a fresh list instead of changing the one being walked.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& completion : pending)
    if (completion) completion(result);
}

// Answers at once when the device is locked or when the running query has already delivered;
// otherwise the completion waits in pending_ for the next delivery, a disappearing view or the
// destructor.
void FWActivityTodayWidgetViewController::widgetPerformUpdateWithCompletionHandler(UpdateCompletion completion) {
  const bool locked = listener_->deviceIsLocked();
  FWActivityWidgetLog().info("Performing widget update, device %{public}slocked", locked ? "" : "un");
  // Locking is itself a change of content: the figures are cleared, the notice is shown, and the
  // host is told there is new data.
  if (locked) {
    setDeviceLocked(true);
    _updateTextWithNewActivitySummary(std::nullopt);
    if (completion) completion(widgets::NCUpdateResultNewData);
    return;
  }
  setDeviceLocked(false);
  if (dataProvider_->isRefreshing() && delivered_) {
    // The query runs and has shown its latest; its next delivery may be far off.
    const bool have = dataProvider_->lastActivitySummary().has_value();
    if (completion) completion(have ? widgets::NCUpdateResultNewData : widgets::NCUpdateResultFailed);
    return;
  }
  // Queued before the check below, so a request that arrives while the first delivery is awaited
  // shares it: two early requests start one query and both are answered by it.
  pending_.push_back(std::move(completion));
  if (dataProvider_->isRefreshing()) return;
  // Reset before the start, so a delivery made during that call would not be overwritten.
  delivered_ = false;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // May be called again for as long as the query runs. Each delivery redraws the widget;
  // completions are answered by the first one after they were queued, and later ones find the list
  // empty.
  dataProvider_->startRefreshingTodayActivitySummaryWithCompletion(
      [weak](const std::optional<FWActivitySummary>& summary, const std::optional<platform::Error>& error) {
        auto self = std::static_pointer_cast<FWActivityTodayWidgetViewController>(weak.lock());
        if (!self) return;
        self->delivered_ = true;
        // Off screen the rings stay empty; viewDidAppear draws them from the provider's last
        // summary.
        if (self->viewHasAppeared_)
          self->_animateCurrentActivitySummary();
        else
          self->showSummaryInRings(std::nullopt, false);
        self->_updateTextWithNewActivitySummary(summary);
        if (summary) {
          FWActivityWidgetLog().info("Got an updated activity summary: %@. Updating widget UI.", describeSummary(summary));
          self->answerPending(widgets::NCUpdateResultNewData);
        } else {
          FWActivityWidgetLog().error("Widget failed to update data with error: %@", error ? error->description() : "(null)");
          self->answerPending(widgets::NCUpdateResultFailed);
        }
      });
}

// The state is recorded even before the view exists; loadView asks the listener itself for the
// first appearance.
void FWActivityTodayWidgetViewController::setDeviceLocked(bool locked) {
  deviceLocked_ = locked;
  if (!isViewLoaded()) return;
  ui::UIView* container = textContainer_;
  ui::UILabel* label = deviceLockedLabel_;
  // Text and notice cross-fade. Starting from the current state keeps a quick lock and unlock from
  // jumping.
  ui::UIView::animateWithDuration(0.15, 0, ui::UIViewAnimationOptionBeginFromCurrentState, [container, label, locked] {
    container->setAlpha(locked ? 0 : 1);
    label->setAlpha(locked ? 1 : 0);
  });
}

// Replaces the ring group and calls done, if given, at once or from the animation's completion.
// Does nothing at all, done included, before the view is loaded.
void FWActivityTodayWidgetViewController::showSummaryInRings(const std::optional<FWActivitySummary>& summary, bool animated,
                                                             std::function<void()> done) {
  if (!ringView_) return;
  platform::healthui::SMRingGroup group;
  // Before layout the bounds may be empty, so the side from the metrics stands in. The proportions
  // follow it: a side of 100 gives rings 12 thick with 2 between them.
  const double side = ringView_->bounds().width() > 0 ? ringView_->bounds().width() : metrics_.ringSide;
  group.centre = {side / 2, side / 2};
  group.diameter = side;
  group.thickness = side * 0.12;
  group.interspacing = side * 0.02;
  // No summary is marked as an empty group, which is kept apart from three fractions of zero.
  if (summary) group.fractions = {summary->day.moveFraction(), summary->day.exerciseFraction(), summary->day.standFraction()};
  else group.empty = true;
  ringView_->setGroups({group});
  ringView_->setNeedsDisplay();
  if (!animated) {
    if (done) done();
    return;
  }
  // The group has already been set above; the animation block is empty and the call serves to run
  // done on completion.
  ui::UIView::animateWithDuration(0.6, [] {}, [done](bool) {
    if (done) done();
  });
}

// The picture is taken when the animation completes, if the controller is still alive by then.
void FWActivityTodayWidgetViewController::_animateCurrentActivitySummary() {
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  showSummaryInRings(dataProvider_->lastActivitySummary(), true, [weak] {
    if (auto self = std::static_pointer_cast<FWActivityTodayWidgetViewController>(weak.lock())) self->_renderRingImage();
  });
}

// Draws the rings into an image and swaps it in for the live view by alpha.
void FWActivityTodayWidgetViewController::_renderRingImage() {
  if (!ringView_) return;
  // An earlier call leaves the ring view transparent, so it is made opaque before it is drawn.
  ringView_->setAlpha(1);
  const ui::CGRect frame = ringView_->frame();
  // A scale of 0 means the screen's own scale, so the picture is as sharp as the live view.
  ui::UIGraphicsBeginImageContextWithOptions(frame.size, false, 0);
  if (ui::CGContext* ctx = ui::UIGraphicsGetCurrentContext()) {
    // Shifts the drawing by the frame's origin so that the rings start at the image's corner; a
    // frame at 16, 12 would otherwise be drawn that far in and cut off.
    cairo_translate(ctx->cairo(), -frame.origin.x, -frame.origin.y);
    ringView_->renderTree(*ctx);
  }
  ringViewSnapshot_->setImage(ui::UIGraphicsGetImageFromCurrentImageContext());
  // Closes the context opened above, after the image has been read from it.
  ui::UIGraphicsEndImageContext();
  ringView_->setAlpha(0);
  ringViewSnapshot_->setAlpha(1);
}

// Starts from empty rings, so that viewDidAppear can bring in the figures.
void FWActivityTodayWidgetViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  showSummaryInRings(std::nullopt, false);
}

void FWActivityTodayWidgetViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  viewHasAppeared_ = true;
  // Reverses what _renderRingImage left behind: the live rings are shown and the old picture is
  // hidden.
  ringViewSnapshot_->setAlpha(0);
  ringView_->setAlpha(1);
  // While the device is locked, or with no summary yet, the rings stay empty until an update
  // delivers.
  if (dataProvider_->lastActivitySummary() && !listener_->deviceIsLocked()) {
    _animateCurrentActivitySummary();
    _updateTextWithNewActivitySummary(dataProvider_->lastActivitySummary());
  }
}

// The query is stopped before the waiting completions are failed, as its answer is no longer
// awaited. Clearing delivered_ makes the next update wait for a new delivery. Rings and text are
// blanked before the picture is taken, so the snapshot left behind holds empty rings.
void FWActivityTodayWidgetViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  viewHasAppeared_ = false;
  dataProvider_->stopRefreshingTodayActivitySummary();
  delivered_ = false;
  answerPending(widgets::NCUpdateResultFailed);
  showSummaryInRings(std::nullopt, false);
  _updateTextWithNewActivitySummary(std::nullopt);
  _renderRingImage();
}

void FWActivityTodayWidgetViewController::viewDidDisappear(bool animated) {
  UIViewController::viewDidDisappear(animated);
  // Taken once more after the view has gone, which again leaves the snapshot visible and the live
  // rings transparent.
  _renderRingImage();
}

// Without an extension context a tap does nothing, and the result of opening the URL is ignored.
void FWActivityTodayWidgetViewController::_launchTodaySummary() {
  if (auto* context = extensionContext()) context->openURL(kCirceletLaunchURL, [](bool) {});
}

// Registers the controller under the principal class name and returns its factory, which the
// bundle's entry point hands to the host.
const platform::bundle::Factory& CirceletRegisterClasses(platform::bundle::ClassRegistry& registry) {
  return registry.registerClass<FWActivityTodayWidgetViewController, ui::UIViewController>(
      kCirceletPrincipalClass);
}

}  // namespace circelet
