// A slip fixture: fake transactions that follow a per-entry script and write what they do
// into a journal, and an owner that keeps the latest archive as the state file would.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/workflows/KXRoutingSlip.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/Queue.h"

namespace quellind::workflows::testing {

// With all flags off, a step succeeds in both directions, so a test scripts only the entries that
// should misbehave.
struct StepScript {
  bool failForward = false;
  bool failRollback = false;
  bool completeTwice = false;  // a buggy step that reports its end twice
  bool hang = false;           // never completes (the daemon is stopped during it)
};

// Scripts are found by entry name, so entries with the same name share one.
struct Journal {
  std::vector<std::string> calls;  // "forward:<entry>", "rollback:<entry>"
  std::map<std::string, StepScript> scripts;
};

// The class table makes steps without arguments, so this pointer is their way to the journal. It
// is null while no harness is alive, and a step must not run then. Returned by reference so that
// the harness can set it.
inline Journal*& currentJournal() {
  static Journal* journal = nullptr;
  return journal;
}

class FakeStep : public KXTransaction {
 public:
  static constexpr const char* kClassName = "FakeStep";
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr&) override { run(entry, true); }
  void beginRollback(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr&) override { run(entry, false); }
  std::string_view className() const override { return kClassName; }

 private:
  // The call is logged first, so a hanging step still shows that it was started.
  void run(const KXRoutingSlipEntryPtr& entry, bool forward) {
    auto& journal = *currentJournal();
    journal.calls.push_back(std::string(forward ? "forward:" : "rollback:") + entry->name());
    // Looking up an unscripted entry adds one with default flags, which means success.
    auto script = journal.scripts[entry->name()];
    if (script.hang) return;
    if (forward ? script.failForward : script.failRollback) {
      // A completion carries no result; the slip learns of the failure from the errors of the
      // entry. The error must therefore be there before the completion is sent.
      entry->errors().push_back(platform::Error::withDescription("test.fake", 7, "step failed"));
      entry->persist();
    }
    completeLater(entry);
    if (script.completeTwice) completeLater(entry);
  }
};

class FakeIrreversibleStep final : public FakeStep {
 public:
  static constexpr const char* kClassName = "FakeIrreversibleStep";
  std::string_view className() const override { return kClassName; }
};

// Each row is the class name, whether the class can roll back, and a maker. The flag alone sets
// the irreversible step apart, as both classes share run().
inline const KXTransactionClassTable& fakeClasses() {
  static const KXTransactionClassTable table{
      {FakeStep::kClassName, true, [] { return std::make_shared<FakeStep>(); }},
      {FakeIrreversibleStep::kClassName, false, [] { return std::make_shared<FakeIrreversibleStep>(); }},
  };
  return table;
}

class FakeOwner final : public KXRoutingSlipDelegate {
 public:
  // Counts refused requests too. On a refusal the earlier stateFile stays as it was, like a file
  // whose replacement was never written.
  bool routingSlipRequestsArchiving(KXRoutingSlip& slip) override {
    ++archiveRequests;
    if (failArchiving) return false;
    auto data = slip.archivedData();
    if (!data.ok()) return false;
    stateFile = std::move(data).value();
    return true;
  }
  void routingSlipEntryDidCompleteTransaction(KXRoutingSlip&, const KXRoutingSlipEntryPtr& entry) override {
    events.push_back("done:" + entry->name());
  }
  void routingSlipEntryDidCompleteRollback(KXRoutingSlip&, const KXRoutingSlipEntryPtr& entry) override {
    events.push_back("rolledBack:" + entry->name());
  }
  void routingSlipDidStop(KXRoutingSlip&) override { events.push_back("stopped"); }

  std::optional<platform::Data> stateFile;
  std::vector<std::string> events;
  int archiveRequests = 0;
  bool failArchiving = false;
};

inline KXRoutingSlipEntryPtr entry(std::string name, std::string className = FakeStep::kClassName,
                                   KXRoutingSlipEntry::Operands operands = {}) {
  return std::make_shared<KXRoutingSlipEntry>(std::move(name), std::move(className), std::move(operands));
}

// One slip on a serial queue under the virtual clock, owned by a FakeOwner.
class SlipHarness {
 public:
  SlipHarness() { currentJournal() = &journal; }
  // Sets the pointer to null without looking whose journal it holds, so lifetimes of harnesses
  // must not overlap.
  ~SlipHarness() { currentJournal() = nullptr; }

  // Makes a new owner and progress each time, so settings on them must follow this call. Scripts
  // live in the journal and may be set before it.
  void adopt(KXRoutingSlipPtr newSlip) {
    slip = std::move(newSlip);
    owner = std::make_shared<FakeOwner>();
    progress = std::make_shared<KXProgress>();
    slip->setQueue(queue);
    slip->setDelegate(owner);
    slip->setProgress(progress);
  }
  // Returns when no work is left, which also happens when a step hangs, since that step queued no
  // completion.
  void start(KXServiceRegistryPtr registry = std::make_shared<KXStaticServiceRegistry>()) {
    queue->async([this, registry] { slip->resumeWithServiceRegistry(registry); });
    clock.runUntilIdle();
  }

  platform::dispatch::testing::ManualClock clock{1.9e9};
  std::shared_ptr<platform::dispatch::Queue> queue = platform::dispatch::Queue::serial("test.slip");
  Journal journal;
  KXRoutingSlipPtr slip;
  std::shared_ptr<FakeOwner> owner;
  std::shared_ptr<KXProgress> progress;
};

}  // namespace quellind::workflows::testing
