/*
 * Gives a category its text, poster name and video identifier, and turns an identifier into a
 * playable stream address. A lookup reads the server setting, checks it and the identifier,
 * downloads the manifest, picks a language from it and builds the address from the same base. Each
 * way a lookup can end goes through one closure that posts to the main queue. The category tables
 * are keyed by the exact category name, and a name they lack gives no value rather than an error.
 */
#include "apps/Viduva/Models/Data/QMVideoURLManager.h"

#include <cctype>
#include <map>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/reachability/NSURLSession.h"

namespace viduva {
namespace {

using platform::Value;

auto& videoLog() { return platform::log::Logger::get("com.orvek.Viduva", "app"); }

// The texts of the app's strings table that the categories' info rows use.
std::optional<std::string> localizedWhyImportant(const std::string& categoryName) {
  static const std::map<std::string, std::string> table{
      {"Activity", "Moving more and sitting less helps you feel better day to day."},
      {"Nutrition", "What you eat and drink gives your body the energy it runs on."},
      {"Sleep", "A regular night's rest keeps body and mind working well."},
      {"Mindfulness", "A few quiet minutes a day can ease stress."},
      {"Heart", "Your heart rate tells how your body responds to effort and rest."},
  };
  auto it = table.find(categoryName);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Blank text has to leave here, since there is no first character to cut from. The empty result
  // is what serverBaseURL reads as a missing setting.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Adds a slash just where one is missing: "v" and "v/" both give "v/sleep" for the component
// "sleep".
std::string appendingPathComponent(std::string base, const std::string& component) {
  if (base.empty() || base.back() != '/') base += '/';
  return base + component;
}

platform::Error videoError(std::int64_t code, std::string description) {
  return platform::Error::withDescription(kQMVideoErrorDomain, code, std::move(description));
}

// Read afresh on each call, so a changed setting takes effect with the next lookup. The result of
// synchronize is ignored and the read goes ahead regardless.
std::string settingValue(const char* key) {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kQMVideoSettingsDomain);
  return trimmed(defaults.getAppStringValue(key, kQMVideoSettingsDomain));
}

}  // namespace

// The text and poster name are made from category_, not from the parameter, which has been moved
// from by then. This relies on category_ being declared before them in the class.
QMRaveruRataCategoryVideoDataProvider::QMRaveruRataCategoryVideoDataProvider(platform::healthui::SMDisplayCategory category)
    : category_(std::move(category)),
      descriptionText_(descriptionTextForCategory(category_)),
      posterName_(videoPosterImageNameForCategory(category_)) {}

std::optional<std::string> QMRaveruRataCategoryVideoDataProvider::descriptionTextForCategory(
    const platform::healthui::SMDisplayCategory& category) {
  return localizedWhyImportant(category.categoryName);
}

std::optional<std::string> QMRaveruRataCategoryVideoDataProvider::videoURLManagerIdentifier() const {
  static const std::map<std::string, const char*> videos{
      {"Activity", QMVideoURLManagerIdentifierActivity}, {"Nutrition", QMVideoURLManagerIdentifierNutrition},
      {"Sleep", QMVideoURLManagerIdentifierSleep},       {"Mindfulness", QMVideoURLManagerIdentifierMindfulness},
      {"Heart", QMVideoURLManagerIdentifierHeart},
  };
  auto it = videos.find(category_.categoryName);
  if (it == videos.end()) return std::nullopt;
  return std::string(it->second);
}

namespace QMVideoURLManager {

std::optional<std::string> serverBaseURL() {
  std::string base = settingValue(kSMInternalSettingsKeyVideoPlaybackServerURL);
  if (base.empty()) base = kQMDefaultVideoServerURL;
  constexpr std::string_view scheme = "https://";
  // A prefix test that respects case: the scheme must be written in lowercase.
  if (base.rfind(scheme, 0) != 0) return std::nullopt;
  // The host runs from the end of the scheme to the next slash. With a four-letter host that slash
  // is at 12, and 12 - 8 leaves 4 characters. Without a slash the count is huge and substr stops
  // at the end of the text.
  const std::string host = base.substr(scheme.size(), base.find('/', scheme.size()) - scheme.size());
  // An "@" would mean the real host comes after it, and a "?" or "#" would end the host early, so
  // that components appended later would not land in the path. A port is let through.
  if (host.empty() || host.find_first_of("@?#") != std::string::npos) return std::nullopt;
  return base;
}

// Neither "/" nor "." can pass, so an accepted code stays a single path component: "pt-BR" passes,
// "en_US" and "../en" do not. Fetching holds the video identifier to the same rule.
bool isPlainLanguageTag(const std::string& code) {
  if (code.empty() || code.size() > 35 || code.front() == '-' || code.back() == '-') return false;
  for (char c : code) {
    // The cast matters: a char above 0x7f may be negative, which std::isalnum does not accept.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

std::string preferredLanguageFromLanguages(const std::vector<std::string>& languages,
                                           const std::vector<std::string>& preferences) {
  if (languages.empty() || preferences.empty()) {
    videoLog().log("Received empty array of languages, returning %{public}@", std::string("en"));
    return "en";
  }
  return platform::bundle::bestLocalization(languages, preferences, "");
}

ManifestChoice chooseLanguageFromManifest(long httpStatus, const std::string& body, const std::vector<std::string>& preferences) {
  // An error page is no manifest, whatever it holds.
  if (httpStatus != 200) {
    return {std::nullopt, videoError(kQMVideoErrorBadAnswer, "the video server answered " + std::to_string(httpStatus))};
  }
  auto parsed = platform::json::decode(body);
  std::vector<std::string> languages;
  // A body that does not parse skips this block and leaves the list empty, which ends in "en". A
  // body that parses but has the wrong shape is an error instead: a languages value of null counts
  // as an empty list, while a plain string such as "en" does not.
  if (parsed.ok()) {
    const platform::Dictionary* manifest = parsed->asDictionary();
    const platform::Array* listed = manifest ? manifest->get("languages").asArray() : nullptr;
    if (!manifest || (!manifest->get("languages").isNull() && !listed)) {
      return {std::nullopt, videoError(kQMVideoErrorBadManifest, "the manifest is not a list of languages")};
    }
    if (listed) {
      for (const Value& language : *listed) {
        // The code becomes part of the stream's path: only plain language tags may.
        if (!language.isString() || !isPlainLanguageTag(language.stringValue())) {
          videoLog().error("Skipping the manifest: a language code is not a language tag");
          // One bad code ends the lookup even when good ones came before it: "en" followed by
          // "a/b" gives this error, not "en".
          return {std::nullopt, videoError(kQMVideoErrorBadManifest, "the manifest names a language that is no language tag")};
        }
        languages.push_back(language.stringValue());
      }
    }
  }
  const std::string chosen = preferredLanguageFromLanguages(languages, preferences);
  videoLog().log("Chose language code %{public}@", chosen);
  return {chosen, std::nullopt};
}

void fetchURLForVideoWithIdentifier(const std::string& identifier, Handler handler) {
  // Holds its own copies of the identifier and handler, because it can run long after the caller's
  // arguments are gone. Going through it on early failures too means the handler is queued there
  // as well, not called directly from the fetch.
  const auto finish = [identifier, handler](std::optional<std::string> url, std::optional<platform::Error> error) {
    platform::dispatch::Queue::main()->async([identifier, handler, url, error] {
      videoLog().log("Fetched URL for %@: %@", identifier, url.value_or(""));
      handler(url, error);
    });
  };
  const auto server = serverBaseURL();
  if (!server || !isPlainLanguageTag(identifier)) {
    finish(std::nullopt, videoError(kQMVideoErrorBadServer, "the video server is not an https address"));
    return;
  }
  const std::string base = appendingPathComponent(*server, identifier);
  videoLog().log("Server base URL: %@", base);
  platform::reachability::NSURLRequest request;
  request.url = appendingPathComponent(base, "manifest.json");
  request.timeoutInterval = 30;
  const std::string anchors = settingValue(kQMVideoPlaybackServerCAFileKey);
  if (!anchors.empty()) request.extraAnchorsFile = platform::files::devicePath(anchors).string();
  auto session = platform::reachability::NSURLSession::sessionWithConfiguration();
  auto task = session->dataTaskWithRequest(
      request, [identifier, base, finish](const std::optional<platform::reachability::NSURLResponse>& response,
                                          const std::optional<platform::Error>& error) {
        if (!response) {
          // Without a response there is no status or body to judge, so the session's error is
          // passed on as it came.
          finish(std::nullopt, error);
          return;
        }
        const std::string body(response->body.begin(), response->body.end());
        // The cut to 256 bytes is for the log; the whole body goes on to be parsed.
        videoLog().log("Received JSON dictionary for identifier %{public}@: %{public}@", identifier, body.substr(0, 256));
        // The user's languages are read when the answer arrives, not when the request was made.
        auto choice = chooseLanguageFromManifest(response->statusCode, body, platform::bundle::preferredLanguages());
        if (!choice.language) {
          finish(std::nullopt, choice.error);
          return;
        }
        // With "pt-BR" chosen for "sleep", the address is the server's base followed by
        // "/sleep/pt-BR/stream.m3u8".
        finish(appendingPathComponent(appendingPathComponent(base, *choice.language), "stream.m3u8"), std::nullopt);
      });
  task->resume();
}

}  // namespace QMVideoURLManager

}  // namespace viduva
