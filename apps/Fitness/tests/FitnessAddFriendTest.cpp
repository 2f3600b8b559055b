// The add-friend screen over a contacts store and recents of the test's device root and
// reachability answers the test gives: which recents become suggestions, typed addresses,
// the search that runs while the first one builds the suggestions, and the send.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "apps/Fitness/sharing/FWAddFriend.h"
#include "platform/base/Value.h"
#include "platform/contacts/CNAutocomplete.h"
#include "platform/contacts/ContactStore.h"
#include "platform/ui/testing/Driver.h"

using namespace fitness;
namespace cn = platform::contacts;
namespace mf = platform::messageui;
namespace as = platform::activitysharing;
namespace ui = platform::ui;

namespace {

class Delegate : public FWAddFriendViewControllerDelegate {
 public:
  void addFriendViewControllerDidDismiss(FWAddFriendViewController&) override { ++dismissed; }
  int dismissed = 0;
};

class FitnessAddFriendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("add-friend-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    const char* own = std::getenv("DEVICE_ROOT");
    savedRoot_ = own ? own : "";
    ::setenv("DEVICE_ROOT", root_.c_str(), 1);
    // Wren: a contact with a mail address and a number, both recent; Quill: a recent number
    // nobody reaches; Tamsin: already a friend; the user's own address.
    auto store = cn::ContactStore::openDefault();
    ASSERT_TRUE(store.ok());
    cn::SaveRequest request;
    cn::CNContact wren;
    wren.givenName = "Wren";
    wren.familyName = "Ashby";
    wren.emailAddresses = {{"", std::nullopt, "wren.ashby@example.org"}};
    wren.phoneNumbers = {{"", std::nullopt, "+1 555 010 0177"}};
    request.addContact(wren);
    ASSERT_TRUE((*store)->executeSaveRequest(request).ok());
    auto recents = cn::CRRecents::openDefault();
    ASSERT_TRUE(recents.ok());
    double t = 1800000000;
    for (auto [domain, address, name] : std::vector<std::tuple<const char*, const char*, const char*>>{
             {cn::kCRRecentsDomainMessages, "+1 555 010 0177", ""},
             {cn::kCRRecentsDomainMail, "wren.ashby@example.org", "Wren"},
             {cn::kCRRecentsDomainMessages, "+15550100142", "Quill Dane"},
             {cn::kCRRecentsDomainMail, "tamsin@example.org", "Tamsin Orrow"},
             {cn::kCRRecentsDomainMail, "me@example.org", "Me"},
             {cn::kCRRecentsDomainMail, "aldo.brisk@example.org", "aldo brisk"},
             {cn::kCRRecentsDomainMail, "Bea.Corr@example.org", "Bea Corr"}})
      ASSERT_TRUE((*recents)->record(domain, address, name, t += 60).ok());
    manager = std::make_shared<as::ASFriendListSectionManager>(nullptr, root_ / "friends.sqlite");
  }
  void TearDown() override {
    screen.reset();
    ::setenv("DEVICE_ROOT", savedRoot_.c_str(), 1);
    std::filesystem::remove_all(root_);
  }

  FWInvitationSources sources() {
    FWInvitationSources s;
    s.reachability = [this](const std::string& service, const std::vector<std::string>& asked,
                            std::function<void(platform::Result<std::vector<std::string>>)> answer) {
      std::vector<std::string> out;
      for (const auto& a : asked) {
        ++asks[a];
        auto it = reachable.find(a);
        if (it != reachable.end() && (it->second == "both" || service.ends_with(it->second))) out.push_back(a);
      }
      answer(out);
    };
    s.sendInvitation = [this](const std::string& address, const std::string&, std::function<void(platform::Status)> done) {
      sent.push_back(address);
      done(platform::ok());
    };
    s.ownAddresses = [] { return std::vector<std::string>{"Me@Example.org"}; };
    s.numberOfNewFriendsAllowed = [] { return std::size_t{5}; };
    return s;
  }

  void open(bool settle = true) {
    const auto s = sources();
    screen = std::make_shared<FWAddFriendViewController>(manager, s, [this, s](const std::vector<std::string>& addresses, std::function<void()> started) {
      FWSendInvitations(
          s, addresses,
          [this, started](const FWSendOutcome& outcome) {
            outcome_ = outcome.kind;
            if (outcome.kind == FWSendOutcome::Kind::Started) started();
          },
          {});
    });
    screen->delegate = delegate;
    auto root = std::make_shared<ui::UIViewController>();
    d.showRootViewController(root);
    root->presentViewController(std::make_shared<ui::UINavigationController>(screen), false);
    if (settle) this->settle();
  }
  // The search runs on a queue of its own and answers through the main queue; the driver's
  // clock runs both, so running until idle has every answer in.
  void settle() {
    d.runUntilIdle();
    d.finishTransitions();
  }
  std::string shown() const {
    std::string out;
    for (const auto& line : screen->description()) out += (out.empty() ? "" : " | ") + line;
    return out;
  }

  ui::testing::AppDriver d;
  std::filesystem::path root_;
  std::string savedRoot_;
  std::shared_ptr<as::ASFriendListSectionManager> manager;
  std::shared_ptr<FWAddFriendViewController> screen;
  std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
  std::map<std::string, std::string> reachable{{"wren.ashby@example.org", "cloud"},
                                               {"+1 555 010 0177", "messaging"},
                                               {"tamsin@example.org", "both"},
                                               {"aldo.brisk@example.org", "both"},
                                               {"Bea.Corr@example.org", "both"}};
  std::map<std::string, int> asks;
  std::vector<std::string> sent;
  std::optional<FWSendOutcome::Kind> outcome_;
};

// One row per reachable person (Wren's mail address and number give one), by name in plain
// byte order; nobody unreachable, no friend, not the user's own address.
TEST_F(FitnessAddFriendTest, SuggestionsAreTheReachableRecentsOnePerPersonSortedByName) {
  // Tamsin is a friend already: her address is one of the friends' destinations.
  as::ASFriend tamsin;
  tamsin.identifier = "tamsin-7";
  tamsin.name = "Tamsin Orrow";
  tamsin.destinations = {"tamsin@example.org"};
  auto cache = as::ASFriendCache::open(root_ / "friends.sqlite");
  ASSERT_TRUE(cache.ok());
  ASSERT_TRUE((*cache)->replace({tamsin}).ok());
  manager->start();
  d.runUntilIdle();
  ASSERT_EQ(manager->allDestinationsForActiveOrPendingFriends(), std::vector<std::string>{"tamsin@example.org"});
  open();
  EXPECT_TRUE(screen->showsSuggestions());
  EXPECT_EQ(shown(), "suggestions | suggested Bea Corr <Bea.Corr@example.org> | suggested Wren Ashby <wren.ashby@example.org> | "
                     "suggested aldo brisk <aldo.brisk@example.org>");
  // Neither the friend's nor the user's own address was asked about.
  EXPECT_EQ(asks.count("tamsin@example.org"), 0u);
  EXPECT_EQ(asks.count("me@example.org"), 0u);
  EXPECT_EQ(asks["+15550100142"], 2);
}

TEST_F(FitnessAddFriendTest, AnEnteredDestinationHidesItsSuggestionUntilItIsRemoved) {
  open();
  // Typed with other case and spaces: the same address.
  screen->recipientView().typeText("  BEA.corr@example.org ");
  screen->recipientView().finishEnteringRecipient();
  settle();
  EXPECT_TRUE(screen->showsSuggestions());
  EXPECT_EQ(shown().find("suggested Bea Corr"), std::string::npos) << shown();
  EXPECT_NE(shown().find("to BEA.corr@example.org"), std::string::npos) << shown();
  const auto entered = screen->recipientView().recipients().front();
  EXPECT_EQ(entered.kind, cn::kCNAutocompleteEmail);
  screen->recipientView().removeRecipient(entered);
  EXPECT_NE(shown().find("suggested Bea Corr"), std::string::npos) << shown();
  // A suggestion picked from the list becomes a recipient with its contact; the contact's
  // number typed afterwards is dropped in its favour.
  screen->selectRow(2);  // Wren Ashby, after Bea Corr and Tamsin Orrow
  ASSERT_EQ(screen->recipientView().recipients().size(), 1u);
  EXPECT_TRUE(screen->recipientView().recipients()[0].contact.has_value());
  screen->recipientView().typeText("(555) 010-0177");
  screen->recipientView().finishEnteringRecipient();
  settle();
  EXPECT_EQ(screen->recipientView().recipients().size(), 1u) << shown();
}

// Each row: what the user typed and finished, and whether it became a recipient (its kind
// and address) or stayed as text.
TEST_F(FitnessAddFriendTest, AFinishedTextBecomesARecipientOnlyWhenItIsAnAddress) {
  struct Case {
    std::string typed;
    std::optional<int> kind;
    std::string address;
  } cases[] = {
      {" 555 010 0199 ", cn::kCNAutocompletePhone, "555 010 0199"},
      {"ida@example.org ", cn::kCNAutocompleteEmail, "ida@example.org"},
      {"()", std::nullopt, ""},
      {"+-", std::nullopt, ""},
      {"ida@example", std::nullopt, ""},
      {"just a name", std::nullopt, ""},
      {std::string(100 * 1024, 'x'), std::nullopt, ""},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.substr(0, 20));
    for (auto r : screen->recipientView().recipients()) screen->recipientView().removeRecipient(r);
    screen->recipientView().typeText(c.typed);
    screen->recipientView().finishEnteringRecipient();
    settle();
    if (c.kind) {
      ASSERT_EQ(screen->recipientView().recipients().size(), 1u);
      EXPECT_EQ(screen->recipientView().recipients()[0].address, c.address);
      EXPECT_EQ(screen->recipientView().recipients()[0].kind, *c.kind);
      EXPECT_TRUE(screen->recipientView().text().empty());
      EXPECT_TRUE(screen->showsSuggestions());
    } else {
      EXPECT_TRUE(screen->recipientView().recipients().empty());
      EXPECT_EQ(screen->recipientView().text(), c.typed);
      EXPECT_FALSE(screen->showsSuggestions());
    }
    screen->recipientView().typeText("");
  }
}

// Typing before the first search has answered: its results still build every suggestion,
// and the table then shows the typed text's own results, not the suggestions.
TEST_F(FitnessAddFriendTest, TypingDuringTheFirstSearchKeepsItsSuggestionsAndTheModeFollowsTheField) {
  open(false);
  screen->recipientView().typeText("wren");
  settle();
  EXPECT_FALSE(screen->showsSuggestions());
  EXPECT_EQ(shown(), "search | result Wren Ashby <wren.ashby@example.org> | result Wren Ashby <+1 555 010 0177> | typed 4 bytes");
  // Results of a search the next text replaced never reach the table.
  screen->recipientView().typeText("bea");
  screen->recipientView().typeText("aldo");
  settle();
  EXPECT_EQ(shown(), "search | result aldo brisk <aldo.brisk@example.org> | typed 4 bytes");
  screen->recipientView().typeText("");
  EXPECT_EQ(shown(), "suggestions | suggested Bea Corr <Bea.Corr@example.org> | suggested Tamsin Orrow <tamsin@example.org> | "
                     "suggested Wren Ashby <wren.ashby@example.org> | suggested aldo brisk <aldo.brisk@example.org>");
}

TEST_F(FitnessAddFriendTest, SendingClosesTheScreenOnceStartedAndAnUnreachableAddressKeepsItOpen) {
  open();
  screen->recipientView().typeText("nobody@example.org");
  screen->recipientView().finishEnteringRecipient();
  settle();
  // Entered but never found reachable: its atom stays dimmed, and the send is refused.
  EXPECT_NE(shown().find("to nobody@example.org (dimmed)"), std::string::npos) << shown();
  screen->doneButtonTapped();
  settle();
  EXPECT_EQ(outcome_, FWSendOutcome::Kind::Refused);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(delegate->dismissed, 0);
  screen->recipientView().removeRecipient(screen->recipientView().recipients().front());
  screen->selectRow(0);  // Bea Corr
  settle();
  EXPECT_NE(shown().find("to Bea.Corr@example.org (reachable)"), std::string::npos) << shown();
  screen->doneButtonTapped();
  settle();
  EXPECT_EQ(outcome_, FWSendOutcome::Kind::Started);
  EXPECT_EQ(sent, std::vector<std::string>{"Bea.Corr@example.org"});
  EXPECT_EQ(delegate->dismissed, 1);
  EXPECT_EQ(screen->parentViewController() ? screen->parentViewController()->presentingViewController() : nullptr, nullptr);
}

}  // namespace
