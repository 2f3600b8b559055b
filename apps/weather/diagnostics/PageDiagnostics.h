// The page diagnostics of internal installs: the condition names the stepping goes
// through, and the stepping itself, which forces the active page's condition. Everything
// is off unless the weather preferences say "InternalInstall" and the named key is set.
#pragma once

#include <string>
#include <vector>

#include "apps/weather/pages/CityView.h"

namespace weather {

// Every condition by night and by day where it has both: 80 names ("0_night", "0_day", ...).
std::vector<std::string> WADebugSupportedZebrinConditions();

class PageDiagnostics {
 public:
  static bool isInternalInstall();
  static bool keyIsSet(const char* key);
  // A step forward or back through the list, forced on the view's city; false (and
  // nothing changed) unless "EasyConditionToggling" is on in an internal install.
  bool iterateConditions(bool forward, CityView* view);
  const std::string& conditionString() const { return conditionString_; }
  std::size_t position() const { return position_; }
  // The background-update line the condition label shows with "ExpandedPROGNELLogging".
  static std::string backgroundUpdateMessage(int result, const std::string& userError, const std::string& localError);

 private:
  std::size_t position_ = 3200;  // not started
  std::string conditionString_;
};

}  // namespace weather
