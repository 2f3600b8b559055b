// Wrist-side records for the app registry tests, as the wrist device sends them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "daemons/app-registry/wire/ZARPBMessages.h"
#include "platform/base/PropertyList.h"

namespace appregistry::testing {

// The identifier goes both into syncID and into the property list. The mapping takes it from the
// list, so a test that changes just one of them gets a mismatched record.
inline std::shared_ptr<ZARPBApplicationWrapper> wristApp(const std::string& identifier, const std::string& name,
                                                          const std::string& parent = "", bool hidden = false) {
  auto app = std::make_shared<ZARPBApplicationWrapper>();
  app->syncID = identifier;
  platform::Dictionary info{{"CFBundleIdentifier", platform::Value(identifier)},
                            {"CFBundleDisplayName", platform::Value(name)}};
  if (!parent.empty()) info.set(platform::appcatalog::kZARParentApplicationKey, platform::Value(parent));
  app->sparsePlistData = *platform::plist::encode(platform::Value(info), platform::plist::Format::Binary);
  // The record's own number, fixed at 1 and unrelated to the registry's version.
  app->sequenceNumber.set(1);
  if (hidden) app->appTags.push_back("hidden");
  return app;
}

// Carries the registry's version. The sync tests place it last in their lists, after the
// applications it covers.
inline std::shared_ptr<ZARPBWorkspaceMetadata> wristMetadata(std::uint32_t sequence, const std::string& uuid) {
  auto meta = std::make_shared<ZARPBWorkspaceMetadata>();
  meta->sequenceNumber.set(sequence);
  meta->uUID = uuid;
  return meta;
}

}  // namespace appregistry::testing
