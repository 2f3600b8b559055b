// The text rules both compass pages share: the compass point of a heading, the
// degrees-minutes-seconds text of a coordinate with its hemisphere letter, whole-degree
// headings, the heading formatter, and the coordinates label that can be copied.
//
// Texts are English (the application's development language); numbers use Latin digits
// and the minus sign U+2212.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/UILabel.h"

namespace compass {

enum CoordinateComponent : int { CoordinateComponentLatitude = 0, CoordinateComponentLongitude = 1 };

// "N", "NE", ... "NW" for a heading in degrees; clamped to [0, 360], NaN counts as 0.
std::string StringWithLocationDirection(double heading);
// The hemisphere letter of a value, written into `out` (nothing when null). The sign is
// that of the value rounded to whole arc-seconds, so a value that shows as 0°0′0″ is
// "N" or "E" and one that shows a second is on the side it shows.
void ConvertDegreeSignToString(double degrees, std::string* out, CoordinateComponent component);
// "37°46′30″ N": rounded to whole arc-seconds first, so no text reads 59′60″.
std::string CreateCoordinateComponentString(CoordinateComponent component, double latitude, double longitude);
// Rounded to a whole degree (halves away from zero), remainder by 360 (sign kept).
double RoundHeading(double heading);
// A whole number as the heading formatter writes it: no grouping, U+2212 for minus.
std::string FormatHeadingNumber(std::int64_t value);
// Degrees, minutes and seconds of a decimal value, for the accessibility layer; each
// null pointer is skipped.
void accessibilityConvertDecimalDegreeToDMS(double value, std::int64_t* degrees, std::int64_t* minutes, double* seconds);

// The coordinates label: a long press opens the edit menu with Copy, which puts exactly
// the shown text on the pasteboard; a tap runs the owner's action.
class CompassCopyableLabel : public platform::ui::UILabel {
 public:
  explicit CompassCopyableLabel(platform::ui::CGRect frame = {});
  std::string className() const override { return "CompassCopyableLabel"; }
  bool canBecomeFirstResponder() const override { return true; }
  void copy();
  void setTapAction(std::function<void()> action);
  void attachGestures();

 private:
  void openMenu();
  std::function<void()> tap_;
};

}  // namespace compass
