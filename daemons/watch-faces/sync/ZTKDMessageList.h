// Persisted queues of sync messages, one outgoing and one incoming per device, with the
// payload bytes of each message in a file of its own, and the status of a store's sync
// (whether it needs a reset sync, and the last sequence id the controller recorded).
//
// Layout below the sync root ("<home>/Sync"): "MessagePayloads/<payload id>.data", and per
// device ("<DEVICE-UUID>" or "Global") "outgoing-messages.plist", "incoming-messages.plist",
// "store-status.plist", "complication-store-status.plist".
//
// A new message makes the queued ones it supersedes obsolete: for a face added or removed
// every message of that face; for a configuration or resources change the same kind of
// the same face; for a selection or an order the earlier one; for complication sample data
// or removal every message of that client; for a template the same client and family; an
// upgrade nothing; a reset everything. A type this build does not know makes nothing
// obsolete: news from a newer peer must not cost the changes queued before it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/watchface/ZTKSyncMessage.h"

namespace hostrand {

using platform::watchface::ZTKDSyncMessage;
class ZTKDWriteJournal;

class ZTKDMessageList {
 public:
  // `path` none: the list lives in memory (payload files are still written). With a
  // journal, the list file is written through it and is durable at its owner's commit.
  ZTKDMessageList(std::optional<std::filesystem::path> path, std::filesystem::path payloadDirectory,
                  ZTKDWriteJournal* journal = nullptr);

  // False, with nothing enqueued, when its payload could not be kept on disk.
  bool enqueueMessage(const ZTKDSyncMessage& message);
  bool hasMessages() const { return !entries_.empty(); }
  std::size_t count() const { return entries_.size(); }
  std::optional<ZTKDSyncMessage> firstMessage() const;
  std::optional<ZTKDSyncMessage> messageAt(std::size_t index) const;
  void dequeueFirstMessage();
  void clearMessageCount(std::size_t count);
  void clearAllMessages() { clearMessageCount(entries_.size()); }
  void suspendCoalescing() { suspended_ = true; }
  void resumeCoalescing();

 private:
  void append(platform::Dictionary entry);
  void write() const;
  void removePayload(const platform::Dictionary& entry) const;
  ZTKDSyncMessage rebuild(const platform::Dictionary& entry) const;

  std::optional<std::filesystem::path> path_;
  std::filesystem::path payloads_;
  std::vector<platform::Dictionary> entries_;
  bool suspended_ = false;
  ZTKDWriteJournal* journal_ = nullptr;
};

class ZTKDStoreStatus {
 public:
  explicit ZTKDStoreStatus(std::filesystem::path path, ZTKDWriteJournal* journal = nullptr);
  bool needsResetSync() const;
  void setNeedsResetSync(bool needs);
  std::optional<std::uint64_t> seqId() const;
  void setSeqId(std::optional<std::uint64_t> seqId);

 private:
  void write() const;
  std::filesystem::path path_;
  platform::Dictionary values_;
  ZTKDWriteJournal* journal_ = nullptr;
};

// Deletes the sync data of devices that are no longer paired; "Global" and
// "MessagePayloads" stay.
void ZTKDCleanupOrphanedSyncDirectories(const std::filesystem::path& syncRoot, const std::set<platform::Uuid>& current);

}  // namespace hostrand
