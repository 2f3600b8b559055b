/*
 * Checks the list of outgoing messages and the store status kept beside it: which queued messages
 * a new one replaces, what a restart brings back, and what happens when files cannot be written or
 * read. Payloads are stored as files of their own, so several tests count those files to see that
 * payload and message come and go together. A restart is played by constructing another list or
 * status over the same path.
 */
#include <gtest/gtest.h>

#include "daemons/watch-faces/sync/ZTKDMessageList.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"

namespace message_list {
namespace {

namespace fs = std::filesystem;
using namespace hostrand;
using platform::Uuid;

// The payload is set on each message made here, so one queued message should mean one payload
// file.
ZTKDSyncMessage message(std::int64_t type, std::optional<Uuid> face = std::nullopt, std::optional<std::string> client = {},
                        std::optional<std::int64_t> family = {}) {
  ZTKDSyncMessage m;
  m.messageType = type;
  m.faceUUID = face;
  m.complicationClientID = client;
  m.complicationFamily = family;
  m.payloadData = platform::Data{1, 2, 3};
  return m;
}

std::vector<std::int64_t> types(const ZTKDMessageList& list) {
  std::vector<std::int64_t> out;
  // The condition declares the message and tests it, so the loop ends at the first index for which
  // the list has nothing.
  for (std::size_t i = 0; auto m = list.messageAt(i); ++i) out.push_back(m->messageType);
  return out;
}

class MessageListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("lists-" + Uuid::random().string());
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // The iterator throws when the folder does not exist, so a list must have created it before this
  // is called.
  std::size_t payloadFiles() const {
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(root_ / "MessagePayloads")) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
  fs::path root_;
};

TEST_F(MessageListTest, ANewMessagePrunesWhatItSupersedesAndNothingElse) {
  const Uuid a = Uuid::random(), b = Uuid::random();
  // The rows give the queue, the message added and the types left, oldest first. In "face added
  // prunes that face", types 1 and 2 of face a go when type 0 for a arrives, while type 1 of face
  // b stays, which leaves {1, 0}. A template replaces one of the same client and family only, so
  // family 2 leaves family 1 in the queue.
  struct Case {
    const char* name;
    std::vector<ZTKDSyncMessage> queued;
    ZTKDSyncMessage added;
    std::vector<std::int64_t> left;
  } cases[] = {
      {"second order", {message(5)}, message(5), {5}},
      {"face added prunes that face", {message(1, a), message(2, a), message(1, b)}, message(0, a), {1, 0}},
      {"configuration after resources", {message(2, a)}, message(1, a), {2, 1}},
      {"template of another family", {message(6, {}, "c"), message(8, {}, "c", 1)}, message(8, {}, "c", 2), {6, 8, 8}},
      {"sample data prunes the client", {message(8, {}, "c", 1), message(7, {}, "d")}, message(6, {}, "c"), {7, 6}},
      {"upgrade prunes nothing", {message(0, a), message(1, a)}, message(9, a), {0, 1, 9}},
      {"reset empties the list", {message(0, a), message(5)}, message(-1), {-1}},
      {"a type no build knows prunes nothing", {message(0, a), message(4)}, message(42, a), {0, 4, 42}},
  };
  for (const auto& c : cases) {
    // Files of the row before would spoil the count below.
    fs::remove_all(root_ / "MessagePayloads");
    // Without a path the list itself lives in memory, yet payloads still go to the folder.
    ZTKDMessageList list(std::nullopt, root_ / "MessagePayloads");
    for (const auto& m : c.queued) list.enqueueMessage(m);
    list.enqueueMessage(c.added);
    EXPECT_EQ(types(list), c.left) << c.name;
    EXPECT_EQ(payloadFiles(), c.left.size()) << c.name << ": a pruned message kept its payload";
    EXPECT_FALSE(fs::exists(root_ / "outgoing-messages.plist")) << "a list without a path wrote a file";
  }
}

TEST_F(MessageListTest, SuspendedCoalescingKeepsBothUntilResumedAndListsSurviveARestart) {
  const fs::path file = root_ / "dev" / "outgoing-messages.plist";
  fs::create_directories(file.parent_path());
  {
    ZTKDMessageList list(file, root_ / "MessagePayloads");
    // Two messages of type 5 would otherwise shrink to one at once, as in the "second order" row
    // above.
    list.suspendCoalescing();
    list.enqueueMessage(message(5));
    list.enqueueMessage(message(5));
    EXPECT_EQ(types(list), (std::vector<std::int64_t>{5, 5}));
    // Resuming prunes straight away, without waiting for the next message, and the dropped message
    // takes its payload file along.
    list.resumeCoalescing();
    EXPECT_EQ(types(list), (std::vector<std::int64_t>{5}));
    EXPECT_EQ(payloadFiles(), 1u);
    list.enqueueMessage(message(4));
  }
  ZTKDMessageList again(file, root_ / "MessagePayloads");
  EXPECT_EQ(types(again), (std::vector<std::int64_t>{5, 4}));
  // The payload has to be found again through its file, not just the entry in the list.
  ASSERT_TRUE(again.firstMessage()->payloadData);
  again.clearMessageCount(1);
  // Clearing one message takes the oldest, type 5. Reading through a new list shows that the
  // shorter queue is already on disk.
  EXPECT_EQ(types(ZTKDMessageList(file, root_ / "MessagePayloads")), (std::vector<std::int64_t>{4}));

  // A damaged file (an entry without a type, or a dictionary root) loads as empty.
  for (const platform::Value& damaged : {platform::Value(platform::Array{platform::Value(platform::Dictionary{{"face-uuid", "x"}})}),
                                         platform::Value(platform::Dictionary{})}) {
    // Both values encode as well-formed property lists, so what is tested here is a wrong shape,
    // not text that fails to parse.
    auto bytes = platform::plist::encode(damaged, platform::plist::Format::Xml).value();
    ASSERT_TRUE(platform::files::writeAtomically(file, bytes, platform::files::DataProtection::None).ok());
    EXPECT_FALSE(ZTKDMessageList(file, root_ / "MessagePayloads").hasMessages());
  }
}

// A message whose payload cannot be kept (a full disk) is not taken: without it an order or
// a face would apply as nothing while its sender took it as kept. What was queued stays.
TEST_F(MessageListTest, AMessageWhosePayloadCannotBeKeptIsRefusedAndTheListStaysAsItWas) {
  const fs::path payloads = root_ / "MessagePayloads";
  ZTKDMessageList list(std::nullopt, payloads);
  ASSERT_TRUE(list.enqueueMessage(message(1, Uuid::random())));
  // Where the payloads go is no folder any more: no payload file can be written.
  fs::remove_all(payloads);
  // A plain file in place of the folder makes payload writes fail without the need to fill a disk.
  ASSERT_TRUE(platform::files::writeAtomically(payloads, platform::Data{0}, platform::files::DataProtection::None).ok());
  EXPECT_FALSE(list.enqueueMessage(message(5)));
  EXPECT_EQ(types(list), (std::vector<std::int64_t>{1}));
  ZTKDSyncMessage bare;
  bare.messageType = 3;
  EXPECT_TRUE(list.enqueueMessage(bare)) << "a message without a payload needs no payload file";
  EXPECT_EQ(types(list), (std::vector<std::int64_t>{1, 3}));
}

TEST_F(MessageListTest, StatusesPersistAndOrphanedDeviceDataGoes) {
  const Uuid kept = Uuid::random(), gone = Uuid::random();
  for (const Uuid& device : {kept, gone}) {
    fs::create_directories(root_ / device.string());
    // The two devices have separate outboxes but share one payload folder, hence the two payload
    // files counted below.
    ZTKDMessageList(root_ / device.string() / "outgoing-messages.plist", root_ / "MessagePayloads").enqueueMessage(message(5));
    ZTKDStoreStatus status(root_ / device.string() / "store-status.plist");
    status.setNeedsResetSync(true);
    status.setSeqId(17);
  }
  // This name is no device identifier, and the cleanup must not take it for a device that is gone.
  fs::create_directories(root_ / "Global");
  ZTKDStoreStatus reread(root_ / kept.string() / "store-status.plist");
  EXPECT_TRUE(reread.needsResetSync());
  EXPECT_EQ(reread.seqId(), 17u);
  EXPECT_EQ(payloadFiles(), 2u);
  ZTKDCleanupOrphanedSyncDirectories(root_, {kept});
  EXPECT_TRUE(fs::exists(root_ / kept.string()));
  EXPECT_FALSE(fs::exists(root_ / gone.string()));
  EXPECT_TRUE(fs::exists(root_ / "Global"));
  // The payload of the removed device's message goes too, though it lay outside that device's
  // folder.
  EXPECT_EQ(payloadFiles(), 1u);
}

// An outbox or a status that does not read is set aside as ".damaged", its bytes kept,
// before the fresh one written in its place could replace the only copy.
TEST_F(MessageListTest, AnUnreadableOutboxOrStatusIsSetAsideBeforeItIsReplaced) {
  const fs::path outbox = root_ / "outgoing-messages.plist";
  const fs::path status = root_ / "store-status.plist";
  {
    ZTKDMessageList list(outbox, root_ / "MessagePayloads");
    list.enqueueMessage(message(5));
    list.enqueueMessage(message(4));
    ZTKDStoreStatus(status).setSeqId(9);
  }
  for (const fs::path& file : {outbox, status}) {
    // The damaged forms are cut from a file the code wrote itself, so they have realistic content.
    auto whole = platform::files::readFile(file);
    ASSERT_TRUE(whole.ok());
    const std::string text(whole->begin(), whole->end());
    std::string random(text.size(), '\0');
    std::uint32_t state = 9;
    // A linear congruential generator with a fixed start gives the same bytes in each run.
    // Unsigned arithmetic wraps at 32 bits, and the shift takes the top byte because the low bits
    // of such a generator repeat soon. From 9 the first state is 1341714958, whose top byte is 79.
    for (auto& c : random) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"truncated", text.substr(0, text.size() / 2)}, {"header", "<?xmm" + text.substr(5)}, {"random bytes", random}};
    for (const auto& [name, bytes] : cases) {
      // Removes the copy set aside by the case before, which could otherwise pass for the one this
      // case must make.
      fs::remove(file.string() + ".damaged");
      ASSERT_TRUE(platform::files::writeAtomically(file, platform::dataFromString(bytes), platform::files::DataProtection::None).ok());
      if (file == outbox) {
        ZTKDMessageList list(file, root_ / "MessagePayloads");
        EXPECT_FALSE(list.hasMessages()) << name;
        // Writes a fresh file over the damaged one, so the comparison below shows that the old
        // bytes outlive the replacement.
        list.enqueueMessage(message(6));
      } else {
        ZTKDStoreStatus read(file);
        EXPECT_FALSE(read.seqId()) << name;
        read.setSeqId(10);
      }
      auto aside = platform::files::readFile(file.string() + ".damaged");
      ASSERT_TRUE(aside.ok()) << file.filename() << " " << name << ": not set aside";
      // Building the string from a range keeps zero bytes, which the random case may contain.
      EXPECT_EQ(std::string(aside->begin(), aside->end()), bytes) << file.filename() << " " << name;
    }
  }
}

}  // namespace
}  // namespace message_list
