// The app-wide look of the settings pages, the set-up pages and their tables: what the
// companion palette gives the toolkit's views by where they stand. Views take it when they
// first enter a window; what a page sets itself stays.
#pragma once

#include <string>

namespace vazuda {

class TRVAppearanceController {
 public:
  // Sets the rules anew from the palette as it is now (its darker colours follow the
  // accessibility setting), replacing the ones set before.
  static void setupAppearanceOverrides();
  // The owner name the rules are kept under.
  static constexpr const char* kOwner = "TRVAppearanceController";
};

}  // namespace vazuda
