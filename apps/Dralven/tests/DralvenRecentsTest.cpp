// Dralven's recents, favorites and contacts tabs without a finger: the recents model over a
// call history written here, the list's rows, filter, badge, deletion and Clear as they
// reach the history's store, the favorites over the speed-dial file, and the URLs,
// shortcuts and activities that choose the tabs, with no bus; the network's missed calls
// against telephonyd and carrier-sim on a private bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>

#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/recents/PHRecentsController.h"
#include "apps/Dralven/tests/DralvenAppFixture.h"
#include "apps/Dralven/tests/PhoneTestData.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/contacts/ContactStore.h"
#include "platform/contacts/TPFavoritesController.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/RVXServiceAvailability.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/TUDialRequest.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Driver.h"

namespace dralven_recents {

using namespace dralven;
namespace ui = platform::ui;
namespace tel = platform::telephony;
namespace rvx = platform::messaging;

namespace {

using dralven::testing::call;
using dralven::testing::writeHistory;

// The path is resolved at each call instead of being kept, so it is looked up under whatever
// device root is in force when a test asks.
std::string historyPath() { return platform::files::devicePath(tel::kCHCallHistoryPath).string(); }

// Opens the history's store anew at each call, so the answer is what was written there and not
// what a model or a list still shows. The IDs are single calls in the order the store gives them,
// not coalesced rows. A store that can't be opened or read gives the same empty list as a history
// without calls.
std::vector<std::string> storedIDs() {
  auto store = tel::CHCallHistoryStore::open(historyPath());
  std::vector<std::string> ids;
  if (!store.ok()) return ids;
  auto calls = (*store)->recentCalls();
  if (calls.ok())
    for (const auto& c : *calls) ids.push_back(c.uniqueID);
  return ids;
}

// Saves one contact with one mobile number through the default store, then reads it back by the
// identifier the save gave it. The result is the legacy identifier, the integer that a "search:"
// URL carries. It is 0 when the contact can't be read back, and 0 is no identifier a search URL
// accepts.
std::int64_t addContact(const std::string& given, const std::string& family, const std::string& number) {
  auto store = platform::contacts::ContactStore::openDefault();
  EXPECT_TRUE(store.ok());
  platform::contacts::SaveRequest request;
  platform::contacts::CNContact c;
  c.givenName = given;
  c.familyName = family;
  c.phoneNumbers.push_back({"", std::string("_$!<Mobile>!$_"), number});
  request.addContact(c);
  EXPECT_TRUE((*store)->executeSaveRequest(request).ok());
  auto saved = (*store)->contactWithIdentifier(request.addedIdentifiers().at(0));
  return saved.ok() && *saved ? (*saved)->legacyIdentifier : 0;
}

// The standard history: Nell's two missed calls (one run), an unknown caller's answered
// call, then Nell's outgoing call (a run of its own).
void writeStandardHistory() {
  // The last two arguments are whether the phone placed the call and how long it lasted. Four
  // calls become three rows, newest first: m2 and m1 merge, u1 stands between them and a1, and a1
  // is therefore a row of its own although its number is theirs. Many expectations below count on
  // exactly these IDs and dates, so a change here reaches most of the tests.
  writeHistory({call("a1", "2015550111", 1000, tel::CHCallStatus::Answered, true, 65),
                call("u1", "2015550177", 2000, tel::CHCallStatus::Answered, false, 12),
                call("m1", "2015550111", 3000, tel::CHCallStatus::Missed),
                call("m2", "2015550111", 3100, tel::CHCallStatus::Missed)});
}

// The tabs with telephonyd's service in process and no bus (DralvenAppFixture.h).
class DralvenRecentsTest : public dralven::testing::DralvenAppFixture {
 protected:
  // A test writes its history, contacts and preferences before this call when the application is
  // to find them at its start.
  void launch() {
    d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  }
  // Reaches through the shared application to its root controller without a check, so it may be
  // used only after launch(). The same holds for recents(), which goes through it.
  PhoneTabBarController& tabs() { return *DralvenApplication::shared()->rootViewController()->baseViewController(); }
  DVRecentsTableViewController& recents() { return *tabs().recents(); }
  // Opens the tab by its URL and waits for both the model and the table, since the table takes its
  // rows after the model has them. It asks for at least three rows, which the standard history
  // just gives; a test with fewer rows, or with a filter that hides some, would get false here.
  bool showRecents() {
    if (!d.application().deliverURL("dralven-recents:")) return false;
    d.runUntilIdle();
    d.finishTransitions();
    return d.runUntil([&] { return recents().recentsController()->recentCalls().size() >= 3 && recents().rowCountForCurrentTableMode() >= 3; });
  }

  // The driver belongs to the derived class, so it is constructed after the fixture's own members
  // and destroyed before them.
  ui::testing::AppDriver d;
};

}  // namespace

TEST_F(DralvenRecentsTest, TheModelCoalescesRunsNamesThemAndCachesContactsByCaller) {
  // The number is saved with its punctuation while the history has bare digits, so the names
  // expected below also show that the two forms are matched as one number.
  addContact("Nell", "Varga", "(201) 555-0111");
  writeStandardHistory();
  auto model = PHRecentsController::create();
  // The set-up's first list, once telephonyd has answered, not an empty one.
  ASSERT_TRUE(d.runUntil([&] { return model->recentCalls().size() == 3; }));
  // A copy of the rows, used for the rest of the test. It stays as it is when the model reads its
  // history again further down.
  const auto rows = model->recentCalls();
  ASSERT_EQ(rows.size(), 3u);
  // A row lists its calls newest first: m2 at 3100 comes before m1 at 3000.
  EXPECT_EQ(rows[0].uniqueIDs(), (std::vector<std::string>{"m2", "m1"}));
  EXPECT_TRUE(rows[0].isMissed());
  // The count is of calls and not of rows: m2 and m1 share one row and count twice. The answered
  // u1 and the outgoing a1 add nothing.
  EXPECT_EQ(model->unreadCallCount(), 2u);

  // What each row's item must say. A run takes the date of its newest call, so row 0 has 3100 and
  // not 3000, and a run of one call has no count at all rather than "(1)". An empty glyph means
  // that none is shown: of these three rows only the outgoing call has one.
  struct Case {
    std::size_t row;
    std::string title, subtitle;
    std::optional<std::string> count;
    double date;
    std::string glyph;
  } cases[] = {{0, "Nell Varga", "mobile", "(2)", 3100, ""},
               {1, "(201) 555-0177", "unknown", std::nullopt, 2000, ""},
               {2, "Nell Varga", "mobile", std::nullopt, 1000, "outgoing-audio"}};
  for (const auto& c : cases) {
    auto item = model->itemForRecentCall(rows[c.row]);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->localizedTitle, c.title) << c.row;
    EXPECT_EQ(item->localizedSubtitle, c.subtitle) << c.row;
    EXPECT_EQ(item->localizedCount, c.count) << c.row;
    EXPECT_EQ(item->date, c.date) << c.row;
    EXPECT_EQ(item->glyph, c.glyph) << c.row;
  }
  // One read of the contacts for every caller, including the one who is no contact.
  EXPECT_EQ(model->contactFetchCount(), 1u);
  // Asking for the contact itself goes through the same kept contacts. The unknown caller's miss
  // is an answer too and starts no second read, which the count after these two lines shows.
  ASSERT_TRUE(model->contactForRecentCall(rows[0]).has_value());
  EXPECT_FALSE(model->contactForRecentCall(rows[1]).has_value());
  EXPECT_EQ(model->contactFetchCount(), 1u);

  // Asked from inside its own queue, the model answers nothing instead of waiting on itself.
  std::shared_ptr<const PHRecentsItem> inside = std::make_shared<PHRecentsItem>();
  // Starts at a number the model could not give here, as the item above starts non-null, so that 0
  // and null can only have been written by the block on the queue.
  std::size_t insideRows = 99;
  model->queue()->sync([&] {
    inside = model->itemForRecentCall(rows[0]);
    insideRows = model->recentCalls().size();
  });
  EXPECT_EQ(inside, nullptr);
  EXPECT_EQ(insideRows, 0u);

  // A withheld caller's call: its own row, titled without touching the contacts; a caller
  // the network gave no number of, unwithheld, is unknown, or named as the network names it.
  auto withheldCall = call("w1", "", 4000, tel::CHCallStatus::Missed);
  // Both new calls have an empty number. This flag alone separates the caller who withheld it from
  // the one the network knew no number for.
  withheldCall.callerIdIsBlocked = true;
  auto named = call("n1", "", 3990, tel::CHCallStatus::Answered);
  named.callerNetworkName = "Orrin Vale";
  // The two calls are added to the four already written, which makes five rows. Their dates, 4000
  // and 3990, put them above the run at 3100, so they are rows 0 and 1 below.
  writeHistory({withheldCall, named});
  model->reload();
  ASSERT_TRUE(d.runUntil([&] { return model->recentCalls().size() == 5; }));
  auto withheld = model->itemForRecentCall(model->recentCalls()[0]);
  ASSERT_TRUE(withheld);
  EXPECT_EQ(withheld->localizedTitle, "No Caller ID");
  auto networkNamed = model->itemForRecentCall(model->recentCalls()[1]);
  ASSERT_TRUE(networkNamed);
  EXPECT_EQ(networkNamed->localizedTitle, "Orrin Vale");
  EXPECT_EQ(model->contactFetchCount(), 1u);
  // The withheld missed call joins m1 and m2. The call named by the network was answered, so it
  // does not count.
  EXPECT_EQ(model->unreadCallCount(), 3u);
}

// The app's telephonyd serves the very history the tests write, and changes it there.
TEST_F(DralvenRecentsTest, TheAppsTelephonydServesAndChangesTheHistoryTheTestWrote) {
  writeStandardHistory();
  using I = tel::TUCallServiceInterface;
  // Answers come through the queues the driver runs.
  std::optional<platform::Result<std::vector<tel::CHRecentCall>>> calls;
  // The callback writes into a local of this test, so the wait that follows is needed before the
  // test may go on or return. The optional tells "not answered yet" from an answer that is an
  // error.
  telephonyClient().call(I::kRecentCalls, std::int64_t{0}, [&](platform::Result<std::vector<tel::CHRecentCall>> r) { calls = std::move(r); });
  ASSERT_TRUE(d.runUntil([&] { return calls.has_value(); }));
  ASSERT_TRUE(calls->ok()) << calls->error().description();
  std::vector<std::string> ids;
  for (const auto& c : **calls) ids.push_back(c.uniqueID);
  // The service gives single calls, newest first. Putting m2 and m1 into one row is the model's
  // work, so four IDs are expected here and not three.
  EXPECT_EQ(ids, (std::vector<std::string>{"m2", "m1", "u1", "a1"}));
  std::optional<platform::Result<std::int64_t>> deleted;
  telephonyClient().call(I::kDeleteRecentCalls, std::vector<std::string>{"u1"}, [&](platform::Result<std::int64_t> r) { deleted = std::move(r); });
  ASSERT_TRUE(d.runUntil([&] { return deleted.has_value(); }));
  ASSERT_TRUE(deleted->ok()) << deleted->error().description();
  // The answer to a deletion is the number of calls removed. The first star opens the optional,
  // the second the result inside it.
  EXPECT_EQ(**deleted, 1);
  // Read from the store and not from the service, which shows that the change was already written
  // when the answer came.
  EXPECT_EQ(storedIDs(), (std::vector<std::string>{"m2", "m1", "a1"}));
}

TEST_F(DralvenRecentsTest, ARowsDeletionTakesExactlyItsRunAndClearTakesAll) {
  writeStandardHistory();
  auto model = PHRecentsController::create();
  ASSERT_TRUE(d.runUntil([&] { return model->recentCalls().size() == 3; }));
  const auto rows = model->recentCalls();
  std::optional<platform::Status> answer;
  // The row is passed whole, and its two IDs decide what goes. a1 has the same number as the run
  // and must stay, which a deletion by caller would not allow.
  model->deleteRecentCalls({rows[0]}, [&](platform::Status s) { answer = s; });
  ASSERT_TRUE(d.runUntil([&] { return answer.has_value(); }));
  EXPECT_TRUE(answer->ok());
  // Both calls of the run, and no call of the same caller outside it.
  EXPECT_EQ(storedIDs(), (std::vector<std::string>{"u1", "a1"}));
  // The deletion's answer does not promise that the model has its new list yet, so the shorter
  // list is waited for separately.
  ASSERT_TRUE(d.runUntil([&] { return model->recentCalls().size() == 2; }));
  EXPECT_EQ(model->unreadCallCount(), 0u);

  // Without this reset the next wait would end at once on the answer to the first deletion.
  answer.reset();
  model->deleteAllRecentCalls([&](platform::Status s) { answer = s; });
  ASSERT_TRUE(d.runUntil([&] { return answer.has_value(); }));
  EXPECT_TRUE(answer->ok());
  EXPECT_TRUE(storedIDs().empty());
}

// A telephonyd that answers the first read and refuses every later read and change: the
// first list arrives (and is told) after the model was made, and what it showed stays, with
// each refused change answered as the error it was.
TEST_F(DralvenRecentsTest, ARefusingTelephonydLeavesTheListAsShownAndEveryChangeAnswersItsError) {
  using I = tel::TUCallServiceInterface;
  platform::ipc::testing::FakeService<I> telephonyd;
  // Atomic because the fake's handler counts on the service's queue while the test reads the
  // number from its own thread.
  std::atomic<int> reads{0};
  const auto refused = [](const char* what) {
    return platform::Error::withDescription(tel::kTUCallServiceErrorDomain, tel::kTUErrorHistory, what);
  };
  // The post-increment lets exactly the first read through: it sees 0 and replies with three
  // calls, which make two rows, m2 with m1 and then a1. Each later read sees 1 or more and fails.
  telephonyd.on(I::kRecentCalls, [&](platform::ipc::RequestFor<I::kRecentCalls> request, std::int64_t) {
    if (reads++ == 0)
      return request.reply(std::vector<tel::CHRecentCall>{call("m2", "2015550111", 3100, tel::CHCallStatus::Missed),
                                                          call("m1", "2015550111", 3000, tel::CHCallStatus::Missed),
                                                          call("a1", "2015550177", 1000, tel::CHCallStatus::Answered)});
    request.fail(refused("The history is not read"));
  });
  telephonyd.on(I::kDeleteRecentCalls, [&](platform::ipc::RequestFor<I::kDeleteRecentCalls> request, const std::vector<std::string>&) {
    request.fail(refused("The history is not written"));
  });
  telephonyd.on(I::kDeleteAllRecentCalls, [&](platform::ipc::RequestFor<I::kDeleteAllRecentCalls> request) {
    request.fail(refused("The history is not written"));
  });
  telephonyd.on(I::kMarkRecentCallsRead, [&](platform::ipc::RequestFor<I::kMarkRecentCallsRead> request) {
    request.fail(refused("The history is not written"));
  });
  // Must come before the model is created, since the model is given no call center of its own and
  // would otherwise not talk to this fake.
  PHRecentsController::setDefaultCallCenter(tel::TUCallCenter::create(telephonyd.client()));

  auto model = PHRecentsController::create();
  int listsTold = 0, countsTold = 0;
  auto& center = ui::NSNotificationCenter::defaultCenter();
  // Observing with the model as the object counts this model's notices only. Both observers can be
  // added after create() because the first list is told while the driver runs, and that begins
  // with the wait below.
  const auto listObserver = center.addObserverForName(kPHRecentsControllerRecentCallsDidChangeNotification, model.get(),
                                                      [&](const ui::NSNotification&) { ++listsTold; });
  const auto countObserver = center.addObserverForName(kPHRecentsControllerUnreadCallCountDidChangeNotification, model.get(),
                                                       [&](const ui::NSNotification&) { ++countsTold; });
  ASSERT_TRUE(d.runUntil([&] { return listsTold == 1 && countsTold == 1; }));
  ASSERT_EQ(model->recentCalls().size(), 2u);
  EXPECT_EQ(model->unreadCallCount(), 2u);

  const auto rows = model->recentCalls();
  // The three changes in one shape, a function that takes the completion, so that the loop can
  // hold each of them to the same rule: a refused change still calls its completion, and with an
  // error.
  const std::function<void(std::function<void(platform::Status)>)> changes[] = {
      [&](auto done) { model->deleteRecentCalls({rows[0]}, std::move(done)); },
      [&](auto done) { model->deleteAllRecentCalls(std::move(done)); },
      [&](auto done) { model->markRecentCallsAsRead(std::move(done)); },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    // A fresh optional for each change, so an earlier answer can't end a later wait.
    std::optional<platform::Status> answer;
    changes[i]([&](platform::Status s) { answer = s; });
    ASSERT_TRUE(d.runUntil([&] { return answer.has_value(); })) << i;
    EXPECT_FALSE(answer->ok()) << i;
  }
  // A refused read: the rows and the count as they were, and nothing told.
  const int readsBefore = reads.load();
  // The number of reads was noted just before this and not assumed to be 1, so the wait below ends
  // only on a read that started after this point.
  model->reload();
  ASSERT_TRUE(d.runUntil([&] { return reads.load() > readsBefore; }));
  // The refusal has reached the client once the fake's queue ran past the read (twice: the
  // answer may have been queued behind the first pass), and the model's next read on its
  // own queue comes after the answer it was handed.
  telephonyd.queue()->sync([] {});
  telephonyd.queue()->sync([] {});
  d.runUntilIdle();
  ASSERT_EQ(model->recentCalls().size(), 2u);
  EXPECT_EQ(model->recentCalls()[0].uniqueIDs(), (std::vector<std::string>{"m2", "m1"}));
  EXPECT_EQ(model->unreadCallCount(), 2u);
  // Still the one notice of the first list: neither the three refused changes nor the refused read
  // told the observers anything.
  EXPECT_EQ(listsTold, 1);
  EXPECT_EQ(countsTold, 1);
  // A refused change is counted off like one that succeeded; otherwise whoever waits for this
  // number to reach 0 would wait in vain.
  EXPECT_EQ(PHRecentsController::pendingStoreChanges(), 0u);
  // The observers' blocks write into locals of this test, while the default center outlives it.
  // They must be gone before the test returns.
  center.removeObserver(listObserver);
  center.removeObserver(countObserver);
}

TEST_F(DralvenRecentsTest, AnItemArchivesUnderItsClassNameAndADamagedArchiveIsAnError) {
  PHRecentsItem item;
  item.localizedTitle = "Nell Varga";
  item.localizedSubtitle = "mobile";
  item.localizedCount = "(2)";
  item.date = 3100;
  // The round trip covers the plain texts, the optional count and the date, which is a number and
  // not text.
  auto data = platform::archive::KeyedArchiver::archivedData(item);
  ASSERT_TRUE(data.ok());
  auto back = PHRecentsItem::fromArchive(*data);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ((*back)->localizedTitle, "Nell Varga");
  EXPECT_EQ((*back)->localizedCount, std::optional<std::string>("(2)"));
  EXPECT_EQ((*back)->date, 3100);

  // The first half of a good archive: it begins as it should and then breaks off. The two bytes
  // after it are the other kind of damage, data that was no archive from the start. Both must come
  // back as errors and not as an item with empty fields.
  platform::Data cut(data->begin(), data->begin() + static_cast<std::ptrdiff_t>(data->size() / 2));
  EXPECT_FALSE(PHRecentsItem::fromArchive(cut).ok());
  EXPECT_FALSE(PHRecentsItem::fromArchive(platform::Data{'x', 'y'}).ok());
  // Another class's archive is refused by name.
  auto other = platform::archive::KeyedArchiver::archivedDataWithRootValue(platform::Value("Nell"));
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(PHRecentsItem::fromArchive(*other).ok());
}

TEST_F(DralvenRecentsTest, TheListFiltersDeletesAndClearsThroughTheStore) {
  addContact("Nell", "Varga", "(201) 555-0111");
  writeStandardHistory();
  launch();
  ASSERT_TRUE(showRecents());
  // One line for each row: title, subtitle, count, time, and whether it was missed, with "-" where
  // there is nothing to show. The dates are seconds, so 3100 is 51 minutes and 40 seconds after
  // midnight and reads 00:51; 2000 reads 00:33 and 1000 reads 00:16.
  EXPECT_EQ(recents().transcript(), (std::vector<std::string>{"Nell Varga | mobile | (2) | 00:51 | missed",
                                                             "(201) 555-0177 | unknown | - | 00:33 | -",
                                                             "Nell Varga | mobile | - | 00:16 | -"}));
  // The tab's badge is the unread count.
  ASSERT_TRUE(d.runUntil([&] { return tabs().recents()->navigationController()->tabBarItem().badgeValue() == std::optional<std::string>("2"); }));

  // Mode 1 shows missed calls only, which leaves the one row of Nell's run; mode 0 shows all. The
  // mode is put back because the deletion below names its row by position in the full list.
  recents().setTableViewDisplayMode(1);
  EXPECT_EQ(recents().rowCountForCurrentTableMode(), 1);
  recents().setTableViewDisplayMode(0);

  // A deletion of the unknown caller's row reaches the store: exactly its call goes.
  auto& table = recents().tableView();
  // The index path is section 0, row 1, and commits the deletion as a user's swipe would. The row
  // is expected to be gone right away, before the store has answered, which is why the next check
  // does not wait.
  table.userCommitEditing({0, 1});
  EXPECT_EQ(recents().rowCountForCurrentTableMode(), 2);
  // The list runs ahead of the store, so the store may be read only after the pending changes have
  // come down to 0.
  ASSERT_TRUE(d.runUntil([] { return PHRecentsController::pendingStoreChanges() == 0; }));
  EXPECT_EQ(storedIDs(), (std::vector<std::string>{"m2", "m1", "a1"}));

  // Clear, confirmed in its sheet, empties the store and shows the empty state.
  recents().setEditing(true, false);
  // The button is tapped with the list in editing mode, which the line above turned on without
  // animation.
  ASSERT_TRUE(d.tap("id:recents.clear"));
  d.finishTransitions();
  ASSERT_TRUE(d.pickAlertAction("Clear All Recents"));
  d.finishTransitions();
  ASSERT_TRUE(d.runUntil([] { return storedIDs().empty(); }));
  ASSERT_TRUE(d.runUntil([&] { auto* empty = d.find("id:recents.empty"); return empty != nullptr; }));
}

TEST_F(DralvenRecentsTest, LeavingTheTabMarksTheCallsReadAndPostsTheBadgeNotice) {
  writeStandardHistory();
  // Registered before the application starts, so that no post of the badge notice can come too
  // early to be seen.
  auto cleared = platform::notify::registerCheck(kDVMissedCallsBadgeClearedNotification);
  ASSERT_TRUE(cleared.ok());
  launch();
  ASSERT_TRUE(showRecents());
  // The details pushed over the list do not count as leaving it.
  recents().tableView().userTappedAccessory({0, 0});
  d.finishTransitions();
  ASSERT_NE(d.find("id:card.name"), nullptr);
  // The card lists both calls of the run, m2 at 00:51 and m1 at 00:50, although the list had shown
  // one row with one time.
  EXPECT_NE(d.find("text:00:51"), nullptr);
  EXPECT_NE(d.find("text:00:50"), nullptr);
  EXPECT_NE(d.find("text:Missed Call"), nullptr);
  d.runUntilIdle();
  // Leaving the list marks its calls read, and a push within the same tab must not set that off.
  // Both missed calls are therefore still unread here.
  EXPECT_EQ(recents().recentsController()->unreadCallCount(), 2u);
  ASSERT_TRUE(d.tapBack());
  d.finishTransitions();

  (void)platform::notify::check(cleared.token);
  // The check just above takes up whatever was noted on the token so far. The one after the tab
  // change then answers only for what was posted in between.
  ASSERT_TRUE(d.selectTab("Favorites"));
  d.finishTransitions();
  EXPECT_TRUE(platform::notify::check(cleared.token));
  // The notice is posted without waiting for the store, so the store's own count is read only when
  // no change is pending.
  ASSERT_TRUE(d.runUntil([] { return PHRecentsController::pendingStoreChanges() == 0; }));
  auto store = tel::CHCallHistoryStore::open(historyPath());
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(*(*store)->unreadCallCount(), 0);
  // A count of 0 takes the badge away altogether; the value is absent and not the text "0".
  ASSERT_TRUE(d.runUntil([&] { return !tabs().recents()->navigationController()->tabBarItem().badgeValue().has_value(); }));
}

TEST_F(DralvenRecentsTest, AStoredFilterThatIsNoFilterShowsAllCalls) {
  writeStandardHistory();
  // Written before the launch, because the filter is read as the list comes up. 9 is neither 0
  // (all calls) nor 1 (missed calls), and it must fall back to 0 instead of leaving the list
  // empty.
  ASSERT_TRUE(PHPreferencesSetValue(kPHRecentsListFilterKey, platform::Value(static_cast<std::int64_t>(9))));
  launch();
  ASSERT_TRUE(showRecents());
  EXPECT_EQ(recents().tableViewDisplayMode(), 0);
  EXPECT_EQ(recents().rowCountForCurrentTableMode(), 3);
  // The missed filter is written as the application goes away, and read at the next launch.
  recents().setTableViewDisplayMode(1);
  // Choosing a filter does not have to write it; the preference is looked at only after the
  // application has gone to the background.
  d.application().enterBackground();
  d.runUntilIdle();
  EXPECT_EQ(PHPreferencesGetValue(kPHRecentsListFilterKey).int64Value(), 1);
}

TEST_F(DralvenRecentsTest, TheVoicemailShortcutIsPublishedOnceWhileVisualVoicemailIsOnAndRefusedWithout) {
  launch();
  auto& application = ui::UIApplication::sharedApplication();
  // Counts the voicemail items instead of looking for one, since a refresh that added a second
  // item is one of the things this test would catch.
  const auto voicemailItems = [&] {
    return std::count_if(application.shortcutItems.begin(), application.shortcutItems.end(),
                         [](const ui::UIApplicationShortcutItem& item) { return item.type == kDralvenVoicemailShortcutType; });
  };
  // Delivers a shortcut and gives back whether it was handled. A completion that is never called
  // counts as refused.
  const auto shortcut = [&](const char* type) {
    std::optional<bool> answer;
    d.application().deliverShortcutItem({type, type, std::nullopt, std::nullopt, {}}, [&](bool h) { answer = h; });
    d.runUntilIdle();
    d.finishTransitions();
    return answer.value_or(false);
  };
  d.runUntilIdle();
  ASSERT_EQ(voicemailItems(), 1);
  // A copy, because the application's list is replaced below while this item is still compared
  // against.
  const ui::UIApplicationShortcutItem item = application.shortcutItems.back();
  EXPECT_EQ(item.localizedTitle, "Voicemail");
  EXPECT_EQ(item.iconTemplateImageName, std::optional<std::string>("VoicemailShortcutIcon"));
  EXPECT_FALSE(item.localizedSubtitle.has_value());
  EXPECT_TRUE(item.userInfo.empty());
  // Another item of the list is the platform's: it stays whatever voicemail does.
  const ui::UIApplicationShortcutItem other{"com.orvek.dralven.recents", "Recents", std::nullopt, std::nullopt, {}};
  ASSERT_TRUE(application.setShortcutItems({other, item}));
  // A refresh with the item already in the list must leave both the number and the order of the
  // items alone.
  DralvenApplication::shared()->refreshDynamicApplicationShortcuts();
  d.runUntilIdle();
  EXPECT_EQ(application.shortcutItems, (std::vector<ui::UIApplicationShortcutItem>{other, item}));
  EXPECT_TRUE(shortcut(kDralvenVoicemailShortcutType));
  EXPECT_EQ(tabs().currentTabViewType(), 5);

  // Visual voicemail off: the item goes, the shortcut is refused and the tab stays.
  ASSERT_TRUE(tabs().switchToTab(2));
  // Setting this preference to true is what turns visual voicemail off. No refresh is called here,
  // so the list has to follow the preference's change on its own.
  ASSERT_TRUE(PHPreferencesSetValue(kPHFakeCallVoicemailKey, platform::Value(true)));
  d.runUntilIdle();
  EXPECT_EQ(voicemailItems(), 0);
  EXPECT_EQ(application.shortcutItems, std::vector<ui::UIApplicationShortcutItem>{other});
  EXPECT_FALSE(shortcut(kDralvenVoicemailShortcutType));
  EXPECT_EQ(tabs().currentTabViewType(), 2);
  // On again: back once, at the end.
  ASSERT_TRUE(PHPreferencesSetValue(kPHFakeCallVoicemailKey, platform::Value(false)));
  d.runUntilIdle();
  // The returning item goes behind the one that stayed. Here that gives the same order as before,
  // with no second copy.
  EXPECT_EQ(application.shortcutItems, (std::vector<ui::UIApplicationShortcutItem>{other, item}));
}

TEST_F(DralvenRecentsTest, WithoutPressureTouchTheShortcutListIsNeverTouched) {
  auto& device = ui::UIDevice::currentDevice();
  // Set before the launch, since the application publishes its shortcuts while it starts.
  device.supportsDeeppress = false;
  launch();
  // Starts from a known empty list. An explicit refresh and two changes of the preference follow,
  // each of which would bring the item back on a device with pressure touch.
  ASSERT_TRUE(ui::UIApplication::sharedApplication().setShortcutItems({}));
  d.runUntilIdle();
  DralvenApplication::shared()->refreshDynamicApplicationShortcuts();
  ASSERT_TRUE(PHPreferencesSetValue(kPHFakeCallVoicemailKey, platform::Value(true)));
  ASSERT_TRUE(PHPreferencesSetValue(kPHFakeCallVoicemailKey, platform::Value(false)));
  d.runUntilIdle();
  EXPECT_TRUE(ui::UIApplication::sharedApplication().shortcutItems.empty());
  // The device object is shared by the whole process, so the tests that run after this one need
  // the value put back.
  device.supportsDeeppress = true;
}

TEST_F(DralvenRecentsTest, URLsShortcutsAndActivitiesChooseTheirTabsAndBadOnesNothing) {
  const auto nell = addContact("Nell", "Varga", "(201) 555-0111");
  launch();
  // A way in, its value, whether it is taken, and the tab that shows afterwards. The scheme in
  // capitals must work like the one in small letters.
  struct Route {
    std::string kind, value;
    bool handled;
    std::int32_t tab;
  } routes[] = {
      {"url", "dralven-favorites:", true, 1},
      {"url", "DRALVEN-RECENTS:", true, 2},
      {"url", "search:" + std::to_string(nell), true, 3},
      {"shortcut", "com.orvek.dralven.recents", true, 2},
      {"shortcut", "com.orvek.dralven.contacts.search", true, 3},
      {"shortcut", "com.orvek.dralven.voicemail", true, 5},
      {"activity", "1", true, 1},
      {"activity", "0", false, 1},
      {"activity", "9", false, 1},
      {"shortcut", "com.orvek.dralven.unknown", false, 1},
      {"url", "dralven-nothing:", false, 1},
  };
  // The routes run in order in one application, and each starts on the tab the one before it left.
  // The activity "1" leaves tab 1, and so the refused routes after it expect 1: they must not move
  // it. Reordering the table changes what those rows prove.
  for (const auto& r : routes) {
    bool handled = false;
    if (r.kind == "url") {
      handled = d.application().deliverURL(r.value);
    } else if (r.kind == "shortcut") {
      std::optional<bool> answer;
      d.application().deliverShortcutItem({r.value, r.value, std::nullopt, std::nullopt, {}}, [&](bool h) { answer = h; });
      // Read right after the delivery, before the driver runs again, so the shortcut's completion
      // has to be called within the delivery itself.
      handled = answer.value_or(false);
    } else {
      ui::NSUserActivity activity{kPhoneUserActivityType, {}, std::nullopt};
      // The tab travels as an integer, so the value of an activity route must be a number;
      // std::stoi throws on anything else.
      activity.userInfo.set(kPHLastTabTypeKey, platform::Value(static_cast<std::int64_t>(std::stoi(r.value))));
      handled = d.application().deliverUserActivity(activity);
    }
    d.runUntilIdle();
    d.finishTransitions();
    EXPECT_EQ(handled, r.handled) << r.kind << " " << r.value;
    EXPECT_EQ(tabs().currentTabViewType(), r.tab) << r.kind << " " << r.value;
  }
  // The search URL opened Nell's card; identifiers that are no positive integer open nothing.
  for (const char* bad : {"search:-5", "search:x", "search:0", "search:", "search:99999999999999999999", "search:7 "}) {
    // The whole rest of the URL must be one positive number that fits 64 bits. The long one has
    // twenty digits, more than the largest signed value, and must not wrap or be cut; "7 " fails
    // for the blank after its digit.
    EXPECT_FALSE(PHContactsViewController::searchResultIdentifier(bad).has_value()) << bad;
  }
  // The identifier is accepted directly after the colon and also after two slashes, with the same
  // result.
  EXPECT_EQ(PHContactsViewController::searchResultIdentifier("search:12"), std::optional<std::int64_t>(12));
  EXPECT_EQ(PHContactsViewController::searchResultIdentifier("search://12"), std::optional<std::int64_t>(12));
  EXPECT_FALSE(tabs().contacts()->handleURL("search:-5"));
  // 424242 is a well-formed identifier, but this test's only contact does not have it. The URL is
  // refused at the lookup and not at the parsing.
  EXPECT_FALSE(tabs().contacts()->handleURL("search:424242"));
}

TEST_F(DralvenRecentsTest, ADamagedSpeedDialFileShowsNoFavoritesAndIsNotWrittenOver) {
  const auto path = platform::files::devicePath(platform::contacts::kTPSpeedDialPhonePath);
  std::filesystem::create_directories(path.parent_path());
  // The file is in place before the launch and is no property list, so the favorites fail at their
  // first read.
  std::ofstream(path) << "damaged favorites";
  writeStandardHistory();
  launch();
  ASSERT_TRUE(tabs().switchToTab(1));
  d.finishTransitions();
  ASSERT_NE(d.find("text:Favorites Unavailable"), nullptr);
  // Editing must not begin over a list that could not be read, because what it saved would replace
  // the file. Adding an entry directly through the controller is refused for the same reason.
  tabs().favorites()->setEditing(true, false);
  EXPECT_FALSE(tabs().favorites()->isEditing());
  EXPECT_FALSE(tabs().favorites()->favoritesController().addEntry(platform::contacts::TPFavoritesEntry{}).ok());
  // The whole file is read back. Text that is still the same shows that neither the launch nor the
  // two refused changes wrote to it.
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "damaged favorites");
  // The rest of the application serves on.
  ASSERT_TRUE(showRecents());
}

TEST_F(DralvenRecentsTest, AFavoriteIsAddedThroughThePickerMovedAndDeleted) {
  addContact("Nell", "Varga", "(201) 555-0111");
  addContact("Osk", "Prell", "(201) 555-0177");
  launch();
  ASSERT_TRUE(tabs().switchToTab(1));
  d.finishTransitions();
  // Each round goes the user's way: the add button, the person in the picker, then the first
  // number offered for a call. New favorites go to the end, so Osk, added second, is entry 1.
  for (const char* name : {"text:Nell Varga", "text:Osk Prell"}) {
    ASSERT_TRUE(d.tap("id:favorites.add"));
    d.finishTransitions();
    ASSERT_TRUE(d.pickRow(name)) << name;
    d.finishTransitions();
    ASSERT_TRUE(d.tap("id:entry.call.0")) << name;
    d.finishTransitions();
  }
  auto& favorites = tabs().favorites()->favoritesController();
  ASSERT_EQ(favorites.entries().size(), 2u);
  EXPECT_EQ(favorites.entries()[1].name, "Osk Prell");
  // The URL has only the digits of "(201) 555-0177".
  EXPECT_EQ(favorites.entries()[1].actionURL(), std::optional<std::string>("tel:2015550177"));
  auto& table = tabs().favorites()->tableView();
  // Osk moves from row 1 to row 0, which pushes Nell down to row 1. The deletion on the next line
  // therefore takes Nell; if the move had not been applied, Osk would go and the name expected
  // below would be wrong.
  ASSERT_TRUE(table.userMovedRow({0, 1}, {0, 0}));
  table.userCommitEditing({0, 1});
  // A second controller reads the file for itself, so its one entry shows that both the move and
  // the deletion were saved.
  platform::contacts::TPFavoritesController onDisk;
  ASSERT_EQ(onDisk.entries().size(), 1u);
  EXPECT_EQ(onDisk.entries()[0].name, "Osk Prell");
  EXPECT_EQ(table.numberOfRowsInSection(0), 1);
}

TEST(DralvenRecentsBusTest, MissedCallsOfTheNetworkReachTheListAVideoOneByItsServiceAndTheBannerShowsTheOwnNumber) {
  platform::ipc::testing::PrivateBus bus;
  ASSERT_TRUE(bus.start().ok());
  {
    // Declared before the driver in this block, so it is destroyed after it. The block closes
    // before the bus is stopped, which ends the application's side first.
    platform::testing::ChildProcess carrier;
    ASSERT_TRUE(carrier.start({CARRIER_SIM_PATH, "--configure"}));
    ui::testing::AppDriver::Options options;
    ui::testing::AppDriver d(options);
    // The application shares telephonyd's device root: its history, contacts and network.
    ::setenv("DEVICE_ROOT", bus.deviceRoot().c_str(), 1);
    // Must follow the change of DEVICE_ROOT above, or the contact would be saved under a root that
    // telephonyd and the application do not share.
    addContact("Nell", "Varga", "(201) 555-0111");
    DralvenApplication::registerClass();
    d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
    auto& tabs = *DralvenApplication::shared()->rootViewController()->baseViewController();
    // Waits on two clocks. Each of at most 400 turns moves the application's clock by 0.1 second
    // and gives the other processes up to 0.05 second, so a condition that never holds gives up
    // after 40 seconds of the application's time and about 20 seconds of real waiting.
    auto until = [&](const std::function<bool()>& done) {
      for (int i = 0; i < 400; ++i) {
        d.advance(0.1);
        d.runUntilIdle();
        // The other processes' answers: taken as they come, for at most 50 ms of real time.
        if (d.clock().runUntil(done, 0.05)) return true;
      }
      return false;
    };
    // The contacts tab asks telephonyd for the own number, which brings it onto the network.
    ASSERT_TRUE(until([&] { return !tabs.contacts()->contactListViewController()->bannerText().empty(); }));
    EXPECT_EQ(tabs.contacts()->contactListViewController()->bannerText(), "My Number +1 555-010-0199");

    // The network gives a call up only once it rings on the phone: telephonyd holds it then.
    auto center = tel::TUCallCenter::create();
    // Asks telephonyd for its current calls until there is one. The calls that follow hang up only
    // after this has answered true, since a hang-up that came before the ring would leave no
    // missed call to look for.
    auto ringsOnThePhone = [&] {
      // Shared with the callback by pointer, since an answer may arrive after this function has
      // returned.
      auto answer = std::make_shared<std::atomic<int>>(-1);  // -1 asking, 0 no call, 1 a call
      auto ask = [center, answer] {
        *answer = -1;
        // A failed answer is treated like an empty one, as 0, and so leads to another question
        // instead of ending the wait.
        center->currentCalls([answer](platform::Result<std::vector<platform::Dictionary>> calls) {
          *answer = calls && !calls->empty() ? 1 : 0;
        });
      };
      ask();
      return until([&] {
        // Asks again only after an answer of "no call". While the value is -1 a question is still
        // out, and a second one would only pile up behind it.
        if (*answer == 0) ask();
        return *answer == 1;
      });
    };
    // The path is in single quotes because the command goes through the shell, where a blank in it
    // would split it.
    const std::string ctl = std::string("'") + CARRIER_SIM_PATH + "' ctl ";
    ASSERT_EQ(std::system((ctl + "incoming 2015550111 >/dev/null").c_str()), 0);
    ASSERT_TRUE(ringsOnThePhone());
    // The call is hung up without having been answered, which is what makes its row a missed one.
    ASSERT_EQ(std::system((ctl + "hangup >/dev/null").c_str()), 0);
    ASSERT_TRUE(d.application().deliverURL("dralven-recents:"));
    d.finishTransitions();
    // telephonyd's notice of the history row makes the model read it again.
    ASSERT_TRUE(until([&] { return tabs.recents()->rowCountForCurrentTableMode() == 1; }));
    const auto rows = tabs.recents()->transcript();
    ASSERT_EQ(rows.size(), 1u);
    // The first 23 characters run up to the "-" that stands for no count. The time after it comes
    // from the running clock and can't be written down here, so the start and the end of the line
    // are compared and the middle is left out.
    EXPECT_EQ(rows[0].substr(0, 23), "Nell Varga | mobile | -");
    EXPECT_EQ(rows[0].substr(rows[0].size() - 6), "missed");
    EXPECT_TRUE(until([&] { return tabs.recents()->navigationController()->tabBarItem().badgeValue() == std::optional<std::string>("1"); }));

    // A video call of the video-call service, missed: its row names the kind, and it goes
    // while the service is away.
    ASSERT_EQ(std::system((ctl + "incoming-video 2015550177 >/dev/null").c_str()), 0);
    ASSERT_TRUE(ringsOnThePhone());
    ASSERT_EQ(std::system((ctl + "hangup >/dev/null").c_str()), 0);
    ASSERT_TRUE(until([&] { return tabs.recents()->rowCountForCurrentTableMode() == 2; }));
    // The newer call is on top, and where Nell's row has the label of her number this one has the
    // kind of call.
    EXPECT_EQ(tabs.recents()->transcript()[0].substr(0, 24), "(201) 555-0177 | Video |");
    // 0 takes the service away and 1 brings it back. The row returns with it, so it was only
    // hidden and its call was still in the history.
    ASSERT_TRUE(rvx::RVXServiceAvailabilityController::setAvailability(rvx::RVXServiceNameVideoCall, 0));
    EXPECT_TRUE(until([&] { return tabs.recents()->rowCountForCurrentTableMode() == 1; }));
    EXPECT_EQ(tabs.recents()->transcript()[0].substr(0, 10), "Nell Varga");
    ASSERT_TRUE(rvx::RVXServiceAvailabilityController::setAvailability(rvx::RVXServiceNameVideoCall, 1));
    EXPECT_TRUE(until([&] { return tabs.recents()->rowCountForCurrentTableMode() == 2; }));
    carrier.stop();
  }
  bus.stop();
}

TEST_F(DralvenRecentsTest, HostileNamesAreShownSafeAndAContactsStoreThatFailsLeavesTheListServing) {
  // A name of 10240 letters. The list is expected to show its first 200 and an ellipsis, so the
  // cut is made before the row is laid out.
  addContact(std::string(10 * 1024, 'q'), "", "(201) 555-0111");
  // The character after the blank reverses the direction of the text that follows it. It must be
  // dropped and the letters left in the order they were saved, as "Osk llerP".
  addContact("Osk \xE2\x80\xAE" "llerP", "", "(201) 555-0177");
  writeStandardHistory();
  launch();
  ASSERT_TRUE(showRecents());
  const auto rows = recents().transcript();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].substr(0, rows[0].find(" | ")), std::string(200, 'q') + "\xE2\x80\xA6");
  EXPECT_EQ(rows[1].substr(0, rows[1].find(" | ")), "Osk llerP");
  // The transcript is the list's own account of its rows. The label on the cell is checked as
  // well, since that is what is drawn.
  auto* cell = dynamic_cast<DVRecentsTableViewCell*>(d.find("id:recents.row.1"));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->nameLabel->text(), "Osk llerP");

  // The store's fetches fail from now on: a new model titles the rows by their numbers.
  const auto faults = platform::files::devicePath(platform::contacts::kDefaultStorePhonePath).parent_path() / "Faults.plist";
  auto bytes = platform::plist::encode(platform::Value(platform::Dictionary{{"FailFetch", platform::Value(true)}}), platform::plist::Format::Binary);
  ASSERT_TRUE(bytes.ok());
  ASSERT_TRUE(platform::files::writeAtomically(faults, *bytes, platform::files::DataProtection::None).ok());
  auto model = PHRecentsController::create();
  ASSERT_TRUE(d.runUntil([&] { return model->recentCalls().size() == 3; }));
  const auto calls = model->recentCalls();
  // The number in its shown form stands in for the name. Neither an empty title nor the long name
  // read earlier is accepted.
  EXPECT_EQ(model->itemForRecentCall(calls[0])->localizedTitle, "(201) 555-0111");
  // The contacts tab says so, and shows no other list.
  tabs().contacts()->contactListViewController()->reloadContacts();
  EXPECT_TRUE(tabs().contacts()->contactListViewController()->shownContacts().empty());
  ASSERT_TRUE(tabs().switchToTab(3));
  d.finishTransitions();
  EXPECT_NE(d.find("text:Contacts are unavailable"), nullptr);
}

TEST_F(DralvenRecentsTest, OneNewCallAtTheTopIsInsertedAndAnyOtherChangeReloads) {
  writeStandardHistory();
  launch();
  ASSERT_TRUE(showRecents());
  auto& table = recents().tableView();
  // Updates recorded while the list first filled are dropped, so the one counted below can only
  // come from the new call.
  table.clearRecordedUpdates();
  // A new caller's call: one row more at the top, the rest the same.
  writeHistory({call("n1", "2015550188", 5000, tel::CHCallStatus::Answered, true, 3)});
  (void)platform::notify::post(tel::kCHRecentCallsChangedNotification);
  // The call was written straight to the store and the change notice posted by hand; nothing asks
  // the list itself to reload. The new caller makes the fourth row.
  ASSERT_TRUE(d.runUntil([&] { return recents().rowCountForCurrentTableMode() == 4; }));
  ASSERT_EQ(table.recordedUpdates().size(), 1u);
  EXPECT_EQ(table.recordedUpdates()[0].kind, ui::UITableView::Update::InsertRows);
  EXPECT_EQ(table.recordedUpdates()[0].indexPaths, (std::vector<ui::NSIndexPath>{{0, 0}}));
  // An inserted row is only right if the number of rows the table then asks for agrees with it;
  // this counts the times it did not.
  EXPECT_EQ(table.inconsistencyCount(), 0u);

  // The same caller again joins the top run: no row more, and the list reloads with its
  // count rather than taking a new row.
  table.clearRecordedUpdates();
  writeHistory({call("n2", "2015550188", 5100, tel::CHCallStatus::Answered, true, 4)});
  (void)platform::notify::post(tel::kCHRecentCallsChangedNotification);
  // Waits for the count's text, because the number of rows stays at 4 and would tell nothing about
  // when the change has arrived.
  ASSERT_TRUE(d.runUntil([&] { return recents().transcript().front().find("| (2) |") != std::string::npos; }));
  EXPECT_EQ(recents().rowCountForCurrentTableMode(), 4);
  EXPECT_TRUE(table.recordedUpdates().empty());
  EXPECT_EQ(table.inconsistencyCount(), 0u);
}

TEST(DralvenActivityTest, AContinuedCallIsDialledOnlyThroughAKnownProviderAndForAPlainNumber) {
  // Builds an activity from the parts a case names. A part that is not given leaves its key out
  // altogether, and a service of 0 means no service key, so a missing key is tested and not an
  // empty value.
  auto activity = [](std::optional<std::string> provider, platform::Value handle, std::optional<std::string> destination,
                     std::int64_t service = 0) {
    ui::NSUserActivity a{kTUCallPhoneAppHistoryActivityType, {}, std::nullopt};
    if (service) a.userInfo.set(kTUCallUserActivityServiceKey, platform::Value(service));
    if (provider) a.userInfo.set(kTUCallUserActivityProviderIdentifierKey, platform::Value(*provider));
    if (!handle.isNull()) a.userInfo.set(kTUCallUserActivityHandleKey, handle);
    if (destination) a.userInfo.set(kTUCallUserActivityDestinationIDKey, platform::Value(*destination));
    return a;
  };
  // A handle of type 2 is a phone number. The email case further down uses type 3 and must not be
  // dialled.
  auto phone = [](const std::string& value) {
    return platform::Value(platform::Dictionary{{"type", platform::Value(static_cast<std::int64_t>(2))}, {"value", platform::Value(value)}});
  };
  const std::string telephony = tel::kTUTelephonyProviderIdentifier;
  // The provider is looked at first, and the service number is the way out when the provider is
  // not one of this phone's: 1 dials as telephony, 3 dials as video, 9 is refused. After that the
  // handle must be a plain number; codes with * or # and text without digits give no URL.
  struct Case {
    const char* what;
    ui::NSUserActivity activity;
    bool dials;
    bool video = false;
  } cases[] = {
      {"a number", activity(telephony, phone("(201) 555-0111"), std::nullopt), true},
      {"a destination", activity(telephony, platform::Value(), std::string("+12015550111")), true},
      {"no provider", activity(std::nullopt, phone("2015550111"), std::nullopt), false},
      {"another provider", activity(std::string("com.example.elsewhere"), phone("2015550111"), std::nullopt), false},
      // A provider this phone does not have, found again by its call service.
      {"the video service", activity(std::string("com.example.elsewhere"), phone("2015550111"), std::nullopt, 3), true, true},
      {"the telephony service", activity(std::string("com.example.elsewhere"), phone("2015550111"), std::nullopt, 1), true},
      {"an unknown service", activity(std::string("com.example.elsewhere"), phone("2015550111"), std::nullopt, 9), false},
      {"nothing to call", activity(telephony, platform::Value(), std::nullopt), false},
      {"no user info", ui::NSUserActivity{kTUCallPhoneAppHistoryActivityType, {}, std::nullopt}, false},
      {"a SIM code", activity(telephony, phone("**04*1234*5678*5678#"), std::nullopt), false},
      {"a service code", activity(telephony, phone("*#06#"), std::nullopt), false},
      {"no digits", activity(telephony, phone("nobody"), std::nullopt), false},
      {"an email handle", activity(telephony, platform::Value(platform::Dictionary{{"type", platform::Value(static_cast<std::int64_t>(3))},
                                                                                  {"value", platform::Value("nell@example.org")}}),
                                   std::nullopt),
       false},
  };
  for (const auto& c : cases) {
    const auto url = DralvenApplication::dialURLForUserActivity(c.activity);
    EXPECT_EQ(url.has_value(), c.dials) << c.what;
    if (url) {
      // A search that may match at position 0 only, so this asks whether the URL begins with
      // "tel:".
      EXPECT_EQ(url->rfind("tel:", 0), 0u) << c.what << " " << *url;
      EXPECT_EQ(url->find("video=1") != std::string::npos, c.video) << c.what << " " << *url;
    }
  }
}

// The contacts and their numbers' index are kept for the process beside the models; a save
// made through a connection that posts nothing (another process's, say) still reaches the next
// model, through the store's generation.
TEST_F(DralvenRecentsTest, ANewModelSeesAContactsChangeMadeWithoutTheNotice) {
  addContact("Nell", "Varga", "(201) 555-0111");
  writeStandardHistory();
  // Makes a new model at each call and drops it again, so whatever is carried from one call to the
  // next is kept outside the models. The texts in brackets let a failure say whether the rows or
  // the item was missing.
  auto titleOfFirstRow = [&] {
    auto model = PHRecentsController::create();
    if (!d.runUntil([&] { return !model->recentCalls().empty(); })) return std::string("(no rows)");
    auto rows = model->recentCalls();
    auto item = model->itemForRecentCall(rows[0]);
    return item ? item->localizedTitle : std::string("(no item)");
  };
  EXPECT_EQ(titleOfFirstRow(), "Nell Varga");
  EXPECT_EQ(titleOfFirstRow(), "Nell Varga");  // from the kept index
  {
    // Opened by its path and not through openDefault(), which is what makes this the connection
    // that posts no notice.
    auto quiet = platform::contacts::ContactStore::open(platform::files::devicePath(platform::contacts::kDefaultStorePhonePath));
    ASSERT_TRUE(quiet.ok());
    auto all = (*quiet)->allContacts();
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all->size(), 1u);
    auto nell = all->front();
    nell.familyName = "Okafor";
    platform::contacts::SaveRequest request;
    request.updateContact(nell);
    ASSERT_TRUE((*quiet)->executeSaveRequest(request).ok());
  }
  // No time is given for a notice to arrive, and none was posted: the new model has to find out by
  // itself that the kept index is out of date.
  EXPECT_EQ(titleOfFirstRow(), "Nell Okafor");

  // A model kept open drops its contacts, and the process's index, at the change notice.
  auto model = PHRecentsController::create();
  ASSERT_TRUE(d.runUntil([&] { return !model->recentCalls().empty(); }));
  auto rows = model->recentCalls();
  ASSERT_EQ(model->itemForRecentCall(rows[0])->localizedTitle, "Nell Okafor");
  {
    // This time through the default store, whose save does post the change notice the open model
    // listens for.
    auto store = platform::contacts::ContactStore::openDefault();
    ASSERT_TRUE(store.ok());
    auto nell = (*store)->allContacts()->front();
    nell.givenName = "Nella";
    platform::contacts::SaveRequest request;
    request.updateContact(nell);
    ASSERT_TRUE((*store)->executeSaveRequest(request).ok());
  }
  // Asked again and again with the same row, since the notice arrives only while the driver runs.
  // The item built for this row a moment ago has to be given up along with the contacts.
  EXPECT_TRUE(d.runUntil([&] { return model->itemForRecentCall(rows[0])->localizedTitle == "Nella Okafor"; }));
  // One read for the title "Nell Okafor" and one after the notice. The repeated questions in the
  // wait above added none.
  EXPECT_EQ(model->contactFetchCount(), 2u);
}

TEST_F(DralvenRecentsTest, TheVideoCallServicesCallsNameTheirMediaAndFollowTheirOption) {
  addContact("Nell", "Varga", "(201) 555-0111");
  // A call of the video-call service is an ordinary answered call with two fields changed: the
  // provider, and the media type that tells its audio calls from its video calls.
  auto videoCall = [](const char* id, const char* caller, double date, std::int64_t media, bool originated) {
    auto c = call(id, caller, date, tel::CHCallStatus::Answered, originated, 60);
    c.provider = tel::kTUVideoCallProviderIdentifier;
    c.mediaType = media;
    return c;
  };
  writeHistory({call("t1", "2015550188", 1000, tel::CHCallStatus::Answered, true, 20), videoCall("a1", "2015550111", 2000, tel::kCHMediaTypeAudio, true),
                videoCall("v1", "2015550122", 3000, tel::kCHMediaTypeVideo, true),
                videoCall("v2", "2015550111", 4000, tel::kCHMediaTypeVideo, false)});
  auto model = PHRecentsController::create();
  ASSERT_TRUE(d.runUntil([&] { return model->recentCalls().size() == 4; }));
  // The option is the bit under which a call is listed: 2 for the service's video calls, 1 for its
  // audio calls, 4 for a telephony call. t1 shows the contrast in the subtitle, where a caller
  // without a contact reads "unknown".
  struct Case {
    const char* id;
    const char* subtitle;
    const char* glyph;
    std::uint64_t option;
  };
  const auto rows = model->recentCalls();
  for (const Case& c : {Case{"v2", "Video", "", 2}, Case{"v1", "Video", "outgoing-video", 2}, Case{"a1", "Audio", "outgoing-audio", 1},
                        Case{"t1", "unknown", "outgoing-audio", 4}}) {
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const PHRecentCall& r) { return r.uniqueID() == c.id; });
    ASSERT_NE(row, rows.end()) << c.id;
    auto item = model->itemForRecentCall(*row);
    // The video-call service names the kind of call, never the contact's label.
    EXPECT_EQ(item->localizedSubtitle, c.subtitle) << c.id;
    EXPECT_EQ(item->glyph, c.glyph) << c.id;
    EXPECT_EQ(PHRecentsController::callHistoryOptionOfCall(row->latest()), c.option) << c.id;
  }
  // Without the video option the service's audio call stays, its video calls go.
  model->setCallHistoryOptions(1 | 4 | 8);
  ASSERT_TRUE(d.runUntil([&] { return model->recentCalls().size() == 2; }));
  EXPECT_EQ(model->recentCalls()[0].uniqueID(), "a1");
}

TEST_F(DralvenRecentsTest, AudioReadMarksLeaveVideoCallsUnreadAndRecordsCoalesceByTheRunRule) {
  auto video = call("v1", "2015550122", 2500, tel::CHCallStatus::Missed);
  // The provider alone makes this a video-call service's call here; its media type is left as the
  // helper set it.
  video.provider = "com.orvek.videocall";
  writeHistory({call("m1", "2015550111", 2000, tel::CHCallStatus::Missed), video});
  auto model = PHRecentsController::create();
  ASSERT_TRUE(d.runUntil([&] { return model->unreadCallCount() == 2u; }));
  bool answered = false;
  model->markRecentAudioCallsAsRead([&](platform::Status s) {
    EXPECT_TRUE(s.ok());
    answered = true;
  });
  ASSERT_TRUE(d.runUntil([&] { return answered; }));
  // The video call is the one left unread in the model, and the block below finds the same in the
  // store.
  EXPECT_EQ(model->unreadCallCount(), 1u);
  {
    auto store = tel::CHCallHistoryStore::open(historyPath());
    ASSERT_TRUE(store.ok());
    tel::CHFilter unread;
    unread.read = false;
    auto left = (*store)->recentCalls(unread);
    ASSERT_TRUE(left.ok());
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front().uniqueID, "v1");
  }

  // Builds a row by hand from calls that are in no history, so that the merge rule can be tried
  // without the model's own list.
  auto rowOf = [](std::vector<tel::CHRecentCall> calls) {
    PHRecentCall r;
    r.occurrences = std::move(calls);
    return r;
  };
  const auto nellMissed = call("n2", "2015550111", 3100, tel::CHCallStatus::Missed);
  // Two records merge when caller and status agree. Withheld callers both have an empty number,
  // but that does not make them the same caller, so they stay apart.
  struct Case {
    const char* what;
    tel::CHRecentCall first;
    std::vector<tel::CHRecentCall> next;
    bool merged;
  } cases[] = {
      {"the same caller, both missed", nellMissed, {call("n1", "2015550111", 3000, tel::CHCallStatus::Missed)}, true},
      {"another caller", nellMissed, {call("o1", "2015550177", 3000, tel::CHCallStatus::Missed)}, false},
      {"missed then answered", nellMissed, {call("n1", "2015550111", 3000, tel::CHCallStatus::Answered)}, false},
      {"two withheld callers", call("w2", "", 3100, tel::CHCallStatus::Missed), {call("w1", "", 3000, tel::CHCallStatus::Missed)}, false},
      {"an empty record", nellMissed, {}, false},
  };
  for (const auto& c : cases) {
    auto row = rowOf({c.first});
    // Asked for before the merge on purpose: the model has then built an item for this row, and an
    // item kept from here would show no count afterwards.
    const auto before = model->itemForRecentCall(row);
    ASSERT_TRUE(before) << c.what;
    // The first row is changed in place, and only if the answer is true; a refused merge leaves it
    // with its one call.
    EXPECT_EQ(model->coalesceRecentCall(row, rowOf(c.next)), c.merged) << c.what;
    EXPECT_EQ(row.numberOfOccurrences(), c.merged ? 2u : 1u) << c.what;
    const auto after = model->itemForRecentCall(row);
    ASSERT_TRUE(after) << c.what;
    // A merged row shows its merged count and its newest date, never the item built before.
    EXPECT_EQ(after->localizedCount, c.merged ? std::optional<std::string>("(2)") : std::nullopt) << c.what;
    // The record merged in is the older one, 3000 against 3100, so the date must stay that of the
    // first.
    EXPECT_EQ(after->date, c.first.date) << c.what;
  }
  // From inside the model's queue: refused, nothing merged.
  auto row = rowOf({nellMissed});
  // Starts as true, so that false can only be the model's answer from inside its queue.
  bool inside = true;
  model->queue()->sync([&] { inside = model->coalesceRecentCall(row, rowOf({call("n1", "2015550111", 3000, tel::CHCallStatus::Missed)})); });
  EXPECT_FALSE(inside);
  EXPECT_EQ(row.numberOfOccurrences(), 1u);
}

// Two cards of one person linked as one: the contacts tab lists the person once, under the
// card preferred for the name, with both cards' numbers, and a search by either number finds that row.
TEST_F(DralvenRecentsTest, ContactsLinkedAsOneAreOneRowWithEveryMembersNumbers) {
  auto store = platform::contacts::ContactStore::openDefault();
  ASSERT_TRUE(store.ok());
  platform::contacts::SaveRequest add;
  platform::contacts::CNContact home, work, other;
  home.givenName = work.givenName = "Nell";
  home.familyName = work.familyName = "Varga";
  home.phoneNumbers.push_back({"", std::string("_$!<Mobile>!$_"), "(201) 555-0111"});
  work.phoneNumbers.push_back({"", std::string("_$!<Work>!$_"), "(201) 555-0188"});
  // The same number as on the first card, written differently. It must count as one number when
  // the two cards become one row.
  work.phoneNumbers.push_back({"", std::string("_$!<Mobile>!$_"), "201-555-0111"});
  work.organizationName = "Tessory Works";
  other.givenName = "Osk";
  other.familyName = "Prell";
  other.phoneNumbers.push_back({"", std::string("_$!<Mobile>!$_"), "(201) 555-0177"});
  add.addContact(home);
  add.addContact(work);
  add.addContact(other);
  ASSERT_TRUE((*store)->executeSaveRequest(add).ok());
  // In the order the contacts were added: 0 is the home card, 1 the work card, 2 Osk.
  const auto ids = add.addedIdentifiers();
  ASSERT_EQ(ids.size(), 3u);
  // A second request, because the link needs the identifiers that the first one gave out when it
  // was saved.
  platform::contacts::SaveRequest link;
  link.linkContact(ids[1], ids[0]);
  link.preferLinkedContactForName(ids[1]);
  ASSERT_TRUE((*store)->executeSaveRequest(link).ok());

  launch();
  ASSERT_TRUE(tabs().switchToTab(3));
  d.finishTransitions();
  auto& list = *tabs().contacts()->contactListViewController();
  list.reloadContacts();
  d.runUntilIdle();
  ASSERT_EQ(list.shownContacts().size(), 2u);
  EXPECT_EQ(d.findAll("text:Nell Varga").size(), 1u);
  EXPECT_EQ(d.findAll("text:Osk Prell").size(), 1u);
  const auto& nell = list.shownContacts()[0];
  // The row goes by the work card, which was preferred for the name, and not by the card that was
  // saved first.
  EXPECT_EQ(nell.identifier, ids[1]);
  std::vector<std::string> numbers;
  for (const auto& n : nell.phoneNumbers) numbers.push_back(n.value);
  // The two cards have three numbers between them and the row shows two. The shared one appears
  // once, in the form the preferred card has it.
  EXPECT_EQ(numbers, (std::vector<std::string>{"(201) 555-0188", "201-555-0111"}));
  // The first ending is on the work card only, the second on both cards. Either way the result is
  // the one row and not one for each card.
  for (const char* digits : {"0188", "0111"}) {
    list.setSearchText(digits);
    ASSERT_EQ(list.shownContacts().size(), 1u) << digits;
    EXPECT_EQ(list.shownContacts()[0].identifier, ids[1]) << digits;
  }
  list.setSearchText("");
}

// Each row shows the call-type glyph of its item: an outgoing call's handset or camera,
// nothing for a missed or an answered incoming call.
TEST_F(DralvenRecentsTest, EachRowShowsTheGlyphOfItsCallType) {
  addContact("Nell", "Varga", "(201) 555-0111");
  writeStandardHistory();
  auto video = call("v1", "2015550144", 4000, tel::CHCallStatus::Answered, true, 20);
  video.mediaType = tel::kCHMediaTypeVideo;
  video.provider = tel::kTUVideoCallProviderIdentifier;
  // A TTY call shows its kind whichever way it went.
  auto relay = call("t1", "2015550166", 5000, tel::CHCallStatus::Answered, false, 30);
  relay.ttyType = tel::kCHTTYTypeRelay;
  auto direct = call("t2", "2015550155", 4500, tel::CHCallStatus::Answered, true, 30);
  direct.ttyType = tel::kCHTTYTypeDirect;
  // Added to the standard history, this gives six rows. By date they are the relay call at 5000,
  // the direct one at 4500, the video call at 4000, then the missed run, the unknown caller and
  // Nell's outgoing call, the order of the images below.
  writeHistory({video, relay, direct});
  launch();
  ASSERT_TRUE(showRecents());
  // showRecents() is content with three rows, so the full six are waited for here.
  ASSERT_TRUE(d.runUntil([&] { return recents().rowCountForCurrentTableMode() == 6; }));
  d.runUntilIdle();
  d.finishTransitions();
  recents().tableView().reloadData();
  recents().tableView().layoutIfNeeded();
  // Null stands for a row without a glyph. The others are compared as pointers, so glyphImage()
  // has to give the same image object each time it is asked for the same name.
  const std::shared_ptr<ui::UIImage> expected[] = {DVRecentsTableViewCell::glyphImage("tty-relay"), DVRecentsTableViewCell::glyphImage("tty-direct"),
                                                   DVRecentsTableViewCell::glyphImage("outgoing-video"), nullptr, nullptr,
                                                   DVRecentsTableViewCell::glyphImage("outgoing-audio")};
  // An image that was not found would be null too and would pass for "no glyph" in the loop below,
  // so the four are checked to exist first.
  ASSERT_TRUE(expected[0] && expected[1] && expected[2] && expected[5]);
  EXPECT_NE(expected[0], expected[1]);
  EXPECT_NE(expected[2], expected[5]);
  for (long row = 0; row < 6; ++row) {
    auto cell = std::dynamic_pointer_cast<DVRecentsTableViewCell>(recents().tableView().cellForRowAtIndexPath(ui::NSIndexPath::indexPathForRow(row, 0)));
    ASSERT_TRUE(cell) << row;
    EXPECT_EQ(cell->callTypeIconView->isHidden(), expected[row] == nullptr) << row;
    if (expected[row]) {
      EXPECT_EQ(cell->callTypeIconView->image(), expected[row]) << row;
    }
  }
}

// A row lays its five views out by its text size: at the standard sizes the name and count
// on the first line (the count 4 points after the name), the subtitle under them, the date
// centred at the trailing edge and the glyph 17 points in beside the name, the row 60
// points high; at the accessibility sizes the name on up to two lines, the date under the
// subtitle, all 15 points in, the glyph by the date at the trailing edge; back at a
// standard size the first layout again. Editing pulls the date 8 points further in. The
// trailing views keep clear of the info button, which reaches into the content view.
TEST(DralvenRecentsCellTest, TheRowsLayoutFollowsTheTextSizeAndEditing) {
  ui::testing::AppDriver d;
  auto item = std::make_shared<PHRecentsItem>();
  item->localizedTitle = "Nell Varga";
  item->localizedSubtitle = "mobile";
  item->localizedCount = "(3)";
  item->date = 1000;
  item->glyph = "outgoing-audio";
  auto cell = std::make_shared<DVRecentsTableViewCell>(ui::UITableViewCellStyle::Value1, "DVRecentsTableViewCell");
  // The second argument says whether the call was missed, which colours the name red further down.
  cell->setItem(item, false);
  // Asks the cell for its height at a width of 375, gives it that frame and lays out the cell and
  // then its content view. Frames read before this runs belong to the layout before, so it is
  // called after each change of text size or editing.
  auto layout = [&] {
    const double height = cell->sizeThatFits({375, 0}).height;
    cell->setFrame({0, 0, 375, height});
    cell->layoutIfNeeded();
    cell->contentView().layoutIfNeeded();
    return height;
  };
  const auto frame = [](const std::shared_ptr<ui::UIView>& v) { return v->frame(); };
  // Run twice, at the start and after the accessibility size, so that a constraint left over from
  // the other layout would show. The trace tells the two runs apart in a failure.
  auto standard = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_FALSE(cell->accessibilityConstraintsEnabled());
    EXPECT_EQ(layout(), 60);
    const double width = cell->contentView().bounds().width();
    EXPECT_EQ(cell->nameLabel->numberOfLines(), 1u);
    EXPECT_NEAR(frame(cell->nameLabel).minX(), 34, 0.01);
    EXPECT_NEAR(frame(cell->labelLabel).minX(), 34, 0.01);
    EXPECT_NEAR(frame(cell->countLabel).minX(), frame(cell->nameLabel).maxX() + 4, 0.01);
    EXPECT_NEAR(frame(cell->dateLabel).maxX(), width - DVRecentsTableViewCell::kTrailingClearance, 0.01);
    EXPECT_NEAR(frame(cell->dateLabel).midY(), cell->contentView().bounds().midY(), 0.01);
    EXPECT_GT(frame(cell->labelLabel).minY(), frame(cell->nameLabel).minY());
    EXPECT_NEAR(frame(cell->callTypeIconView).midX(), 17, 0.01);
    EXPECT_NEAR(frame(cell->callTypeIconView).midY(), frame(cell->nameLabel).midY(), 0.01);
  };
  standard("at the default text size");
  EXPECT_EQ(DVRecentsTableViewCell::allMetrics().at("DefaultSpacing"), 4);
  EXPECT_EQ(cell->allViews().at("CallTypeIcon"), cell->callTypeIconView.get());

  // Set on the application and not on the cell, which has to notice the change by itself and
  // switch its constraints.
  d.application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::AccessibilityLarge);
  EXPECT_TRUE(cell->accessibilityConstraintsEnabled());
  EXPECT_GT(layout(), 60);
  const double width = cell->contentView().bounds().width();
  EXPECT_EQ(cell->nameLabel->numberOfLines(), 2u);
  for (const auto& l : {cell->nameLabel, cell->labelLabel, cell->dateLabel}) EXPECT_NEAR(frame(l).minX(), 15, 0.01);
  EXPECT_GT(frame(cell->dateLabel).minY(), frame(cell->labelLabel).minY());
  // The gap before the count is 3 points scaled with the subtitle's font and rounded up to a whole
  // point. At this size the count stands behind the subtitle and has its font, where the standard
  // layout puts it behind the name.
  EXPECT_NEAR(frame(cell->countLabel).minX(), frame(cell->labelLabel).maxX() + std::ceil(ui::UIFontMetrics(ui::UIFontTextStyle::Subheadline).scaledValueForValue(3)), 0.01);
  EXPECT_EQ(cell->countLabel->font(), cell->labelLabel->font());
  EXPECT_NEAR(frame(cell->callTypeIconView).midX(), width - 9 - DVRecentsTableViewCell::kTrailingClearance, 0.01);
  EXPECT_NEAR(frame(cell->callTypeIconView).midY(), frame(cell->dateLabel).midY(), 0.01);

  d.application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);
  standard("back at the default text size");
  EXPECT_EQ(cell->countLabel->font(), cell->nameLabel->font());

  cell->setEditing(true, false);
  layout();
  // The clearance for the info button stays in place while editing, and the 8 points are added to
  // it.
  EXPECT_NEAR(frame(cell->dateLabel).maxX(), cell->contentView().bounds().width() - 8 - DVRecentsTableViewCell::kTrailingClearance, 0.01);
  cell->setEditing(false, false);
  layout();
  EXPECT_NEAR(frame(cell->dateLabel).maxX(), cell->contentView().bounds().width() - DVRecentsTableViewCell::kTrailingClearance, 0.01);

  // The same item again leaves the texts alone; another without a glyph hides it.
  cell->nameLabel->setText("changed here");
  cell->setItem(item, false);
  EXPECT_EQ(cell->nameLabel->text(), "changed here");
  // A copy that differs in two fields, the glyph and the count, so the cell must take it as
  // another item and write its texts again.
  auto missed = std::make_shared<PHRecentsItem>(*item);
  missed->glyph.clear();
  missed->localizedCount.reset();
  cell->setItem(missed, true);
  EXPECT_EQ(cell->nameLabel->text(), "Nell Varga");
  EXPECT_TRUE(cell->callTypeIconView->isHidden());
  // The count must be emptied and not left at "(3)" from the item before, as happens easily in a
  // cell that is used again.
  EXPECT_EQ(cell->countLabel->text(), "");
  EXPECT_EQ(cell->nameLabel->textColor(), ui::UIColor::systemRedColor());
  // Back to the first item, so a glyph hidden for one row must be shown again for the next.
  cell->setItem(item, false);
  EXPECT_FALSE(cell->callTypeIconView->isHidden());
}

}  // namespace dralven_recents
