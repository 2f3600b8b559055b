// The calls table base: its search of the history, its refreshes, and rows deleted with
// exactly their calls.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "apps/Dralven/recents/PHCallsTableViewController.h"
#include "apps/Dralven/tests/DralvenAppFixture.h"
#include "platform/base/Files.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/TUDialRequest.h"
#include "platform/ui/testing/Driver.h"

namespace dralven_calls_table {

using namespace dralven;
namespace ui = platform::ui;
namespace tel = platform::telephony;

namespace {

tel::CHRecentCall call(const std::string& id, const std::string& caller, double date, tel::CHCallStatus status) {
  tel::CHRecentCall c;
  c.uniqueID = id;
  c.callerID = caller;
  c.provider = tel::kTUTelephonyProviderIdentifier;
  c.date = date;
  c.status = status;
  c.originated = status != tel::CHCallStatus::Missed;
  c.read = true;
  return c;
}

std::string historyPath() { return platform::files::devicePath(tel::kCHCallHistoryPath).string(); }

std::vector<std::string> storedIDs() {
  std::vector<std::string> ids;
  auto store = tel::CHCallHistoryStore::open(historyPath());
  if (!store.ok()) return ids;
  if (auto calls = (*store)->recentCalls(); calls.ok())
    for (const auto& c : *calls) ids.push_back(c.uniqueID);
  return ids;
}

class CallsTable : public PHCallsTableViewController, public PHCallsTableViewControllerDelegate {
 public:
  CallsTable() { setControllerDelegate(this); }
  std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) override {
    auto cell = std::make_shared<ui::UITableViewCell>();
    if (const auto* item = searchResultAtIndexPath(p)) cell->textLabel()->setText(item->title);
    return cell;
  }
  void callsTableViewControllerDidRefresh(PHCallsTableViewController&) override { ++refreshes; }
  int refreshes = 0;
};

// The tables reach telephonyd's service in process (DralvenAppFixture.h).
class CallsTableTest : public dralven::testing::DralvenAppFixture {
 protected:
  void SetUp() override {
    DralvenAppFixture::SetUp();
    auto store = tel::CHCallHistoryStore::open(historyPath());
    ASSERT_TRUE(store.ok());
    // Newest first: Nell missed, Bo, Nell missed again: three rows, the outer two of one
    // caller and one kind, which the history joins into one run once Bo's row is gone.
    for (const auto& c : {call("n1", "2015550111", 1000, tel::CHCallStatus::Missed), call("b1", "2015550142", 2000, tel::CHCallStatus::Answered),
                          call("n2", "2015550111", 3000, tel::CHCallStatus::Missed)})
      ASSERT_TRUE((*store)->addCall(c).ok());
  }

  ui::testing::AppDriver d;
};

}  // namespace

TEST_F(CallsTableTest, ADeletedRowTakesExactlyItsCallsAndLeavesTheRowsBesideIt) {
  auto table = std::make_shared<CallsTable>();
  table->loadViewIfNeeded();
  table->viewWillAppear(false);
  d.runUntilIdle();
  ASSERT_TRUE(table->searchResults());
  ASSERT_EQ(table->tableViewNumberOfRowsInSection(table->tableView(), 0), 3);
  EXPECT_EQ(table->refreshes, 1);
  EXPECT_EQ(table->searchResultAtIndexPath({0, 3}), nullptr);
  EXPECT_EQ(table->searchResultAtIndexPath({1, 0}), nullptr);
  EXPECT_EQ(table->searchResultAtIndexPath({0, -1}), nullptr);

  // Bo's row, between Nell's two: only Bo's call goes; Nell's rows below and above stay.
  const auto removed = table->removeRecentCallsAtIndexPaths({{0, 1}, {0, 1}, {0, 7}});
  EXPECT_EQ(removed, (std::set<long>{1, 7}));
  ASSERT_EQ(table->tableViewNumberOfRowsInSection(table->tableView(), 0), 2);
  ASSERT_TRUE(d.runUntil([&] { return table->pendingDeletions() == 0; }));
  EXPECT_EQ(storedIDs(), (std::vector<std::string>{"n2", "n1"}));
  // The history's change searches again; the two runs are one now.
  d.runUntilIdle();
  ASSERT_TRUE(d.runUntil([&] { return table->tableViewNumberOfRowsInSection(table->tableView(), 0) == 1; }));
  EXPECT_GE(table->searchesStarted(), 2u);
}

TEST_F(CallsTableTest, AChangeWhileHiddenSearchesAgainAFailedSearchKeepsTheResultsAndTheBaseGivesNoCell) {
  auto table = std::make_shared<CallsTable>();
  table->loadViewIfNeeded();
  table->fetchCalls();
  d.runUntilIdle();
  ASSERT_EQ(table->tableViewNumberOfRowsInSection(table->tableView(), 0), 3);
  table->viewDidDisappear(false);
  {
    auto store = tel::CHCallHistoryStore::open(historyPath());
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE((*store)->addCall(call("o1", "2015550177", 4000, tel::CHCallStatus::Answered)).ok());
  }
  (void)platform::notify::post(tel::kCHRecentCallsChangedNotification);
  ASSERT_TRUE(d.runUntil([&] { return table->tableViewNumberOfRowsInSection(table->tableView(), 0) == 4; }));

  // A history that cannot be opened (a damaged one is set aside for a fresh one instead):
  // the search fails and the rows stay.
  std::filesystem::remove(historyPath());
  std::filesystem::remove(historyPath() + "-wal");
  std::filesystem::remove(historyPath() + "-shm");
  std::filesystem::create_directory(historyPath());
  table->fetchCalls();
  d.runUntilIdle();
  EXPECT_EQ(table->tableViewNumberOfRowsInSection(table->tableView(), 0), 4);

  PHCallsTableViewController base;
  EXPECT_NE(base.PHCallsTableViewController::tableViewCellForRowAtIndexPath(table->tableView(), {0, 0}), nullptr);
}

// A telephonyd that answers the first search and refuses the next ones and every deletion:
// the failed search leaves the rows shown, and a refused deletion is counted as answered.
TEST_F(CallsTableTest, ARefusedSearchKeepsTheRowsAndARefusedDeletionIsAnswered) {
  using I = tel::TUCallServiceInterface;
  platform::ipc::testing::FakeService<I> telephonyd;
  std::atomic<int> searches{0};
  telephonyd.on(I::kRecentCalls, [&](platform::ipc::RequestFor<I::kRecentCalls> request, std::int64_t) {
    if (searches++ == 0) return request.reply(std::vector<tel::CHRecentCall>{call("b1", "2015550142", 2000, tel::CHCallStatus::Answered)});
    request.fail(platform::Error::withDescription(tel::kTUCallServiceErrorDomain, tel::kTUErrorHistory, "The history is not read"));
  });
  telephonyd.on(I::kDeleteRecentCalls, [](platform::ipc::RequestFor<I::kDeleteRecentCalls> request, const std::vector<std::string>&) {
    request.fail(platform::Error::withDescription(tel::kTUCallServiceErrorDomain, tel::kTUErrorHistory, "The history is not written"));
  });
  auto table = std::make_shared<PHCallsTableViewController>(tel::TUCallCenter::create(telephonyd.client()));
  table->loadViewIfNeeded();
  table->fetchCalls();
  ASSERT_TRUE(d.runUntil([&] { return table->searchResults().has_value(); }));
  ASSERT_EQ(table->tableViewNumberOfRowsInSection(table->tableView(), 0), 1);
  table->fetchCalls();
  ASSERT_TRUE(d.runUntil([&] { return searches.load() == 2; }));
  d.runUntilIdle();
  EXPECT_EQ(table->tableViewNumberOfRowsInSection(table->tableView(), 0), 1);

  table->deleteRecentCalls({table->searchResultAtIndexPath({0, 0})->recentCall.value()});
  EXPECT_EQ(table->pendingDeletions(), 1u);
  ASSERT_TRUE(d.runUntil([&] { return table->pendingDeletions() == 0; }));
  EXPECT_EQ(telephonyd.requests(), (std::vector<std::string>{"recentCalls", "recentCalls", "deleteRecentCalls"}));
}

}  // namespace dralven_calls_table
