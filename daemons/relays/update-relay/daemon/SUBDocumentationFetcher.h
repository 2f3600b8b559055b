// Finds the documentation of a wrist-device update (release notes, summary, licence,
// display name) in the update asset catalogue by its documentation ID and the wrist
// device's name, downloads it from the asset server when the phone lacks it, and answers a
// SUBDocumentation backed by the asset's bundle.
//
// Contract:
// - The phone's copy is tried first; only when it is not there (and the caller allows it)
//   is the server asked. Concurrent requests for one ID share one lookup: one query and at
//   most one download, every waiting completion gets the same answer. The last answer is
//   remembered and served again without a query.
// - Failures are error values of SUBError: 5 (no active device, a query that failed), 6
//   (no asset for the ID, or no ID at all), 7 (a download that failed or could not resume).
// - The server is the catalogue's (platform/softwareupdate). A caller's override URL is
//   only taken when the override gate allows it and it is an https URL with a host; with
//   the gate closed the server setting is never touched.
// - Public completions run on callbackQueue(); the state lives on the fetcher's queue.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/relays/update-relay/Common/SUBRecords.h"
#include "daemons/relays/update-relay/daemon/SUBInstallationMonitor.h"
#include "platform/dispatch/Queue.h"

namespace updaterelay {

inline constexpr const char* kSUBDefaultsDomain = "com.orvek.kelva";
inline constexpr const char* kSUBDisableCustomerDocAssetURLOverrideKey = "DisableCustomerDocAssetURLOverride";
// The device settings the daemon reads as the platform's device properties.
inline constexpr const char* kSUBDevicePropertiesDomain = "com.orvek.MobileGestalt";
// The device property behind the override gate, and the customer asset server's host.
inline constexpr const char* kSUBOverrideGateProperty = "CustomerAssetServerOverride";
inline constexpr const char* kSUBCustomerAssetServerHostKey = "CustomerAssetServerHost";

// The boolean of the override gate (false when unset).
bool SUBOverrideGateIsOpen();
// A device property as text, empty when unset.
std::string SUBDeviceProperty(const std::string& key);

class SUBDocumentationFetcher : public std::enable_shared_from_this<SUBDocumentationFetcher> {
 public:
  using Completion = std::function<void(const std::shared_ptr<SUBDocumentation>& documentation,
                                        const std::optional<platform::Error>& error)>;

  explicit SUBDocumentationFetcher(SUBActiveDeviceSource activeDevice = SUBActivePairedDevice);

  void fetchDocumentationForDescriptor(const std::shared_ptr<SUBDescriptor>& descriptor, bool localOnly,
                                       bool shouldOverrideURL, const std::optional<std::string>& overrideURL,
                                       Completion completion);
  void fetchDocumentationForDescriptor(const std::shared_ptr<SUBDescriptor>& descriptor, bool localOnly,
                                       Completion completion) {
    fetchDocumentationForDescriptor(descriptor, localOnly, false, std::nullopt, std::move(completion));
  }
  void purgeAssetsNotMatchingDescriptor(const std::shared_ptr<SUBDescriptor>& descriptor, std::function<void()> completion);

  const std::shared_ptr<platform::dispatch::Queue>& callbackQueue() const { return callbackQueue_; }
  // Catalogue queries this fetcher ran, for the tests of coalescing.
  std::size_t queriesRun() const { return queriesRun_; }

 private:
  void privateFetch(const std::string& documentationID, bool localOnly, bool shouldOverrideURL,
                    const std::optional<std::string>& overrideURL, Completion completion);
  void invokeCompletions(const std::string& documentationID, bool localOnly,
                         const std::shared_ptr<SUBDocumentation>& documentation, const std::optional<platform::Error>& error);

  SUBActiveDeviceSource activeDevice_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::dispatch::Queue> callbackQueue_;
  std::optional<std::string> cachedDocumentationID_;
  std::shared_ptr<SUBDocumentation> cachedDocumentation_;
  std::map<std::string, std::vector<Completion>> localCompletions_;
  std::map<std::string, std::vector<Completion>> remoteCompletions_;
  std::atomic<std::size_t> queriesRun_{0};
};

}  // namespace updaterelay
