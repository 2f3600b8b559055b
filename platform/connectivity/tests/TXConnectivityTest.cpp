/*
 * Exercises the connectivity helpers directly, with no daemon or bus: identifier validation, the
 * sandbox token check, the content index on disk, and the conversions to and from dictionaries.
 * The fixture gives each test its own directory tree, holding a container and a sibling folder
 * outside it, and removes the tree afterwards. Tests that need files create them through the
 * fixture, issue tokens for them and pass both to the check, which runs against this process and
 * that container.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/base/Files.h"
#include "platform/connectivity/TXConnectivity.h"

namespace platform::connectivity {
namespace {

namespace fs = std::filesystem;

class TXConnectivityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random name keeps test processes running at the same time out of each other's files.
    root_ = fs::temp_directory_path() / ("tx-test-" + Uuid::random().string());
    container_ = root_ / "container";
    fs::create_directories(container_);
    fs::create_directories(root_ / "elsewhere");
  }
  // Runs even when an ASSERT ends the test body early, so a failed test leaves no tree behind.
  void TearDown() override { fs::remove_all(root_); }

  // Returns the resolved path because the sandbox check refuses unresolved ones, and the temporary
  // directory may itself be reached through a link. The stream is a temporary, closed at the end
  // of its statement, so the text is on disk before the path is resolved.
  fs::path write(const fs::path& path, const std::string& text = "lantern light") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return fs::canonical(path);
  }
  // A result of 1 or more means the file was accepted; anything lower is a refusal.
  std::int64_t check(const fs::path& file, const std::string& token) {
    return TXCheckFileAndConsumeSandboxTokenForProcessID(file, token, ::getpid(), container_);
  }

  fs::path root_, container_;
};

TEST_F(TXConnectivityTest, OnlyCanonicalUuidTextsNameFolders) {
  struct Case {
    const char* identifier;
    bool valid;
  };
  // Upper and lower case both pass. The refused texts include a valid UUID with a path step before
  // or after it, which would lead out of the folder it names, and the braced form.
  const Case cases[] = {
      {"0E5C1B9A-77D2-4F0B-9A61-3C2B8E4D1F07", true},
      {"0e5c1b9a-77d2-4f0b-9a61-3c2b8e4d1f07", true},
      {"../0E5C1B9A-77D2-4F0B-9A61-3C2B8E4D1F07", false},
      {"0E5C1B9A-77D2-4F0B-9A61-3C2B8E4D1F07/..", false},
      {"..", false},
      {"", false},
      {"{0E5C1B9A-77D2-4F0B-9A61-3C2B8E4D1F07}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    EXPECT_EQ(TXIsValidContentIdentifier(c.identifier), c.valid);
  }
}

TEST_F(TXConnectivityTest, TheSandboxCheckTakesOnlyTheApplicationsOwnFileAsTheTokenNamedIt) {
  const fs::path own = write(container_ / "Documents" / "map.txt");
  const fs::path other = write(root_ / "elsewhere" / "secret.txt");
  const fs::path link = container_ / "Documents" / "link.txt";
  fs::create_symlink(other, link);
  const auto ownToken = TXIssueSandboxToken(own);
  const auto otherToken = TXIssueSandboxToken(other);
  // Both tokens are dereferenced below, so the test must stop here if either is absent.
  ASSERT_TRUE(ownToken && otherToken);

  EXPECT_GE(check(own, *ownToken), 1);
  // The token does belong to this file, so the refusal has to come from where the file lies.
  EXPECT_LT(check(other, *otherToken), 1) << "a file outside the container";
  // The link's own name is inside the container, but it resolves to the file in the sibling
  // folder, whose token is passed along with it.
  EXPECT_LT(check(link, *otherToken), 1) << "a link out of the container";
  EXPECT_LT(check(own, *otherToken), 1) << "another file's token";
  EXPECT_LT(check(own, ""), 1) << "no token";
  // Joining paths keeps the ".." as written, so this names the same file in unresolved form.
  EXPECT_LT(check(container_ / "Documents" / ".." / "Documents" / "map.txt", *ownToken), 1) << "a path not resolved";
  // The file the token was made for, replaced by another under the same name.
  const fs::path replacement = write(container_ / "Documents" / "map.new", "another");
  // The rename puts a different file at the same path, so a check that compared only paths would
  // still accept the old token.
  fs::rename(replacement, own);
  EXPECT_LT(check(own, *ownToken), 1) << "a replaced file";
  // A fresh token for the file now in place leaves process 0 as the reason for refusal.
  EXPECT_LT(TXCheckFileAndConsumeSandboxTokenForProcessID(own, *TXIssueSandboxToken(own), 0, container_), 1)
      << "no process";
}

TEST_F(TXConnectivityTest, AContentIndexKeepsEachIdentifierOnceAcrossInstances) {
  const fs::path folder = container_ / "Inbox";
  TXContentIndex index(folder);
  ASSERT_TRUE(index.addContentIdentifier("A").ok());
  ASSERT_TRUE(index.addContentIdentifier("B").ok());
  // Adding a known identifier succeeds but changes nothing: A stays first and is listed once.
  ASSERT_TRUE(index.addContentIdentifier("A").ok());
  EXPECT_EQ(TXContentIndex(folder).identifiers(), (std::vector<std::string>{"A", "B"}));
  ASSERT_TRUE(TXContentIndex(folder).removeContentIdentifier("A").ok());
  ASSERT_TRUE(index.removeContentIdentifier("missing").ok());
  // The first instance sees a removal made through another one, so it cannot answer from a list
  // remembered from its own additions.
  EXPECT_EQ(index.identifiers(), (std::vector<std::string>{"B"}));
}

TEST_F(TXConnectivityTest, MessagesAndStatesCrossAsDictionaries) {
  TXMessageResponse response{"P", "0E5C1B9A-77D2-4F0B-9A61-3C2B8E4D1F07", dataFromString("ok"), true,
                             txErrorWithCode(TXErrorNotReachable)};
  auto back = TXMessageResponseFromDictionary(TXMessageToDictionary(response));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data, response.data);
  ASSERT_TRUE(back->error);
  EXPECT_EQ(back->error->code(), TXErrorNotReachable);
  EXPECT_FALSE(TXMessageRequestFromDictionary(TXMessageToDictionary(response))) << "a response is no request";

  TXSessionState state;
  state.paired = true;
  state.activePairingID = "P";
  state.pairedDevicesPairingIDs = {"P", "Q"};
  auto read = TXSessionState::fromDictionary(state.toDictionary());
  EXPECT_TRUE(read.paired);
  EXPECT_EQ(read.activePairingID, state.activePairingID);
  EXPECT_EQ(read.pairedDevicesPairingIDs, state.pairedDevicesPairingIDs);
}

// A complication push and its transfer name each other, and neither is the other.
TEST_F(TXConnectivityTest, AComplicationIdentifierAndItsTransferIdentifierNameEachOther) {
  const std::string transfer = "0E5C1B9A-77D2-4F0B-9A61-3C2B8E4D1F07";
  // The mapped identifier must itself be valid, since it has to pass the same check as other
  // content identifiers.
  const std::string push = TXComplicationIdentifierFromTransferIdentifier(transfer);
  EXPECT_TRUE(TXIsValidContentIdentifier(push));
  EXPECT_NE(push, transfer);
  EXPECT_EQ(TXTransferIdentifierFromComplicationIdentifier(push), transfer);
  for (const char* bad : {"", "../0E5C1B9A", "not a uuid"}) {
    EXPECT_EQ(TXComplicationIdentifierFromTransferIdentifier(bad), "") << bad;
  }
}

}  // namespace
}  // namespace platform::connectivity
