// The badges of the telephone application's tabs: a badge value, the text it shows as, and
// the in-app notice by which a tab controller class says that its badge changed.
//
// Contract:
// - PHLocalizedBadgeString: an exact 0 shows nothing (none), an inexact 0 a blank " ", any
//   other count its digits in the user's locale, "+" after them when inexact; a count of
//   2147483647 or more is not believed (a warning) and counts as 0. The locale's number
//   formatter is shared and used under a lock, so any thread may ask.
// - PhoneBadgeChanged posts kPhoneBadgeChangedNotification with {"class": NAME} for a
//   registered producer class; any other name is a programming error: logged as an
//   assertion, and nothing is posted.
// - The tab bar applies a changed badge to the tab item of the controller of that class,
//   wherever its tab stands, and then posts kRootViewControllerApplicationBadgeChangedNotification.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace dralven {

inline constexpr const char* kPhoneBadgeChangedNotification = "com.orvek.dralven.BadgeChanged";
// Posted, without object, once the tab bar has applied a changed badge.
inline constexpr const char* kRootViewControllerApplicationBadgeChangedNotification = "com.orvek.dralven.RootViewControllerApplicationBadgeChanged";

struct PhoneBadge {
  bool exact = true;
  std::uint64_t count = 0;
  bool operator==(const PhoneBadge&) const = default;
};
inline constexpr PhoneBadge kPhoneEmptyBadge{true, 0};

std::optional<std::string> PHLocalizedBadgeString(bool exact, std::uint64_t count);
// Drops the shared number formatter; the next badge text makes one for the locale then.
void PHResetSharedNumberFormatter();
inline std::optional<std::string> PHLocalizedBadgeString(PhoneBadge badge) {
  return PHLocalizedBadgeString(badge.exact, badge.count);
}

// A tab controller class answering its badge (from any thread).
void PHRegisterBadgeProducer(const std::string& className, std::function<PhoneBadge()> badge);
std::optional<PhoneBadge> PHBadgeOfClass(const std::string& className);
void PhoneBadgeChanged(const std::string& className);

}  // namespace dralven
