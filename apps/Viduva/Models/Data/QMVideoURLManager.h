// The category videos: which video, poster and explanatory text a category has, and the
// playable address of a video, found from its manifest on the video server.
//
// Contract:
// - The server's base address is the user default kSMInternalSettingsKeyVideoPlaybackServerURL
//   (trimmed; blank is missing), else kQMDefaultVideoServerURL. Only an https address
//   with a host is used; any other fails the lookup without a request. A phone path under
//   kQMVideoPlaybackServerCAFileKey adds the PEM anchors it holds to the system's.
// - A lookup fetches "<base>/<id>/manifest.json" and answers "<base>/<id>/<lang>/stream.m3u8"
//   with the user's best language among the manifest's "languages" ("en" when either list
//   is empty or the answer is not JSON). An answer other than 200, a manifest of the
//   wrong shape, or a language code that is not a plain language tag (letters, digits
//   and "-", as "en" or "pt-BR") ends the lookup with an error and no address.
// - The handler is called exactly once, on the main queue.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/healthui/SMDisplayCategory.h"

namespace viduva {

inline constexpr const char* QMVideoURLManagerIdentifierActivity = "activity";
inline constexpr const char* QMVideoURLManagerIdentifierNutrition = "nutrition";
inline constexpr const char* QMVideoURLManagerIdentifierSleep = "sleep";
inline constexpr const char* QMVideoURLManagerIdentifierMindfulness = "mindfulness";
inline constexpr const char* QMVideoURLManagerIdentifierHeart = "heart";
inline constexpr const char* QMVideoURLManagerIdentifierOnboarding = "onboarding";
inline constexpr const char* kSMInternalSettingsKeyVideoPlaybackServerURL = "SMInternalSettingsVideoPlaybackServerURL";
inline constexpr const char* kQMVideoPlaybackServerCAFileKey = "SMInternalSettingsVideoPlaybackServerCAFile";
inline constexpr const char* kQMVideoSettingsDomain = "com.orvek.Viduva";
inline constexpr const char* kQMDefaultVideoServerURL = "https://health-videos.orvek.example/videos";
inline constexpr const char* kQMVideoErrorDomain = "QMVideoURLManagerErrorDomain";
enum QMVideoErrorCode : std::int64_t { kQMVideoErrorBadServer = 1, kQMVideoErrorBadAnswer = 2, kQMVideoErrorBadManifest = 3 };

class QMRaveruRataCategoryVideoDataProvider {
 public:
  explicit QMRaveruRataCategoryVideoDataProvider(platform::healthui::SMDisplayCategory category);
  const platform::healthui::SMDisplayCategory& category() const { return category_; }
  const std::optional<std::string>& descriptionText() const { return descriptionText_; }
  const std::string& videoPosterImageName() const { return posterName_; }
  std::optional<std::string> videoURLManagerIdentifier() const;

  static std::optional<std::string> descriptionTextForCategory(const platform::healthui::SMDisplayCategory& category);
  static std::string videoPosterImageNameWithName(const std::string& name) { return "CATEGORY_VIDEO_POSTER_" + name; }
  static std::string videoPosterImageNameForCategory(const platform::healthui::SMDisplayCategory& category) {
    return videoPosterImageNameWithName(category.categoryName);
  }
  static std::string videoPosterImageNameForOnboarding() { return videoPosterImageNameWithName("ONBOARDING"); }
  static std::string videoURLManagerIdentifierForOnboarding() { return QMVideoURLManagerIdentifierOnboarding; }

 private:
  platform::healthui::SMDisplayCategory category_;
  std::optional<std::string> descriptionText_;
  std::string posterName_;
};

namespace QMVideoURLManager {
using Handler = std::function<void(std::optional<std::string> url, std::optional<platform::Error> error)>;
inline bool isVideoPlaybackEnabled() { return true; }
void fetchURLForVideoWithIdentifier(const std::string& identifier, Handler handler);
// The base address in use, or none when the setting names no https address with a host.
std::optional<std::string> serverBaseURL();
std::string preferredLanguageFromLanguages(const std::vector<std::string>& languages,
                                           const std::vector<std::string>& preferences);
// A language code as the stream's path may carry it.
bool isPlainLanguageTag(const std::string& code);
// What a manifest answer gives: the language to play, or the error that ends the lookup.
struct ManifestChoice {
  std::optional<std::string> language;
  std::optional<platform::Error> error;
};
ManifestChoice chooseLanguageFromManifest(long httpStatus, const std::string& body,
                                          const std::vector<std::string>& preferences);
}  // namespace QMVideoURLManager

}  // namespace viduva
