/*
 * Turns the workspace's glances into a sorted list whose positions act as sync anchors, and
 * converts a glance into the assistant's dictionary. The list is sorted once in the constructor
 * and not altered later, so a position keeps its meaning for the snapshot's life. Anchors are read
 * in two ways: strictly when checking validity, leniently when stepping.
 */
#include "bundles/plug-ins/Peekora/ZGSGlanceSyncSnapshot.h"

#include <algorithm>
#include <cctype>

namespace peekora {

using platform::Dictionary;
using platform::Value;
using platform::appcatalog::ZARGlance;

ZGSGlanceSyncSnapshot::ZGSGlanceSyncSnapshot(std::optional<platform::appcatalog::ZARWorkspaceInfo> info)
    : validity_(info && info->UUID ? info->UUID->string() : kZGSNoValidity) {
  if (info) glances_ = info->standaloneGlances;
  // A glance without an identifier sorts as an empty string, so "b", none, "a" becomes none, "a",
  // "b". The stable sort keeps equal identifiers in the workspace's order.
  std::stable_sort(glances_.begin(), glances_.end(), [](const ZARGlance& a, const ZARGlance& b) {
    return a.glanceID.value_or("") < b.glanceID.value_or("");
  });
}

std::optional<std::size_t> ZGSGlanceSyncSnapshot::position(const std::string& anchor) const {
  // At most 18 digits always fit in 64 bits, so stoull below cannot throw. The unsigned char
  // parameter keeps isdigit defined for bytes above 127.
  if (anchor.empty() || anchor.size() > 18 ||
      !std::all_of(anchor.begin(), anchor.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  const std::size_t value = std::stoull(anchor);
  if (value >= glances_.size()) return std::nullopt;
  return value;
}

bool ZGSGlanceSyncSnapshot::isSyncAnchorValid(const std::optional<std::string>& anchor) const {
  return !anchor || position(*anchor).has_value();
}

std::optional<ZARGlance> ZGSGlanceSyncSnapshot::glanceAfterAnchor(const std::optional<std::string>& anchor,
                                                                  std::optional<std::string>* postAnchor) const {
  // A numeric anchor names its position (past the end: nothing follows); a garbage one
  // counts as none, so that no glance is skipped.
  long long next = 0;
  // With 3 glances, "0" leads to position 1, "2" to 3 and so to the end, and "-1" or "abc" to 0.
  // The length limit keeps stoll and the added 1 from overflowing; a longer anchor counts as
  // garbage.
  if (anchor && !anchor->empty() && anchor->size() <= 18) {
    const bool negative = (*anchor)[0] == '-';
    const std::string digits = anchor->substr(negative ? 1 : 0);
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
      next = (negative ? -std::stoll(digits) : std::stoll(digits)) + 1;
  }
  // Must precede the cast: "-5" gives -4, which as an unsigned number would lie past the end and
  // finish the sync at once.
  if (next < 0) next = 0;
  const std::size_t at = static_cast<std::size_t>(next);
  if (postAnchor) *postAnchor = at < glances_.size() ? std::optional<std::string>(std::to_string(at)) : std::nullopt;
  if (at >= glances_.size()) return std::nullopt;
  return glances_[at];
}

// A field the glance lacks leaves its key out instead of storing an empty value; without a
// glanceID both "glanceId" and "identifier" are absent.
std::optional<Dictionary> VAGlanceForZARGlance(const std::optional<ZARGlance>& glance) {
  if (!glance) return std::nullopt;
  Dictionary out;
  if (glance->appID) out.set("appId", Value(*glance->appID));
  if (glance->displayName) out.set("glanceDisplayName", Value(*glance->displayName));
  if (glance->localizedDisplayNameMap) {
    Dictionary names;
    for (const auto& [language, name] : *glance->localizedDisplayNameMap) names.set(language, Value(name));
    out.set("localizedGlanceDisplayNameMap", Value(std::move(names)));
  }
  if (glance->glanceID) {
    out.set("glanceId", Value(*glance->glanceID));
    out.set("identifier", Value(std::string(kZARGlanceIdentifierScheme) + "://" + *glance->glanceID));
  }
  return out;
}

}  // namespace peekora
