/*
 * Tests the service controller that stands between a client and the voicemail service. Calls go in
 * through the controller, and their results are read from the store's flags, the files on disk,
 * the lines sent to the server and the pushes recorded by the sink. The service's own notices take
 * the other way, from networkLine() or postNotification() out to the sink as a method name and a
 * value. The last test needs no service and checks the capabilities record alone, including one
 * written without the password lengths.
 */
#include "daemons/voicemail/VMVoicemailServiceController.h"

#include <filesystem>

#include "daemons/voicemail/tests/VMTestSupport.h"
#include "platform/base/Archive.h"

namespace cubrand::vm_voicemail_service_controller {
namespace {

using platform::Dictionary;
using platform::Error;
using platform::Value;
using testing::VMServiceTest;
namespace tel = platform::telephony;

class ServiceControllerTest : public VMServiceTest {
 protected:
  void SetUp() override {
    VMServiceTest::SetUp();
    controller = VMVoicemailServiceController::create(nullptr, service);
    // Keeps the pushes in order, since some tests look at the first or the last one. The sink
    // captures this, so the controller is released in TearDown while the vector still exists.
    controller->setPushSink([this](const std::string& method, const Value& value) { pushes.emplace_back(method, value); });
  }
  void TearDown() override {
    controller.reset();
    VMServiceTest::TearDown();
  }
  std::int64_t idOf(const std::string& uid) {
    // Kept in a local so the messages live through the loop; before C++23, looping over a
    // dereferenced temporary would destroy them before the first pass.
    auto all = (*service->store())->messages();
    for (const auto& m : *all)
      if (m.remoteUID == uid) return m.identifier;
    return -1;
  }
  std::int64_t flagsOf(const std::string& uid) {
    auto all = (*service->store())->messages();
    for (const auto& m : *all)
      if (m.remoteUID == uid) return m.flags;
    // With every bit set, -1 matches none of the flag values the tests expect, so a missing
    // message fails the comparison.
    return -1;
  }
  std::size_t pushesOf(const std::string& method) const {
    std::size_t n = 0;
    for (const auto& p : pushes) n += p.first == method;
    return n;
  }
  std::shared_ptr<VMVoicemailServiceController> controller;
  std::vector<std::pair<std::string, Value>> pushes;
};

TEST_F(ServiceControllerTest, TheListLeavesOutDeletedAndAudiolessMessagesNewestFirst) {
  leave("vm-1", "2015550101");
  // Puts time between the first two arrivals, so newest first has one right answer: vm-2 before
  // vm-1.
  clock.advance(5);
  leave("vm-2", "2015550102");
  leave("vm-3", "2015550103", 0.5, tel::kVMFlagDeleted);
  leave("vm-4", "2015550104");
  // Takes the audio away behind the service's back. The row stays in the store, so it is the list
  // that has to notice: of four messages, only two remain.
  std::filesystem::remove(root.path() / "Voicemail" / "vm-4.amr");
  auto list = controller->allVoicemails();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["remoteUID"].stringValue(), "vm-2");
  EXPECT_EQ(list[1]["remoteUID"].stringValue(), "vm-1");
}

TEST_F(ServiceControllerTest, FlagChangesAreOnDiskThenToldToTheServerAndPushed) {
  leave("vm-1", "2015550101");
  leave("vm-2", "2015550102");
  clock.runUntilIdle();
  pushes.clear();
  sent.clear();
  // Identifiers without a message are skipped: nothing written, the server hears nothing.
  EXPECT_TRUE(controller->setTrashedForIdentifiers({9999, -1}));
  EXPECT_TRUE(sent.empty());
  // An unknown identifier beside a known one does not spoil the call: vm-1 is still moved.
  ASSERT_TRUE(controller->setTrashedForIdentifiers({idOf("vm-1"), 9999}));
  EXPECT_EQ(flagsOf("vm-1"), tel::kVMFlagTrashed | tel::kVMFlagPendingMove) << "the server was asked to move it";
  EXPECT_EQ(sent, std::vector<std::string>{"VMFLAGS vm-1 4"}) << "the phone's own bits stay on the phone";
  ASSERT_TRUE(controller->setReadForIdentifiers({idOf("vm-1"), idOf("vm-2")}));
  ASSERT_TRUE(controller->removeVoicemailFromTrashWithIdentifier(idOf("vm-1")));
  // Taking it out of the trash clears only the trashed bit. The read mark stays, and so does the
  // pending move, as no answer from the server has come in.
  EXPECT_EQ(flagsOf("vm-1"), tel::kVMFlagRead | tel::kVMFlagPendingMove);
  ASSERT_TRUE(controller->setDeletedForIdentifiers({idOf("vm-2")}));
  // Checked before the queue is run: the audio file is already gone when the call returns.
  EXPECT_FALSE(std::filesystem::exists(root.path() / "Voicemail" / "vm-2.amr"));
  clock.runUntilIdle();
  // Each change reaches the client as the list after it; the last lacks the deleted one.
  ASSERT_GE(pushesOf("voicemailsUpdated"), 1u);
  // Points into pushes, so nothing may be pushed between the loop and the checks. The last push is
  // the one examined because the number of pushes is left open.
  const Value* last = nullptr;
  for (const auto& p : pushes)
    if (p.first == "voicemailsUpdated") last = &p.second;
  ASSERT_EQ(last->asArray()->size(), 1u);
  EXPECT_EQ((*last->asArray())[0]["remoteUID"].stringValue(), "vm-1");
}

// A detached message is the phone's alone: it goes to the trash and back locally, and a
// mix asks the server once, for the attached ones.
TEST_F(ServiceControllerTest, ADetachedMessageMovesLocallyAndAMixAsksTheServerForTheAttachedOnesOnly) {
  leave("vm-1", "2015550101");
  leave("vm-2", "2015550102");
  leave("vm-3", "2015550103");
  clock.runUntilIdle();
  // Marks vm-2 as detached straight in the store, clearing nothing.
  ASSERT_TRUE((*service->store())->changeFlags({idOf("vm-2")}, tel::kVMFlagDetached, 0).ok());
  sent.clear();
  ASSERT_TRUE(controller->setTrashedForIdentifiers({idOf("vm-1"), idOf("vm-2"), idOf("vm-3")}));
  // No pending move here: the server is not asked about a detached message, so there is nothing to
  // wait for.
  EXPECT_EQ(flagsOf("vm-2"), tel::kVMFlagDetached | tel::kVMFlagTrashed);
  EXPECT_EQ(flagsOf("vm-1"), tel::kVMFlagTrashed | tel::kVMFlagPendingMove);
  EXPECT_EQ(flagsOf("vm-3"), tel::kVMFlagTrashed | tel::kVMFlagPendingMove);
  // Comparing the whole list proves that each attached message gets one line and that vm-2 gets
  // none.
  EXPECT_EQ(sent, (std::vector<std::string>{"VMFLAGS vm-1 4", "VMFLAGS vm-3 4"}));

  sent.clear();
  ASSERT_TRUE(controller->setTrashedForIdentifiers({idOf("vm-2")}));
  EXPECT_TRUE(sent.empty()) << "detached alone: nothing for the server";
  ASSERT_TRUE(controller->removeVoicemailFromTrashWithIdentifier(idOf("vm-2")));
  EXPECT_EQ(flagsOf("vm-2"), tel::kVMFlagDetached);
  EXPECT_TRUE(sent.empty());
  ASSERT_TRUE(controller->removeVoicemailFromTrashWithIdentifier(idOf("vm-3")));
  // The trashed bit is gone but a move is pending again, because the way back also has to be told
  // to the server.
  EXPECT_EQ(flagsOf("vm-3"), tel::kVMFlagPendingMove);
  EXPECT_EQ(sent, std::vector<std::string>{"VMFLAGS vm-3 0"}) << "back in the inbox, unread";
}

TEST_F(ServiceControllerTest, APasswordChangeIsAnsweredOnceEvenWhenTheServerNeverAnswers) {
  // The third row has no answer at all, so only the time limit can end it, and it ends as an
  // error.
  struct Case {
    const char* answer;  // nullptr: no answer
    bool error;
  } cases[] = {{"VMPASSWORD ok", false}, {"VMPASSWORD refused", true}, {nullptr, true}};
  for (const auto& c : cases) {
    int first = 0, second = 0;
    std::optional<Error> error;
    controller->changePassword("4821", [&](std::optional<Error> e) {
      ++first;
      error = e;
    });
    // A second request while the first waits gets the same answer, not the first's loss.
    controller->changePassword("4821", [&](std::optional<Error>) { ++second; });
    if (c.answer) service->networkLine(c.answer);
    // Passes the limit in every case. For the silent server this brings the failure; for the two
    // that answered it shows that the timer does not reply a second time.
    clock.advance(kVMPasswordChangeTimeout + 1);
    EXPECT_EQ(first, 1) << (c.answer ? c.answer : "silent");
    EXPECT_EQ(second, 1);
    EXPECT_EQ(error.has_value(), c.error);
  }
  // A password that is no password never reaches the server.
  sent.clear();
  int calls = 0;
  // Adds one only when an error is given, so calls == 1 means a single reply carrying an error.
  controller->changePassword("12ab", [&](std::optional<Error> e) { calls += e.has_value(); });
  clock.runUntilIdle();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(sent.empty());
}

TEST_F(ServiceControllerTest, TheServicesChangesArePushedAndUsageOnlyWithItsEntry) {
  service->networkLine("MAILBOX setup");
  // Without the usage entry nothing is pushed; a push of 0 here would tell the client that the
  // mailbox is empty.
  service->postNotification(tel::kVMServiceMailboxUsageChanged, Dictionary{});
  service->postNotification(tel::kVMServiceMailboxUsageChanged, Dictionary{{tel::kVMMailboxUsageKey, Value(std::uint64_t{4096})}});
  // The clock is not run first, so these pushes must have been made within the calls above.
  ASSERT_EQ(pushesOf("setCapabilities"), 1u);
  // The capabilities travel as archived bytes. They are the first push because the MAILBOX line
  // came before the usage notices.
  auto caps = tel::VMVoicemailCapabilities::unarchived(*pushes[0].second.asData());
  ASSERT_TRUE(caps.ok());
  EXPECT_TRUE(caps->mailboxRequiresSetup());
  ASSERT_EQ(pushesOf("setStorageUsage"), 1u);
  EXPECT_EQ(pushes.back().second.uint64Value(), 4096u);
}

// An earlier writer of the record, without the password lengths.
class OlderCapabilities final : public platform::archive::Codable {
 public:
  // Gives the current record's class name, so the bytes are read back as a
  // VMVoicemailCapabilities.
  std::string_view className() const override { return tel::VMVoicemailCapabilities::kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override {
    coder.encodeBool("canChangeGreeting", true);
    coder.encodeBool("canChangePassword", false);
    coder.encodeBool("mailboxRequiresSetup", false);
    coder.encodeInt64("mailboxGreetingState", 2);
    coder.encodeDouble("maximumGreetingDuration", 90);
    coder.encodeBool("transcriptionEnabled", true);
  }
};

TEST(VMVoicemailCapabilitiesTest, TheRecordRoundTripsComparesAndDescribesItself) {
  const tel::VMVoicemailCapabilities a(true, true, false, 2, 180, 4, 15, true);
  auto back = tel::VMVoicemailCapabilities::unarchived(*a.archived());
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_TRUE(*back == a);
  // Records that compare equal must hash alike, or hashed containers would lose them.
  EXPECT_EQ(back->hash(), a.hash());
  // Differs from a in the last argument only, so a comparison that forgot this field would call
  // the two equal.
  const tel::VMVoicemailCapabilities b(true, true, false, 2, 180, 4, 15, false);
  EXPECT_FALSE(a == b);
  const std::string text = a.debugDescription();
  // The address after 0x changes from run to run, so the start and the fields are checked
  // separately.
  EXPECT_EQ(text.rfind("<VMVoicemailCapabilities 0x", 0), 0u) << text;
  EXPECT_NE(text.find("canChangeGreeting=YEScanChangePassword=YESmailboxRequiresSetup=NOmailboxGreetingState=2"
                      "maximumGreetingDuration=180minimumPasswordLength=4maximumPasswordLength=15transcriptionEnabled=YES>"),
            std::string::npos)
      << text;
  auto older = tel::VMVoicemailCapabilities::unarchived(*platform::archive::KeyedArchiver::archivedData(OlderCapabilities{}));
  ASSERT_TRUE(older.ok());
  // A key that is missing from the archive reads as 0 and does not make the record fail, while the
  // fields that were written keep their values.
  EXPECT_EQ(older->minimumPasswordLength(), 0u);
  EXPECT_EQ(older->maximumPasswordLength(), 0u);
  EXPECT_TRUE(older->canChangeGreeting());
  // Bytes that are no archive are an error, never a record.
  EXPECT_FALSE(tel::VMVoicemailCapabilities::unarchived(platform::Data{1, 2, 3}).ok());
}

}  // namespace
}  // namespace cubrand::vm_voicemail_service_controller
