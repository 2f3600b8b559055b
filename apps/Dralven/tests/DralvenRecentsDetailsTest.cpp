// A recents row's card: the calls it stands for (times, statuses, durations, data), the
// transcripts of text-telephone calls, and which card the detail button opens: the
// contact's, a business's place card, or an unknown or withheld number's, named and placed
// from the caller metadata cache.
#include <gtest/gtest.h>

#include <limits>

#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/contacts/PHContactAdditions.h"
#include "apps/Dralven/recents/DVRecentsHeaders.h"
#include "apps/Dralven/recents/PHRecentCallDetailsView.h"
#include "apps/Dralven/tests/PhoneTestData.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/contacts/ContactStore.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/TUDialRequest.h"
#include "platform/telephony/TUMetadataCache.h"
#include "platform/ui/testing/Driver.h"

namespace dralven_recents_details {

using namespace dralven;
namespace ui = platform::ui;
namespace tel = platform::telephony;
using platform::Value;

namespace {

using dralven::testing::addContact;
using dralven::testing::call;
using dralven::testing::writeHistory;

// The value goes into another app's or service's settings domain, which is how these tests stand
// in for the metadata cache and the text-telephone service. A null Value, as passed later for the
// conversations key, leaves that service with nothing to offer. A failed ASSERT here returns from
// this helper alone, so the calling test runs on with the failure recorded.
void setting(const char* domain, const char* key, Value v) {
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, std::move(v), domain).ok());
}

PHRecentCall row(std::vector<tel::CHRecentCall> occurrences) { return PHRecentCall{std::move(occurrences)}; }

class DralvenRecentsDetailsTest : public ::testing::Test {
 protected:
  // The in-process notification center is in place before the test body runs, and so before any
  // launch(). TearDown takes it out again so that the next test doesn't inherit it.
  void SetUp() override { center = platform::notify::useInProcess(); }
  void TearDown() override { platform::notify::setCenter(nullptr); }
  // The order matters: the application class has to be registered before the driver can launch it
  // by name, and the call history is already being served when the app starts. Contacts, settings
  // and history that the first screen depends on are therefore written before this is called.
  void launch() {
    DralvenApplication::registerClass();
    history.serve();
    d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  }
  // Valid only after launch(), since it goes through the shared application object.
  PhoneTabBarController& tabs() { return *DralvenApplication::shared()->rootViewController()->baseViewController(); }
  DVRecentsTableViewController& recents() { return *tabs().recents(); }
  // Opens the tab by its URL and then waits, because the rows can arrive after the transition has
  // ended. The count is a minimum: showRecents(0) asks only that the tab is shown, showRecents(5)
  // waits until five rows are in. False means that the URL was refused or that the rows never
  // came.
  bool showRecents(std::size_t rows) {
    if (!d.application().deliverURL("dralven-recents:")) return false;
    d.runUntilIdle();
    d.finishTransitions();
    return d.runUntil([&] { return recents().rowCountForCurrentTableMode() >= static_cast<long>(rows); });
  }
  ui::UIViewController* top() { return recents().navigationController()->topViewController(); }
  // The row whose item has the title, or -1.
  long rowTitled(const std::string& title) {
    // The title is the one the recents controller gives the item, so a row can change its title
    // when metadata arrives. Tests look the index up again by title before each tap and don't keep
    // one. With equal titles the first row wins.
    for (long r = 0; r < recents().rowCountForCurrentTableMode(); ++r) {
      auto item = recents().recentsController()->itemForRecentCall(*recents().recentCallAtTableViewIndex(r));
      if (item && item->localizedTitle == title) return r;
    }
    return -1;
  }

  // Declared ahead of the call history, so it is built first and destroyed last: the history works
  // over this driver's root and must not outlive it.
  ui::testing::AppDriver d;
  // The recents' telephonyd, over the driver's root.
  dralven::testing::ServedCallHistory history;
  std::shared_ptr<platform::notify::InProcessCenter> center;
};

}  // namespace

// The heading compares calendar days in the given zone, not spans of 24 hours.
TEST(PHRecentCallDetailsViewTest, TheHeadingNamesTodayAndYesterdayInTheUsersZone) {
  // 15 January 2027, 03:00 UTC; in New York still the evening of the 14th.
  const double early = 1'799'982'000;
  struct Case {
    double date, now;
    const char* zone;
    const char* heading;
  };
  // Noon UTC on the 15th, which is 07:00 in New York on the same day. The same pair of instants is
  // thus "Today" in UTC and "Yesterday" in New York, where the call came at 22:00 on the 14th.
  const double noon = early + 9 * 3600;
  // Two days on, the heading becomes a full date. With four hours taken off noon it is 03:00 in
  // New York, only five hours after the call, yet still "Yesterday" because midnight lies between.
  // The last case is a call dated 30 days after now: a future date is also written out in full.
  for (const Case& c : {Case{early, noon, "UTC", "Today"}, Case{early, noon + 86400, "UTC", "Yesterday"},
                        Case{early, noon + 2 * 86400, "UTC", "15 January 2027"}, Case{early, noon, "America/New_York", "Yesterday"},
                        Case{early, noon - 4 * 3600, "America/New_York", "Yesterday"},
                        Case{early + 86400 * 30, noon, "UTC", "14 February 2027"}})
    EXPECT_EQ(PHRecentCallDayHeading(c.date, c.now, c.zone), c.heading) << c.zone << " " << c.now;
}

TEST(PHRecentCallDetailsViewTest, DurationsShowSecondsBelowAMinuteThenMinutesThenHoursAndMinutes) {
  // Values are cut down, never rounded up: 61.9 and 119 both give "1 minute", and 3659, which is
  // 60 minutes and 59 seconds, gives "1 hour" with no zero minutes after it. 7325 is 2 hours, 2
  // minutes and 5 seconds, and the seconds are dropped. Anything under one second, negative or
  // infinite has no text at all, which is different from an empty string.
  struct Case {
    double seconds;
    std::optional<std::string> text;
  } cases[] = {{0, std::nullopt},         {0.9, std::nullopt},      {1, "1 second"},       {59, "59 seconds"},
               {60, "1 minute"},          {61.9, "1 minute"},       {119, "1 minute"},     {120, "2 minutes"},
               {3599, "59 minutes"},      {3600, "1 hour"},         {3659, "1 hour"},      {3660, "1 hour 1 minute"},
               {7200, "2 hours"},         {7325, "2 hours 2 minutes"}, {-5, std::nullopt}, {std::numeric_limits<double>::infinity(), std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(PHRecentCallDetailsView::stringForTimeInterval(c.seconds), c.text) << c.seconds;
  // The unit is 1024 bytes, so 2048 is exactly "2.0 KB"; below one unit the plain byte count is
  // shown.
  EXPECT_EQ(PHRecentCallDetailsView::stringForDataUsage(2048), "2.0 KB");
  EXPECT_EQ(PHRecentCallDetailsView::stringForDataUsage(512), "512 bytes");
}

TEST(PHRecentCallDetailsViewTest, RowsAreNewestFirstWithTheirStatusDurationAndDataAndTheViewIsAsHighAsThem) {
  ui::testing::AppDriver d;  // the main queue and the virtual clock
  // Times are seconds since 1970, and 1'800'000'000 is 08:00 UTC on 15 January 2027. This call,
  // 3000 seconds later, is therefore the 08:50 row. Its 75 seconds show as "1 minute".
  auto incoming = call("c3", "2015550111", 1'800'003'000, tel::CHCallStatus::Answered, false, 75);
  incoming.bytesOfDataUsed = 2048;
  auto missed = call("c2", "2015550111", 1'800'002'000, tel::CHCallStatus::Missed, false, 40);  // a duration it never shows
  auto elsewhere = call("c1", "2015550111", 1'800'001'000, tel::CHCallStatus::AnsweredElsewhere);
  // A failed outgoing call gets neither a status text nor its 9 seconds, so its row holds the time
  // alone.
  auto failed = call("c0", "2015550111", 1'800'000'500, tel::CHCallStatus::Failed, true, 9);
  // A date of 0 counts as no date, and the view leaves such a call out: five calls go in, four
  // rows come out.
  auto undated = call("cx", "2015550111", 0, tel::CHCallStatus::Answered, true, 30);
  PHRecentCallDetailsView view;
  // The width is set before the calls are given. The height stays 0, so the height asserted below
  // has to come from the rows and not from the frame.
  view.setFrame({{0, 0}, {375, 0}});
  // Given oldest first.
  view.setRecentCall({undated, failed, elsewhere, missed, incoming});
  EXPECT_EQ(view.rowTexts(), (std::vector<std::string>{"08:50 | Incoming Call | 1 minute (2.0 KB)", "08:33 | Missed Call | ",
                                                       "08:16 | Answered Elsewhere | ", "08:08 |  | "}));
  ASSERT_EQ(view.summaries().size(), 4u);
  // The row with a duration line is 44 high; those without one are 30.
  EXPECT_EQ(view.summaries()[0]->frame().size.height, 44);
  EXPECT_EQ(view.summaries()[1]->frame().size.height, 30);
  EXPECT_EQ(view.dateHeading(), "Today");  // the test clock starts on 15 January 2027, the calls' day
  // One row of 44, three of 30 and a fixed 52 around them make 186. The 52 stays even when there
  // are no rows, as the empty view below shows.
  EXPECT_EQ(view.intrinsicContentHeight(), 44 + 3 * 30 + 52);
  EXPECT_EQ(view.intrinsicContentSize().height, view.intrinsicContentHeight());
  EXPECT_FALSE(view.summaries()[0]->hasTranscript());  // no delegate, no transcript

  // Nothing dated: no heading, no rows, the fixed room alone.
  PHRecentCallDetailsView empty;
  empty.setRecentCall({undated});
  EXPECT_TRUE(empty.summaries().empty());
  EXPECT_EQ(empty.intrinsicContentHeight(), 52);
}

// A turn of a text-telephone conversation longer than the screen is wide is read whole:
// its row wraps it at words and grows to its lines, a short one keeps a plain row.
TEST(PHTTYConversationViewControllerTest, ALongTurnWrapsWholeAndItsRowGrowsToIt) {
  ui::testing::AppDriver d;
  const std::string turn = "Hello, this is Orrin at the harbour office, calling about the crates for Thursday, go ahead";
  auto transcript = std::make_shared<PHTTYConversationViewController>(PHTTYConversation{"t1", {turn, "Thanks, see you then"}});
  d.showRootViewController(transcript);
  d.runUntilIdle();
  auto& table = transcript->tableView();
  table.layoutIfNeeded();
  // indexPathForRow takes the row first and the section second, so (0, 0) is the long turn and (1,
  // 0) the short one. The brace form used for taps elsewhere, {0, r}, is the other way round:
  // section, then row.
  auto cell = table.cellForRowAtIndexPath(ui::NSIndexPath::indexPathForRow(0, 0));
  ASSERT_TRUE(cell);
  cell->layoutIfNeeded();
  const ui::UILabel& label = *cell->textLabel();
  EXPECT_EQ(label.text(), turn);
  // The label's height in units of its font's line height tells how many lines it was given. The
  // bound is 1.9 and not 2, which leaves room for rounding in the layout.
  const double lines = label.frame().size.height / label.font().lineHeight();
  EXPECT_GE(lines, 1.9) << label.frame().size.height;
  // Comparing with the height the whole text needs at this same width shows that no line is cut
  // off; the next check shows that the label also ends inside its cell.
  EXPECT_GE(label.frame().size.height, label.sizeThatFits({label.frame().size.width, 0}).height);
  EXPECT_LE(label.frame().origin.y + label.frame().size.height, cell->bounds().size.height);
  auto shortCell = table.cellForRowAtIndexPath(ui::NSIndexPath::indexPathForRow(1, 0));
  ASSERT_TRUE(shortCell);
  EXPECT_LT(shortCell->bounds().size.height, cell->bounds().size.height);
}

TEST_F(DralvenRecentsDetailsTest, ATTYRowWithATranscriptShowsItsGlyphAndOpensItOnceOnTheRecentsTab) {
  // Of the two relay calls only the older one, t1, has a transcript in the settings below. The
  // voice call v1 has one as well, to show that the call's type decides whether it is looked up.
  auto relay1 = call("t2", "2015550144", 1'800'002'000, tel::CHCallStatus::Answered, false, 200);
  auto relay2 = call("t1", "2015550144", 1'800'001'000, tel::CHCallStatus::Answered, false, 90);
  relay1.ttyType = relay2.ttyType = tel::kCHTTYTypeRelay;
  auto voice = call("v1", "2015550155", 1'800'000'000, tel::CHCallStatus::Answered, false, 30);
  setting(kPHHearingSettingsDomain, kPHTTYConversationsKey,
          Value(platform::Dictionary{{"t1", Value(platform::Array{Value("HELLO GA"), Value("HI THERE SK")})},
                                     {"v1", Value(platform::Array{Value("NEVER ASKED")})}}));
  launch();
  // No history was written, so no rows are waited for. Only the tab's navigation controller is
  // needed, because the headers are built by hand.
  ASSERT_TRUE(showRecents(0));

  auto header = std::make_shared<DVRecentsContactHeaderViewController>();
  header->setRecentCall(row({relay1, relay2}));
  // Transcripts are pushed on this controller, so it must be set before a row's action is used.
  // The two headers built further down leave it unset, as they never open one.
  header->setTranscriptNavigationController(recents().navigationController());
  header->loadViewIfNeeded();
  ASSERT_TRUE(header->ttyConversations());
  // The optional is engaged when the service was asked and had an answer; the one entry is for t1,
  // since t2 has no transcript.
  EXPECT_EQ(header->ttyConversations()->size(), 1u);
  // Newest first: rows[0] is t2, without a transcript, and rows[1] is t1, with one. The reference
  // stays good while this header keeps the same call.
  const auto& rows = header->detailsView()->summaries();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0]->hasTranscript());
  ASSERT_TRUE(rows[1]->hasTranscript());
  EXPECT_EQ(rows[1]->ttyGlyphName, "recents-tty-relay");
  rows[1]->handleTTYTranscriptAction();
  d.finishTransitions();
  auto* transcript = dynamic_cast<PHTTYConversationViewController*>(top());
  ASSERT_NE(transcript, nullptr);
  EXPECT_EQ(transcript->conversation().lines, (std::vector<std::string>{"HELLO GA", "HI THERE SK"}));
  // The depth is taken with the transcript already on top, so an unchanged size afterwards means
  // that no second copy was pushed.
  const auto depth = recents().navigationController()->viewControllers().size();
  rows[1]->handleTTYTranscriptAction();  // a second tap while it is on top
  d.finishTransitions();
  EXPECT_EQ(recents().navigationController()->viewControllers().size(), depth);
  rows[0]->handleTTYTranscriptAction();  // no transcript: nothing
  EXPECT_EQ(recents().navigationController()->viewControllers().size(), depth);

  // A voice call never asks the service, even for an identifier it knows.
  auto voiceHeader = std::make_shared<DVRecentsContactHeaderViewController>();
  voiceHeader->setRecentCall(row({voice}));
  voiceHeader->loadViewIfNeeded();
  EXPECT_FALSE(voiceHeader->ttyConversations());
  EXPECT_FALSE(voiceHeader->detailsView()->summaries()[0]->hasTranscript());

  // Without the service: no conversations, no transcript rows.
  setting(kPHHearingSettingsDomain, kPHTTYConversationsKey, Value());
  auto bare = std::make_shared<DVRecentsContactHeaderViewController>();
  bare->setRecentCall(row({relay1, relay2}));
  bare->loadViewIfNeeded();
  EXPECT_FALSE(bare->ttyConversations());
  EXPECT_FALSE(bare->detailsView()->summaries()[1]->hasTranscript());
}

TEST_F(DralvenRecentsDetailsTest, TheDetailButtonOpensTheContactsCardABusinesssPlaceCardOrTheUnknownNumbersCard) {
  addContact("Nell", "Varga", "(201) 555-0111");
  // Each number takes a different path: 0188 has a business name and category, 0199 only a place,
  // and 0166, in the history below, has no entry at all.
  setting(tel::kTUMetadataSettingsDomain, tel::kTUCallerMetadataKey,
          Value(platform::Dictionary{
              {"2015550188", Value(platform::Dictionary{{"Maps", Value("Quillon Bakery")}, {"MapsCategory", Value("Bakery")}})},
              {"2015550199", Value(platform::Dictionary{{"GeoLocation", Value("Tarnbury, ZQ")}})}}));
  // A withheld call carries an empty caller and the blocked flag; its row is titled "No Caller
  // ID".
  auto withheld = call("w1", "", 1'800'000'400, tel::CHCallStatus::Missed);
  withheld.callerIdIsBlocked = true;
  writeHistory({call("n1", "2015550111", 1'800'000'000, tel::CHCallStatus::Missed),
                call("b1", "2015550188", 1'800'000'100, tel::CHCallStatus::Answered, true, 95),
                call("u1", "2015550199", 1'800'000'200, tel::CHCallStatus::Answered, false, 30),
                call("x1", "2015550166", 1'800'000'300, tel::CHCallStatus::Answered, false, 30), withheld});
  launch();
  // The five calls have five different callers, so none are merged and there is a row for each.
  ASSERT_TRUE(showRecents(5));
  // The business's row is named from the metadata cache once its update is in.
  ASSERT_TRUE(d.runUntil([&] { return rowTitled("Quillon Bakery") >= 0; }));
  EXPECT_EQ(recents().recentsController()->itemForRecentCall(*recents().recentCallAtTableViewIndex(rowTitled("(201) 555-0199")))->localizedSubtitle,
            "Tarnbury, ZQ");

  // Taps the detail button of the row with this title, then lets the queued work and the push
  // finish, so that top() is the opened card when this returns.
  auto open = [&](const std::string& title) {
    const long r = rowTitled(title);
    EXPECT_GE(r, 0) << title;
    recents().tableView().userTappedAccessory({0, r});
    d.runUntilIdle();
    d.finishTransitions();
  };
  auto back = [&] {
    ASSERT_TRUE(d.tapBack());
    d.finishTransitions();
  };

  open("Nell Varga");
  auto* card = dynamic_cast<PHContactViewController*>(top());
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(card->highlight());
  // The call behind this row was missed, and that is what makes the mark important; an answered
  // call's value is marked without it.
  EXPECT_TRUE(card->highlight()->important);  // a missed call's number
  EXPECT_EQ(card->primaryPropertyKey(), "phoneNumbers");
  EXPECT_NE(dynamic_cast<DVRecentsContactHeaderViewController*>(card->contactHeaderViewController().get()), nullptr);
  EXPECT_NE(d.find("text:Missed Call"), nullptr);
  back();

  open("Quillon Bakery");
  // The cast tells the two kinds of card apart: a number with a business entry opens a place card,
  // all the others here a contact card.
  auto* place = dynamic_cast<platform::contactsui::MKPlaceViewController*>(top());
  ASSERT_NE(place, nullptr);
  EXPECT_EQ(place->place().category, "Bakery");
  // On a place card the calls come in as an additional view controller, while a contact's card
  // carries them in its contact header.
  ASSERT_EQ(place->additionalViewControllers().size(), 1u);
  auto* business = dynamic_cast<DVRecentsMapItemHeaderViewController*>(place->additionalViewControllers()[0].get());
  ASSERT_NE(business, nullptr);
  EXPECT_EQ(business->titleLabel()->text(), "Recent Calls");
  // The call is dated 100 seconds after 08:00, hence 08:01, and its 95 seconds are cut to one
  // minute.
  EXPECT_EQ(business->detailsView()->rowTexts(), (std::vector<std::string>{"08:01 | Outgoing Call | 1 minute"}));
  // The header is as high as its rows.
  EXPECT_GE(business->view()->frame().size.height, business->detailsView()->intrinsicContentHeight());
  back();

  open("(201) 555-0199");
  card = dynamic_cast<PHContactViewController*>(top());
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->message(), "Tarnbury, ZQ");
  // An unknown number has no stored contact value to mark, so there is no highlight; its place
  // from the metadata becomes the card's message.
  EXPECT_FALSE(card->highlight());
  EXPECT_TRUE(card->actions & platform::contactsui::CNContactViewController::kCNContactActionCallBack);
  back();

  open("No Caller ID");
  card = dynamic_cast<PHContactViewController*>(top());
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->shownName(), "No Caller ID");
  // With the number withheld there is nothing to call back or to save, so the card offers neither
  // actions nor editing.
  EXPECT_FALSE(card->allowsActions);
  EXPECT_FALSE(card->allowsEditing);
  back();

  // A place look-up that never answers pushes nothing; one that answers after the user
  // went on pushes nothing over the other screen.
  setting(tel::kTUMetadataSettingsDomain, tel::kTUCallerMetadataSilentKey, Value(true));
  // Measured after going back from the last card, so it is the depth of the recents list itself.
  const auto depth = recents().navigationController()->viewControllers().size();
  recents().tableView().userTappedAccessory({0, rowTitled("(201) 555-0166")});
  // Thirty seconds on the driver's virtual clock, so the wait costs no real time.
  d.advance(30);
  EXPECT_EQ(recents().navigationController()->viewControllers().size(), depth);
  setting(tel::kTUMetadataSettingsDomain, tel::kTUCallerMetadataSilentKey, Value(false));
  setting(tel::kTUMetadataSettingsDomain, tel::kTUCallerMetadataLagSecondsKey, Value(3.0));
  recents().tableView().userTappedAccessory({0, rowTitled("(201) 555-0166")});
  // Pushed at once, while the answer is still three seconds away. Advancing by five lets the late
  // answer arrive, and depth + 1 then counts this screen alone.
  recents().navigationController()->pushViewController(std::make_shared<ui::UIViewController>(), false);
  d.advance(5);
  EXPECT_EQ(recents().navigationController()->viewControllers().size(), depth + 1);
}

TEST_F(DralvenRecentsDetailsTest, AFirmPressPreviewsTheCallersCardOrSaysWhyNot) {
  using Card = platform::contactsui::CNAvatarCardController;
  addContact("Nell", "Varga", "(201) 555-0111");
  // Unlike in the test above, the business has a place too, so that its preview has a message to
  // show.
  setting(tel::kTUMetadataSettingsDomain, tel::kTUCallerMetadataKey,
          Value(platform::Dictionary{{"2015550188", Value(platform::Dictionary{{"Maps", Value("Quillon Bakery")},
                                                                               {"GeoLocation", Value("Tarnbury, ZQ")}})}}));
  auto withheld = call("w1", "", 1'800'000'400, tel::CHCallStatus::Missed);
  withheld.callerIdIsBlocked = true;
  writeHistory({call("n1", "2015550111", 1'800'000'000, tel::CHCallStatus::Missed),
                call("b1", "2015550188", 1'800'000'100, tel::CHCallStatus::Answered, true, 95), withheld});
  launch();
  ASSERT_TRUE(showRecents(3));
  ASSERT_TRUE(d.runUntil([&] { return rowTitled("Quillon Bakery") >= 0; }));
  auto& card = recents().avatarCardController();
  ASSERT_EQ(card.delegate, &recents());
  // The row's rectangle is in the table's coordinates, which scroll with its content, while the
  // press is given in those of the recents view, so the point is converted. It lies 20 points in
  // from the left edge and halfway down the row.
  auto pointOf = [&](long row) {
    const auto rect = recents().tableView().rectForRowAtIndexPath({0, row});
    return recents().tableView().convertPointToView({rect.origin.x + 20, rect.origin.y + rect.size.height / 2}, recents().view().get());
  };
  struct Case {
    std::string row;
    long result;
    std::string name;
    std::optional<std::string> message;
  } cases[] = {{"Nell Varga", Card::kPresent, "Nell Varga", std::nullopt},
               {"Quillon Bakery", Card::kPresent, "Quillon Bakery", "Tarnbury, ZQ"},
               {"No Caller ID", Card::kNoContact, "", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    const long row = rowTitled(c.row);
    ASSERT_GE(row, 0);
    EXPECT_EQ(card.pressAtLocation(pointOf(row)), c.result);
    // The withheld caller has no contact to preview: the press reports that and shows no card, so
    // there is nothing to check further or to dismiss.
    if (c.result != Card::kPresent) {
      EXPECT_FALSE(card.shownCard());
      continue;
    }
    ASSERT_TRUE(card.contact);
    EXPECT_EQ(platform::contactsui::CNDisplayNameOfContact(*card.contact), c.name);
    EXPECT_EQ(card.message, c.message);
    EXPECT_NE(card.highlightView, nullptr);
    ASSERT_TRUE(card.shownCard());
    d.finishTransitions();
    // Each preview is dismissed, and its transition finished, before the next row is pressed, so
    // that no card is left over from the case before.
    card.dismiss();
    d.finishTransitions();
  }
  // Below the last row nothing is there.
  EXPECT_EQ(card.pressAtLocation({20, 2000}), Card::kNothingHere);
}

}  // namespace dralven_recents_details

namespace dralven_recents_details {

// A contact may hold the caller's number twice: the card marks the last of them, as the
// matchers take the last match; the identifier of a destination is the first match's.
TEST_F(DralvenRecentsDetailsTest, TheCardMarksTheLastOfTheContactsValuesTheCallUsed) {
  // The first and third numbers are the same one in two notations, and the two e-mail addresses
  // differ only in case. Both pairs must count as double matches, or first and last could not be
  // told apart.
  platform::contacts::CNContact c;
  c.givenName = "Ysolde";
  c.familyName = "Marrak";
  c.phoneNumbers = {{"y-mobile", std::string("_$!<Mobile>!$_"), "(201) 555-0131"},
                    {"y-home", std::string("_$!<Home>!$_"), "(201) 555-0199"},
                    {"y-work", std::string("_$!<Work>!$_"), "+1 201-555-0131"}};
  c.emailAddresses = {{"y-mail-home", std::string("_$!<Home>!$_"), "ysolde@example.org"},
                      {"y-mail-work", std::string("_$!<Work>!$_"), "YSOLDE@example.org"}};
  {
    // The block ends the store's use before the app is launched further down.
    auto store = platform::contacts::ContactStore::openDefault();
    ASSERT_TRUE(store.ok());
    platform::contacts::SaveRequest request;
    request.addContact(c);
    ASSERT_TRUE((*store)->executeSaveRequest(request).ok());
    // Read back so that the identifiers compared below are those of the saved contact, which the
    // app will load, and not the ones typed in above.
    auto saved = (*store)->contactWithIdentifier(request.addedIdentifiers().at(0));
    ASSERT_TRUE(saved.ok() && *saved);
    c = **saved;
  }
  const std::string mobile = c.phoneNumbers[0].identifier, work = c.phoneNumbers[2].identifier;
  // With equal identifiers the cases below could not show which of the two matches was taken.
  ASSERT_NE(mobile, work);
  struct Case {
    const char* destination;
    const char* key;
    // last is what the matchers return, first what the destination look-up returns. For 2015550131
    // they are the work and the mobile number; for 2015550199, held once, they agree; with no
    // match both are empty.
    std::optional<std::string> last, first;
  } cases[] = {{"2015550131", "phoneNumbers", work, mobile},
               {"2015550199", "phoneNumbers", c.phoneNumbers[1].identifier, c.phoneNumbers[1].identifier},
               {"2015550100", "phoneNumbers", std::nullopt, std::nullopt},
               {"Ysolde@Example.org", "emailAddresses", c.emailAddresses[1].identifier, c.emailAddresses[0].identifier},
               {"2015550131", "postalAddresses", std::nullopt, std::nullopt}};
  for (const auto& k : cases) {
    // The matchers exist for numbers and addresses only, so any other key stands for no match. The
    // region is passed so that a number without a country code can equal one written with +1.
    const auto* last = std::string(k.key) == "phoneNumbers"     ? PHLabeledValueForPhoneNumber(c, k.destination, "US")
                       : std::string(k.key) == "emailAddresses" ? PHLabeledValueForEmailAddress(c, k.destination)
                                                                : nullptr;
    EXPECT_EQ(last ? std::optional<std::string>(last->identifier) : std::nullopt, k.last) << k.destination;
    EXPECT_EQ(PHIdentifierForKeyWithDestination(c, k.key, k.destination, "US"), k.first) << k.destination << " " << k.key;
  }

  // On the recents tab: a missed call from that number marks the work number, as important.
  dralven::testing::writeHistory({dralven::testing::call("y1", "2015550131", 5000, tel::CHCallStatus::Missed)});
  launch();
  ASSERT_TRUE(showRecents(1));
  const long r = rowTitled("Ysolde Marrak");
  ASSERT_GE(r, 0);
  recents().tableView().userTappedAccessory({0, r});
  d.runUntilIdle();
  d.finishTransitions();
  auto* card = dynamic_cast<PHContactViewController*>(top());
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(card->highlight());
  // Work is the last match, not the first: the card follows the matchers and not the identifier
  // look-up.
  EXPECT_EQ(card->highlight()->identifier, work);
  EXPECT_TRUE(card->highlight()->important);
}

// The kind of handle a call came from chooses the contact's property the card leads with
// and the value it marks: a number, an address, or a user name's social profile.
TEST(DralvenRecentCardTest, TheCallsHandleChoosesThePropertyTheCardLeadsWithAndTheValueItMarks) {
  platform::contacts::CNContact c;
  c.givenName = "Orrin";
  c.phoneNumbers = {{"o-mobile", std::string("_$!<Mobile>!$_"), "(201) 555-0166"}};
  c.emailAddresses = {{"o-mail", std::string("_$!<Work>!$_"), "orrin@harbour.example"}};
  // Two profiles whose user names differ only in case: both match "quaykeeper", and the second is
  // the one marked.
  c.socialProfiles = {{"o-social-1", std::nullopt, {std::nullopt, std::string("quaykeeper"), std::nullopt, std::nullopt}},
                      {"o-social-2", std::nullopt, {std::nullopt, std::string("QuayKeeper"), std::nullopt, std::nullopt}}};
  const struct {
    const char* caller;
    std::int64_t type;
    // primary is the property the card leads with, key and marked are the highlight's. They part
    // for a user name, where a social profile is marked though the card leads with no property.
    std::optional<std::string> primary, key, marked;
  } cases[] = {
      {"(201) 555-0166", 2, "phoneNumbers", "phoneNumbers", "o-mobile"},
      {"+12015550166", 2, "phoneNumbers", "phoneNumbers", "o-mobile"},
      {"Orrin@Harbour.example", 3, "emailAddresses", "emailAddresses", "o-mail"},
      {"quaykeeper", 1, std::nullopt, "socialProfiles", "o-social-2"},
      {"nobody-here", 1, std::nullopt, std::nullopt, std::nullopt},
      {"", 0, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.caller);
    EXPECT_EQ(PHHandleTypeForCallerID(k.caller), k.type);
    auto card = PHContactViewController::forContact(c);
    PHRecentCall call;
    // The call is answered, so whatever is marked must not be important.
    call.occurrences = {dralven::testing::call("h1", k.caller, 100, tel::CHCallStatus::Answered)};
    card->setRecentCall(call);
    EXPECT_EQ(card->primaryPropertyKey(), k.primary);
    // This has to be fatal: the checks below read the highlight, which must exist exactly when a
    // marked value is expected.
    ASSERT_EQ(card->highlight().has_value(), k.marked.has_value());
    if (k.marked) {
      EXPECT_EQ(card->highlight()->key, *k.key);
      EXPECT_EQ(card->highlight()->identifier, *k.marked);
      EXPECT_FALSE(card->highlight()->important);
    }
  }
}

}  // namespace dralven_recents_details
