/*
 * Checks how launch entries are read from JSON, first one text at a time through parseLaunchEntry
 * and then a whole directory through loadLaunchEntries. A bad text yields an error from the
 * parser, while the directory loader leaves the bad file out and returns the rest.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/notify/service/LaunchConfig.h"

namespace platform::notify::service {
namespace {

TEST(LaunchEntryTest, ParsesWhatTheBuildWrites) {
  // The repeated "a.b" is dropped and the first occurrence keeps its place, so three names become
  // two.
  auto entry = parseLaunchEntry(
      R"({"busName": "com.orvek.x", "executable": "/opt/x/bin/x", "notifications": ["a.b", "c", "a.b"]})");
  ASSERT_TRUE(entry.ok()) << entry.error().description();
  EXPECT_EQ(entry->busName, "com.orvek.x");
  EXPECT_EQ(entry->executable, "/opt/x/bin/x");
  EXPECT_EQ(entry->notifications, (std::vector<std::string>{"a.b", "c"}));
}

TEST(LaunchEntryTest, RefusesEntriesThatCouldStartTheWrongThing) {
  // Most texts spoil one thing in an otherwise plausible entry, so accepting one points at the
  // rule that was lost.
  const char* bad[] = {
      "[]",
      "{",
      R"({"executable": "/x", "notifications": []})",
      R"({"busName": "not a bus name", "executable": "/x", "notifications": []})",
      R"({"busName": "com.orvek.x", "executable": "relative/x", "notifications": []})",
      R"({"busName": "com.orvek.x", "executable": "/x"})",
      R"({"busName": "com.orvek.x", "executable": "/x", "notifications": [""]})",
      R"({"busName": "com.orvek.x", "executable": "/x", "notifications": [7]})",
  };
  for (const char* json : bad) {
    EXPECT_FALSE(parseLaunchEntry(json).ok()) << json;
  }
}

TEST(LaunchEntryTest, LoadingSkipsBadFilesAndKeepsTheGoodOnes) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  auto directory = std::filesystem::temp_directory_path() / ("launch-entries-" + std::to_string(getpid()));
  std::filesystem::create_directories(directory);
  // Written b before a, so the expected order a, b cannot come from the order of creation.
  std::ofstream(directory / "b.json") << R"({"busName": "com.orvek.b", "executable": "/b", "notifications": ["n"]})";
  std::ofstream(directory / "a.json") << R"({"busName": "com.orvek.a", "executable": "/a", "notifications": ["n"]})";
  std::ofstream(directory / "broken.json") << "{";
  std::ofstream(directory / "ignored.txt") << "{}";
  auto entries = loadLaunchEntries(directory);
  // Removed before the assertions, so a failed one leaves no files behind, and the last check gets
  // its missing directory.
  std::filesystem::remove_all(directory);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].busName, "com.orvek.a");
  EXPECT_EQ(entries[1].busName, "com.orvek.b");
  EXPECT_TRUE(loadLaunchEntries(directory).empty()) << "a missing directory holds no entry";
}

}  // namespace
}  // namespace platform::notify::service
