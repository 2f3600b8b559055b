// The snapshot of the wrist-app registry's glances a glance sync works from: the standalone
// glances sorted by identifier, each at a position that serves as its sync anchor ("%lu"
// from 0), and the validity (the workspace's UUID, the all-zero UUID without one).
//
// Contract:
// - An anchor is valid only when it is all decimal digits naming a position of the list;
//   anything else (a sign, letters, "abc", digits followed by text) is invalid, so a garbage
//   anchor makes the host start over rather than skip a glance.
// - glanceAfterAnchor(): the glance at the anchor's number + 1 (the first without an anchor
//   or after a garbage one); the post anchor is that position, or none past the end.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/appcatalog/ZARApplication.h"
#include "platform/base/Value.h"

namespace peekora {

inline constexpr const char* kZGSGlanceServiceKey = "com.orvek.vocca.glances";
inline constexpr const char* kZARGlanceIdentifierScheme = "x-orvek-vocca-glance";
inline constexpr const char* kZGSNoValidity = "00000000-0000-0000-0000-000000000000";

class ZGSGlanceSyncSnapshot {
 public:
  explicit ZGSGlanceSyncSnapshot(std::optional<platform::appcatalog::ZARWorkspaceInfo> info);
  std::size_t glanceCount() const { return glances_.size(); }
  const std::string& validity() const { return validity_; }
  const std::vector<platform::appcatalog::ZARGlance>& glances() const { return glances_; }
  bool isSyncAnchorValid(const std::optional<std::string>& anchor) const;
  std::optional<platform::appcatalog::ZARGlance> glanceAfterAnchor(const std::optional<std::string>& anchor,
                                                                   std::optional<std::string>* postAnchor) const;

 private:
  std::optional<std::size_t> position(const std::string& anchor) const;
  std::string validity_;
  std::vector<platform::appcatalog::ZARGlance> glances_;
};

// The assistant's glance object: "appId", "glanceDisplayName", "localizedGlanceDisplayNameMap",
// "glanceId" and "identifier" (the glance's URL, "x-orvek-vocca-glance://<glance id>").
std::optional<platform::Dictionary> VAGlanceForZARGlance(const std::optional<platform::appcatalog::ZARGlance>& glance);

}  // namespace peekora
