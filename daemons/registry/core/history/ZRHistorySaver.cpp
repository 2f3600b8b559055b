/*
 * Numbers the changes and compares that count with the highest one settled as saved. A change
 * starts a delayed block on the daemon queue, which encodes the files there and hands the bytes to
 * the writer queue; the result comes back to settle on the daemon queue, which releases waiting
 * blocks or sets a retry. Background writes work on copies, so the counters and flags stay on the
 * daemon queue and need no lock.
 */
#include "daemons/registry/core/history/ZRHistorySaver.h"

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/registry/Support.h"

namespace quellind {

namespace reg = platform::registry;

std::shared_ptr<ZRHistorySaver> ZRHistorySaver::create(std::shared_ptr<platform::dispatch::Queue> queue,
                                                       ZRHistoryStore store,
                                                       std::shared_ptr<reg::ZRDeviceCollectionHistory> history,
                                                       SecureStoreSource secureStore, std::filesystem::path securePath) {
  // The saver must be owned by a shared_ptr: schedule relies on weak_from_this, which would
  // otherwise be empty and turn each delayed save into nothing.
  return std::make_shared<ZRHistorySaver>(Private{}, std::move(queue), std::move(store), std::move(history),
                                          std::move(secureStore), std::move(securePath));
}

ZRHistorySaver::ZRHistorySaver(Private, std::shared_ptr<platform::dispatch::Queue> queue, ZRHistoryStore store,
                               std::shared_ptr<reg::ZRDeviceCollectionHistory> history, SecureStoreSource secureStore,
                               std::filesystem::path securePath)
    : queue_(std::move(queue)),
      writer_(platform::dispatch::Queue::serial("com.orvek.quellind.history-writer", platform::dispatch::QoS::Utility)),
      store_(std::move(store)),
      history_(std::move(history)),
      secureStore_(std::move(secureStore)),
      securePath_(std::move(securePath)) {}

ZRHistorySaver::~ZRHistorySaver() = default;

void ZRHistorySaver::changed() {
  ++generation_;
  if (!unsaved_) unsaved_ = platform::launch::createTransaction(kTransactionName);
  schedule(kCoalesceSeconds);
}

void ZRHistorySaver::schedule(double delaySeconds) {
  // The first request fixes the time: changes at 0, 0.2 and 0.4 seconds share the block due at
  // 0.5. During a retry delay a new change does not bring the save forward either.
  if (scheduled_) return;
  scheduled_ = true;
  std::weak_ptr<ZRHistorySaver> weak = weak_from_this();
  queue_->after(delaySeconds, [weak] {
    auto self = weak.lock();
    if (!self) return;
    // Cleared before any return below, or later calls to schedule would be ignored for good.
    self->scheduled_ = false;
    // One write at a time; the one in flight reschedules what came meanwhile.
    if (self->writing_) return;
    // Taken on the same queue as the encoding, so no change noted there can fall between the two.
    // Changes during the write raise generation_ past this number, which is how settle sees that
    // another save is due.
    const std::uint64_t generation = self->generation_;
    auto files = self->snapshot();
    const Held held = heldBy(files);
    if (files.empty()) {
      self->settle(generation, true, held);
      return;
    }
    self->writing_ = true;
    // The writer never owns the saver, so its last reference always goes on this queue.
    self->writer_->async([weak, queue = self->queue_, store = self->store_, generation, held, files = std::move(files)] {
      bool ok = writeFiles(store, files);
      queue->async([weak, generation, ok, held] {
        auto again = weak.lock();
        if (!again) return;
        again->writing_ = false;
        again->settle(generation, ok, held);
      });
    });
  });
}

std::vector<ZRHistorySaver::File> ZRHistorySaver::snapshot() {
  std::vector<File> files;
  if (history_) {
    auto encoded = store_.encodeForSave(*history_);
    if (encoded) {
      files.push_back(File{store_.historyPath(), std::move(*encoded), platform::files::DataProtection::None, true,
                           ZRHistoryStore::holdsRealRecords(*history_)});
      // Marked clean before the write, not after it: a change made while the bytes are on their
      // way sets the flag again and is not mistaken for saved. If the write fails, settle puts the
      // flag back.
      history_->setDirty(false);
    }
  }
  auto secure = secureStore_ ? secureStore_() : nullptr;
  if (secure && secure->dirty()) {
    auto data = reg::ZRKeyedArchiver::secureArchivedDataWithRootObject(*secure);
    if (data.ok()) {
      files.push_back(File{securePath_, std::move(data).value(), platform::files::DataProtection::Complete, false});
      secure->setDirty(false);
    } else {
      ZRDaemonLog().error("Cannot encode the secure properties: %@", data.error());
    }
  }
  return files;
}

ZRHistorySaver::Held ZRHistorySaver::heldBy(const std::vector<File>& files) {
  Held held;
  for (const auto& file : files) (file.isHistory ? held.history : held.secure) = true;
  return held;
}

bool ZRHistorySaver::writeFiles(const ZRHistoryStore& store, const std::vector<File>& files) {
  bool ok = true;
  for (const auto& file : files) {
    // A failure does not stop the remaining files, but it fails the whole batch, so a file that
    // did get written is marked unsaved and written again with the other.
    auto written = platform::files::writeAtomically(file.path, file.data, file.protection);
    if (!written.ok()) {
      ZRDaemonLog().error("Cannot save %{public}@: %@", file.path.string(), written.error());
      ok = false;
    } else if (file.isHistory) {
      store.historyWritten(file.heldRealRecords);
    }
  }
  return ok;
}

void ZRHistorySaver::settle(std::uint64_t generation, bool ok, Held held) {
  if (!ok) {
    // Unsaved again: the next encoding holds everything this one did.
    if (held.history && history_) history_->setDirty(true);
    if (held.secure) {
      if (auto secure = secureStore_ ? secureStore_() : nullptr) secure->setDirty(true);
    }
    schedule(kRetrySeconds);
    return;
  }
  if (held.history || held.secure) ++writes_;
  // Results can arrive out of order. If a write of generation 4 is in flight and saveNow writes
  // generation 6 behind it, 6 settles first; the late result for 4 must not lower the count.
  if (generation > savedGeneration_) savedGeneration_ = generation;
  std::vector<std::function<void()>> ready;
  std::erase_if(waiters_, [&](Waiter& waiter) {
    // With savedGeneration_ at 5, blocks registered at 4 and 5 are released and one registered at
    // 6 stays.
    if (waiter.generation > savedGeneration_) return false;
    ready.push_back(std::move(waiter.block));
    return true;
  });
  if (savedGeneration_ != generation_) {
    schedule(kCoalesceSeconds);
  } else if (!writing_) {
    // Kept while a write is in flight even if the counts match, since its result may still be a
    // failure that needs a retry.
    unsaved_.reset();
  }
  // Run last, when counters, waiters and timer are settled, because a block may call changed or
  // whenSaved again.
  for (auto& block : ready) block();
}

void ZRHistorySaver::whenSaved(std::function<void()> block) {
  if (!block) return;
  // The block then runs inside this call, before whenSaved returns.
  if (savedGeneration_ == generation_) {
    block();
    return;
  }
  waiters_.push_back(Waiter{generation_, std::move(block)});
}

void ZRHistorySaver::saveNow() {
  // Blocks the daemon queue during the write. This cannot deadlock with a background write, which
  // posts its result back with async and does not wait for this queue.
  const std::uint64_t generation = generation_;
  auto files = snapshot();
  bool ok = true;
  // Behind a write in flight, whose older bytes must not land after these.
  if (!files.empty()) writer_->sync([&] { ok = writeFiles(store_, files); });
  settle(generation, ok, heldBy(files));
}

}  // namespace quellind
