/*
 * Runs the slots against real files and checks after each operation that memory and disk agree on
 * the active device. Most tests install an outgoing slot for kOld, prepare paired files for kNew,
 * run one operation through onQueue(), then compare the installed objects with the files left
 * behind. Where the next start matters, a second slots object on the same context and store loads
 * the active files, standing in for a restarted daemon. Completion results are optionals, so a
 * completion that never ran is told apart from one that reported false.
 */
#include <gtest/gtest.h>

#include <string>

#include "daemons/registry/core/slots/tests/SlotFakes.h"
#include "platform/log/CaptureSink.h"

namespace quellind::testing {
namespace state_machine_slots_test {
namespace {

using platform::Uuid;
namespace files = platform::files;

// kOld is mostly the device being left and kNew the one switched to. Both literals must be well
// formed, because the parsed optional is dereferenced at once.
const Uuid kOld = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kNew = *Uuid::parse("22222222-2222-4222-8222-222222222222");

// Searches the raw bytes, so it finds a secret under whatever key it was archived. An unreadable
// file also gives false, so a negative result means something only once the file is known to
// exist.
bool fileContains(const std::filesystem::path& path, const platform::Data& needle) {
  auto data = files::readFile(path);
  if (!data.ok()) return false;
  return std::search(data->begin(), data->end(), needle.begin(), needle.end()) != data->end();
}

// The fake archives any secret it still holds, so a clean file proves that the slots cleared the
// machine before archiving it.
TEST_F(SlotsTest, SavingAPairedSlotMovesItToItsPairedFilesWithoutThePairingSecrets) {
  installActive(kOld, "paired");
  const platform::Data key = {0xde, 0xad, 0xbe, 0xef, 0x42, 0x17};
  activeMachine()->setSecrets(key, 913246);

  bool saved = false;
  onQueue([&] { saved = slots_->saveActiveSlotToPairedSlot(); });

  EXPECT_TRUE(saved);
  // Reading the file back first shows that it exists and decodes; without that, the byte search
  // below would pass on a missing file.
  auto paired = readMachineFile(kOld);
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->deviceID(), kOld);
  EXPECT_FALSE(paired->oobKey());
  EXPECT_FALSE(fileContains(machineFile(kOld), key));
  EXPECT_EQ(activeManager()->recoveryStepsPath(), managerFile(kOld));
  EXPECT_TRUE(files::fileExists(managerFile(kOld)));
  // The recovery file is moved, not copied: one device's steps never lie in two files that could
  // drift apart.
  EXPECT_FALSE(files::fileExists(managerFile(std::nullopt)));
}

// The cases break the conditions of shouldSaveActiveSlot() one at a time: wrong state (twice), no
// device, invalidated. "bluetoothDiscovering" shows that a pairing under way counts as unpaired
// here.
TEST_F(SlotsTest, SavingAnUnpairedOrInvalidatedSlotWritesNothing) {
  struct Case {
    const char* name;
    std::optional<Uuid> id;
    const char* state;
    bool invalidate;
  } cases[] = {
      {"unpaired", kOld, "unpaired", false},
      {"pairing", kOld, "bluetoothDiscovering", false},
      {"paired without device", std::nullopt, "paired", false},
      {"invalidated", kOld, "paired", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installActive(c.id, c.state);
    // Done after the installation, so the machine goes in valid and only the save meets the
    // invalidated one.
    if (c.invalidate) activeMachine()->invalidate();
    // A new sink per case, so the message of an earlier case can't satisfy this one.
    platform::log::CaptureSink capture;
    bool saved = false;
    onQueue([&] { saved = slots_->saveActiveSlotToPairedSlot(); });
    EXPECT_TRUE(saved);
    EXPECT_TRUE(capture.containsFormat("Not saving active slot (unpaired)"));
    EXPECT_FALSE(files::fileExists(machineFile(kOld)));
    EXPECT_FALSE(files::fileExists(managerFile(kOld)));
  }
}

// Covers a failure before the manager has moved: its steps still lie in the active file, so both
// paired files can go without losing anything.
TEST_F(SlotsTest, AFailedRecoveryFileMoveRemovesThePartialPairedFiles) {
  installActive(kOld, "paired");
  // Set after installActive(), so it affects the save alone; SetUp() clears it for the next test.
  FakeRecoveryManager::failMoves = true;
  platform::log::CaptureSink capture;

  // Starts as true, so the check below also fails if the save never ran.
  bool saved = true;
  onQueue([&] { saved = slots_->saveActiveSlotToPairedSlot(); });

  EXPECT_FALSE(saved);
  EXPECT_TRUE(capture.containsFormat("Failed to write active slot to paired slot for pairingID %{public}@, cleaning up"));
  EXPECT_FALSE(files::fileExists(machineFile(kOld)));
  EXPECT_FALSE(files::fileExists(managerFile(kOld)));
  // The active slot stays as it was.
  EXPECT_TRUE(files::fileExists(managerFile(std::nullopt)));
  // The old path shows that the manager never let go of the active file.
  EXPECT_EQ(activeManager()->recoveryStepsPath(), managerFile(std::nullopt));
}

// The counterpart of the test above: here the recovery file has already moved when the machine
// archive fails. A cleanup that removed both paired files would destroy the steps, so it has to
// spare the one the manager is bound to.
TEST_F(SlotsTest, AFailedMachineArchiveKeepsTheRecoveryStepsThatAlreadyMoved) {
  // Two steps, so that the count at the end shows the whole list survived and not just some file.
  installActive(kOld, "paired", {"ZRRecoveryStepRVXUnpair", "ZRRecoveryStepBackup"});
  // A directory in the way makes the atomic write of the paired machine file fail.
  ASSERT_TRUE(files::createDirectory(machineFile(kOld), files::Intermediates::Create).ok());

  bool saved = true;
  onQueue([&] { saved = slots_->saveActiveSlotToPairedSlot(); });

  EXPECT_FALSE(saved);
  EXPECT_FALSE(files::fileExists(machineFile(kOld)));
  // The manager lives in its paired file now; that file is its only copy of the steps.
  ASSERT_EQ(activeManager()->recoveryStepsPath(), managerFile(kOld));
  // Read afresh from disk, since the manager in memory would have its steps even if the file were
  // gone.
  EXPECT_EQ(FakeRecoveryManager::getManagerWithStatePath(managerFile(kOld))->steps().size(), 2u);
}

// Saving and reloading the same device would be wasted work and would move its files, so the
// switch ends early with success.
TEST_F(SlotsTest, SwitchingToTheActivePairingTouchesNoFileAndCompletesLater) {
  installActive(kOld, "paired");
  auto before = files::readFile(machineFile(std::nullopt));
  std::optional<bool> result;
  bool calledBeforeReturn = false;

  onQueue([&] {
    slots_->switchStateMachine(kOld, [&](bool success) { result = success; });
    // Sampled inside the block, straight after the call. The queue is serial, so a queued
    // completion can't run until this block ends, and a value here would mean a direct call.
    calledBeforeReturn = result.has_value();
  });

  EXPECT_FALSE(calledBeforeReturn);
  EXPECT_EQ(result, true);
  EXPECT_FALSE(files::fileExists(machineFile(kOld)));
  EXPECT_EQ(files::readFile(machineFile(std::nullopt)).value(), before.value());
  EXPECT_FALSE(activeMachine()->invalidated());
}

// An unpaired machine has no paired slot to be saved to, so the switch goes straight to loading
// the target.
TEST_F(SlotsTest, SwitchingFromAnUnpairedMachineLoadsTheTargetWithoutSavingTheOutgoing) {
  installActive(std::nullopt, "unpaired", {});
  writePairedSlot(kNew);
  // Held here because the slots drop the machine during the switch, and its invalidated flag is
  // checked afterwards.
  auto outgoing = activeMachine();
  std::optional<bool> result;

  onQueue([&] { slots_->switchStateMachine(kNew, [&](bool success) { result = success; }); });

  EXPECT_EQ(result, true);
  EXPECT_TRUE(outgoing->invalidated());
  EXPECT_EQ(slots_->getActiveSlotPairingID(), kNew);
  // The active machine file now names the incoming device; its manager has no active file.
  ASSERT_TRUE(readMachineFile(std::nullopt));
  EXPECT_EQ(readMachineFile(std::nullopt)->deviceID(), kNew);
  // A manager file left over from the outgoing slot would stand beside a machine that names kNew,
  // and the next start would look at it first.
  EXPECT_FALSE(files::fileExists(managerFile(std::nullopt)));
  // The incoming slot's files stay where they are; its manager keeps writing there.
  EXPECT_TRUE(files::fileExists(machineFile(kNew)));
  EXPECT_EQ(activeManager()->recoveryStepsPath(), managerFile(kNew));
  // This sink has listened since before installActive(), so the count of one covers both
  // installations.
  EXPECT_EQ(capture.countFormat("updateLegacyPairingCompatibilityVersion: nothing to update without the messaging links"),
            1u);
  EXPECT_EQ(context_->seams.activeMachine, slots_->activeMachine());
  EXPECT_EQ(context_->seams.activeRecoveryManager, slots_->activeRecoveryManager());
  EXPECT_EQ(coordinator_->machines.back(), slots_->activeMachine());
  // The manager given up by the latest installation is the one adopted by the first: the hand-over
  // passes on the real predecessor.
  EXPECT_EQ(delegate_->releasedManagers.back().get(), delegate_->adoptedManagers[0].get());
  // Switching moves slots and leaves device records alone, so the collection stays empty.
  EXPECT_EQ(context_->deviceCollection()->count(), 0u);
}

// Follows a full round trip: kOld to kNew, a restart on kNew, then back to kOld from the files the
// first switch saved.
TEST_F(SlotsTest, SwitchingBetweenPairedDevicesSavesTheOutgoingAndLoadsTheTarget) {
  installActive(kOld, "paired");
  writePairedSlot(kNew);
  std::optional<bool> result;

  onQueue([&] { slots_->switchStateMachine(kNew, [&](bool success) { result = success; }); });

  EXPECT_EQ(result, true);
  EXPECT_EQ(slots_->getActiveSlotPairingID(), kNew);
  ASSERT_TRUE(readMachineFile(kOld));
  EXPECT_TRUE(FakeRecoveryManager::getManagerWithStatePath(managerFile(kOld))->containsSteps());

  // A restart loads the slot the switch installed, not none.
  auto restarted = std::make_shared<ZRStateMachineSlots>(context_, store_, delegate_);
  std::optional<bool> reloaded;
  // The restarted slots are asked for no pairing and so begin with the active machine file, which
  // names kNew. There is no active recovery file, so the steps come from kNew's paired file, as
  // the path check below confirms.
  onQueue([&] { restarted->movePairedSlotToActiveSlotWithPairingID(std::nullopt, [&](bool ok) { reloaded = ok; }); });
  EXPECT_EQ(reloaded, true);
  EXPECT_EQ(restarted->getActiveSlotPairingID(), kNew);
  EXPECT_EQ(restarted->activeRecoveryManager()->recoveryStepsPath(), managerFile(kNew));

  // And back again: the first device's slot is complete in its paired files.
  result.reset();
  // Made on the first slots object, which still holds kNew in memory. It works only if the earlier
  // switch left both of kOld's paired files complete.
  onQueue([&] { slots_->switchStateMachine(kOld, [&](bool success) { result = success; }); });
  EXPECT_EQ(result, true);
  EXPECT_EQ(slots_->getActiveSlotPairingID(), kOld);
}

// The target's slot cannot be loaded: the outgoing slot must stay active in memory and on
// disk, so that neither this run nor the next start believes the target is loaded.
TEST_F(SlotsTest, AnIncompleteTargetLeavesTheOutgoingSlotActiveOnDiskToo) {
  // Each case leaves out one thing a complete slot needs; setAside says whether the machine file
  // is expected under its ".damaged" name afterwards.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool setAside;
  } cases[] = {
      {"no slot files", [] {}, false},
      {"no recovery steps", [] { writePairedSlot(kNew, {}); }, false},
      {"machine names no device",
       [] {
         // The recovery file is complete, so the missing device in the machine is the sole reason
         // for the refusal.
         writeMachineFile(kNew, std::nullopt, "paired");
         FakeRecoveryManager::writeFile(managerFile(kNew), kNew, {"ZRRecoveryStepRVXUnpair"});
       },
       false},
      {"damaged machine file",
       [] {
         // Four bytes that are no archive: the file exists but can't be decoded. That sets this
         // case apart from a missing file, which leaves nothing to set aside.
         ASSERT_TRUE(files::writeAtomically(machineFile(kNew), platform::Data{'j', 'u', 'n', 'k'},
                                            files::DataProtection::None)
                         .ok());
         FakeRecoveryManager::writeFile(managerFile(kNew), kNew, {"ZRRecoveryStepRVXUnpair"});
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the case from an empty directory; otherwise a ".damaged" file or a saved kOld slot
    // from the case before could decide the outcome.
    std::filesystem::remove_all(ZRDataFilePaths::pathToVeskRegistryStateDirectory());
    ASSERT_TRUE(files::createDirectory(ZRDataFilePaths::pathToVeskRegistryStateDirectory(), files::Intermediates::Create)
                    .ok());
    installActive(kOld, "paired");
    c.prepare();
    auto outgoing = activeMachine();
    std::optional<bool> result;
    bool calledBeforeReturn = false;

    onQueue([&] {
      slots_->switchStateMachine(kNew, [&](bool success) { result = success; });
      calledBeforeReturn = result.has_value();
    });

    EXPECT_FALSE(calledBeforeReturn);
    EXPECT_EQ(result, false);
    // The same object, not an equal one loaded again: the outgoing machine was never replaced.
    EXPECT_EQ(slots_->activeMachine(), outgoing);
    // Invalidating has to wait until the target is loaded, because the flag can't be undone and an
    // invalidated machine is no longer saved.
    EXPECT_FALSE(outgoing->invalidated());
    EXPECT_EQ(slots_->getActiveSlotPairingID(), kOld);
    EXPECT_EQ(files::fileExists(machineFile(kNew).string() + ".damaged"), c.setAside);

    // What a restart would load: the outgoing device's slot.
    auto restarted = std::make_shared<ZRStateMachineSlots>(context_, store_, delegate_);
    std::optional<bool> reloaded;
    // Memory alone would not show a missed write-back. This load sees just the files, and must
    // find kOld's machine together with its steps.
    onQueue([&] { restarted->movePairedSlotToActiveSlotWithPairingID(std::nullopt, [&](bool ok) { reloaded = ok; }); });
    EXPECT_EQ(reloaded, true);
    EXPECT_EQ(restarted->getActiveSlotPairingID(), kOld);
    EXPECT_TRUE(restarted->activeRecoveryManager()->containsSteps());
  }
}

// Switching to none saves the outgoing slot and then clears the active one, so the device can be
// switched back to later.
TEST_F(SlotsTest, SwitchingToNoDeviceEndsWithAFreshMachineOnceItIsInitialized) {
  installActive(kOld, "paired");
  auto outgoing = activeMachine();
  std::optional<bool> result;
  platform::log::CaptureSink capture;

  onQueue([&] { slots_->switchStateMachine(std::nullopt, [&](bool success) { result = success; }); });

  EXPECT_EQ(result, true);
  EXPECT_TRUE(capture.containsFormat("clearActiveSlotWithCompletion: Calling completion (success)"));
  EXPECT_TRUE(outgoing->invalidated());
  // Clearing installs a new machine and does not reset the old one, which others may still hold.
  EXPECT_NE(activeMachine(), outgoing);
  EXPECT_FALSE(activeMachine()->deviceID());
  EXPECT_EQ(activeMachine()->stateName(), "unpaired");
  EXPECT_EQ(activeManager()->recoveryStepsPath(), managerFile(std::nullopt));
  EXPECT_FALSE(activeManager()->containsSteps());
  // The save came before the clearing: kOld's paired machine file outlives the deletion of the
  // active files.
  EXPECT_TRUE(readMachineFile(kOld));
  EXPECT_EQ(context_->history->entryCount(), 0u);  // no record changed
}

// Steps are looked for in the active recovery file first, then in the paired file of the device
// the machine names. With neither, the load fails and installs nothing.
TEST_F(SlotsTest, LoadingTheActiveSlot) {
  // activeSteps and pairedSteps say which recovery files exist; the paired one always belongs to
  // kOld. In the last case it is there but can't be found, because the machine names no device to
  // look it up by.
  struct Case {
    const char* name;
    std::optional<Uuid> machineDevice;
    bool activeSteps;
    bool pairedSteps;
    bool loads;
  } cases[] = {
      // A machine that names no device still loads from the active files with steps.
      {"active file with steps, machine without device", std::nullopt, true, false, true},
      {"active file with steps", kOld, true, false, true},
      {"steps in the device's paired file", kOld, false, true, true},
      {"no steps anywhere", kOld, false, false, false},
      {"no device and no active steps", std::nullopt, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(ZRDataFilePaths::pathToVeskRegistryStateDirectory());
    ASSERT_TRUE(files::createDirectory(ZRDataFilePaths::pathToVeskRegistryStateDirectory(), files::Intermediates::Create)
                    .ok());
    // The machine file is present and readable in all cases, so the result depends on the steps
    // and the device alone.
    writeMachineFile(std::nullopt, c.machineDevice, "paired");
    if (c.activeSteps) FakeRecoveryManager::writeFile(managerFile(std::nullopt), c.machineDevice, {"step"});
    if (c.pairedSteps) FakeRecoveryManager::writeFile(managerFile(kOld), kOld, {"step"});
    // Fresh slots have no active machine, so a null machine after a failed load shows that nothing
    // was installed.
    auto slots = std::make_shared<ZRStateMachineSlots>(context_, store_, delegate_);
    std::optional<bool> result;

    onQueue([&] { slots->movePairedSlotToActiveSlotWithPairingID(std::nullopt, [&](bool ok) { result = ok; }); });

    EXPECT_EQ(result, c.loads);
    EXPECT_EQ(slots->activeMachine() != nullptr, c.loads);
    if (c.loads) {
      // The manager stays bound to the file its steps came from: in the third case that is kOld's
      // paired file, and nothing is moved to the active name.
      EXPECT_EQ(slots->activeRecoveryManager()->recoveryStepsPath(),
                c.activeSteps ? managerFile(std::nullopt) : managerFile(kOld));
    }
    // A failed load changes no file.
    EXPECT_TRUE(files::fileExists(machineFile(std::nullopt)));
  }
}

// No slot is installed here: deletion works from the files and the id it is given. kOld has paired
// files and kNew the active ones, so the two calls can be told apart by what disappears.
TEST_F(SlotsTest, DeletingASlotRemovesItsFilesAndOnlyAPairingsRecord) {
  writePairedSlot(kOld);
  writeMachineFile(std::nullopt, kNew, "paired");
  FakeRecoveryManager::writeFile(managerFile(std::nullopt), kNew, {"step"});

  // Both pairings have records; the old one keeps a local pairing store.
  namespace reg = platform::registry;
  // Just kOld's record has a store path, so a store deletion can be traced to that record.
  reg::ZRDeviceDiffs records;
  records.emplace(kOld, reg::ZRDeviceDiffType::set({{reg::ZRDevicePropertyLocalPairingDataStorePath,
                                                    reg::ZRDevicePropertyDiffType::set(platform::Value("/store"))}}));
  records.emplace(kNew, reg::ZRDeviceDiffType::set({{reg::ZRDevicePropertyIsPaired,
                                                    reg::ZRDevicePropertyDiffType::set(platform::Value(true))}}));
  context_->history->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(records)));
  // The baseline after the set-up diff; deleting the active slot must not add to it.
  const std::size_t entries = context_->history->entryCount();
  const char* purge = "purgeOldSecureProperties: secure properties are kept in this build";

  // The active files name kNew, yet no pairing was passed. The files go, while kNew's record, its
  // store and the secure properties are left alone.
  onQueue([&] { slots_->deleteSlotWithPairingID(std::nullopt); });
  EXPECT_FALSE(files::fileExists(machineFile(std::nullopt)));
  EXPECT_FALSE(files::fileExists(managerFile(std::nullopt)));
  EXPECT_EQ(context_->history->entryCount(), entries);  // no record named, none removed
  EXPECT_EQ(capture.countFormat(purge), 0u);
  EXPECT_TRUE(rootCommander_->deletedStores.empty());

  onQueue([&] { slots_->deleteSlotWithPairingID(kOld); });
  EXPECT_FALSE(files::fileExists(machineFile(kOld)));
  EXPECT_FALSE(files::fileExists(managerFile(kOld)));
  // Exactly one request, for kOld: the earlier deletion of the active slot added none.
  EXPECT_EQ(rootCommander_->deletedStores, std::vector<platform::Uuid>{kOld});
  auto collection = context_->deviceCollection();
  EXPECT_FALSE((*collection)[kOld]);
  // kNew keeps its record although its slot files are already gone; records follow the id passed
  // in, not the files.
  EXPECT_TRUE((*collection)[kNew]);
  // The count was 0 after the first deletion, so this one purge belongs to kOld's.
  EXPECT_EQ(capture.countFormat(purge), 1u);
}

TEST_F(SlotsTest, TheRecoveryManagerOfAPairing) {
  installActive(kOld, "paired");
  // The requested mark is false by default, so finding it set below proves that the manager was
  // read from this file and not newly made.
  FakeRecoveryManager::writeFile(managerFile(kNew), kNew, {"step"}, /*requested=*/true);
  std::shared_ptr<ZRSlotRecoveryManager> none, same, other, unknown;
  const Uuid kUnknown = *Uuid::parse("33333333-3333-4333-8333-333333333333");
  onQueue([&] {
    none = slots_->recoveryManagerForPairingID(std::nullopt);
    same = slots_->recoveryManagerForPairingID(kOld);
    other = slots_->recoveryManagerForPairingID(kNew);
    unknown = slots_->recoveryManagerForPairingID(kUnknown);
  });
  // Compared by pointer: a second manager on the active file would keep its own copy of the steps
  // and could overwrite the first one's changes.
  EXPECT_EQ(none, slots_->activeRecoveryManager());
  EXPECT_EQ(same, slots_->activeRecoveryManager());
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->isRecoveryRequested());
  EXPECT_EQ(other->recoveryStepsPath(), managerFile(kNew));
  // A device without a recovery file still gets a manager, so callers have to ask containsSteps()
  // instead of testing for null. Its path is already the paired one, where a later write would go.
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->containsSteps());
  EXPECT_EQ(unknown->recoveryStepsPath(), managerFile(kUnknown));
}

}  // namespace
}  // namespace state_machine_slots_test
}  // namespace quellind::testing
