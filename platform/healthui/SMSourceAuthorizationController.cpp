/*
 * Keeps one app's permission switches in step with the stored ones. The constructor marks the
 * asked types on the shared source, the rows are read from that source's records, and a switch
 * change alters the record first and goes to the store second. The store's answer hops to the main
 * queue, where a failure may put the earlier status back. That answer holds the source and the
 * change counts by shared pointer, so it can arrive after the controller is gone.
 */
#include "platform/healthui/SMSourceAuthorizationController.h"

#include <algorithm>
#include <cctype>

#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/log/Log.h"

namespace platform::healthui {

namespace {

log::Logger& authorizationLog() { return log::Logger::get("com.orvek.healthui", "authorization"); }

// Asked and allowed are kept apart: these flags say what was asked, the status says what is
// allowed, so a type that is switched off still has its row.
bool sectionAsks(const health::SMAuthorizationRecord& record, long section) {
  return section == kSMAuthorizationSectionShare ? record.requestedSharing
                                                  : section == kSMAuthorizationSectionRead && record.requestedReading;
}

}  // namespace

// A null source is replaced by an empty one, so the other methods dereference source_ without a
// check. A null store is kept and makes each change local.
SMSourceAuthorizationController::SMSourceAuthorizationController(std::shared_ptr<health::SMHealthStore> store,
                                                                 std::shared_ptr<health::SMSource> source,
                                                                 std::set<std::string> typesToShare,
                                                                 std::set<std::string> typesToRead)
    : store_(std::move(store)), source_(source ? std::move(source) : std::make_shared<health::SMSource>()),
      changes_(std::make_shared<std::map<std::pair<std::string, long>, std::uint64_t>>()) {
  // The index operator adds a record where the source has none and leaves the status of an
  // existing one alone, so asking again takes no permission away.
  for (const std::string& type : typesToShare) source_->authorizationRecords[type].requestedSharing = true;
  for (const std::string& type : typesToRead) source_->authorizationRecords[type].requestedReading = true;
}

std::vector<std::string> SMSourceAuthorizationController::typesInSection(long section) const {
  std::vector<std::pair<std::string, std::string>> named;
  for (const auto& [type, record] : source_->authorizationRecords) {
    if (sectionAsks(record, section)) named.emplace_back(SMLocalizedNameForType(type), type);
  }
  // The parameter is unsigned char because tolower is undefined for negative values, which the
  // bytes of non-ASCII names can be where char is signed.
  auto folded = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  };
  // Names that differ only in case compare equal here, and the stable sort leaves them in the
  // order the records gave.
  std::stable_sort(named.begin(), named.end(), [&](const auto& a, const auto& b) { return folded(a.first) < folded(b.first); });
  std::vector<std::string> out;
  for (auto& [name, type] : named) out.push_back(std::move(type));
  return out;
}

bool SMSourceAuthorizationController::isTypeEnabledInSection(const std::string& type, long section) const {
  auto it = source_->authorizationRecords.find(type);
  if (it == source_->authorizationRecords.end()) return false;
  if (section == kSMAuthorizationSectionShare) return it->second.allowsSharing();
  if (section == kSMAuthorizationSectionRead) return it->second.allowsReading();
  return false;
}

void SMSourceAuthorizationController::setEnabledForTypeInSection(bool enabled, const std::string& type, long section,
                                                                 bool commit, Completion completion) {
  // A type without a record, or one not asked for in this section, is refused before anything
  // changes; the completion then runs before this method returns.
  auto it = source_->authorizationRecords.find(type);
  if (it == source_->authorizationRecords.end() || !sectionAsks(it->second, section)) {
    if (completion)
      completion(Error::withDescription(health::kSMHealthErrorDomain, health::kSMHealthErrorInvalidArgument,
                                        "The app did not ask for " + type + " in that section"));
    return;
  }
  health::SMAuthorizationRecord& record = it->second;
  const std::int64_t before = record.status;
  // One status carries both directions, so the untouched one is read back before the status is
  // overwritten. Turning reading off where both were allowed gives read false and write true.
  const bool read = section == kSMAuthorizationSectionRead ? enabled : record.allowsReading();
  const bool write = section == kSMAuthorizationSectionShare ? enabled : record.allowsSharing();
  record.status = health::SMAuthorizationRecord::statusFor(read, write);
  // Two quick taps on one switch carry 1 and 2. If the first then fails, the count is already 2
  // and its old status is not put back.
  const std::uint64_t change = ++(*changes_)[{type, section}];
  if (!commit || !store_) {
    if (completion) completion(std::nullopt);
    return;
  }
  const std::string app = source_->bundleIdentifier;
  authorizationLog().log("%{public}@ may %{public}@ %{public}@ %{public}@", app, std::string(enabled ? "now" : "no longer"),
                         std::string(section == kSMAuthorizationSectionRead ? "read" : "write"), type);
  store_->setAuthorization(app, type, read, write,
                           [source = source_, changes = changes_, type, section, change, before, completion,
                            app](std::optional<Error> error) {
    // The records and counts are touched on the main queue only, whatever thread the store answers
    // on.
    dispatch::Queue::main()->async([source, changes, type, section, change, before, completion, app, error] {
      if (error) {
        authorizationLog().error("The authorization of %{public}@ for %{public}@ was not stored: %{public}@", app, type,
                                 error->description());
        // Not kept: the switch shows what the store holds.
        auto it = source->authorizationRecords.find(type);
        // The record is looked up anew because it may have gone while the store was working.
        if (it != source->authorizationRecords.end() && (*changes)[{type, section}] == change) it->second.status = before;
      }
      if (completion) completion(error);
    });
  });
}

std::string SMLocalizedNameForType(const std::string& type) {
  auto display = SMDisplayTypeController::shared().displayTypeForSampleType(type);
  return display && !display->displayName.empty() ? display->displayName : type;
}

std::optional<std::string> SMUsageExplanationText(const std::optional<std::string>& usageDescription) {
  if (!usageDescription) return std::nullopt;
  const auto first = usageDescription->find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  const auto last = usageDescription->find_last_not_of(" \t\r\n");
  // Only the ends are trimmed: "  Counts steps " gives App Explanation: "Counts steps", while a
  // text of nothing but whitespace has already returned none.
  return "App Explanation: \"" + usageDescription->substr(first, last - first + 1) + "\"";
}

std::string SMUILocalizedString(const std::string& key, const std::string& argument) {
  static const std::map<std::string, std::string> kTexts = {
      {"ALLOW_%@_TO_UPDATE", "Allow %@ to Write Data:"},
      {"SHARE_DATA_WITH_%@", "Allow %@ to Read Data:"},
      {"OPEN_%@", "Open %@"},
  };
  // The lookup uses the key with its "%@" still in place; the argument goes into the text found.
  // "OPEN_%@" with "Clock" gives "Open Clock".
  auto it = kTexts.find(key);
  std::string text = it == kTexts.end() ? key : it->second;
  if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

}  // namespace platform::healthui
