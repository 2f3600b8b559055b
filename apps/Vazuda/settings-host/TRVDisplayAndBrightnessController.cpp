/*
 * Builds three value rows, two sliders and a switch, over two synced preference domains. Each
 * getter synchronizes its domain before reading one key, and the stores end in write(), which logs
 * a failure. Slider positions are turned into size names, brightness is kept within 0 to 1, and
 * bold text is stored only from the alert's continue action. Three notifications, delivered on the
 * main queue, reload one row or the whole list, and their tokens are cancelled in the destructor.
 */
#include "apps/Vazuda/settings-host/TRVDisplayAndBrightnessController.h"

#include <algorithm>

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Controllers.h"

namespace vazuda {

namespace ps = platform::settings;
using platform::Value;

TRVDisplayAndBrightnessController::TRVDisplayAndBrightnessController()
    : panelry_(kTRVPanelryDomain), accessibility_(kTRVAccessibilityDomain) {
  setTitle(TRVLocalizedString("DISPLAY_AND_BRIGHTNESS", "DisplayAndBrightness"));
  struct Watched {
    const char* name;
    const char* row;  // nullptr: every row
  };
  // The row names must equal the identifiers set in loadSpecifiers(): with a name that no row
  // carries, specifierForID() finds nothing and the notification has no effect.
  for (const Watched& w : {Watched{"VeskBrightnessCurveChangedNotification", "BRIGHTNESS_LEVEL_ID"},
                           Watched{"VeskAccessibilityDefaultsChanged", "BOLD_TEXT"},
                           Watched{"VeskPreferredContentSizeChangedNotification", nullptr}}) {
    // The callback runs long after this loop, so it captures its own string. The null test comes
    // first because a std::string must not be built from a null pointer.
    const std::string row = w.row ? w.row : "";
    auto registration = platform::notify::registerDispatch(w.name, platform::dispatch::Queue::main(), [this, row](platform::notify::Token) {
      if (row.empty()) {
        reloadSpecifiers();
      } else if (auto specifier = specifierForID(row)) {
        reloadSpecifier(specifier, false);
      }
    });
    // Only registrations that succeeded leave a token, so the destructor never cancels one that
    // was not given out. A failed one just means no live reload for that change.
    if (registration.ok()) tokens_.push_back(registration.token);
  }
}

TRVDisplayAndBrightnessController::~TRVDisplayAndBrightnessController() {
  // The callbacks hold a bare pointer to this pane, so the registrations must not outlast it.
  for (auto token : tokens_) platform::notify::cancel(token);
}

void TRVDisplayAndBrightnessController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<platform::ui::UIViewController>(
      "TRVDisplayAndBrightnessController", [] { return std::make_shared<TRVDisplayAndBrightnessController>(); });
}

const std::vector<std::string>& TRVDisplayAndBrightnessController::contentSizeCategories() {
  // An entry's index is the slider position and its name is what gets stored, so the order matters
  // to both textSize() and setTextSize(). Position 3, for example, stands for
  // "UICTContentSizeCategoryXL".
  static const std::vector<std::string> steps = {
      "UICTContentSizeCategoryXS",  "UICTContentSizeCategoryS",   "UICTContentSizeCategoryL",
      "UICTContentSizeCategoryXL",  "UICTContentSizeCategoryXXL", "UICTContentSizeCategoryXXXL"};
  return steps;
}

void TRVDisplayAndBrightnessController::write(ps::ZPSDomainAccessor& domain, const char* key, Value value) {
  // The caller gets no result: a failed store is logged and the setter returns as usual.
  if (!domain.setSyncedValues({{key, std::move(value)}}).ok()) {
    mgb_vazuda_log().error("Could not store %@ in %@", key, domain.domain());
  }
}

Value TRVDisplayAndBrightnessController::textSize() {
  (void)panelry_.synchronize();
  const Value stored = panelry_.objectForKey(kTRVContentSizeKey);
  // Position 1 is "UICTContentSizeCategoryS", the default when the key is absent.
  if (stored.isNull()) return Value(std::uint64_t{1});
  const auto& steps = contentSizeCategories();
  const auto found = std::find(steps.begin(), steps.end(), stored.stringValue());
  // A stored "UICTContentSizeCategoryM", for instance, is not in the list and gives an empty value
  // rather than a neighbouring position.
  if (found == steps.end()) return Value();
  return Value(static_cast<std::uint64_t>(found - steps.begin()));
}

void TRVDisplayAndBrightnessController::setTextSize(const Value& position) {
  // A value that cannot be read as an integer becomes -1 and fails the range check below, as 6
  // does with six steps, so nothing is stored.
  const std::int64_t index = position.int64Value(-1);
  const auto& steps = contentSizeCategories();
  if (index < 0 || index >= static_cast<std::int64_t>(steps.size())) return;
  write(panelry_, kTRVContentSizeKey, Value(steps[static_cast<std::size_t>(index)]));
}

Value TRVDisplayAndBrightnessController::boldTextEnabled() {
  (void)accessibility_.synchronize();
  return Value(accessibility_.boolForKey(kTRVBoldTextKey));
}

void TRVDisplayAndBrightnessController::setBoldTextEnabled(const Value& value) {
  using namespace platform::ui;
  const bool enabled = value.boolValue(false);
  // The alert's actions hold the pane weakly, so an open alert does not keep it alive, and an
  // action that comes after the pane is gone does nothing.
  std::weak_ptr<TRVDisplayAndBrightnessController> self =
      std::static_pointer_cast<TRVDisplayAndBrightnessController>(shared_from_this());
  auto alert = UIAlertController::alertControllerWithTitle(TRVLocalizedString("BOLD_TEXT_ALERT_RESTART_TITLE", "DisplayAndBrightness"), "",
                                                           UIAlertControllerStyle::Alert);
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("CANCEL", "DisplayAndBrightness"), UIAlertActionStyle::Cancel, [self](auto&&...) {
    auto locked = self.lock();
    if (!locked) return;
    // The switch has already moved on screen. Reloading the row reads the stored value through
    // boldTextEnabled() again and so puts it back.
    if (auto row = locked->specifierForID("BOLD_TEXT")) locked->reloadSpecifier(row, false);
  }));
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("CONTINUE", "DisplayAndBrightness"), UIAlertActionStyle::Destructive,
                                                  [self, enabled](auto&&...) {
                                                    // The value written is the one captured when the
                                                    // switch was moved, not one read again when the
                                                    // alert is answered.
                                                    if (auto locked = self.lock()) {
                                                      locked->write(locked->accessibility_, kTRVBoldTextKey, Value(enabled));
                                                    }
                                                  }));
  presentViewController(alert, true);
}

Value TRVDisplayAndBrightnessController::brightness() {
  (void)panelry_.synchronize();
  const Value stored = panelry_.objectForKey(kTRVBrightnessKey);
  // An absent level reads as full brightness, and so does a stored value that is not a number.
  return stored.isNull() ? Value(1.0) : Value(stored.doubleValue(1.0));
}

void TRVDisplayAndBrightnessController::setBrightness(const Value& value) {
  // Clamping keeps the stored level in range: 1.4 is stored as 1.0 and -0.2 as 0.0.
  write(panelry_, kTRVBrightnessKey, Value(std::clamp(value.doubleValue(1.0), 0.0, 1.0)));
}

ps::PSSpecifierArray TRVDisplayAndBrightnessController::loadSpecifiers() {
  // shared_from_this() needs the pane to be owned by a shared_ptr already, so the rows cannot be
  // built from the constructor.
  std::weak_ptr<TRVDisplayAndBrightnessController> self =
      std::static_pointer_cast<TRVDisplayAndBrightnessController>(shared_from_this());
  // Ties a row to a getter and setter given as member pointers. The row's closures copy the weak
  // pointer and the member pointers, so they stay valid after this function returns; once the pane
  // is gone, the getter gives an empty value and the setter does nothing.
  auto bind = [&](const std::shared_ptr<ps::PSSpecifier>& row, Value (TRVDisplayAndBrightnessController::*getter)(),
                  void (TRVDisplayAndBrightnessController::*setter)(const Value&)) {
    row->setGetter([self, getter](const ps::PSSpecifier&) {
      auto locked = self.lock();
      return locked ? ((*locked).*getter)() : Value();
    });
    row->setSetter([self, setter](const Value& v, ps::PSSpecifier&) {
      if (auto locked = self.lock()) ((*locked).*setter)(v);
    });
    return row;
  };
  auto brightnessGroup = ps::PSSpecifier::groupSpecifierWithName(TRVLocalizedString("BRIGHTNESS", "DisplayAndBrightness"));
  auto brightnessRow = std::make_shared<ps::PSSpecifier>("", ps::PSSliderCell);
  brightnessRow->setIdentifier("BRIGHTNESS_LEVEL_ID");
  auto textGroup = ps::PSSpecifier::groupSpecifierWithName(TRVLocalizedString("TEXT_SIZE", "DisplayAndBrightness"));
  auto textRow = std::make_shared<ps::PSSpecifier>("", ps::PSSliderCell);
  textRow->setIdentifier("TEXT_SIZE_SLIDER_ID");
  auto bold = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("BOLD_TEXT", "DisplayAndBrightness"), ps::PSSwitchCell);
  bold->setIdentifier("BOLD_TEXT");
  return {brightnessGroup,
          bind(brightnessRow, &TRVDisplayAndBrightnessController::brightness, &TRVDisplayAndBrightnessController::setBrightness),
          textGroup,
          bind(textRow, &TRVDisplayAndBrightnessController::textSize, &TRVDisplayAndBrightnessController::setTextSize),
          ps::PSSpecifier::emptyGroupSpecifier(),
          bind(bold, &TRVDisplayAndBrightnessController::boldTextEnabled, &TRVDisplayAndBrightnessController::setBoldTextEnabled)};
}

}  // namespace vazuda
