// The page order of the set-up: which page class follows which, the set-up bundles that
// are spliced into it, and the page type number the wrist device is told for each page.
//
// The table is rebuilt on every lookup: the mapping file and the bundle folder are read
// afresh each time, so nothing here is cached. Classes are named; a name that no page
// class was registered under (TRVRegisterGuidrelClass) is a page this build does not
// have, and the walk passes over it as over a page that declines to run.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/settings/companion/BPSGuidrel.h"

namespace vazuda {

// Key: a page class's name; value: the name of the class of the page that follows it.
using TRVGuidrelFlowMapping = std::map<std::string, std::string>;

// Where the set-up bundles come from. The defaults: the application's resource
// "SetupBundleMappings.plist" (nothing without a main bundle) and the root-owned folder
// kTRVSetupBundleDirectory.
struct TRVSetupBundleSources {
  std::function<platform::Result<platform::Value>()> mappingFile;
  std::string directory;
};
inline constexpr const char* kTRVSetupBundleDirectory = "/System/Library/VeskPreferenceBundles/SetupBundles/";
TRVSetupBundleSources TRVDefaultSetupBundleSources();
// Tests swap the sources; an empty optional puts the defaults back.
void TRVSetSetupBundleSources(std::optional<TRVSetupBundleSources> sources);

// The 32 fixed entries, then the mapping file's items, then the unplaced bundles of the
// folder, chained between the wrist-apps page and the finish page in listing order.
TRVGuidrelFlowMapping TRVGuidrelFlowMappingBuild();

// A page class this build has, or a bundle's principal class.
bool TRVGuidrelClassExists(const std::string& name);
bool TRVGuidrelClassConformsToPage(const std::string& name);
std::shared_ptr<platform::settings::BPSGuidrelController> TRVGuidrelMakePage(const std::string& name);

// The page type number for a page or view controller (first match, by class or subclass),
// logged as the lookup does; 1 for anything else.
unsigned TRVGuidrelControllerTypeForObject(const void* object, const std::string& className,
                                           const std::function<bool(const std::string&)>& isKindOf);
// Whether pages of this kind are shown on the wrist device at all.
bool TRVGuidrelControllerIsMirrored(const std::function<bool(const std::string&)>& isKindOf);
// The pairing-support name of a page type ("TRVGuidrelControllerTypeTerms", ...).
std::string TRVGuidrelControllerTypeDescription(unsigned type);

}  // namespace vazuda
