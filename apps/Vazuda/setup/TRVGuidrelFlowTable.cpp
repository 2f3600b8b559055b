/*
 * Builds the table that leads from one set-up page class to the next, and turns page classes into
 * type numbers and their names. The build starts from the fixed entries, lets the mapping file
 * redirect them, and then hangs the remaining bundles of the set-up folder in before the finishing
 * page, a later stage overwriting an earlier one. The sources are copied under a mutex and the
 * build then runs without it. The type and mirroring functions do not read the table; they put
 * known class names to the caller's isKindOf.
 */
#include "apps/Vazuda/setup/TRVGuidrelFlowTable.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "apps/Vazuda/settings-host/TRVBundleRows.h"
#include "apps/Vazuda/setup/TRVGuidrelController.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/Files.h"
#include "platform/bundle/Bundle.h"

namespace vazuda {

namespace {

using platform::settings::BPSGuidrelController;

// Each pair leads from a page class to its default successor. Several keys, such as
// TRVRestoreSelectionViewController, are no other entry's successor: a flow enters them from
// outside this chain, and their entry leads it back in.
const std::vector<std::pair<const char*, const char*>>& fixedEntries() {
  static const std::vector<std::pair<const char*, const char*>> entries = {
      {"TRVResetWatchNoticeViewController", "TRVKivraCaptureViewController"},
      {"TRVKivraCaptureViewController", "TRVInitialProperyExchangeViewController"},
      {"TRVInitialProperyExchangeViewController", "TRVTermsConditionsController"},
      {"TRVTermsConditionsController", "TRVNimbraLoginViewController"},
      {"TRVNimbraLoginViewController", "TRVPellinLoginViewController"},
      {"TRVPellinLoginViewController", "TRVLorviLoginViewController"},
      {"TRVLorviLoginViewController", "TRVSorraStoreLoginViewController"},
      {"TRVSorraStoreLoginViewController", "TRVSKWPOptinViewController"},
      {"TRVSKWPOptinViewController", "TRVLocationOptinViewController"},
      {"TRVLocationOptinViewController", "TRVFitnessRouteOptinViewController"},
      {"TRVFitnessRouteOptinViewController", "TRVVoccaOptinViewController"},
      {"TRVVoccaOptinViewController", "TRVDictationOptinViewController"},
      {"TRVDictationOptinViewController", "TRVDiagnosticsOptinViewController"},
      {"TRVDiagnosticsOptinViewController", "TRVUnifiedOptinFYIViewController"},
      {"TRVUnifiedOptinFYIViewController", "TRVPasscodeChoiceViewController"},
      {"TRVPasscodeChoiceViewController", "TRVPasscodeAdvancedViewController"},
      {"TRVPasscodeAdvancedViewController", "TRVUnlockPlaceholderViewController"},
      {"TRVPasscodeCreateViewController", "TRVHealthChoiceViewController"},
      {"TRVPasscodeCreateComplexViewController", "TRVHealthChoiceViewController"},
      {"TRVGuidrelWristSelectionController", "TRVTermsConditionsController"},
      {"TRVCrownOrientationChoiceViewController", "TRVInitialProperyExchangeViewController"},
      {"TRVUnlockPlaceholderViewController", "TRVHealthChoiceViewController"},
      {"TRVHealthChoiceViewController", "TRVKorvaneChoiceViewController"},
      {"TRVHealthGoalViewController", "TRVKorvaneChoiceViewController"},
      {"TRVKorvaneChoiceViewController", "TRVPaymentSetupController"},
      {"TRVPaymentSetupController", "TRVSOSSetupChoiceGettingStartedViewController"},
      {"TRVSOSSetupChoiceGettingStartedViewController", "TRVTessalyChoiceViewController"},
      {"TRVTessalyChoiceViewController", "TRVTivolenAppsChoiceViewController"},
      {"TRVRestoreSelectionViewController", "TRVInitialProperyExchangeViewController"},
      {"TRVTivolenAppsChoiceViewController", "TRVSetupFinishedViewController"},
      {"TRVMigrationChoiceSetupController", "TRVMigrationHoldScreenViewController"},
      {"TRVMigrationHoldScreenViewController", "TRVSetupFinishedViewController"},
  };
  return entries;
}

// Built on first use like the sources below, so they can be set before this file's own statics
// would otherwise be ready.
std::mutex& sourcesMutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<TRVSetupBundleSources>& overriddenSources() {
  static std::optional<TRVSetupBundleSources> sources;
  return sources;
}

TRVSetupBundleSources currentSources() {
  // Returns a copy, so a build under way keeps its sources when others are set meanwhile.
  std::lock_guard lock(sourcesMutex());
  return overriddenSources() ? *overriddenSources() : TRVDefaultSetupBundleSources();
}

std::string orNull(const std::string& text) { return text.empty() ? "(null)" : text; }

const platform::bundle::Factory* pageFactory(const std::string& name) {
  return platform::bundle::ClassRegistry::shared().factoryForClass(name);
}

}  // namespace

TRVSetupBundleSources TRVDefaultSetupBundleSources() {
  return {[]() -> platform::Result<platform::Value> {
            // The main bundle is looked up when a build calls this, not when the sources are made.
            // An error returned here ends up there as an empty list of items.
            auto main = platform::bundle::Bundle::mainBundle();
            if (!main) return platform::Error::withDescription("com.orvek.Vazuda", 1, "no main bundle");
            return main->propertyList("SetupBundleMappings");
          },
          kTRVSetupBundleDirectory};
}

// Passing nothing goes back to the defaults. A mapping already built does not change; the next
// build picks up the new sources.
void TRVSetSetupBundleSources(std::optional<TRVSetupBundleSources> sources) {
  std::lock_guard lock(sourcesMutex());
  overriddenSources() = std::move(sources);
}

bool TRVGuidrelClassExists(const std::string& name) { return pageFactory(name) != nullptr; }

// Being registered is not enough: the factory is also asked whether what it makes is a page.
bool TRVGuidrelClassConformsToPage(const std::string& name) {
  const auto* factory = pageFactory(name);
  return factory && factory->makes<BPSGuidrelController>();
}

std::shared_ptr<BPSGuidrelController> TRVGuidrelMakePage(const std::string& name) {
  const auto* factory = pageFactory(name);
  return factory ? factory->create<BPSGuidrelController>() : nullptr;
}

TRVGuidrelFlowMapping TRVGuidrelFlowMappingBuild() {
  TRVGuidrelFlowMapping mapping;
  for (const auto& [current, next] : fixedEntries()) mapping[current] = next;

  const TRVSetupBundleSources sources = currentSources();
  // Identifiers already dealt with. The folder scan consults them to leave out bundles that the
  // file listed or that the scan itself has added.
  std::set<std::string> placed;
  if (sources.mappingFile) {
    auto file = sources.mappingFile();
    // A file that cannot be read counts as one without items: the fixed flow stands and the folder
    // is still scanned.
    const platform::Value items = file.ok() ? (*file)["items"] : platform::Value();
    const platform::Array* list = items.asArray();
    for (std::size_t i = 0; list && i < list->size(); ++i) {
      const platform::Value& item = items.at(i);
      const std::string path = item["bundlePath"].stringValue();
      const std::string preceding = item["precedingControllerClass"].stringValue();
      const std::string next = item["nextControllerClass"].stringValue();
      const std::string identifier = item["bundleIdentifier"].stringValue();
      const platform::bundle::Factory* principal = nullptr;
      // Opening a bundle runs its code in the app: one that others may write is never opened.
      const bool refused = !path.empty() && !TRVIsTrustedBundle(path);
      if (refused) mgb_setup_log().error("Not loading setup bundle %@: it or its folder may be written by others", path);
      if (!path.empty() && !refused) {
        if (auto bundle = platform::bundle::Bundle::bundleWithPath(path)) principal = bundle->principalClass();
      }
      // Listed is placed, complete or not: the folder never adds it a second time.
      if (!identifier.empty()) placed.insert(identifier);
      // Comes after the identifier was placed, so the folder scan also passes over a bundle with
      // the identifier of a refused item.
      if (refused) continue;
      // All five values are needed to link a step in on both sides. An incomplete item changes no
      // entry of the mapping.
      if (path.empty() || !principal || preceding.empty() || next.empty() || identifier.empty()) {
        mgb_setup_log().log(
            "Error: Mapping Bundle was missing required fields... bundlePath:(%@) principalClass:(%@) "
            "precedingControllerClass:(%@) nextControllerClass:(%@) bundleIdentifier(%@)",
            orNull(path), principal ? principal->className() : std::string("(null)"), orNull(preceding), orNull(next),
            orNull(identifier));
        continue;
      }
      // Replaces the successor the preceding page had, so the item's own next class decides where
      // the flow goes on. With preceding TRVHealthChoiceViewController and next
      // TRVPaymentSetupController, the flow goes from health to the bundle to payment and passes
      // over TRVKorvaneChoiceViewController. When two items name the same preceding class, the
      // later one takes the place; to follow one another, the second has to name the first one's
      // principal class.
      mapping[preceding] = principal->className();
      if (TRVGuidrelClassExists(next)) {
        mapping[principal->className()] = next;
      } else {
        // A next class that is not registered must not be led to, so the step is left without a
        // successor, and one given by an earlier entry goes as well.
        mapping.erase(principal->className());
      }
    }
  }

  // With no folder named the build is complete. The code below relies on this, since prefix.back()
  // needs a string that is not empty.
  if (sources.directory.empty()) return mapping;
  std::error_code error;
  const auto folder = platform::files::devicePath(sources.directory);
  // This form reports a folder that is missing or unreadable through error instead of throwing, so
  // the mapping made so far can still be returned.
  std::filesystem::directory_iterator entries(folder, error);
  if (error) {
    mgb_setup_log().log("Error! Failed to scan SetupBundle path (%@)!", error.message());
    return mapping;
  }
  // The page the next bundle is hung on. It moves on with each bundle added, which makes a chain
  // of them.
  std::string last = "TRVTivolenAppsChoiceViewController";
  std::string prefix = sources.directory;
  if (prefix.back() != '/') prefix += '/';
  // The folder is checked without its final slash, so /a/b and /a/b/ are checked as the same path.
  // A refusal here drops the whole folder before an entry is opened.
  if (!TRVIsTrustedBundlePath(prefix.substr(0, prefix.size() - 1))) {
    mgb_setup_log().error("Not loading setup bundles from %@: others may write it", sources.directory);
    return mapping;
  }
  // directory_iterator gives no fixed order, so the order in which several added bundles follow
  // one another is not fixed either.
  for (const auto& entry : entries) {
    // Joined from the folder as the sources name it, not taken from entry.path(), which begins
    // with the path that devicePath returned.
    const std::string phonePath = prefix + entry.path().filename().string();
    if (!TRVIsTrustedBundle(phonePath)) {
      mgb_setup_log().error("Not loading setup bundle %@: it or its folder may be written by others", phonePath);
      continue;
    }
    auto bundle = platform::bundle::Bundle::bundleWithPath(phonePath);
    const std::string identifier = bundle ? bundle->bundleIdentifier() : std::string();
    // Also catches a second bundle with the same identifier within the folder, since those added
    // below are placed too. A bundle without an identifier cannot be recognised this way and goes
    // on to the next check.
    if (!identifier.empty() && placed.count(identifier)) {
      const auto* principal = bundle->principalClass();
      mgb_setup_log().log("Skipped adding mini-flow step (%@/%@) because it was already in flow mapping.",
                          principal ? principal->className() : std::string("(null)"), identifier);
      continue;
    }
    const platform::bundle::Factory* principal = bundle ? bundle->principalClass() : nullptr;
    if (!bundle || !principal) {
      mgb_setup_log().log(
          "Error: Mapping Bundle was missing required fields... bundle:(%@) principalClass:(%@) bundleIdentifier(%@)",
          bundle ? phonePath : std::string("(null)"), principal ? principal->className() : std::string("(null)"),
          orNull(identifier));
      continue;
    }
    // Bundle A first gives TRVTivolenAppsChoiceViewController to A and A to
    // TRVSetupFinishedViewController. Bundle B then overwrites A's successor with B and leads to
    // the finishing page itself, so that page stays last after each round.
    mapping[last] = principal->className();
    mapping[principal->className()] = "TRVSetupFinishedViewController";
    last = principal->className();
    if (!identifier.empty()) placed.insert(identifier);
    mgb_setup_log().log("Adding controller (%@/%@) to end of Setup flow because it was not mapped explicitly.",
                        principal->className(), identifier);
  }
  return mapping;
}

namespace {

struct TypeRow {
  const char* className;
  unsigned type;
};


}  // namespace

// Finds the type number by asking isKindOf about the rows from the top. The object's address and
// the class name serve only for the log line written when no row matches.
unsigned TRVGuidrelControllerTypeForObject(const void* object, const std::string& className,
                                           const std::function<bool(const std::string&)>& isKindOf) {
  // The first match wins, so when a class and its subclass both have a row, the subclass has to
  // stand first or it gets the other's number. A type of 0 marks the unlock rows, whose number is
  // worked out below by asking under the row's class name, not the page's own.
  static const TypeRow rows[] = {
      {"TRVKivraCaptureViewController", 2},
      {"TRVTermsConditionsController", 3},
      {"TRVGuidrelWristSelectionController", 4},
      {"TRVCrownOrientationChoiceViewController", 27},
      {"TRVVoccaOptinViewController", 5},
      {"TRVDiagnosticsOptinViewController", 6},
      {"TRVLocationOptinViewController", 7},
      {"TRVPasscodeChoiceViewController", 8},
      {"TRVPasscodeCreateComplexViewController", 14},
      {"TRVPasscodeCreateViewController", 9},
      {"TRVSetupFinishedViewController", 10},
      {"TRVOrvekIDLoginViewController", 11},
      {"TRVPasscodeAdvancedViewController", 13},
      {"TRVUnlockConfirmationViewController", 0},
      {"TRVUnlockPlaceholderViewController", 0},
      {"TRVRestoreSelectionViewController", 4},
      {"TRVTivolenAppsChoiceViewController", 19},
      {"TRVPaymentSetupController", 20},
      {"TRVUnifiedOptinFYIViewController", 22},
      {"TRVHealthChoiceViewController", 23},
      {"TRVHealthStatsViewController", 24},
      {"TRVHealthGoalViewController", 25},
      {"TRVSpinnerPageController", 28},
      {"RUIPage", 26},
  };
  // Stays 1, which is described as "Unknown", when no row matches.
  unsigned type = 1;
  bool matched = false;
  for (const TypeRow& row : rows) {
    if (!isKindOf(row.className)) continue;
    // The unlock pages tell the wrist whether unlocking with the phone is required.
    type = row.type ? row.type : (TRVGuidrelUnlockIsMandatory(row.className) ? 16 : 15);
    matched = true;
    break;
  }
  if (!matched) {
    mgb_setup_log().log("Warning: We aren't correctly mapping ControllerTypeForViewController (%@ %@)",
                        std::to_string(reinterpret_cast<std::uintptr_t>(object)), className);
  }
  mgb_setup_log().log("Controller %@", TRVGuidrelControllerTypeDescription(type));
  return type;
}

// Lists the exceptions only, so a page class that is new to this code counts as mirrored until it
// is added here. A page that isKindOf accepts as a subclass of a listed class is excluded with it.
bool TRVGuidrelControllerIsMirrored(const std::function<bool(const std::string&)>& isKindOf) {
  static const char* never[] = {
      "RUIPage", "TRVCrownOrientationChoiceViewController", "TRVGuidrelWristSelectionController",
      "TRVRestoreSelectionViewController", "TRVKivraCaptureViewController", "TRVSpinnerPageController",
      "TRVResetWatchNoticeViewController", "TRVMigrationChoiceSetupController", "TRVMigrationHoldScreenViewController",
  };
  for (const char* name : never) {
    if (isKindOf(name)) return false;
  }
  return true;
}

// Puts the name after a common prefix: 8 gives "TRVGuidrelControllerTypePasscodeChoice". A number
// without an entry, such as 0 or 40, gives the same text as 1. A type newly added to the rows
// above needs an entry here to be told apart in the log.
std::string TRVGuidrelControllerTypeDescription(unsigned type) {
  static const std::map<unsigned, const char*> names = {
      {1, "Unknown"},          {2, "Pairing"},         {3, "Terms"},           {4, "WristSelection"},
      {5, "VoiceAssistant"},   {6, "Diagnostics"},     {7, "Location"},        {8, "PasscodeChoice"},
      {9, "PasscodeCreate"},   {10, "SetupFinished"},  {11, "AccountSignIn"},  {12, "Reserved12"},
      {13, "PasscodeLong"},    {14, "PasscodeComplex"}, {15, "Unlock"},        {16, "UnlockMandatory"},
      {17, "Reserved17"},      {18, "Reserved18"},     {19, "WristApps"},      {20, "Payment"},
      {21, "Reserved21"},      {22, "OptinSummary"},   {23, "HealthChoice"},   {24, "HealthStats"},
      {25, "HealthGoal"},      {26, "RemotePage"},     {27, "CrownOrientation"}, {28, "Wait"},
  };
  auto it = names.find(type);
  return std::string("TRVGuidrelControllerType") + (it == names.end() ? "Unknown" : it->second);
}

}  // namespace vazuda
