/*
 * Turns badge counts into localized text and keeps a table of callbacks that produce each tab
 * controller class's badge. A class registers its callback first; PhoneBadgeChanged() then
 * announces a change by class name alone, and PHBadgeOfClass() runs the callback to get the value.
 * The formatter and the table have separate locks.
 */
#include "apps/Dralven/common/PhoneBadge.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>

#include "apps/Dralven/common/PHPreferences.h"
#include "platform/ui/Notifications.h"

namespace dralven {

namespace {

std::mutex& formatterLock() {
  static std::mutex lock;
  return lock;
}

std::unique_ptr<icu::NumberFormat>& sharedFormatter() {
  static std::unique_ptr<icu::NumberFormat> formatter;
  return formatter;
}

std::string formatted(std::uint64_t count) {
  std::lock_guard guard(formatterLock());
  auto& formatter = sharedFormatter();
  // Built at the first use and again after a reset, so it follows the default locale of that
  // moment.
  if (!formatter) {
    UErrorCode status = U_ZERO_ERROR;
    formatter.reset(icu::NumberFormat::createInstance(icu::Locale::getDefault(), status));
    // A failed creation leaves the slot empty: this call falls back to plain digits, and the next
    // one tries again.
    if (U_FAILURE(status)) formatter.reset();
  }
  if (!formatter) return std::to_string(count);
  icu::UnicodeString out;
  formatter->format(static_cast<int64_t>(count), out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

}  // namespace

void PHResetSharedNumberFormatter() {
  std::lock_guard guard(formatterLock());
  sharedFormatter().reset();
}

namespace {

struct Producers {
  std::mutex lock;
  std::map<std::string, std::function<PhoneBadge()>> byClass;
};
Producers& producers() {
  static Producers p;
  return p;
}

}  // namespace

std::optional<std::string> PHLocalizedBadgeString(bool exact, std::uint64_t count) {
  // 2147483646 is the largest count shown. A negative number converted to the unsigned type also
  // lands here, as a huge value.
  if (count >= 2147483647ull) {
    PHDefaultLog().log("[WARN] Found unexpected badge count (%llu). Defaulting to zero.", static_cast<unsigned long long>(count));
    count = 0;
  }
  if (exact) return count == 0 ? std::nullopt : std::optional<std::string>(formatted(count));
  // With inexact counts, 5 gives "5+" in a locale with Western digits, and a refused count gives
  // the blank.
  return count == 0 ? std::string(" ") : formatted(count) + "+";
}

void PHRegisterBadgeProducer(const std::string& className, std::function<PhoneBadge()> badge) {
  std::lock_guard guard(producers().lock);
  // Registering a class again replaces its earlier callback.
  producers().byClass[className] = std::move(badge);
}

std::optional<PhoneBadge> PHBadgeOfClass(const std::string& className) {
  std::function<PhoneBadge()> badge;
  {
    std::lock_guard guard(producers().lock);
    auto found = producers().byClass.find(className);
    if (found == producers().byClass.end()) return std::nullopt;
    // Copied so that it runs after the lock is released. A producer that itself registers or asks
    // for a badge would otherwise block on a mutex its own thread holds.
    badge = found->second;
  }
  return badge();
}

void PhoneBadgeChanged(const std::string& className) {
  PHDefaultLog().log("Received badge changed notification: %{public}@", className);
  // Looked up under the lock but acted on outside it, so an observer of the notification can call
  // PHBadgeOfClass() at once.
  bool known;
  {
    std::lock_guard guard(producers().lock);
    known = producers().byClass.count(className) > 0;
  }
  if (!known) {
    PHDefaultLog().error("** TUAssertion failure: PhoneBadgeChanged called with invalid object: %{public}@", className);
    return;
  }
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(
      kPhoneBadgeChangedNotification, nullptr, platform::Dictionary{{"class", platform::Value(className)}});
}

}  // namespace dralven
