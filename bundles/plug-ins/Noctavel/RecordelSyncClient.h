// The voice-memo client of the media-sync host (data class "VoiceMemo"): it tells the
// computer which recordings the phone has (the asset manifest), turns the computer's
// command files into transfers and changes, applies them to the voice-memo store, and
// restores recordings after a restore from a backup.
//
// Contract (see platform/mediasync/FKClient.h for the host's order):
// - Every access to the store runs on the client's serial model queue
//   ("com.orvek.RecordelSyncClient.recordingsModelQueue"), on a model the client opened
//   for it; host operations wait for their store work.
// - Nothing is acknowledged before it is on disk, and a sync that dies at any moment
//   leaves the store as it was or with the whole sync applied: the changes of a sync are
//   applied in one store transaction, together with the new anchor and synced revision,
//   and only a successful end of all transfers moves those two. The computer's command
//   files are removed only once that transaction is committed, so the next sync reads
//   them again when it is not.
// - The apply phase runs on the model queue after assetTransferEndedWithSuccess returns;
//   waitUntilIdle (and the destructor) wait for it.
// - Messages go to the host's log with the bundle identifier as category, each beginning
//   "[RecordelSyncClient]"; errors ("Error:") at level 3, progress at 5.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/mediasync/FKClient.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace noctavel {

inline constexpr const char* kNoctavelBundleIdentifier = "com.orvek.Noctavel";
inline constexpr const char* kRCSyncDataclass = "VoiceMemo";
inline constexpr const char* kRCSyncAnchorProperty = "RecordelSyncClientSyncAnchor";
inline constexpr const char* kRCLastSyncedRevisionProperty = "RecordelSyncClientLastSyncedRevision";
inline constexpr std::uint32_t kRCResetSyncType = 2;
// The test switch's file, in a folder of the phone's own rather than one every process
// can write.
inline constexpr const char* kRCTestResetSyncsFile = "/var/mobile/Library/Recordel/RCTestResetSyncs-on";

class RecordelSyncClient : public platform::mediasync::FKClient {
 public:
  struct Environment {
    // Two 32-bit values of the secure random source, for a new PID.
    std::function<std::pair<std::uint32_t, std::uint32_t>()> random;
  };
  RecordelSyncClient();
  explicit RecordelSyncClient(Environment environment);
  ~RecordelSyncClient() override;

  std::vector<std::string> supportedDataclasses() override;
  std::string currentSyncAnchor() override;
  bool prepareForSyncWithHostAnchor(const std::string& hostAnchor) override;
  bool reconcileSync(std::uint32_t syncType, const std::string& newAnchor) override;
  std::vector<platform::mediasync::FKAssetRef> outstandingAssetTransfers() override;
  void assetTransfer(const platform::mediasync::FKAssetRef& asset, bool succeeded, const std::optional<platform::Error>& error) override;
  void assetTransferEndedWithSuccess(bool success) override;
  void syncEndedWithSuccess(bool success) override;
  bool reconcileRestore() override;
  void restoreEndedWithError(const std::optional<platform::Error>& error) override;
  bool shouldBackgroundRestorePath(const std::string& path) override;
  void clearSyncData() override;
  platform::Dictionary installedAssetMetrics() override;

  // Returns once the queued apply phase (if any) has run.
  void waitUntilIdle();
  // Whether the last apply phase committed (for the host's report).
  bool lastApplySucceeded() const { return lastApplySucceeded_; }

  // What reconciliation collected, for tests.
  const std::vector<platform::mediasync::FKAssetRef>& pendingAssets() const { return pendingAssets_; }
  const std::set<std::int64_t>& reconciledClientPIDsToDelete() const { return reconciledClientPIDsToDelete_; }
  const std::set<std::int64_t>& resetSyncClientPIDsToDelete() const { return resetSyncClientPIDsToDelete_; }
  const std::map<std::int64_t, std::string>& reconciledUpdatedLabels() const { return reconciledUpdatedLabelsBySorraPID_; }
  const std::map<std::int64_t, platform::Dictionary>& reconciledInsertOperations() const { return reconciledInsertOperationInfoBySorraPID_; }

 private:
  struct Changes;
  // Runs `work` on the model queue with the model, opening it the first time; a model that
  // does not open is logged and `work` is not run.
  bool onModel(const std::function<void(platform::voicememos::RCSavedRecordingsModel&)>& work);
  std::int64_t newPID();
  void disableOrphanRecovery();
  void enableAndPerformOrphanRecovery(platform::voicememos::RCSavedRecordingsModel& model);
  bool generateAssetManifestPlist();
  void updateReconciledOperationsByProcessingSyncOperation(const platform::Dictionary& command);
  void onQueueProcessSyncManifest(platform::voicememos::RCSavedRecordingsModel& model, bool transfersSucceeded);
  void applyChanges(const std::shared_ptr<Changes>& changes);
  platform::Date displayedCreationDateForInsertingAsset(const platform::mediasync::FKAsset& asset,
                                                       const std::map<std::int64_t, platform::Dictionary>& inserts) const;
  platform::Date modificationDateForInsertingAsset(const platform::mediasync::FKAsset& asset,
                                                  const std::map<std::int64_t, platform::Dictionary>& inserts) const;
  void removeCommandFiles(const char* phase);

  Environment environment_;
  std::shared_ptr<platform::dispatch::Queue> recordingsModelQueue_;
  std::unique_ptr<platform::voicememos::RCSavedRecordingsModel> model_;  // only on the queue
  std::vector<platform::mediasync::FKAssetRef> pendingAssets_;
  std::map<std::int64_t, platform::Dictionary> reconciledInsertOperationInfoBySorraPID_;
  std::map<std::int64_t, std::string> reconciledUpdatedLabelsBySorraPID_;
  std::set<std::int64_t> reconciledClientPIDsToDelete_;
  std::set<std::int64_t> resetSyncClientPIDsToDelete_;
  std::vector<platform::mediasync::FKAssetRef> downloadedAssets_;
  std::vector<std::string> preparedCompositionURIs_;
  // The anchor reconciliation was given, stored with the applied changes once the
  // transfers ended well.
  std::string reconciledAnchor_;
  bool lastApplySucceeded_ = false;
};

}  // namespace noctavel
