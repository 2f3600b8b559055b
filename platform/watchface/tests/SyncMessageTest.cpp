/*
 * Checks that sync messages, face archives and small payloads survive encoding and decoding, and
 * that malformed input is refused whole. zipOf builds archives with chosen entry names, so the
 * face test can offer names and contents the decoder must turn down. The fixture gives each test a
 * fresh root with a scratch folder inside; the face decoders work in the scratch folder, and the
 * test looks there and beside it for leftovers.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <fstream>

#include "platform/base/Json.h"
#include "platform/watchface/ZTKSyncMessage.h"
#include "platform/zip/SZMemoryArchive.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::watchface;
using platform::Data;
using platform::Uuid;

// A zip of the given entries (name -> content), names taken as they are.
Data zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The archive is written into this fixed buffer of 1 MiB, so the entries and the zip's own
  // records must fit in it together.
  std::vector<unsigned char> buffer(1 << 20);
  size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& [name, content] : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The header written below carries the size, so it is set first and must match the bytes given
    // to archive_write_data.
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  // Closing writes the zip's directory of entries at the end, so used is final only after it; the
  // rest of the buffer is cut off here.
  return Data(buffer.begin(), buffer.begin() + static_cast<long>(used));
}

class SyncMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scratch folder lies one level down, so an entry that climbs out of it with ../ lands in
    // root_, where the test can see it and TearDown removes it.
    root_ = fs::path(::testing::TempDir()) / ("sync-message-" + Uuid::random().string());
    scratch_ = root_ / "scratch";
    fs::create_directories(scratch_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_, scratch_;
};

TEST_F(SyncMessageTest, MessagesArchiveWithTheirIdentityAndKind) {
  // The identifier follows the type: 0, 3 and 9 give the face's UUID, 4 and 5 a fixed name, 7 the
  // client, and 8 the client joined to the family, so that client and 3 make client-3. Types -1
  // and 42 fall back to unknown, yet still archive and read back.
  struct Case {
    std::int64_t type;
    std::string identifier;
    std::int64_t kind;
  } cases[] = {{-1, "unknown", 2}, {0, "00000000-0000-0000-0000-000000000001", 1}, {3, "00000000-0000-0000-0000-000000000001", 3},
               {4, "face-selection", 2}, {5, "face-order", 2}, {7, "client", 3}, {8, "client-3", 2}, {9,
               "00000000-0000-0000-0000-000000000001", 2}, {42, "unknown", 2}};
  for (const auto& c : cases) {
    ZTKDSyncMessage m;
    m.messageType = c.type;
    m.faceUUID = Uuid::parse("00000000-0000-0000-0000-000000000001");
    m.complicationClientID = "client";
    m.complicationFamily = 3;
    m.payloadData = Data{1, 2, 3};
    m.progress = 0.5;
    EXPECT_EQ(m.objectIdentifier(), c.identifier) << c.type;
    EXPECT_EQ(m.changeType(), c.kind) << c.type;
    auto back = ZTKDSyncMessage::fromArchive(m.archived().value());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value()->messageType, c.type);
    EXPECT_EQ(back.value()->payloadData, m.payloadData);
    EXPECT_EQ(back.value()->progress, 0.5);
  }
  // Only the type is set here: an absent UUID must come back absent.
  ZTKDSyncMessage bare;
  bare.messageType = 0;
  auto minimal = ZTKDSyncMessage::fromArchive(bare.archived().value());
  ASSERT_TRUE(minimal.ok());
  EXPECT_FALSE(minimal.value()->faceUUID);
  EXPECT_FALSE(ZTKDSyncMessage::fromArchive(Data{1, 2, 3}).ok());
}

TEST_F(SyncMessageTest, FaceArchivesRoundTripAndHostileOnesLeaveNothingBehind) {
  auto face = *ZTKFace::defaultFaceOfStyle(9);
  fs::create_directories(root_ / "res");
  std::ofstream(root_ / "res" / "picture.png") << "png";
  face.setResourceDirectory(root_ / "res");
  auto data = ZTKArchiveDataForFace(face);
  ASSERT_TRUE(data.ok()) << data.error().description();
  auto decoded = ZTKFaceFromArchiveData(data.value(), scratch_);
  ASSERT_TRUE(decoded.ok()) << decoded.error().description();
  EXPECT_EQ(decoded.value().face.configuration(), face.configuration());
  ASSERT_TRUE(decoded.value().face.resourceDirectory());
  EXPECT_TRUE(fs::exists(*decoded.value().face.resourceDirectory() / "picture.png"));
  fs::remove_all(decoded.value().temporaryDirectory);

  const std::string json = platform::json::encode(face.JSONObjectRepresentation()).value();
  // The JSON comes from a real face, so the first two should fail for the added entry's name and
  // not for the face. The others lack face.json, hold broken JSON or end halfway.
  const Data hostile[] = {
      zipOf({{"face.json", json}, {"../escaped", "x"}}),
      zipOf({{"face.json", json}, {"/tmp/absolute-" + Uuid::random().string(), "x"}}),
      zipOf({{"other.json", json}}),
      zipOf({{"face.json", "{not json"}}),
      Data(data.value().begin(), data.value().begin() + static_cast<long>(data.value().size() / 2)),  // truncated
  };
  for (const Data& bytes : hostile) {
    EXPECT_FALSE(ZTKFaceFromArchiveData(bytes, scratch_).ok());
  }
  EXPECT_FALSE(fs::exists(scratch_.parent_path() / "escaped"));
  EXPECT_TRUE(fs::is_empty(scratch_)) << "a failed decoding left its folder";
  EXPECT_FALSE(ZTKResourceDirectoryFromZip(hostile[0], scratch_).ok());
  EXPECT_TRUE(fs::is_empty(scratch_));
}

TEST_F(SyncMessageTest, OrderAndSelectionPayloadsAreAllOrNothing) {
  auto a = Uuid::random(), b = Uuid::random();
  EXPECT_EQ(ZTKOrderFromPayload(ZTKOrderPayload({a, b})), (std::vector<Uuid>{a, b}));
  for (const char* bad : {"{\"a\": 1}", "[\"not-a-uuid\"]", "[1]", "nonsense"}) {
    std::string text = bad;
    EXPECT_FALSE(ZTKOrderFromPayload(Data(text.begin(), text.end()))) << bad;
  }
  // Two good identifiers stand around a bad one: the whole order is refused, since skipping the
  // bad one would quietly give a shorter order.
  std::string mixed = "[\"" + a.string() + "\", \"bad\", \"" + b.string() + "\"]";
  EXPECT_FALSE(ZTKOrderFromPayload(Data(mixed.begin(), mixed.end())));
  EXPECT_EQ(ZTKSelectionFromPayload(ZTKSelectionPayload(a)), a);
  auto oob = ZTKOutOfBandFromArchive(ZTKOutOfBandArchive(1, "abc").value());
  ASSERT_TRUE(oob);
  EXPECT_EQ(oob->type, 1);
  EXPECT_EQ(oob->message, "abc");
}

}  // namespace
