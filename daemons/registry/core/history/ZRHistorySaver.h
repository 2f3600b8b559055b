// Saves the device history (and the secure property store beside it) in the background,
// one write for a burst of changes.
//
// Contract:
// - Made and used on the registry daemon queue. changed() notes that the history (or the
//   secure store) has unsaved changes; the save follows kCoalesceSeconds after the first
//   unsaved change, however many changes come meanwhile. The files are encoded on the
//   registry daemon queue (the history trimmed first, ZRHistoryStore) and written, each
//   atomically and synced, on the saver's own queue, so the registry daemon queue never
//   waits for the disk.
// - whenSaved(block) runs the block on the registry daemon queue once every change noted
//   before the call is on disk: at once when nothing is unsaved. An acknowledgement that
//   must not be lost to a crash follows it.
// - While anything is unsaved the saver holds the OS transaction "unsavedhistory", so a
//   SIGTERM waits for the save instead of losing the changes.
// - A failed write marks what it held unsaved again and is retried kRetrySeconds later;
//   the waiting blocks wait for the retry.
// - saveNow() encodes and writes at once on the calling queue, behind any write in
//   flight (state saves asked for by the state machine); the owner calls it before it
//   lets the saver go, or the changes still unsaved are lost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "daemons/registry/core/history/ZRHistoryStore.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Transaction.h"
#include "platform/registry/History.h"
#include "platform/registry/SecurePropertyStore.h"

namespace quellind {

class ZRHistorySaver : public std::enable_shared_from_this<ZRHistorySaver> {
 public:
  static constexpr double kCoalesceSeconds = 0.5;
  static constexpr double kRetrySeconds = 5.0;
  static constexpr const char* kTransactionName = "unsavedhistory";

  using SecureStoreSource = std::function<std::shared_ptr<platform::registry::ZRSecureDevicePropertyStore>()>;

  // `queue` is the registry daemon queue; the secure store is asked for at each save (it
  // loads after the first unlock) and written to `securePath`.
  static std::shared_ptr<ZRHistorySaver> create(std::shared_ptr<platform::dispatch::Queue> queue, ZRHistoryStore store,
                                                std::shared_ptr<platform::registry::ZRDeviceCollectionHistory> history,
                                                SecureStoreSource secureStore, std::filesystem::path securePath);
  ~ZRHistorySaver();

  void changed();
  void whenSaved(std::function<void()> block);
  void saveNow();

  // Successful writes so far (each may hold both files).
  std::uint64_t writes() const { return writes_; }
  bool hasUnsavedChanges() const { return savedGeneration_ != generation_; }

  struct Private {};
  ZRHistorySaver(Private, std::shared_ptr<platform::dispatch::Queue> queue, ZRHistoryStore store,
                 std::shared_ptr<platform::registry::ZRDeviceCollectionHistory> history, SecureStoreSource secureStore,
                 std::filesystem::path securePath);

 private:
  struct File {
    std::filesystem::path path;
    platform::Data data;
    platform::files::DataProtection protection;
    bool isHistory;
    bool heldRealRecords = false;  // the history written holds a paired or archived device
  };
  struct Waiter {
    std::uint64_t generation;
    std::function<void()> block;
  };

  struct Held {
    bool history = false;
    bool secure = false;
  };

  void schedule(double delaySeconds);
  // Encodes what is dirty and marks it clean; empty when nothing is.
  std::vector<File> snapshot();
  static Held heldBy(const std::vector<File>& files);
  static bool writeFiles(const ZRHistoryStore& store, const std::vector<File>& files);
  // After a write (or a save that found nothing to write) of what was noted up to
  // `generation`.
  void settle(std::uint64_t generation, bool ok, Held held);

  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::dispatch::Queue> writer_;
  ZRHistoryStore store_;
  std::shared_ptr<platform::registry::ZRDeviceCollectionHistory> history_;
  SecureStoreSource secureStore_;
  std::filesystem::path securePath_;
  std::uint64_t generation_ = 0;       // changes noted
  std::uint64_t savedGeneration_ = 0;  // changes on disk
  bool scheduled_ = false;
  bool writing_ = false;
  std::uint64_t writes_ = 0;
  std::vector<Waiter> waiters_;
  std::shared_ptr<platform::launch::Transaction> unsaved_;
};

}  // namespace quellind
