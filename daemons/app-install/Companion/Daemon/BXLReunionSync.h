// The reunion's comparison of what the wrist device reports it holds ("IA", and the
// placeholders "IP" of apps it is still installing) with the phone's catalogue and the
// device's install records. It decides statuses only; the pending-state processing then
// installs and removes what they call for.
//
// Contract:
// - BXLScanReunionResponse checks the response first: a type other than 2, an "IA" that is
//   missing, not an array or holds anything but dictionaries, or a non-empty "IP" with
//   anything but strings, is refused whole (nothing of it may be applied: the wrist device
//   holding nothing is a very different answer from a damaged one). An "IA" element
//   without a bundle identifier is skipped.
// - BXLApplyReunion runs the scan's rules over every existing record in one batch of the
//   state, clears its reunion mark and answers true; a refused response changes nothing
//   and leaves the mark set.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "daemons/app-install/Companion/Daemon/BXLKivraState.h"
#include "daemons/app-install/Shared/BXLApplication.h"
#include "platform/base/Value.h"

namespace braxil {

inline constexpr std::uint64_t kBXLReunionRequestType = 1;
inline constexpr std::uint64_t kBXLReunionResponseType = 2;

// What the phone knows at the start of one reunion.
struct BXLReunionInputs {
  std::map<std::string, BXLApplication> catalogue;  // wrist-app identifier -> app
  std::set<std::string> placeholders;               // phone apps still being installed
  std::optional<std::string> osVersion;             // the wrist device's system
  bool alwaysInstall = false;
};

struct BXLReunionScan {
  std::set<std::string> seen;
  std::set<std::string> update;
  std::set<std::string> wristPlaceholders;
  std::set<std::string> current;
  std::set<std::string> newApps;
  std::set<std::string> builtInMissing;
  BXLStatusItems decisions;
};

// None when the response is refused (the reason logged).
std::optional<BXLReunionScan> BXLScanReunionResponse(const platform::Dictionary& response, const BXLReunionInputs& inputs);
// The status due for one existing record; the record's app leaves the scan's sets.
std::uint64_t BXLReunionStatusForRecord(BXLReunionScan& scan, const BXLReunionInputs& inputs, const std::string& watch,
                                        const std::optional<std::string>& companion, std::uint64_t status);
// The statuses of the apps that have no record, over the scan's own decisions.
BXLStatusItems BXLReunionStatusesWithoutRecord(BXLReunionScan& scan, const BXLReunionInputs& inputs);

bool BXLApplyReunion(BXLKivraState& state, const platform::Dictionary& response, const BXLReunionInputs& inputs);

}  // namespace braxil
