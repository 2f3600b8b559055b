// One app's health authorization as the phone's privacy settings show it: the types the
// app asked to write (section 2) and to read (section 4), whether each is allowed, and a
// change of one of them committed to health-service.
//
//   SMSourceAuthorizationController access(store, source);
//   for (const auto& type : access.typesInSection(kSMAuthorizationSectionRead)) ...
//   access.setEnabledForTypeInSection(false, "StepCount", kSMAuthorizationSectionRead, true, done);
//
// Contract:
// - The source is shared with whoever listed it (the records are that list's copy): a
//   change updates the copy at once, so a pane opened again from the same list shows it.
//   A change the store refuses is taken back from the copy (unless a later change of the
//   same switch came since) and `completion` gets the error; otherwise `completion` gets
//   none once health-service has stored it. Completions run on the main queue.
// - A change touches only the one type in the one section: turning off the reading of a
//   type keeps its writing as it was.
// - Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/health/SMHealthStore.h"

namespace platform::healthui {

inline constexpr long kSMAuthorizationSectionShare = 2;  // the types the app may write
inline constexpr long kSMAuthorizationSectionRead = 4;   // the types the app may read

// The platform's usage-description keys of an app's Info.plist: why it writes, reads, and
// what research study it serves.
inline constexpr const char* kSMHealthUpdateUsageDescriptionKey = "SMHealthUpdateUsageDescription";
inline constexpr const char* kSMHealthShareUsageDescriptionKey = "SMHealthShareUsageDescription";
inline constexpr const char* kSMHealthResearchStudyUsageDescriptionKey = "SMHealthResearchStudyUsageDescription";

class SMSourceAuthorizationController {
 public:
  using Completion = std::function<void(std::optional<Error>)>;
  // The types asked for are the source's own; the two sets (types an app asks for now)
  // are added to them as not allowed.
  SMSourceAuthorizationController(std::shared_ptr<health::SMHealthStore> store, std::shared_ptr<health::SMSource> source,
                                  std::set<std::string> typesToShare = {}, std::set<std::string> typesToRead = {});

  const health::SMSource& source() const { return *source_; }
  // The section's types in the order their rows show them (by name); none for any other
  // section.
  std::vector<std::string> typesInSection(long section) const;
  bool isTypeEnabledInSection(const std::string& type, long section) const;
  // Without commit the change stays in the copy only.
  void setEnabledForTypeInSection(bool enabled, const std::string& type, long section, bool commit,
                                  Completion completion = {});

 private:
  std::shared_ptr<health::SMHealthStore> store_;
  std::shared_ptr<health::SMSource> source_;
  // Per type and section, how many changes were made: an answer to an older one takes
  // nothing back.
  std::shared_ptr<std::map<std::pair<std::string, long>, std::uint64_t>> changes_;
};

// A type's name as the health app shows it (its display type's), else its identifier.
std::string SMLocalizedNameForType(const std::string& type);
// The explanation a section's footer shows for an app's usage description; none when the
// app gives nothing to show.
std::optional<std::string> SMUsageExplanationText(const std::optional<std::string>& usageDescription);
// The health UI library's own texts ("ALLOW_%@_TO_UPDATE", "SHARE_DATA_WITH_%@", "OPEN_%@"),
// each "%@" filled with `argument`; an unknown key is itself.
std::string SMUILocalizedString(const std::string& key, const std::string& argument = {});

}  // namespace platform::healthui
