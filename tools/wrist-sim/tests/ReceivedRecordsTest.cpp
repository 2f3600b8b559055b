#include "tools/wrist-sim/holdings/ReceivedRecords.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace wristsim {
namespace {

// The tally is the process's: each test starts from a mark of its own.
TEST(ReceivedRecordsTest, CountsByKindUntilTheMarkAndAfreshAfterIt) {
  (void)receivedRecords(true);
  EXPECT_EQ(receivedRecordsReport(false), "ok");

  noteReceivedRecords("photos");
  noteReceivedRecords("contacts", 40);
  noteReceivedRecords("contacts", 2);
  noteReceivedRecords("passes", 0);  // an empty batch is no record
  EXPECT_EQ(receivedRecordsReport(false), "ok contacts=42 photos=1");
  // The mark answers what came before it, then counting starts again.
  EXPECT_EQ(receivedRecordsReport(true), "ok contacts=42 photos=1");
  EXPECT_TRUE(receivedRecords(false).empty());
  noteReceivedRecords("calendar", 3);
  EXPECT_EQ(receivedRecords(true), (std::map<std::string, std::size_t>{{"calendar", 3}}));
}

TEST(ReceivedRecordsTest, PeersOnSeveralThreadsLoseNoRecord) {
  (void)receivedRecords(true);
  std::vector<std::thread> peers;
  for (int i = 0; i < 4; ++i) {
    peers.emplace_back([] {
      for (int n = 0; n < 1000; ++n) noteReceivedRecords("contacts");
    });
  }
  for (auto& peer : peers) peer.join();
  EXPECT_EQ(receivedRecords(true)["contacts"], 4000u);
}

}  // namespace
}  // namespace wristsim
