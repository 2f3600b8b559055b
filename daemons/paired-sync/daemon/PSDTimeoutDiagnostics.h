// Evidence when a sync service stalls: three stackshots one second apart, and, on
// internal installs that did not turn it off ("disableSyncShame" in "com.orvek.PairedSync"),
// a prompt at the end of the session inviting the user to file a problem report.
//
// The prompt waits for its answer on its own serial queue, so the scheduler's queue never
// waits on the user; prompts of later sessions queue up behind an unanswered one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/paired-sync/PairedSync.h"

namespace gorvand {

inline constexpr std::uint64_t kStackshotExceptionCode = 0xCABFAB77;
inline constexpr const char* kDisableSyncShameKey = "disableSyncShame";
inline constexpr const char* kPairedSyncAppDomain = "com.orvek.PairedSync";
// The problem tracker's component the report is filed under (a setting of this domain).
inline constexpr const char* kTimeoutTriageComponentKey = "timeoutTriageComponentID";

// Writes the first stackshot now and the next two 1 s and 2 s later on `queue`, with the
// reasons "<label> (1 of 3)" to "(3 of 3)".
void PSDTakeStackshotSequence(const std::string& label, const std::shared_ptr<platform::dispatch::Queue>& queue,
                              std::function<void(const std::string& reason)> write = {});

// The problem-report link for a session of the type, percent-encoded for a URL query.
std::string PSDTimeoutReportURL(platform::pairedsync::SyncSessionType type, const std::string& componentID);

class PSDTimeoutPrompt {
 public:
  // Opens a URL; the standard one logs it (this phone has no problem reporter to open).
  using OpenURL = std::function<void(const std::string& url)>;

  // Enabled on an internal install whose prompt switch is off; without that it shows nothing.
  static std::shared_ptr<PSDTimeoutPrompt> standard();
  PSDTimeoutPrompt(bool enabled, std::string componentID, OpenURL openURL);

  void popATimeoutAlert(platform::pairedsync::SyncSessionType type);
  bool enabled() const { return alertQueue_ != nullptr; }
  const std::shared_ptr<platform::dispatch::Queue>& alertQueue() const { return alertQueue_; }

 private:
  std::shared_ptr<platform::dispatch::Queue> alertQueue_;
  std::string componentID_;
  OpenURL openURL_;
};

}  // namespace gorvand
