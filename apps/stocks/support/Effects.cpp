/*
 * Checks links and passes accepted ones on, keeping a text record of each effect that can be read
 * back. The three link functions share one check and write nothing when it refuses; only opening
 * also calls the application. The wake is recorded without a check.
 */
#include "apps/stocks/support/Effects.h"

#include <fstream>

#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"

namespace stocks {

namespace {

std::filesystem::path recordFile() { return platform::files::devicePath("/var/mobile/Library/Stocks/effects.log"); }

// The stream is a temporary, closed at the end of its statement, so a following recordedEffects
// call already reads the line.
void record(const std::string& line) {
  const auto file = recordFile();
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream(file, std::ios::app) << line << "\n";
}

const platform::log::Logger& logger() { return platform::log::Logger::get("com.orvek.stocks", "links"); }

}  // namespace

bool isOpenableLink(const std::string& url) {
  if (url.size() > 2048) return false;
  std::string scheme;
  // Without a colon the whole text becomes the scheme and is refused below. Only this copy is
  // lowercased, so "HTTPS" passes while the URL itself keeps its spelling.
  for (char c : url) {
    if (c == ':') break;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (scheme != "http" && scheme != "https") return false;
  // At least one character must follow the separator: for "http" that means a length of 8 or more.
  if (url.compare(scheme.size(), 3, "://") != 0 || url.size() <= scheme.size() + 3) return false;
  // Spaces and control characters would break up the record's lines. The bytes are unsigned so
  // that UTF-8 bytes from 0x80 up are not taken for negative values and refused.
  for (unsigned char c : url) {
    if (c < 0x21 || c == 0x7f) return false;
  }
  return true;
}

bool openLink(const std::string& url) {
  if (!isOpenableLink(url)) {
    logger().error("Refused to open a link that is not http or https");
    return false;
  }
  platform::ui::UIApplication::sharedApplication().openURL(url);
  record("opened " + url);
  return true;
}

bool addToReadingList(const std::string& url, const std::string& title) {
  if (!isOpenableLink(url)) return false;
  record("reading-list " + url + " " + title);
  return true;
}

bool showInBrowser(const std::string& url) {
  if (!isOpenableLink(url)) return false;
  record("browser " + url);
  return true;
}

void wakeWatchAppExtension(const std::string& bundleIdentifier) { record("wake " + bundleIdentifier); }

// A record not yet written gives an empty list.
std::vector<std::string> recordedEffects() {
  std::vector<std::string> out;
  std::ifstream in(recordFile());
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace stocks
