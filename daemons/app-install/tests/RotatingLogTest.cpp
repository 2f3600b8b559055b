// The daemon's log file: only its own facility's lines, moved aside once it would pass its
// size, so that it stays bounded however long the daemon runs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "daemons/app-install/Shared/BXLRotatingLog.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace braxil {
namespace {

// Each test drives a BXLRotatingLog in a temporary root with lines whose byte count is known, so
// the exact write that makes the file rotate can be worked out. entry() gives the log something to
// filter on, and contents() reads a file back whole for comparison. A file that cannot be opened
// reads as an empty string, so a missing one shows up as a mismatch, and absence is tested
// separately with exists().
std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

platform::log::Entry entry(std::string_view subsystem) {
  platform::log::Entry e{};
  e.level = platform::log::Level::Default;
  e.subsystem = subsystem;
  return e;
}

TEST(RotatingLogTest, LinesOfOtherFacilitiesStayOutAndAFullFileMovesAsideOnce) {
  platform::testing::TemporaryDeviceRoot root;
  auto file = root.path() / "Braxil.log";
  BXLRotatingLog log(file, 100);
  log.write(entry("com.orvek.other"), "not ours");
  const std::string line(39, 'a');  // 40 bytes with its newline
  log.write(entry("com.orvek.braxil"), line);
  log.write(entry("com.orvek.braxil"), line);
  // Two lines make 80 bytes, below the limit of 100, and the foreign line added none.
  EXPECT_EQ(contents(file), line + "\n" + line + "\n");
  EXPECT_FALSE(std::filesystem::exists(root.path() / "Braxil.log.1"));

  const std::string next(39, 'b');
  log.write(entry("com.orvek.braxil"), next);  // 120 bytes would pass 100
  EXPECT_EQ(contents(file), next + "\n");
  EXPECT_EQ(contents(root.path() / "Braxil.log.1"), line + "\n" + line + "\n");
  // The current file holds 40 bytes of 'b'. The first 'c' joins it at 80, the second would make
  // 120 and so moves "b, c" aside over the older "a, a", and the third joins the second.
  for (int i = 0; i < 3; ++i) log.write(entry("com.orvek.braxil"), std::string(39, 'c'));
  EXPECT_EQ(contents(root.path() / "Braxil.log.1"), next + "\n" + std::string(39, 'c') + "\n");
  EXPECT_EQ(contents(file), std::string(39, 'c') + "\n" + std::string(39, 'c') + "\n");
  std::size_t files = 0;
  // rfind with position 0 is a prefix test whose result adds 0 or 1, so other names in the root do
  // not count.
  for (const auto& item : std::filesystem::directory_iterator(root.path())) files += item.path().filename().string().rfind("Braxil.log", 0) == 0;
  EXPECT_EQ(files, 2u) << "one file moved aside, never more";
}

TEST(RotatingLogTest, AnInternalBuildsRotationKeepsFourOldFilesInOrder) {
  platform::testing::TemporaryDeviceRoot root;
  auto file = root.path() / "Braxil.log";
  BXLRotatingLog log(file, 10, kBXLInternalLogRotationCount);
  // A line is 10 bytes with its newline, exactly the limit: it fits alone, and the next would make
  // 20. After seven lines 'g' is current, 'f' to 'c' are in .1 to .4, and 'a' and 'b' are gone.
  for (char c = 'a'; c <= 'g'; ++c) log.write(entry("com.orvek.braxil"), std::string(9, c));  // one file each
  EXPECT_EQ(contents(file), std::string(9, 'g') + "\n");
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(contents(root.path() / ("Braxil.log." + std::to_string(n))), std::string(9, static_cast<char>('g' - n)) + "\n")
        << n;
  }
  EXPECT_FALSE(std::filesystem::exists(root.path() / "Braxil.log.5"));
}

}  // namespace
}  // namespace braxil
