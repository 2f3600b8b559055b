/*
 * Keeps a dictionary from section ID to the day the section was muted on, and answers whether that
 * day is today. Both kinds of change run through one sequence of read, prune, edit, write and
 * synchronize, while the query only reads. Nothing is cached in the manager, so each call goes
 * back to the preference store.
 */
#include "platform/settings/companion/BPSNotificationMuteManager.h"

#include <cstdio>
#include <ctime>

#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"

namespace platform::settings {

namespace {

// The sections as stored, or nothing when the stored value is not a dictionary.
std::optional<Dictionary> storedSections() {
  const Value stored = UserDefaults::shared().copyAppValue(kBPSMutedForTodayKey, kBPSNotificationMuteDomain);
  // A key that was never written counts as an empty dictionary, so a first mute can succeed; only
  // a value of another type gives nothing.
  if (stored.isNull()) return Dictionary{};
  if (const Dictionary* sections = stored.asDictionary()) return *sections;
  return std::nullopt;
}

Status change(const std::set<std::string>& sectionIDs, bool mute) {
  auto sections = storedSections();
  if (!sections) return Error::withDescription(kBPSNotificationMuteDomain, 1, "the muted sections cannot be read");
  // Taken once, so pruning and new entries agree on the day even if midnight passes during the
  // loop.
  const std::string day = BPSNotificationMuteManager::today();
  Dictionary kept;
  // Sections of earlier days are dropped as the set is written again.
  for (const auto& [section, mutedOn] : *sections) {
    if (mutedOn.stringValue() == day) kept.set(section, mutedOn);
  }
  for (const auto& section : sectionIDs) {
    if (mute) {
      kept.set(section, Value(day));
    } else {
      kept.erase(section);
    }
  }
  auto& defaults = UserDefaults::shared();
  if (auto written = defaults.setAppValue(kBPSMutedForTodayKey, Value(std::move(kept)), kBPSNotificationMuteDomain); !written) {
    return written;
  }
  return defaults.synchronize(kBPSNotificationMuteDomain);
}

}  // namespace

BPSNotificationMuteManager& BPSNotificationMuteManager::sharedManager() {
  static BPSNotificationMuteManager manager;
  return manager;
}

std::string BPSNotificationMuteManager::today() {
  const std::time_t now = static_cast<std::time_t>(Date::now().unixTime());
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  // tm_year counts from 1900 and tm_mon from 0: 100, 0 and 5 give "2000-01-05".
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return text;
}

bool BPSNotificationMuteManager::isSectionMutedForToday(const std::string& sectionID) {
  auto sections = storedSections();
  // Compares the day as text, so a mute lapses at local midnight without a write.
  return sections && sections->get(sectionID).stringValue() == today();
}

Status BPSNotificationMuteManager::addMutedForTodaySectionIDs(const std::set<std::string>& sectionIDs) {
  return change(sectionIDs, true);
}

Status BPSNotificationMuteManager::removeMutedForTodaySectionIDs(const std::set<std::string>& sectionIDs) {
  return change(sectionIDs, false);
}

}  // namespace platform::settings
