#include "bundles/settings-panes/Vitrello/VitrelloPane.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "bundles/settings-panes/health-common/HPRFChoicePane.h"
#include "platform/base/Files.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthStore.h"
#include "platform/log/Log.h"
#include "platform/policy/MCProfileConnection.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UITextView.h"

namespace vitrello {

namespace ps = platform::settings;
namespace ui = platform::ui;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr std::int64_t kMinimumHeight = 30, kMaximumHeight = 275;
constexpr std::int64_t kMinimumWeight = 0, kMaximumWeight = 454;  // 1 lb to 1000 lb, in kilograms
constexpr std::int64_t kDefaultHeight = 162, kDefaultWeight = 72;  // 159 lb

const platform::log::Logger& logger() { return platform::log::Logger::get("com.orvek.healthd", "HPRF"); }

struct Row {
  const char* key;
  const char* identifier;
  const char* title;
};
constexpr Row kRows[] = {{kDateOfBirthKey, "BIRTHDATE_ID", "BIRTHDATE"},
                         {kBiologicalSexKey, "BIOLOGICAL_SEX_ID", "BIOLOGICAL_SEX"},
                         {kHeightKey, "HEIGHT_ID", "HEIGHT"},
                         {kWeightKey, "WEIGHT_ID", "WEIGHT"},
                         {kWheelchairUseKey, "WHEELCHAIR_USE_ID", "WHEELCHAIR_USE"}};

int currentYear() {
  const std::time_t now = static_cast<std::time_t>(platform::Date::now().unixTime());
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

std::string sexText(std::int64_t code) {
  switch (code) {
    case 1: return text("FEMALE");
    case 2: return text("MALE");
    case 3: return text("OTHER");
    default: return text("BIOLOGICAL_SEX_NOT_SET");
  }
}

std::string wheelchairText(std::int64_t code) {
  switch (code) {
    case 1: return text("WHEELCHAIR_NO");
    case 2: return text("WHEELCHAIR_YES");
    default: return text("WHEELCHAIR_NOT_SET");
  }
}

// A stored year of birth, or nothing for none or one that is no date.
std::optional<std::int64_t> birthYear(const Value& value) {
  const Dictionary* date = value.asDictionary();
  if (!date) return std::nullopt;
  auto year = date->get("year").asInt64();
  if (!year || *year < 1) return std::nullopt;
  return year;
}

}  // namespace

std::string text(const std::string& key) { return hprf::bundleText(kBundleIdentifier, key, "Localizable"); }

// The choices of one row.

void HPRFVitrelloChoiceController::setSpecifier(std::shared_ptr<ps::PSSpecifier> specifier) {
  if (specifier) {
    choices_ = std::static_pointer_cast<Choices>(specifier->userInfo());
    setTitle(specifier->name());
  }
  PSListController::setSpecifier(std::move(specifier));
}

ps::PSSpecifierArray HPRFVitrelloChoiceController::loadSpecifiers() {
  ps::PSSpecifierArray rows;
  if (!choices_) return rows;
  auto group = ps::PSSpecifier::emptyGroupSpecifier();
  group->setProperty(ps::PSIsRadioGroupKey, Value(true));
  rows.push_back(group);
  const Value current = choices_->current();
  std::shared_ptr<ps::PSSpecifier> ticked, openAt;
  for (std::size_t i = 0; i < choices_->options.size(); ++i) {
    const auto& [value, title] = choices_->options[i];
    auto item = std::make_shared<ps::PSSpecifier>(title, ps::PSListItemCell);
    item->setIdentifier("CHOICE_" + std::to_string(i));
    item->setProperty(ps::PSValueKey, value);
    if (value == current) ticked = item;
    if (value == choices_->openAt) openAt = item;
    rows.push_back(item);
  }
  group->setObject(ps::PSRadioGroupCheckedSpecifierKey, std::weak_ptr<ps::PSSpecifier>(ticked));
  // The list opens at the value held, or where a first pick is likely.
  auto at = ticked ? ticked : openAt;
  openAt_ = at ? at->identifier() : std::string();
  return rows;
}

void HPRFVitrelloChoiceController::viewWillAppear(bool animated) {
  PSListController::viewWillAppear(animated);
  (void)specifiers();
  if (!openAt_.empty()) setDesiredVerticalContentOffsetItemNamed(openAt_);
}

void HPRFVitrelloChoiceController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  auto row = specifierAtIndexPath(path);
  if (row && choices_ && row->hasProperty(ps::PSValueKey)) choices_->pick(row->property(ps::PSValueKey));
  PSListController::tableViewDidSelectRowAtIndexPath(table, path);
  if (auto parent = std::dynamic_pointer_cast<ps::PSListController>(parentController()); parent && specifier()) {
    parent->reloadSpecifier(specifier());
  }
}

// The pane.

HPRFVitrelloController::HPRFVitrelloController() {
  store_ = platform::health::SMHealthStore::create();
  deviceSupportsWheelchair_ = hprf::activeWatchSupports(kWheelchairCapability);
  setTitle(text("PANE_TITLE"));
  foregroundToken_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::UIApplicationWillEnterForegroundNotification, nullptr,
      [this](const ui::NSNotification&) { applicationWillEnterForeground(); });
  updateButtons();
}

HPRFVitrelloController::~HPRFVitrelloController() { ui::NSNotificationCenter::defaultCenter().removeObserver(foregroundToken_); }

void HPRFVitrelloController::updateButtons() {
  auto edit = std::make_shared<ui::UIBarButtonItem>(text(editing_ ? "DONE_BUTTON" : "EDIT_BUTTON"),
                                                    editing_ ? ui::UIBarButtonItemStyle::Done : ui::UIBarButtonItemStyle::Plain,
                                                    [this](ui::UIBarButtonItem&) { toggleEdit(); });
  edit->accessibilityIdentifier = editing_ ? "vitrello.done" : "vitrello.edit";
  navigationItem().setRightBarButtonItem(edit);
  if (editing_) {
    auto cancelButton = std::make_shared<ui::UIBarButtonItem>(text("CANCEL_BUTTON"), ui::UIBarButtonItemStyle::Plain,
                                                              [this](ui::UIBarButtonItem&) { cancel(); });
    cancelButton->accessibilityIdentifier = "vitrello.cancel";
    navigationItem().setLeftBarButtonItem(cancelButton);
  } else {
    navigationItem().setLeftBarButtonItem(nullptr);
  }
}

void HPRFVitrelloController::updateUserCharacteristics() {
  requested_ = true;
  std::weak_ptr<HPRFVitrelloController> weak = std::dynamic_pointer_cast<HPRFVitrelloController>(weak_from_this().lock());
  store_->characteristics([weak](Dictionary characteristics, std::optional<platform::Error> error) {
    if (error) logger().error("[HPRF] Failed to get characteristics: %s", error->description().c_str());
    platform::dispatch::Queue::main()->async([weak, characteristics = std::move(characteristics), failed = error.has_value()] {
      auto pane = weak.lock();
      if (!pane) return;
      // A store that cannot be read shows as not set; nothing of it is written back.
      pane->stored_ = failed ? Dictionary{} : characteristics;
      pane->loading_ = false;
      if (pane->specifiersLoaded()) pane->reloadSpecifiers();
    });
  });
}

void HPRFVitrelloController::viewWillAppear(bool animated) {
  PSListController::viewWillAppear(animated);
  // Values being edited are kept; a pane that only shows reads the store again.
  if (editing_) return;
  updateUserCharacteristics();
}

void HPRFVitrelloController::applicationWillEnterForeground() {
  if (editing_) return;
  updateUserCharacteristics();
}

void HPRFVitrelloController::requestWheelchairDiagnosticsSubmissionIfNecessary() {
  auto& policy = platform::policy::MCProfileConnection::sharedConnection();
  if (policy.effectiveBoolValueForSetting(platform::policy::MCFeatureDiagnosticsSubmissionAllowed) != platform::policy::MCBoolYes ||
      policy.effectiveBoolValueForSetting(platform::policy::MCFeatureWheelchairDataSubmissionAllowed) != platform::policy::MCBoolUnset) {
    return;
  }
  auto alert = ui::UIAlertController::alertControllerWithTitle(text("FEEDBACK_WHEELCHAIR_TITLE"), text("FEEDBACK_WHEELCHAIR_DESCRIPTION"),
                                                               ui::UIAlertControllerStyle::Alert);
  auto answer = [](bool allowed) {
    return [allowed](ui::UIAlertAction&) {
      (void)platform::policy::MCProfileConnection::sharedConnection().setBoolValue(
          allowed, platform::policy::MCFeatureWheelchairDataSubmissionAllowed);
    };
  };
  alert->addAction(ui::UIAlertAction::actionWithTitle(text("FEEDBACK_WHEELCHAIR_ALLOW"), ui::UIAlertActionStyle::Default, answer(true)));
  // More information, then the question again while it is still unanswered.
  std::weak_ptr<HPRFVitrelloController> weak = std::dynamic_pointer_cast<HPRFVitrelloController>(shared_from_this());
  alert->addAction(ui::UIAlertAction::actionWithTitle(text("FEEDBACK_WHEELCHAIR_MORE_INFO"), ui::UIAlertActionStyle::Default,
                                                      [weak](ui::UIAlertAction&) {
    auto page = std::make_shared<HPRFTextViewController>();
    page->onDismiss = [weak] {
      if (auto pane = weak.lock()) pane->requestWheelchairDiagnosticsSubmissionIfNecessary();
    };
    auto& windows = ui::UIApplication::sharedApplication().windows();
    auto root = windows.empty() ? nullptr : windows.front()->rootViewController();
    if (!root) {
      if (auto pane = weak.lock()) root = pane;
    }
    if (root) root->presentViewController(std::make_shared<ui::UINavigationController>(page), true);
  }));
  alert->addAction(ui::UIAlertAction::actionWithTitle(text("FEEDBACK_WHEELCHAIR_DENY"), ui::UIAlertActionStyle::Default, answer(false)));
  presentViewController(alert, true);
}

void HPRFTextViewController::viewDidLoad() {
  ui::UIViewController::viewDidLoad();
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  setTitle(text("FEEDBACK_WHEELCHAIR_MORE_INFO_TITLE"));
  createTextView();
  createDismissButton();
}

void HPRFTextViewController::createTextView() {
  auto textView = std::make_shared<ui::UITextView>(view()->bounds());
  textView->editable = false;
  textView->font = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body);
  textView->setText(text("FEEDBACK_WHEELCHAIR_MORE_INFO_DESCRIPTION"));
  textView->setAccessibilityIdentifier("FEEDBACK_WHEELCHAIR_MORE_INFO_DESCRIPTION");
  textView->setBackgroundColor(ui::UIColor::whiteColor());
  setView(textView);
}

void HPRFTextViewController::createDismissButton() {
  auto self = weak_from_this();
  navigationItem().setRightBarButtonItem(std::make_shared<ui::UIBarButtonItem>(
      text("FEEDBACK_WHEELCHAIR_MORE_INFO_DONE"), ui::UIBarButtonItemStyle::Plain, [self](ui::UIBarButtonItem&) {
        if (auto page = std::dynamic_pointer_cast<HPRFTextViewController>(self.lock())) page->dismissButtonPressed();
      }));
}

void HPRFTextViewController::dismissButtonPressed() {
  auto* navigation = navigationController();
  if (!navigation) return;
  auto done = onDismiss;
  navigation->dismissViewControllerAnimated(true, [done] {
    if (done) done();
  });
}

void HPRFVitrelloController::toggleEdit() {
  if (editing_) {
    auto wheelchair = edits_.find(kWheelchairUseKey);
    const bool askWheelchair = wheelchair != edits_.end() && wheelchair->second.int64Value(0) == 2;
    // The picks show until the store's answer after the write replaces them.
    for (const auto& [key, value] : edits_) stored_.set(key, value);
    writeEdits();
    edits_.clear();
    if (askWheelchair) requestWheelchairDiagnosticsSubmissionIfNecessary();
  }
  editing_ = !editing_;
  updateButtons();
  reloadSpecifiers();
}

void HPRFVitrelloController::cancel() {
  edits_.clear();
  editing_ = false;
  updateUserCharacteristics();
  updateButtons();
  reloadSpecifiers();
}

void HPRFVitrelloController::writeEdits() {
  if (edits_.empty()) return;
  std::weak_ptr<HPRFVitrelloController> weak = std::dynamic_pointer_cast<HPRFVitrelloController>(weak_from_this().lock());
  auto store = store_;
  // Over what the store holds now: a store that cannot be read is not written over.
  store->characteristics([weak, store, edits = edits_](Dictionary current, std::optional<platform::Error> error) {
    auto reread = [weak] {
      platform::dispatch::Queue::main()->async([weak] {
        if (auto pane = weak.lock(); pane && !pane->editing_) pane->updateUserCharacteristics();
      });
    };
    if (error) {
      logger().error("_setCharacteristics: the store cannot be read, nothing was written: %s", error->description().c_str());
      return reread();
    }
    Dictionary merged = current;
    for (const auto& [key, value] : edits) {
      if (key == kWeightKey && value.asDouble().value_or(0) <= 0) continue;  // no weight of 0
      merged.set(key, value);
    }
    if (merged == current) return reread();
    // Every characteristic in one call, which the store keeps in one statement: a kill at
    // any point leaves them all old or all new. Tests stop at either side of the call.
    if (platform::files::testing::killPointsAvailable()) platform::files::testing::killPoint("vitrello:writing");
    store->setCharacteristics(merged, [reread](std::optional<platform::Error> failed) {
      if (failed) logger().error("_setCharacteristics: error: %s", failed->description().c_str());
      reread();
    });
    if (platform::files::testing::killPointsAvailable()) platform::files::testing::killPoint("vitrello:asked");
  });
}

std::string HPRFVitrelloController::valueText(const std::string& key) const {
  if (loading_ && edits_.empty()) return text("LOADING");
  auto edited = edits_.find(key);
  const Value value = edited != edits_.end() ? edited->second : stored_.get(key);
  if (key == kDateOfBirthKey) {
    auto year = birthYear(value);
    return year ? std::to_string(*year) : text("BIRTHDATE_NOT_SET");
  }
  if (key == kBiologicalSexKey) return sexText(value.int64Value(0));
  if (key == kWheelchairUseKey) return wheelchairText(value.int64Value(0));
  if (key == kHeightKey) {
    const std::int64_t cm = std::llround(value.asDouble().value_or(0));
    return cm > 0 ? std::to_string(cm) + " cm" : text("HEIGHT_NOT_SET");
  }
  const std::int64_t kg = std::llround(value.asDouble().value_or(0));
  return kg > 0 ? std::to_string(kg) + " kg" : text("WEIGHT_NOT_SET");
}

std::shared_ptr<HPRFVitrelloChoiceController::Choices> HPRFVitrelloController::choicesFor(const std::string& key) {
  auto choices = std::make_shared<HPRFVitrelloChoiceController::Choices>();
  std::weak_ptr<HPRFVitrelloController> weak = std::dynamic_pointer_cast<HPRFVitrelloController>(shared_from_this());
  if (key == kDateOfBirthKey) {
    const int year = currentYear();
    for (int y = year; y >= year - 150; --y) {
      choices->options.emplace_back(Value(Dictionary{{"year", Value(std::int64_t{y})}, {"month", Value(std::int64_t{1})},
                                                     {"day", Value(std::int64_t{1})}}),
                                    std::to_string(y));
    }
    choices->openAt = choices->options[30].first;
  } else if (key == kBiologicalSexKey || key == kWheelchairUseKey) {
    const int count = key == kBiologicalSexKey ? 4 : 3;
    for (std::int64_t code = 0; code < count; ++code) {
      choices->options.emplace_back(Value(code), key == kBiologicalSexKey ? sexText(code) : wheelchairText(code));
    }
  } else {
    const bool height = key == kHeightKey;
    for (std::int64_t n = height ? kMinimumHeight : kMinimumWeight; n <= (height ? kMaximumHeight : kMaximumWeight); ++n) {
      choices->options.emplace_back(Value(static_cast<double>(n)), std::to_string(n) + (height ? " cm" : " kg"));
    }
    choices->openAt = Value(static_cast<double>(height ? kDefaultHeight : kDefaultWeight));
  }
  choices->current = [weak, key]() -> Value {
    auto pane = weak.lock();
    if (!pane) return Value();
    auto edited = pane->edits_.find(key);
    Value value = edited != pane->edits_.end() ? edited->second : pane->stored_.get(key);
    // Heights and weights are picked in whole units.
    if (auto number = value.asDouble(); number && (key == kHeightKey || key == kWeightKey)) {
      return Value(static_cast<double>(std::llround(*number)));
    }
    if (key == kDateOfBirthKey) {
      auto year = birthYear(value);
      return year ? Value(Dictionary{{"year", Value(*year)}, {"month", Value(std::int64_t{1})}, {"day", Value(std::int64_t{1})}})
                  : Value();
    }
    return value;
  };
  choices->pick = [weak, key](const Value& value) {
    auto pane = weak.lock();
    if (!pane) return;
    Value picked = value;
    if (key == kDateOfBirthKey) {
      // The month and day stored stay with a new year.
      const Dictionary* stored = pane->stored_.get(key).asDictionary();
      Dictionary date = *value.asDictionary();
      if (stored && birthYear(pane->stored_.get(key))) {
        date.set("month", stored->get("month"));
        date.set("day", stored->get("day"));
      }
      picked = Value(std::move(date));
    }
    // Wheelchair use picked as it is stored is no change: Done does not write it again.
    if (key == kWheelchairUseKey && picked == pane->stored_.get(key)) {
      pane->edits_.erase(key);
      return;
    }
    pane->edits_[key] = picked;
  };
  return choices;
}

ps::PSSpecifierArray HPRFVitrelloController::loadSpecifiers() {
  auto self = std::dynamic_pointer_cast<HPRFVitrelloController>(shared_from_this());
  if (!requested_) updateUserCharacteristics();
  std::weak_ptr<HPRFVitrelloController> weak = self;
  ps::PSSpecifierArray rows;
  rows.push_back(ps::PSSpecifier::emptyGroupSpecifier());
  for (const Row& r : kRows) {
    const std::string key = r.key;
    if (key == kWheelchairUseKey && !deviceSupportsWheelchair_) continue;
    auto row = ps::PSSpecifier::preferenceSpecifierNamed(text(r.title), self, "", "", "HPRFVitrelloChoiceController",
                                                         ps::PSLinkListCell);
    row->setIdentifier(r.identifier);
    row->setGetter([weak, key](const ps::PSSpecifier&) {
      auto pane = weak.lock();
      return pane ? Value(pane->valueText(key)) : Value();
    });
    // Rows open their choices only while editing.
    row->setProperty(ps::PSEnabledKey, Value(editing_));
    row->setUserInfo(choicesFor(key));
    rows.push_back(row);
  }
  if (deviceSupportsWheelchair_) {
    auto footer = ps::PSSpecifier::emptyGroupSpecifier();
    footer->setIdentifier("WHEELCHAIR_USE_DESCRIPTION_FOOTER_ID");
    footer->setProperty(ps::PSFooterTextGroupKey, Value(text("WHEELCHAIR_USE_DESCRIPTION_FOOTER")));
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(rows.size()) - 1, footer);
  }
  return rows;
}

}  // namespace vitrello

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  registry->registerClass<vitrello::HPRFVitrelloChoiceController, platform::ui::UIViewController>("HPRFVitrelloChoiceController");
  return &registry->registerClass<vitrello::HPRFVitrelloController, platform::ui::UIViewController>("HPRFVitrelloController");
}
