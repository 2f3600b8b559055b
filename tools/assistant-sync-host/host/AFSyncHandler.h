// The voice assistant's sync hooks: a sync handler bundle serves the anchored sync of one or
// more keys (its Info.plist's "AFSyncKeys"), which the assistant's sync host pulls one item
// at a time.
//
// Contract:
// - beginSync() answers the error of a sync it cannot serve (a key it does not serve);
//   otherwise, when the host's copy does not belong to the handler's state (validity) or
//   its anchor is not one the handler knows, it calls info.resetWithValidity(), after which
//   the host starts again with that validity and no anchor.
// - changeAfterAnchor() fills the change: an object and its post anchor, or no post anchor
//   when the list is complete.
#pragma once

#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace assistantsync {

inline constexpr const char* kAFSyncHandlersFolder = "/System/Library/Assistant/SyncHandlers";
inline constexpr const char* kAFSyncKeysKey = "AFSyncKeys";
inline constexpr const char* kAFSyncErrorDomain = "com.orvek.vocca.sync";

struct AFSyncBeginInfo {
  std::string key;
  std::string validity;
  std::optional<std::string> anchor;
  std::optional<std::string> resetValidity;  // set by resetWithValidity
  void resetWithValidity(std::string validity) { resetValidity = std::move(validity); }
};

struct AFSyncChange {
  std::optional<platform::Dictionary> object;
  std::optional<std::string> postAnchor;
  bool deleted = false;
};

class AFSyncHandler {
 public:
  virtual ~AFSyncHandler() = default;
  virtual std::optional<platform::Error> beginSync(AFSyncBeginInfo& info, const platform::Dictionary& configuration) = 0;
  virtual void changeAfterAnchor(const std::optional<std::string>& anchor, AFSyncChange& change) = 0;
  virtual void syncDidEnd() = 0;
};

}  // namespace assistantsync
