/*
 * Builds a list of one group and one text field bound to the custom monogram: the getter reads the
 * stored text on each call, and the setter passes the edited text to ZTKMonogram.
 */
#include "platform/watchface/clock/ZTKCompanionMonogramEntryViewController.h"

#include "platform/bundle/ClassRegistry.h"
#include "platform/watchface/clock/ZTKClockSettings.h"

namespace platform::watchface {

namespace ps = platform::settings;

void ZTKCompanionMonogramEntryViewController::registerClass() {
  bundle::ClassRegistry::shared().registerClass<ZTKCompanionMonogramEntryViewController, ui::UIViewController>(kClassName);
}

ps::PSSpecifierArray ZTKCompanionMonogramEntryViewController::loadSpecifiers() {
  auto group = ps::PSSpecifier::emptyGroupSpecifier();
  group->setProperty(ps::PSFooterTextGroupKey, localizedDescription());
  auto field = ps::PSTextFieldSpecifier::preferenceSpecifierNamed("", {}, "", "");
  field->setIdentifier("MONOGRAM_TEXT");
  field->setGetter([](const ps::PSSpecifier&) { return Value(ZTKMonogram::currentMonogram()); });
  // The result is dropped: a text that is too long, such as six letters, leaves the stored
  // monogram as it was.
  field->setSetter([](const Value& value, ps::PSSpecifier&) { (void)ZTKMonogram::setCustomMonogram(value.stringValue()); });
  return {group, field};
}

}  // namespace platform::watchface
