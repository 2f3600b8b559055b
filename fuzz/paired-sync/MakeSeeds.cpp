// Writes the seed corpora of gorvand's state targets: resume contexts saved by the
// coordinator's own writer, and sync state files as earlier releases wrote them. Run by
// hand when a format changes:
//   paired_sync_fuzz_seeds fuzz/paired-sync/corpus
#include <cstdio>
#include <filesystem>

#include "daemons/paired-sync/daemon/PSDResumeContext.h"
#include "fuzz/support/FuzzScratch.h"
#include "fuzz/support/SeedCorpus.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"

using namespace platform;
using namespace platform::pairedsync;

namespace {

std::filesystem::path corpus;
int failures = 0;

// A seed that writeResult turns down is counted and the run goes on, so one bad seed does not hold
// back the others. It needs corpus, which main sets first.
void write(const std::string& name, const Result<Data>& data) {
  if (!seedcorpus::writeResult(corpus, name, data)) ++failures;
}

// The service name is built from the label: com.orvek.calendar gets com.orvek.calendar.sync.
PSYSyncSessionActivity activity(const std::string& label, ActivityState state, float progress) {
  PSYSyncSessionActivity a;
  a.activityInfo.label = label;
  a.activityInfo.machServiceName = label + ".sync";
  a.activityInfo.timeoutSeconds = 120;
  a.activityInfo.sessionTypes = std::vector<std::uint64_t>{0, 2};
  a.activityState = state;
  a.progress = progress;
  return a;
}

// The file name is the same for every context, so each gets its own scratch folder: initial is
// saved as initial/resumeContext.archive, and those bytes become the seed resume-context/initial.
// A failed save returns before the read, so no seed is made from it.
void resumeContext(const std::string& name, std::optional<PSYSyncSession> session) {
  const auto path = fuzzscratch::root() / name / "resumeContext.archive";
  gorvand::PSDResumeContext context(path);
  context.setSyncSession(std::move(session));
  if (!context.save()) {
    std::fprintf(stderr, "%s: not saved\n", name.c_str());
    ++failures;
    return;
  }
  write("resume-context/" + name, files::readFile(path));
}

// The earlier releases' sync state object.
struct LegacySyncState : archive::Codable {
  std::string pairingID;
  std::uint64_t state = 0;
  // This name and the two keys below stand for the old format, so they must not follow a rename in
  // this struct; the field state, for one, is stored as initialSyncState.
  std::string_view className() const override { return "PSDDeviceSyncState"; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override {
    coder.encodeString("pairingID", pairingID);
    coder.encodeUInt64("initialSyncState", state);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const auto argument = seedcorpus::corpusArgument(argc, argv);
  if (!argument) return 2;
  corpus = *argument;
  fuzzscratch::root();

  PSYSyncSession running;
  running.pairingIdentifier = "A0000000-0000-4000-8000-00000000000A";
  running.switchIndex = 3;
  running.sessionIdentifier = "5D1C3A2B-0000-4000-8000-000000000001";
  running.syncSessionType = SyncSessionType::Migration;
  running.supportsMigrationSync = true;
  running.syncSessionState = SyncSessionState::Running;
  // One activity ended, one running at 0.4 and one not started, so the session has both finished
  // and unfinished work. The order matters: index 1 below means contacts.
  running.activities = {activity("com.orvek.calendar", ActivityState::Ended, 1),
                        activity("com.orvek.contacts", ActivityState::Running, 0.4f),
                        activity("com.orvek.photos", ActivityState::NotStarted, 0)};
  running.activities[1].interruptionCount = 2;
  running.activities[1].sawADropout = true;
  resumeContext("running-migration", running);
  PSYSyncSession initial;
  initial.pairingIdentifier = running.pairingIdentifier;
  initial.sessionIdentifier = "5D1C3A2B-0000-4000-8000-000000000002";
  initial.activities = {activity("com.orvek.calendar", ActivityState::NotStarted, 0)};
  resumeContext("initial", initial);
  // When a context reads back without a session, the resume target returns before it saves again.
  resumeContext("no-session", std::nullopt);

  LegacySyncState completed;
  completed.pairingID = "A0000000-0000-4000-8000-00000000000A";
  completed.state = 3;
  write("sync-state/completed", archive::KeyedArchiver::archivedData(completed));
  // The sync state target's only paired device has the pairing ID used above. This one differs,
  // which gives that target a state for a device it does not know.
  LegacySyncState other;
  other.pairingID = "B0000000-0000-4000-8000-00000000000B";
  other.state = 1;
  write("sync-state/other-device", archive::KeyedArchiver::archivedData(other));
  return failures == 0 ? 0 : 1;
}
