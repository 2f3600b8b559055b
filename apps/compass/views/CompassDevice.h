// What the compass asks of the device's properties. Device settings, domain
// "com.orvek.deviceproperties": "CompactFontDevice" (bool: the device class whose compass
// and level fonts are made 0.85 as large) and "ForcesElevation" (bool: the device shows
// the elevation whatever the defaults say). Both are off unless set.
#pragma once

namespace compass {

class CompassDevice {
 public:
  static bool usesSmallerFonts();
  static bool forcesElevation();
  // Whether this is an internal installation (the calibration gesture's gate).
  static bool isInternalInstall();
};

}  // namespace compass
