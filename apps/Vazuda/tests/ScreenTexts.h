// What a screen of the app shows in words, for tests that look for a text key left in
// place of its text: every label, button, bar and cell of the window that shows, and
// every alert up.
#pragma once

#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Views.h"
#include "platform/ui/testing/Driver.h"

namespace vazuda::testing {

// A key shown as it stands ("BACK", "LOCATION", "PAIR_MANUALLY_%@"), a key inside a filled
// format ("PAIR_MANUALLY_Watch"), or a format place nobody filled.
inline bool looksLikeRawKey(const std::string& text) {
  static const std::regex whole("^[A-Z0-9_%@]{4,}$");
  static const std::regex keyWord("(^|[^A-Za-z0-9])[A-Z][A-Z0-9]*_");
  return std::regex_match(text, whole) || std::regex_search(text, keyWord) || text.find("%@") != std::string::npos;
}

inline void collectTexts(const platform::ui::UIView& view, std::vector<std::pair<std::string, std::string>>& out) {
  if (view.isHidden() || view.alpha() <= 0.01) return;
  const std::string text = view.visibleText();
  if (!text.empty()) {
    std::string where = view.className();
    if (!view.accessibilityIdentifier().empty()) where += " #" + view.accessibilityIdentifier();
    out.emplace_back(where, text);
  }
  for (const auto& sub : view.subviews()) collectTexts(*sub, out);
}

// (where, text) of everything the driver's window and alerts show.
inline std::vector<std::pair<std::string, std::string>> shownTexts(platform::ui::testing::AppDriver& driver) {
  std::vector<std::pair<std::string, std::string>> texts;
  if (platform::ui::UIWindow* window = driver.window()) {
    // Lists make their rows and headers when laid out, as they are before they are drawn.
    window->layoutIfNeeded();
    collectTexts(*window, texts);
  }
  for (const auto& alert : driver.alerts()) {
    if (alert.title) texts.emplace_back("alert title", *alert.title);
    if (alert.message) texts.emplace_back("alert message", *alert.message);
    for (const auto& action : alert.actions) texts.emplace_back("alert action", action.first);
  }
  return texts;
}

// One line per text that reads like a key, each text once.
inline std::vector<std::string> rawKeysShown(platform::ui::testing::AppDriver& driver) {
  std::vector<std::string> found;
  std::set<std::string> named;
  for (const auto& [where, text] : shownTexts(driver)) {
    if (looksLikeRawKey(text) && named.insert(text).second) found.push_back(where + " shows the key \"" + text + "\"");
  }
  return found;
}

}  // namespace vazuda::testing
