/*
 * Builds the fonts, sizes and unit template for each place a workout is shown, and hands out one
 * shared instance of each. A lookup turns the name into an index in kNames, and the first use of
 * that index builds the context through make(). From then on the same object is returned, so a
 * later change of screen scale does not reach it. Joining a value and its unit goes through the
 * template that make() has already checked.
 */
#include "apps/Fitness/core/FWWorkoutDisplayContext.h"

#include <mutex>

#include "platform/bundle/Bundle.h"
#include "platform/fitnessui/FIUIExtensions.h"
#include "platform/ui/Application.h"

namespace fitness {

namespace ui = platform::ui;

namespace {

ui::UIFont displayFont(double size) { return platform::fitnessui::fu_sausageFontOfSize(size); }

// Takes the family and design from the regular display font and changes only the weight, so the
// light numbers stay in the same typeface.
ui::UIFont lightDisplayFont(double size) {
  const ui::UIFont regular = displayFont(size);
  return ui::UIFont(regular.familyName(), size, ui::UIFontWeight::Light, regular.design());
}

ui::UIFont largeFont(ui::UIFontTextStyle style) {
  // The shared large fonts answer only on the main queue; elsewhere the same font is made
  // here, as a context built once without its fonts would keep lacking them.
  if (auto font = platform::fitnessui::ch_largeFontForTextStyle(style)) return *font;
  return ui::UIFont::preferredFontForTextStyle(style, ui::UIContentSizeCategory::Large);
}

// Makes the font directly, without asking for the shared one first as largeFont does.
ui::UIFont defaultFont(ui::UIFontTextStyle style) {
  return ui::UIFont::preferredFontForTextStyle(style, ui::UIContentSizeCategory::Large);
}

ui::UIFont smallCaps(const ui::UIFont& font) {
  return font.fontWithFeatureSettings({{kFWUpperCaseFeatureType, kFWUpperCaseSmallCapsSelector}});
}

// The numbers of the detail and of its open-goal header.
void setDetailNumberFonts(FWWorkoutDisplayContext& c) {
  c.valueFont = displayFont(30);
  c.goalDescriptionFont = smallCaps(c.valueFont);
  c.pace100UnitFont = displayFont(16);
}

// The value and its unit side by side. The app's strings table says how they join; a
// template that would drop the value or the unit (none found, or one without both places)
// joins them with nothing between.
constexpr const char* kUnitFormatNoSpace = "%@%@";

// Accepts a template only if it has exactly two places: "%@ %@" is used as it is, while a string
// with one, three or none gives way to the plain join.
std::string bundleUnitFormatString() {
  auto bundle = platform::bundle::Bundle::mainBundle();
  if (!bundle) return kUnitFormatNoSpace;
  std::string found = bundle->localizedString("FITNESS_UNIT_FORMAT_NO_SPACE", "", platform::bundle::kDefaultTable);
  std::size_t places = 0;
  // The search goes on two characters further, past the place just counted; starting again at the
  // same position would never end.
  for (auto at = found.find("%@"); at != std::string::npos; at = found.find("%@", at + 2)) ++places;
  return places == 2 ? found : std::string(kUnitFormatNoSpace);
}

// The order is part of the code: 1 is the fallback for unknown names and 3 the workout detail in
// the functions below. A new name also needs the fives in shared() and in the lookup raised.
const char* const kNames[] = {kFWDayViewDisplayContext, kFWWorkoutListDisplayContext, kFWFriendDetailDisplayContext,
                              kFWWorkoutDetailDisplayContext, kFWWorkoutDetailOpenGoalDisplayContext};

// Each index has its own flag, so building one context does not hold up another, and threads
// asking for the same one wait until it is complete. The array is static, so the returned
// reference stays valid.
const FWWorkoutDisplayContext& shared(int index) {
  static std::once_flag once[5];
  static FWWorkoutDisplayContext contexts[5];
  std::call_once(once[index], [index] { contexts[index] = FWWorkoutDisplayContext::make(kNames[index]); });
  return contexts[index];
}

}  // namespace

FWWorkoutDisplayContext FWWorkoutDisplayContext::make(const std::string& name) {
  const double scale = ui::UIScreen::mainScreen().scale();
  FWWorkoutDisplayContext c;
  c.unitFormatString = bundleUnitFormatString();
  if (name == kFWDayViewDisplayContext) {
    c.name = name;
    // The scale turns points into pixels for the app icon alone: 22 points on a screen of scale 3
    // give 66, while the other sizes stay in points.
    c.ringDiameter = 22, c.ringThickness = 3.5, c.appIconWidth = 22 * scale, c.treadloIconWidth = 22;
    c.valueFont = displayFont(22);
    c.goalDescriptionFont = displayFont(18);
    c.pace100UnitFont = displayFont(18);
    c.dateFont = displayFont(16);
    c.workoutTypeFont = c.dateFont;
  } else if (name == kFWFriendDetailDisplayContext) {
    c.name = name;
    c.ringDiameter = 28, c.ringThickness = 4, c.appIconWidth = 28 * scale, c.treadloIconWidth = 40;
    c.valueFont = lightDisplayFont(30);
    // Derived from valueFont, which therefore has to be set first.
    c.goalDescriptionFont = smallCaps(c.valueFont);
    c.pace100UnitFont = lightDisplayFont(24);
    // The only text-style font here made without naming a size category.
    c.dateFont = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body);
    c.workoutTypeFont = largeFont(ui::UIFontTextStyle::Body);
  } else if (name == kFWWorkoutDetailDisplayContext) {
    c.name = name;
    // The icon is as wide as the open-goal header's ring, not this context's larger ring.
    c.ringDiameter = 85, c.ringThickness = 10, c.appIconWidth = 62 * scale, c.treadloIconWidth = 60;
    setDetailNumberFonts(c);
    c.dateFont = defaultFont(ui::UIFontTextStyle::Body);
    c.workoutTypeFont = defaultFont(ui::UIFontTextStyle::Body);
  } else if (name == kFWWorkoutDetailOpenGoalDisplayContext) {
    c.name = name;
    // The comma operator works from left to right, so ringDiameter is already 62 when the icon
    // width is taken from it; at scale 2 that gives 124.
    c.ringDiameter = 62, c.ringThickness = 11, c.appIconWidth = c.ringDiameter * scale, c.treadloIconWidth = 60;
    setDetailNumberFonts(c);
    c.dateFont = largeFont(ui::UIFontTextStyle::Subheadline);
    c.workoutTypeFont = largeFont(ui::UIFontTextStyle::Title2);
  } else {
    // Stores the list's own name and not the one passed in, so an unknown name does not live on in
    // the context.
    c.name = kFWWorkoutListDisplayContext;
    c.ringDiameter = 48, c.ringThickness = 6, c.appIconWidth = 48 * scale, c.treadloIconWidth = 48;
    c.valueFont = lightDisplayFont(45);
    c.goalDescriptionFont = smallCaps(c.valueFont);
    c.pace100UnitFont = lightDisplayFont(32);
    c.dateFont = largeFont(ui::UIFontTextStyle::Footnote);
    c.workoutTypeFont = largeFont(ui::UIFontTextStyle::Body);
  }
  return c;
}

const FWWorkoutDisplayContext& FWWorkoutDisplayContext::displayContextWithName(const std::string& name) {
  for (int i = 0; i < 5; ++i)
    if (name == kNames[i]) return shared(i);
  return shared(1);
}

// Null becomes an empty string before the lookup, as building a std::string from a null pointer is
// undefined.
const FWWorkoutDisplayContext& FWWorkoutDisplayContext::displayContextWithName(const char* name) {
  return displayContextWithName(std::string(name ? name : ""));
}

const FWWorkoutDisplayContext& FWWorkoutDisplayContext::workoutDetailDisplayContext() { return shared(3); }

// Copies the template once from left to right. "%@%@" with "5" and "KM" gives "5KM". Inserted text
// is not searched again, so a "%@" inside an argument stays as written, and places left over once
// the arguments run out are copied literally.
std::string FWFillFormat(const std::string& format, const std::vector<std::string>& args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size();) {
    if (format.compare(i, 2, "%@") == 0 && next < args.size()) {
      out += args[next++];
      i += 2;
    } else {
      out += format[i++];
    }
  }
  return out;
}

std::string FWWorkoutDisplayContext::joinValueAndUnit(const std::string& value, const std::string& unit) const {
  return FWFillFormat(unitFormatString, {value, unit});
}

}  // namespace fitness
