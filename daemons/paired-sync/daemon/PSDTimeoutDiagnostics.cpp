/*
 * Gathers evidence about a stalled sync and offers the user a way to report it. The stackshot half
 * writes once on the caller's thread and leaves the rest to delayed blocks on the queue it is
 * given. The prompt half shows an alert on a queue of its own and, when the user accepts, builds
 * the report link and hands it to the opener it was made with. The two halves share only the
 * logger, so either can be used without the other.
 */
#include "daemons/paired-sync/daemon/PSDTimeoutDiagnostics.h"

#include "platform/alerts/Alert.h"
#include "platform/base/PercentEncoding.h"
#include "platform/base/UserDefaults.h"
#include "platform/diagnostics/Stackshot.h"
#include "platform/log/Log.h"
#include "platform/registry/Support.h"

namespace gorvand {

using platform::pairedsync::SyncSessionType;

namespace {

const platform::log::Logger& diagnosticsLogger() { return platform::log::Logger::get("com.orvek.pairedsync", "scheduler"); }

constexpr long kStackshots = 3;

// The writer used when the caller passes none. A failed write is only logged, so the rest of the
// sequence still runs.
void writeOne(const std::string& reason) {
  auto written = platform::diagnostics::writeStackshotReport(reason, kStackshotExceptionCode);
  if (!written) diagnosticsLogger().error("Could not write stackshot: %{public}@", written.error().description());
}

void step(const std::string& label, long counter, const std::function<void(const std::string&)>& write) {
  write(label + " (" + std::to_string(counter) + " of " + std::to_string(kStackshots) + ")");
}

// What a URL query may hold as it is; everything else is %XX.
std::string percentEncodeQuery(const std::string& text) { return platform::percentEncoded(text, "!$&'()*+,;=:@/?"); }

}  // namespace

void PSDTakeStackshotSequence(const std::string& label, const std::shared_ptr<platform::dispatch::Queue>& queue,
                              std::function<void(const std::string& reason)> write) {
  if (!write) write = writeOne;
  step(label, 1, write);
  // The delays all count from this call, not from the previous stackshot. Each block holds its own
  // copies of the label and the writer, since the caller has returned by the time it runs.
  for (long counter = 2; counter <= kStackshots; ++counter)
    queue->after(static_cast<double>(counter - 1), [label, counter, write] { step(label, counter, write); });
}

std::string PSDTimeoutReportURL(SyncSessionType type, const std::string& componentID) {
  std::string url = "tap-to-trakle://new";
  url += "?Title=TTT: PairedSync Timeout for Triage";
  url += "&ComponentID=" + componentID + "&ComponentName=Tamsel PairedSync&ComponentVersion=Timeout Triage";
  url += "&Classification=Performance&Reproducibility=I Didn't Try";
  url += std::string("&Description=One or more PairedSync clients timed out during ") +
         (type != SyncSessionType::Initial ? "reunion" : "initial") + " sync.";
  url += "&AutoDiagnostics=phone,watch";
  // The link is encoded as a whole, so its own ":", "/", "?", "&" and "=" must be in the set left
  // alone, while the spaces become %20.
  return percentEncodeQuery(url);
}

std::shared_ptr<PSDTimeoutPrompt> PSDTimeoutPrompt::standard() {
  // Both switches are read once per process, so a change takes a restart of the daemon; the
  // component below is read at each call and is "0" when unset.
  static const bool internal = platform::registry::ZRIsInternalInstall();
  static const bool disabled = [] {
    auto& defaults = platform::UserDefaults::shared();
    (void)defaults.synchronize(kPairedSyncAppDomain);
    return defaults.copyAppValue(kDisableSyncShameKey, kPairedSyncAppDomain).asBool().value_or(false);
  }();
  auto& defaults = platform::UserDefaults::shared();
  std::string component = defaults.copyAppValue(kTimeoutTriageComponentKey, kPairedSyncAppDomain).stringValue("0");
  return std::make_shared<PSDTimeoutPrompt>(internal && !disabled, component, [](const std::string& url) {
    diagnosticsLogger().log("No problem reporter to open %{public}@", url);
  });
}

PSDTimeoutPrompt::PSDTimeoutPrompt(bool enabled, std::string componentID, OpenURL openURL)
    : alertQueue_(enabled ? platform::dispatch::Queue::serial("com.orvek.gorvand.scheduler.alertqueue") : nullptr),
      componentID_(std::move(componentID)),
      openURL_(std::move(openURL)) {}

void PSDTimeoutPrompt::popATimeoutAlert(SyncSessionType type) {
  // A prompt made disabled has no queue, which alone turns this call into a no-op.
  if (!alertQueue_) return;
  // The block takes copies rather than `this`, because it may wait behind an unanswered alert and
  // outlive the prompt.
  alertQueue_->async([type, component = componentID_, open = openURL_] {
    platform::alerts::AlertRequest request;
    request.header = "INTERNAL: Help Improve PairedSync Performance";
    request.message = std::string("Some information took longer than expected to sync while ") +
                      (type != SyncSessionType::Initial ? "switching" : "pairing") +
                      " your Orvek\u00A0Watch. Help improve future sync performance by filing a report.";
    request.defaultButton = "File Trakle";
    request.alternateButton = "Ignore";
    if (platform::alerts::displayAlert(request) != platform::alerts::AlertResponse::DefaultButton) return;
    std::string url = PSDTimeoutReportURL(type, component);
    diagnosticsLogger().log("TTT URL: %@", url);
    if (open) open(url);
  });
}

}  // namespace gorvand
