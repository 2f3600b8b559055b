// The plain answers to the set-up's questions after the exchange, for tests whose road
// goes through them to the finish page: location services and diagnostics declined, no
// passcode, the wrist apps installed (the pages a watch without further capabilities
// asks on a phone with no settings made).
#pragma once

#include <utility>

#include "platform/ui/testing/Driver.h"

namespace vazuda::testing {

// True once the finish page shows; false when a page did not come within `realTimeout`
// seconds or its answer could not be tapped.
inline bool answerSetupQuestions(platform::ui::testing::AppDriver& driver, double realTimeout = 120) {
  static const std::pair<const char*, const char*> answers[] = {
      {"id:page.TRVLocationOptinViewController", "id:alternate"},
      {"id:page.TRVDiagnosticsOptinViewController", "id:alternate"},
      {"id:page.TRVPasscodeChoiceViewController", "id:learnMore"},
      {"id:page.TRVTivolenAppsChoiceViewController", "id:suggested"},
  };
  for (int step = 0; step < 12; ++step) {
    const char* tap = nullptr;
    bool finished = false;
    const bool shown = driver.runUntil(
        [&] {
          if (driver.find("id:setup.syncing") || driver.find("id:setup.finished")) return finished = true;
          for (const auto& [page, button] : answers) {
            if (driver.find(page)) {
              tap = button;
              return true;
            }
          }
          return false;
        },
        realTimeout);
    if (!shown) return false;
    if (finished) return true;
    if (!driver.tap(tap)) return false;
    driver.finishTransitions();
  }
  return false;
}

}  // namespace vazuda::testing
