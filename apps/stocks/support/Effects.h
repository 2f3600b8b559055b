// What the stocks application hands to the platform outside itself: links opened in the
// default handler, items added to the reading list, pages shown in the in-app browser and
// the device connection's wake of the wrist app's extension. Each is done through the
// platform (the application's openURL records it) and written, one line each, to the
// effects record "/var/mobile/Library/Stocks/effects.log" of the device root:
//   "opened URL", "reading-list URL TITLE", "browser URL", "wake BUNDLE-ID".
//
// Only http and https links are opened: anything else (file:, javascript:, a custom
// scheme from the news server) is refused and answers false.
#pragma once

#include <string>
#include <vector>

namespace stocks {

bool isOpenableLink(const std::string& url);
// Opens the link in the default handler; false (and nothing recorded) when refused.
bool openLink(const std::string& url);
bool addToReadingList(const std::string& url, const std::string& title);
bool showInBrowser(const std::string& url);
void wakeWatchAppExtension(const std::string& bundleIdentifier);
// The record, for tests.
std::vector<std::string> recordedEffects();

}  // namespace stocks
