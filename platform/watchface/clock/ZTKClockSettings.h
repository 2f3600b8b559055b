// The watch face's clock settings as the phone changes them for the active wrist device:
// the notifications indicator, time travel, the monogram and custom abbreviations of
// world-clock cities. Each lives in the active device's synced domain
// ZTKClockSettingsDomain; a change writes its one key, synchronizes and asks for that key
// to be sent to the watch. Without an active device reads give the defaults and writes are
// dropped.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::watchface {

inline constexpr const char* ZTKClockSettingsDomain = "com.orvek.dialmere.clock";
inline constexpr const char* ZTKNotificationsIndicatorKey = "NotificationsIndicatorEnabled";
inline constexpr const char* ZTKTimeTravelKey = "TimeTravelEnabled";
inline constexpr const char* ZTKCustomMonogramKey = "CustomMonogram";
inline constexpr const char* ZTKCustomWorldCityAbbreviationsKey = "CustomWorldCityAbbreviations";

// In-process notifications, posted on the thread that made the change.
inline constexpr const char* ZTKCustomMonogramChangedNotification = "ZTKCustomMonogramChangedNotification";
inline constexpr const char* ZTKCustomWorldCityAbbreviationsChangedNotification =
    "ZTKCustomWorldCityAbbreviationsChangedNotification";

// Lengths of a city abbreviation, in UTF-16 code units.
inline constexpr std::size_t WorldCityAbbreviationMinLength = 1;
inline constexpr std::size_t WorldCityAbbreviationMaxLength = 5;
// The longest monogram the face shows, in UTF-16 code units.
inline constexpr std::size_t ZTKMonogramMaxLength = 5;

class ZTKClockStatusBarSettings {
 public:
  static ZTKClockStatusBarSettings& sharedInstance();
  bool notificationsIndicatorEnabled() const;  // on when never set
  void setNotificationsIndicatorEnabled(bool enabled);
};

class ZTKTimeTravelSettings {
 public:
  static ZTKTimeTravelSettings& sharedInstance();
  bool timeTravelEnabled() const;  // on when never set
  void setTimeTravelEnabled(bool enabled);
};

struct ZTKMonogram {
  // The custom monogram, or the empty text when none was set.
  static std::string currentMonogram();
  // An empty text removes the custom monogram; a longer one than ZTKMonogramMaxLength is
  // refused. Posts ZTKCustomMonogramChangedNotification after a change.
  static bool setCustomMonogram(std::string_view text);
};

class ZTKCustomWorldCityAbbreviationsStore {
 public:
  static ZTKCustomWorldCityAbbreviationsStore& sharedInstance();
  std::optional<std::string> customAbbreviationForCityIdentifier(std::string_view city) const;
  // Stores the abbreviation for the city (its identifier's decimal text) and posts
  // ZTKCustomWorldCityAbbreviationsChangedNotification. The whole map is one key, written
  // and sent whole, so the watch never holds half of a change.
  void setCustomAbbreviation(std::string_view abbreviation, std::string_view city);
};

// Length of UTF-8 text in UTF-16 code units (invalid bytes count one each).
std::size_t ZTKUTF16Length(std::string_view text);


// The shortest prefix made of whole user-perceived characters that covers the first
// `units` UTF-16 code units: a character cut in the middle stays whole.
std::string ZTKPrefixCoveringUTF16Units(std::string_view text, std::size_t units);
// Upper case by the rules of the locale ("de": "ß" becomes "SS").
std::string ZTKUppercased(std::string_view text, std::string_view locale);

}  // namespace platform::watchface
