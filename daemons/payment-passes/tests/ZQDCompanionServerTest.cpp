/*
 * Exercises the phone's store of wrist payment cards and, above it, the server that clients reach
 * through a companion service and a pass library service. Card bundles are written to a staging
 * directory and saved through the store or the server; the tests then read back the stored cards,
 * the default card, the alerts and the answers. The server's surroundings are callbacks that
 * record what was asked and answer from fixture members, so a test steers it by changing those
 * members. Library tests bind the real handlers to an in-process fake service and call them as a
 * client would. Two states need a fixed order: the phone's first unlock and the end of the
 * server's set-up, since requests and sign-outs that come earlier are held, kept or not served.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "daemons/payment-passes/agent/ZQDCompanionPaymentPassDatabase.h"
#include "daemons/payment-passes/agent/ZQDCompanionServer.h"
#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/log/CaptureSink.h"
#include "platform/passes/ZQBKivraDatabase.h"
#include <unistd.h>

#include <fstream>

namespace tolmera::zqd_companion_server {
namespace {

namespace fs = std::filesystem;
namespace pp = platform::passes;

// A card bundle written where a client would hand it over from.
fs::path cardBundle(const fs::path& staging, const std::string& id, const std::string& description = "Card",
                    pp::ZQBPassStyle style = pp::ZQBPassStyle::Payment) {
  // The ID doubles as the serial number, which lets later lookups by type and serial use the
  // card's ID. Staging the same ID again writes to the same path, so a returned path stands for
  // whatever was staged there last.
  auto card = pp::ZQBPass::make(id, "pass.example.card", id, style, description);
  EXPECT_TRUE(pp::ZQBPassBundle::write(*card, staging).ok());
  return staging / pp::ZQBPassBundle::bundleName(id);
}

// A card with payment applications, perhaps private label.
fs::path appletCard(const fs::path& staging, const std::string& id, const std::string& description,
                    std::vector<std::string> aids, bool privateLabel = false) {
  auto card = pp::ZQBPass::make(id, "pass.example.card", id, pp::ZQBPassStyle::Payment, description);
  // A helper that returns a value cannot use the ASSERT macros, which return nothing, so a failure
  // here is recorded and the caller carries on.
  EXPECT_TRUE(card->setPaymentApplicationIdentifiers(std::move(aids)));
  card->setPrivateLabel(privateLabel);
  EXPECT_TRUE(pp::ZQBPassBundle::write(*card, staging).ok());
  return staging / pp::ZQBPassBundle::bundleName(id);
}

// Two identifiers that differ are all the tests need: a card carrying both has a real choice
// between them, and a card carrying one can be offered the other.
constexpr const char* kDebitAID = "A0000000041010";
constexpr const char* kCreditAID = "A0000000043060";

// Sets up a store for one pairing together with the record of outstanding deletions it writes to.
// Changes are flattened to strings such as "added:card-1", so that a test can compare kind, card
// and order in one go.
class ZQDCompanionPaymentPassDatabaseTest : public ::testing::Test {
 protected:
  ZQDCompanionPaymentPassDatabaseTest() {
    // The deletion record gets a constant time, so nothing in it depends on when the test runs.
    deletions_ = ZQDOutstandingPassDeletionStore::makeWithClock([] { return 1000.0; });
    database_ = ZQDCompanionPaymentPassDatabase::make("PAIRING-A", deletions_);
    database_->setChangeHandler([this](ZQDPaymentPassChange change, const std::shared_ptr<pp::ZQBPass>& pass) {
      const char* name = change == ZQDPaymentPassChange::Added     ? "added"
                         : change == ZQDPaymentPassChange::Updated ? "updated"
                                                                   : "removed";
      events_.push_back(std::string(name) + ":" + (pass ? pass->uniqueID() : "?"));
    });
    staging_ = platform::files::devicePath("/var/tmp/staging");
  }
  // Declared first so that the temporary device root exists before the constructor body resolves
  // any device path, and is taken down after the members that use it.
  platform::testing::TemporaryDeviceRoot root_;
  std::shared_ptr<ZQDOutstandingPassDeletionStore> deletions_;
  std::shared_ptr<ZQDCompanionPaymentPassDatabase> database_;
  fs::path staging_;
  std::vector<std::string> events_;
};

TEST_F(ZQDCompanionPaymentPassDatabaseTest, SavesAddThenUpdateAndARemovalStaysOutstanding) {
  ASSERT_TRUE(database_->savePaymentPassAtURL(cardBundle(staging_, "card-1", "First"), "card-1").ok());
  // The same ID a second time replaces the stored bundle and is reported as an update, not as a
  // second addition; the listing still holds one entry.
  ASSERT_TRUE(database_->savePaymentPassAtURL(cardBundle(staging_, "card-1", "Second"), "card-1").ok());
  EXPECT_EQ(database_->uniqueIDs(), std::set<std::string>{"card-1"});
  ASSERT_NE(database_->paymentPassWithUniqueID("card-1"), nullptr);
  EXPECT_EQ(database_->paymentPassWithUniqueID("card-1")->localizedDescription(), "Second");

  ASSERT_TRUE(database_->removePaymentPassWithUniqueID("card-1").ok());
  // The removal takes the card out of the store at once, but its deletion stays noted as pending.
  // That note is separate from the listing, which is already empty.
  EXPECT_TRUE(deletions_->isDeletionPendingForUniqueID("card-1"));
  EXPECT_TRUE(database_->uniqueIDs().empty());
  EXPECT_EQ(events_, (std::vector<std::string>{"added:card-1", "updated:card-1", "removed:card-1"}));

  // Nothing there: a failure, and nothing noted.
  EXPECT_FALSE(database_->removePaymentPassWithUniqueID("card-2").ok());
  EXPECT_FALSE(deletions_->isDeletionPendingForUniqueID("card-2"));
}

// Each refused save must have no effect at all: the earlier card keeps its content, no change is
// reported, and nothing is written outside the store's directory.
TEST_F(ZQDCompanionPaymentPassDatabaseTest, RefusedSavesLeaveTheStoredCardAsItWas) {
  ASSERT_TRUE(database_->savePaymentPassAtURL(cardBundle(staging_, "card-1", "Kept"), "card-1").ok());
  events_.clear();
  const fs::path tampered = cardBundle(staging_, "card-1", "Tampered");
  {
    // One added space leaves the JSON well formed, so parsing alone would not notice it; the
    // refusal has to come from a check of the bytes. The inner scope closes the stream, so the
    // change is on disk before the save is tried.
    std::ofstream extra(tampered / "pass.json", std::ios::app);
    extra << " ";
  }
  // The bundle behind the link is intact and has the right ID. The link itself is therefore what
  // the save has to refuse.
  fs::create_directory_symlink(cardBundle(staging_ / "elsewhere", "card-4"), staging_ / "card-4.qbpass");
  // The bundle and the ID are given separately because a save must compare them: card-9's bundle
  // is sound but is refused under card-1, which would otherwise lose its content to another card.
  struct Case {
    const char* name;
    fs::path bundle;
    std::string id;
  } cases[] = {
      {"damaged bundle", tampered, "card-1"},
      {"not a payment pass", cardBundle(staging_, "ticket-1", "Ticket", pp::ZQBPassStyle::EventTicket), "ticket-1"},
      {"saved under another ID", cardBundle(staging_, "card-9"), "card-1"},
      {"ID naming a path", cardBundle(staging_, "card-3"), "../card-3"},
      {"no bundle", staging_ / "missing.qbpass", "missing"},
      {"a link to a bundle", staging_ / "card-4.qbpass", "card-4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(database_->savePaymentPassAtURL(c.bundle, c.id).ok());
  }
  EXPECT_EQ(database_->uniqueIDs(), std::set<std::string>{"card-1"});
  EXPECT_EQ(database_->paymentPassWithUniqueID("card-1")->localizedDescription(), "Kept");
  EXPECT_TRUE(events_.empty());
  // Joined to the store's directory, the ID ../card-3 would have put the bundle one level up. This
  // looks there, since the store's own listing could not show it.
  EXPECT_FALSE(fs::exists(database_->paymentPassDirectoryPath().parent_path() / "card-3.qbpass"));
  // Removal takes an ID too, and one that climbs out of the directory could delete more than a
  // card. The store's directory must still be there afterwards.
  EXPECT_FALSE(database_->removePaymentPassWithUniqueID("../PAIRING-A").ok());
  EXPECT_TRUE(fs::exists(database_->paymentPassDirectoryPath()));
}

TEST_F(ZQDCompanionPaymentPassDatabaseTest, ADottedIDIsStoredButNotListed) {
  ASSERT_TRUE(database_->savePaymentPassAtURL(cardBundle(staging_, "card.two"), "card.two").ok());
  EXPECT_NE(database_->paymentPassWithUniqueID("card.two"), nullptr);
  // Code that walks uniqueIDs will not meet this card, although a lookup by its exact ID finds it.
  // The two ways of asking are not interchangeable for an ID with a dot.
  EXPECT_TRUE(database_->uniqueIDs().empty());
}

TEST_F(ZQDCompanionPaymentPassDatabaseTest, APreferredApplicationIsOneOfTheCardsOwnAndLeavesWithTheCard) {
  ASSERT_TRUE(database_->savePaymentPassAtURL(appletCard(staging_, "card-1", "Dual", {kDebitAID, kCreditAID}), "card-1").ok());
  // No choice is reported until one is made, even though the card has two applications; the store
  // does not fall back to the first.
  EXPECT_EQ(database_->preferredPaymentApplicationForPass("card-1"), std::nullopt);
  ASSERT_TRUE(database_->setPreferredPaymentApplication(std::string(kCreditAID), "card-1").ok());
  EXPECT_EQ(database_->preferredPaymentApplicationForPass("card-1"), kCreditAID);

  // Refused: an applet the card lacks, a card not stored, an ID that names a path.
  EXPECT_FALSE(database_->setPreferredPaymentApplication(std::string("A0000000049999"), "card-1").ok());
  EXPECT_FALSE(database_->setPreferredPaymentApplication(std::string(kDebitAID), "card-9").ok());
  EXPECT_FALSE(database_->setPreferredPaymentApplication(std::string(kDebitAID), "../card-1").ok());
  // The three refusals above must leave the earlier choice standing, so a rejected value may not
  // clear or overwrite it.
  EXPECT_EQ(database_->preferredPaymentApplicationForPass("card-1"), kCreditAID);

  // A store that no longer reads counts as no choices, and the next choice replaces it.
  std::ofstream(database_->paymentPassDirectoryPath() / "PreferredPaymentApplications.plist") << "garbage";
  EXPECT_EQ(database_->preferredPaymentApplicationForPass("card-1"), std::nullopt);
  // The unreadable file must not block writing: a store that insisted on merging with the old
  // content could never accept a choice again.
  ASSERT_TRUE(database_->setPreferredPaymentApplication(std::string(kDebitAID), "card-1").ok());
  EXPECT_EQ(database_->preferredPaymentApplicationForPass("card-1"), kDebitAID);

  // Removed and saved again, the card starts without a choice.
  ASSERT_TRUE(database_->removePaymentPassWithUniqueID("card-1").ok());
  ASSERT_TRUE(database_->savePaymentPassAtURL(appletCard(staging_, "card-1", "Dual", {kDebitAID, kCreditAID}), "card-1").ok());
  EXPECT_EQ(database_->preferredPaymentApplicationForPass("card-1"), std::nullopt);
  EXPECT_EQ(database_->uniqueIDs(), std::set<std::string>{"card-1"}) << "the choices' file is no card";
}

// The server over a fake current device with a pairing store, and a second paired device.
class ZQDCompanionServerTest : public ZQDCompanionPaymentPassDatabaseTest {
 protected:
  // Builds the server on callbacks that capture the fixture and read its members at the time of
  // each call. A test can therefore replace database_, set hasDevices_ or open mirror_ after the
  // server exists and the server sees it.
  ZQDCompanionServerTest() {
    store_ = platform::files::devicePath("/var/pairings/A");
    fs::create_directories(store_);
    ZQDCompanionServer::Environment environment;
    environment.currentDevice = [this]() -> std::optional<ZQDPairedDevice> {
      return ZQDPairedDevice{"PAIRING-A", store_.string(), std::string("Testwrist")};
    };
    // PAIRING-B is known but has neither a store path nor a name. Any other ID gives no device,
    // which is how a pairing that is gone is played.
    environment.deviceWithPairingID = [](const std::string& id) -> std::optional<ZQDPairedDevice> {
      if (id == "PAIRING-B") return ZQDPairedDevice{id, std::nullopt, std::nullopt};
      return std::nullopt;
    };
    // The second store is made on first request and kept, so later calls for that pairing reach
    // the same cards. It stays null until then, which is why tests check other_ before using it.
    environment.databaseFor = [this](const std::string& id) {
      if (id == "PAIRING-A") return database_;
      if (!other_) other_ = ZQDCompanionPaymentPassDatabase::make(id, deletions_);
      return other_;
    };
    environment.copyToWrist = [this](const platform::SyncedDomainAccessor&) { ++copies_; };
    environment.presentAlert = [this](const std::string& header, const std::string& message) {
      alerts_.push_back(header + " | " + message);
    };
    // Writes one line per opening: the bundle, the URL or a dash, and a suffix when the app is to
    // open suspended. The completion is called before this returns, so failures arrive inside the
    // server's own call.
    environment.openApplication = [this](const std::string& bundle, const platform::Dictionary& options,
                                         std::function<void(std::optional<platform::Error>)> done) {
      const platform::Value* url = options.find("PayloadURL");
      const platform::Value* suspended = options.find("ActivateSuspended");
      opens_.push_back(bundle + " " + (url ? url->stringValue() : "-") +
                       (suspended && suspended->boolValue() ? " suspended" : ""));
      done(openFails_ ? std::optional(platform::Error::withDescription("test", 2, "not installed")) : std::nullopt);
    };
    environment.hasDevices = [this] { return hasDevices_; };
    environment.kivraDatabase = [this] { return mirror_; };
    // Notes how many cards are still stored when the unregistration starts. A zero proves that the
    // cards went first; a larger number would show the order reversed.
    environment.pendingUnpairing = [this](std::function<void(std::optional<platform::Error>)> done) {
      unregistrations_.push_back(database_->uniqueIDs().size());
      done(unregisterError_);
    };
    environment.submitVerificationCode = [this](const std::string& code, const platform::Dictionary&,
                                                const std::string& id,
                                                std::function<void(platform::Result<std::int64_t>)> done) {
      verifications_.push_back(id + " " + code);
      done(verifyAnswer_);
    };
    server_ = ZQDCompanionServer::create(std::move(environment));
  }
  bool save(const std::string& id, const std::string& pairing = "PAIRING-A") {
    return server_->savePaymentPassAtURL(cardBundle(staging_, id).string(), id, pairing);
  }
  std::optional<platform::Error> remove(const std::string& id, const std::string& pairing = "PAIRING-A",
                                       bool confirm = false) {
    // Starts out as an error, so a callback that is not called shows up as a failure; success is
    // an empty optional and could not be told from silence otherwise. The lambda writes to a
    // local, so the answer has to come before removePaymentPass returns.
    std::optional<platform::Error> answer = platform::Error::withDescription("test", 1, "no answer");
    server_->removePaymentPass(id, pairing, confirm, [&](std::optional<platform::Error> error) { answer = error; });
    return answer;
  }
  fs::path store_;
  std::shared_ptr<ZQDCompanionPaymentPassDatabase> other_;
  // The wrist device's mirror; none unless a test opens one.
  std::shared_ptr<pp::ZQBKivraDatabase> mirror_;
  std::shared_ptr<ZQDCompanionServer> server_;
  int copies_ = 0;
  std::vector<std::string> alerts_;
  std::vector<std::string> opens_;
  bool openFails_ = false;
  bool hasDevices_ = true;
  // What the payment service will answer to a verification code: 1 is taken as verified and 0 as
  // not, while an error stands for a failed request.
  platform::Result<std::int64_t> verifyAnswer_ = std::int64_t{1};
  std::vector<std::string> verifications_;
  // The cards still stored as each unregistration from the payment service began.
  std::vector<std::size_t> unregistrations_;
  std::optional<platform::Error> unregisterError_;
};

TEST_F(ZQDCompanionServerTest, TheFirstCardBecomesTheDefaultAndRemovingItChoosesTheEarliestLeft) {
  ASSERT_TRUE(save("card-1"));
  EXPECT_EQ(server_->defaultCard(), "card-1");
  // The first save also leads to one copy to the wrist.
  EXPECT_EQ(copies_, 1);
  ASSERT_TRUE(save("card-2"));
  ASSERT_TRUE(save("card-3"));
  EXPECT_EQ(server_->defaultCard(), "card-1");

  // Only stored cards, and none only while none is stored.
  EXPECT_FALSE(server_->setDefaultCard(std::string("card-9")));
  // Clearing the default is refused while cards are stored, so a client cannot leave the wrist
  // without a default by passing nothing.
  EXPECT_FALSE(server_->setDefaultCard(std::nullopt));
  EXPECT_EQ(server_->defaultCard(), "card-1");

  EXPECT_EQ(remove("card-1", "PAIRING-A"), std::nullopt);
  EXPECT_EQ(server_->defaultCard(), "card-2");
  // card-3 is not the default, so its removal must not trigger a new choice. Removing card-2 then
  // empties the store and the default goes with it.
  EXPECT_EQ(remove("card-3", "PAIRING-A"), std::nullopt);
  EXPECT_EQ(server_->defaultCard(), "card-2");
  EXPECT_EQ(remove("card-2", "PAIRING-A"), std::nullopt);
  EXPECT_EQ(server_->defaultCard(), std::nullopt);
  // A card that is not there is removed already.
  EXPECT_EQ(remove("card-2", "PAIRING-A"), std::nullopt);
}

// The new default is the card added first, however often the others were saved since; a
// card whose date of addition is lost never stands in the way of one that has its date.
TEST_F(ZQDCompanionServerTest, TheNewDefaultIsTheEarliestAddedCardAndALostDateNeverBlocksTheChoice) {
  double clock = 1'000'000.0;
  // The source reads the local variable by reference, so it is put back before the test ends.
  platform::Date::setNowSource([&] { return clock; });
  // With one second between saves, the first row dates card-1 at 1, card-2 at 2 and card-3 at 3;
  // the second save of card-2 at 4 leaves its 2, so it beats card-3. When the dates are lost
  // altogether, card-2 wins over card-3 although it was saved later, so the order of saving no
  // longer counts.
  struct Case {
    const char* name;
    std::vector<std::string> saves;  // in order, one second apart; the first is the default
    std::function<void(const fs::path& directory)> damage;
    std::string expected;
  } cases[] = {
      // card-3 was added last but card-2 was saved again after it: card-2 is still older.
      {"a card saved again keeps its date", {"card-1", "card-2", "card-3", "card-2"}, nullptr, "card-2"},
      {"the dates file lost", {"card-1", "card-3", "card-2"},
       [](const fs::path& directory) { fs::remove(directory / "IngestionDates.plist"); }, "card-2"},
      {"the dates file unreadable", {"card-1", "card-3", "card-2"},
       [](const fs::path& directory) { std::ofstream(directory / "IngestionDates.plist") << "not a plist"; }, "card-2"},
      // card-2 lost its date (kept from before dates were kept): the dated card-3 is chosen.
      {"one card without its date", {"card-1", "card-2", "card-3"},
       [](const fs::path& directory) {
         auto bytes = platform::files::readFile(directory / "IngestionDates.plist");
         auto value = platform::plist::decode(*bytes);
         platform::Dictionary dates = *value->asDictionary();
         // Takes out one date and leaves the rest of the file valid, unlike the rows that lose the
         // whole file. card-3 must then win because it has a date, although card-2 would win if
         // neither had one.
         dates.erase("card-2");
         auto encoded = platform::plist::encode(platform::Value(std::move(dates)), platform::plist::Format::Binary);
         ASSERT_TRUE(platform::files::writeAtomically(directory / "IngestionDates.plist", *encoded,
                                                      platform::files::DataProtection::None).ok());
       },
       "card-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the store behind the server's back before the next row. The first card saved
    // afterwards must become the default again, even though the previous row ended with another
    // card chosen.
    for (const auto& id : database_->uniqueIDs()) ASSERT_TRUE(database_->removePaymentPassWithUniqueID(id).ok());
    for (const auto& id : c.saves) {
      clock += 1;
      ASSERT_TRUE(save(id));
    }
    ASSERT_EQ(server_->defaultCard(), "card-1");
    if (c.damage) c.damage(database_->paymentPassDirectoryPath());
    // The damage is done after the saves and before this removal, because the removal is what
    // makes the server read the dates and choose.
    EXPECT_EQ(remove("card-1"), std::nullopt);
    EXPECT_EQ(server_->defaultCard(), c.expected);
  }
  platform::Date::setNowSource(nullptr);
  // A removed card's date goes with it.
  EXPECT_FALSE(database_->ingestionDates().contains("card-1"));
}

TEST_F(ZQDCompanionServerTest, AnotherPairingsCardsStayApartAndItsRemovalsAreRefused) {
  ASSERT_TRUE(save("card-1"));
  // Saving for the second pairing goes to its own store and must not touch the current pairing's
  // list or default card.
  ASSERT_TRUE(save("card-b", "PAIRING-B"));
  ASSERT_NE(other_, nullptr);
  EXPECT_EQ(other_->uniqueIDs(), std::set<std::string>{"card-b"});
  EXPECT_EQ(server_->paymentPassUniqueIDs(), std::set<std::string>{"card-1"});
  EXPECT_EQ(server_->defaultCard(), "card-1");
  EXPECT_FALSE(save("card-c", "PAIRING-GONE"));

  // card-1 is stored under the current pairing, but the request names the other one. The pairing
  // is checked against the current device, so the card is not removed by its ID alone.
  auto refused = remove("card-1", "PAIRING-B");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->domain(), pp::kQBQuenbyErrorDomain);
  EXPECT_EQ(refused->localizedDescription(), "Pairing ID doesn't match");
  EXPECT_EQ(server_->paymentPassUniqueIDs(), std::set<std::string>{"card-1"});

  // Without the wrist device there is nobody to confirm a removal: the card stays.
  auto unconfirmed = remove("card-1", "PAIRING-A", true);
  ASSERT_TRUE(unconfirmed);
  EXPECT_EQ(unconfirmed->localizedDescription(), "Watch not connected");
  EXPECT_EQ(server_->paymentPassUniqueIDs(), std::set<std::string>{"card-1"});
}

TEST_F(ZQDCompanionServerTest, TheNewDefaultIsNeverAPrivateLabelCardAndTheUserIsTold) {
  ASSERT_TRUE(save("card-1"));
  // The store card is saved between the other two, so by date alone it would be next in line when
  // card-1 goes. It is also the one marked private label.
  ASSERT_TRUE(server_->savePaymentPassAtURL(appletCard(staging_, "store-2", "Store", {kDebitAID}, true).string(), "store-2",
                                            "PAIRING-A"));
  ASSERT_TRUE(server_->savePaymentPassAtURL(appletCard(staging_, "card-3", "Travel", {kCreditAID}).string(), "card-3",
                                            "PAIRING-A"));
  ASSERT_EQ(server_->defaultCard(), "card-1");
  EXPECT_TRUE(alerts_.empty());

  // The store card was saved earlier, but it pays at one merchant only.
  EXPECT_EQ(remove("card-1"), std::nullopt);
  EXPECT_EQ(server_->defaultCard(), "card-3");
  EXPECT_EQ(alerts_, std::vector<std::string>{"\u201cTravel\u201d Is Now Your Default Card | Payments on your watch use this "
                                              "card unless you choose another in the Orvek Watch app."});

  // Only the store card left: no default card rather than the one just removed.
  EXPECT_EQ(remove("card-3"), std::nullopt);
  EXPECT_EQ(server_->defaultCard(), std::nullopt);
  EXPECT_EQ(server_->paymentPassUniqueIDs(), std::set<std::string>{"store-2"});
  // Losing the default without a successor adds no alert; the single one is still the alert for
  // Travel.
  EXPECT_EQ(alerts_.size(), 1u);
}

TEST_F(ZQDCompanionServerTest, APaymentApplicationNotTakenByTheWristKeepsTheOldChoiceAndTellsTheUser) {
  ASSERT_TRUE(server_->savePaymentPassAtURL(appletCard(staging_, "card-1", "Dual", {kDebitAID, kCreditAID}).string(), "card-1",
                                            "PAIRING-A"));
  // The choice is written straight to the store because a change through the server needs the
  // wrist device, which these tests do not have.
  ASSERT_TRUE(database_->setPreferredPaymentApplication(std::string(kDebitAID), "card-1").ok());
  const std::string title = "Payment Network Not Changed | ";
  // Each row expects the stored choice to stay on the debit applet. The answer and the alert
  // depend on whether the card is stored: a stored card is described and named, an unknown one
  // gives no description and the alert says "this card".
  struct Case {
    const char* name;
    std::string aid, card;
    bool described;  // the answer describes the card
    std::string alert;
  } cases[] = {
      {"no wrist device to ask", kCreditAID, "card-1", true,
       title + "The payment network of \u201cDual\u201d could not be changed on your watch. Make sure your watch is nearby "
               "and try again."},
      {"an applet the card lacks", "A0000000049999", "card-1", true,
       title + "The payment network of \u201cDual\u201d could not be changed on your watch. Make sure your watch is nearby "
               "and try again."},
      {"a card not stored", kCreditAID, "card-9", false,
       title + "The payment network of this card could not be changed on your watch."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, so the comparison below also proves that a failed change raises
    // exactly one alert.
    alerts_.clear();
    bool answered = false;
    server_->setDefaultPaymentApplication(c.aid, c.card, [&](std::optional<platform::Dictionary> pass) {
      // Set from inside the callback, because a callback that is not called would skip the check
      // on the description and let the row pass.
      answered = true;
      EXPECT_EQ(pass.has_value(), c.described);
    });
    EXPECT_TRUE(answered);
    EXPECT_EQ(alerts_, std::vector<std::string>{c.alert});
    EXPECT_EQ(server_->defaultPaymentApplicationForPass("card-1"), kDebitAID);
  }
  EXPECT_EQ(server_->defaultPaymentApplicationForPass("card-9"), std::nullopt);
}

// A store whose removals fail, as a file system that refuses them would.
class RefusingDatabase : public ZQDCompanionPaymentPassDatabase {
 public:
  using ZQDCompanionPaymentPassDatabase::ZQDCompanionPaymentPassDatabase;
  // Fails before touching anything, so the bundles on disk stay readable through the inherited
  // methods. That lets a test check that the card is still there after the refusal.
  Status removePaymentPassWithUniqueID(const std::string&) override {
    return platform::Error::withDescription("test", 5, "refused");
  }
};

TEST_F(ZQDCompanionServerTest, AFailedRemovalKeepsTheDefaultCard) {
  ASSERT_TRUE(save("card-1"));
  ASSERT_TRUE(save("card-2"));
  // Opened over the same directory, so both saved cards are in it. The server asks for its store
  // through the fixture's callback and gets this one from here on.
  database_ = std::make_shared<RefusingDatabase>(ZQDCompanionPaymentPassDatabase::Private{},
                                                 database_->paymentPassDirectoryPath(), deletions_);
  auto failed = remove("card-1");
  ASSERT_TRUE(failed);
  // The default may move only once the removal has succeeded. Moving it first would leave card-1
  // stored but no longer the default.
  EXPECT_EQ(server_->defaultCard(), "card-1");
  EXPECT_TRUE(database_->uniqueIDs().contains("card-1"));
}

TEST_F(ZQDCompanionServerTest, AFailedRemovalTellsTheUserWhatFailedAndARefusedOneTellsNothing) {
  ASSERT_TRUE(save("card-1"));
  const std::string message = " | Make sure your watch is nearby and unlocked, then try again.";

  // Refused before anything was tried: no alert.
  ASSERT_TRUE(remove("card-1", "PAIRING-B"));
  EXPECT_TRUE(alerts_.empty());
  // A card that is not there is removed already: no alert either.
  EXPECT_EQ(remove("card-9"), std::nullopt);
  EXPECT_TRUE(alerts_.empty());

  // The wrist device could not be asked.
  ASSERT_TRUE(remove("card-1", "PAIRING-A", true));
  // Asking for confirmation needs the wrist device, so the failure is about reaching it and the
  // title names the watch rather than the card.
  EXPECT_EQ(alerts_, std::vector<std::string>{"Watch Not Nearby" + message});

  // The phone's store refused: the alert names the card, which is still there.
  alerts_.clear();
  database_ = std::make_shared<RefusingDatabase>(ZQDCompanionPaymentPassDatabase::Private{},
                                                 database_->paymentPassDirectoryPath(), deletions_);
  ASSERT_TRUE(remove("card-1"));
  // The name in the title is the card's description, which the staging helper sets to "Card"
  // unless told otherwise.
  EXPECT_EQ(alerts_, std::vector<std::string>{"\u201cCard\u201d Could Not Be Removed" + message});
  EXPECT_TRUE(database_->uniqueIDs().contains("card-1"));
}

// Covers the whole life of a waiting request: it is queued when the app opens, answered by a
// report, and never queued when the request fails at the start.
TEST_F(ZQDCompanionServerTest, ProvisioningsFromAWatchOfferWaitForTheNextPreflightReportWhichAnswersAllInOrder) {
  std::vector<std::string> answers;
  // Makes a completion that appends one line to the shared list. Its name is copied because the
  // completion is kept by the server and called after this lambda has returned; the list is
  // captured by reference and outlives those calls in this test.
  auto record = [&answers](std::string name) {
    return [&answers, name](std::optional<platform::Error> error, bool success) {
      answers.push_back(name + (success ? " yes" : " no") + (error ? " " + error->localizedDescription() : ""));
    };
  };
  server_->beginProvisioningFromWatchOffer(std::string("card-1"), record("first"));
  server_->beginProvisioningFromWatchOffer(std::string("card-2"), record("second"));
  EXPECT_TRUE(answers.empty()) << "both wait for the companion app";
  EXPECT_EQ(opens_, (std::vector<std::string>{
                        "com.orvek.Vazuda vazuda:root=com.orvek.VeskOvariVazudaSettings&path=WATCH_PROVISIONING&"
                        "passUniqueID=card-1 suspended",
                        "com.orvek.Vazuda vazuda:root=com.orvek.VeskOvariVazudaSettings&path=WATCH_PROVISIONING&"
                        "passUniqueID=card-2 suspended"}));
  // One report carries no card ID, so it answers both requests with the same result and text, the
  // oldest first.
  server_->noteProvisioningPreflightComplete(false, std::string("Card declined"));
  EXPECT_EQ(answers, (std::vector<std::string>{"first no Card declined", "second no Card declined"}));

  // A report answers only those waiting then.
  server_->noteProvisioningPreflightComplete(true, std::nullopt);
  server_->beginProvisioningFromWatchOffer(std::string("card-3"), record("third"));
  // The report sent just before this request found nobody waiting and was not saved up for later.
  // The count stays at two until another report arrives.
  EXPECT_EQ(answers.size(), 2u);
  server_->noteProvisioningPreflightComplete(true, std::nullopt);
  EXPECT_EQ(answers.back(), "third yes");

  // Answered at once with an error the client can show: no card, an ID that is no pass
  // ID (it would go into the app's URL), an app that does not open.
  opens_.clear();
  answers.clear();
  server_->beginProvisioningFromWatchOffer(std::nullopt, record("none"));
  // In the URL this ID would add a second path parameter after the real one. It has to be turned
  // away before the app is opened, which the empty list of openings confirms.
  server_->beginProvisioningFromWatchOffer(std::string("card-1&path=ELSEWHERE"), record("unsafe"));
  EXPECT_TRUE(opens_.empty());
  openFails_ = true;
  server_->beginProvisioningFromWatchOffer(std::string("card-4"), record("closed"));
  EXPECT_EQ(answers, (std::vector<std::string>{"none no Could Not Set Up the Card", "unsafe no Could Not Set Up the Card",
                                               "closed no Could Not Set Up the Card"}));
  server_->noteProvisioningPreflightComplete(true, std::nullopt);
  // If card-4 had stayed in the queue after the failed opening, this report would have answered it
  // a second time and made four.
  EXPECT_EQ(answers.size(), 3u) << "a failed opening leaves nothing waiting";
}

TEST_F(ZQDCompanionServerTest, PeerPaymentStateIsKeptForTheCurrentPairingOnly) {
  using Item = ZQDCompanionServer::PeerPaymentItem;
  // Gives "none" both when there is no dictionary and when it has no name, so a missing value and
  // an unexpected one compare as plain strings.
  auto name = [](const std::optional<platform::Dictionary>& value) {
    const platform::Value* found = value ? value->find("name") : nullptr;
    return found ? found->stringValue() : std::string("none");
  };
  // Both items go through the same steps. The second pass also shows that storing the account does
  // not need the context to be cleared.
  for (const auto& [item, mine] : {std::pair{Item::WebServiceContext, "context-a"}, std::pair{Item::Account, "account-a"}}) {
    SCOPED_TRACE(mine);
    EXPECT_EQ(name(server_->peerPaymentItem(item, "PAIRING-A")), "none");
    ASSERT_EQ(server_->setPeerPaymentItem(item, {{"name", platform::Value(mine)}}, "PAIRING-A"), std::nullopt);

    // Another paired device's state would replace the current one's: refused.
    auto refused = server_->setPeerPaymentItem(item, {{"name", platform::Value("theirs")}}, "PAIRING-B");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->domain(), pp::kQBQuenbyErrorDomain);
    EXPECT_EQ(refused->localizedDescription(), "Pairing ID doesn't match");
    // Reading is tied to the pairing as well as writing: the other pairing is told there is
    // nothing, although the current one has a value.
    EXPECT_EQ(name(server_->peerPaymentItem(item, "PAIRING-B")), "none");
    EXPECT_EQ(name(server_->peerPaymentItem(item, "PAIRING-A")), mine);
  }
  // The context and the account are kept apart.
  EXPECT_EQ(name(server_->peerPaymentItem(Item::WebServiceContext, "PAIRING-A")), "context-a");

  // A file that does not read is none, and the next store replaces it.
  std::ofstream(pp::ZQBHomeDirectoryPath() / "PeerPaymentAccount.plist", std::ios::trunc) << "garbage";
  EXPECT_EQ(name(server_->peerPaymentItem(Item::Account, "PAIRING-A")), "none");
  // Replacing the damaged file must work without reading it first, and must answer without an
  // error.
  ASSERT_EQ(server_->setPeerPaymentItem(Item::Account, {{"name", platform::Value("account-b")}}, "PAIRING-A"), std::nullopt);
  EXPECT_EQ(name(server_->peerPaymentItem(Item::Account, "PAIRING-A")), "account-b");
}

TEST_F(ZQDCompanionServerTest, ThePassLibraryShowsTheStoredCardsAndTheDefaultOne) {
  EXPECT_TRUE(server_->libraryPasses().empty());
  // With no card stored there is no default to describe, so the answer is empty rather than an
  // empty dictionary.
  EXPECT_FALSE(server_->defaultPaymentPass());
  ASSERT_TRUE(save("card-1"));
  ASSERT_TRUE(save("card-2"));
  std::vector<std::string> ids;
  for (const auto& pass : server_->libraryPasses()) ids.push_back(pass.find(pp::kZQBPassInfoUniqueIDKey)->stringValue());
  EXPECT_EQ(ids, (std::vector<std::string>{"card-1", "card-2"}));
  auto chosen = server_->defaultPaymentPass();
  ASSERT_TRUE(chosen);
  // The default is described in the same form as the listed cards, so its ID is found under the
  // same key.
  EXPECT_EQ(chosen->find(pp::kZQBPassInfoUniqueIDKey)->stringValue(), "card-1");
  EXPECT_TRUE(ZQDCompanionServer::makeLibraryService(server_)->unbound().empty());
}

TEST_F(ZQDCompanionServerTest, ACardIsDescribedByItsIDAndAnUnsafeIDDescribesNothing) {
  ASSERT_TRUE(server_->savePaymentPassAtURL(cardBundle(staging_, "card-1", "Everyday").string(), "card-1", "PAIRING-A"));
  auto info = server_->paymentPassWithUniqueID("card-1");
  ASSERT_TRUE(info);
  ASSERT_NE(info->find(pp::kZQBPassInfoDescriptionKey), nullptr);
  EXPECT_EQ(info->find(pp::kZQBPassInfoDescriptionKey)->stringValue(), "Everyday");
  // The path would lead back to the stored card if the ID were simply joined to the directory.
  // Nothing is described for it, as for an ID that is not stored.
  EXPECT_FALSE(server_->paymentPassWithUniqueID("../A/card-1"));
  EXPECT_FALSE(server_->paymentPassWithUniqueID("card-2"));
  EXPECT_NE(ZQDCompanionServer::makeService(server_), nullptr);
  EXPECT_TRUE(ZQDCompanionServer::makeService(server_)->unbound().empty());
}

TEST_F(ZQDCompanionServerTest, ThePassLibraryReadsAStoredCardsContentImagesAndFiles) {
  // The files are added before the bundle is written, and the server gets the finished bundle. The
  // serial number differs from the ID here, so a lookup that mixed up the two would fail.
  auto card = pp::ZQBPass::make("card-1", "pass.example.card", "S-1", pp::ZQBPassStyle::Payment, "Everyday");
  ASSERT_TRUE(card->setFile("logo.png", platform::dataFromString("logo-bytes")));
  ASSERT_TRUE(card->setFile("strip.png", platform::dataFromString("strip-bytes")));
  ASSERT_TRUE(card->setPaymentApplicationIdentifiers({kDebitAID}));
  ASSERT_TRUE(pp::ZQBPassBundle::write(*card, staging_).ok());
  ASSERT_TRUE(server_->savePaymentPassAtURL((staging_ / "card-1.qbpass").string(), "card-1", "PAIRING-A"));

  // The library's own handlers, served in process.
  using Library = pp::QDPassLibraryExportedInterface;
  platform::ipc::testing::FakeService<Library> fake;
  ZQDCompanionServer::bindLibraryService(fake.service(), server_);
  auto library = fake.client(std::chrono::seconds(60));

  // A call answers with a Result around the handler's own optional. The outer part tells whether
  // the call went through, the inner one whether the card was found; both are checked before the
  // value is used.
  auto content = library.call(Library::kGetContentForUniqueID, std::string("card-1"));
  ASSERT_TRUE(content.ok() && *content);
  EXPECT_EQ((*content)->find("description")->stringValue(), "Everyday");
  auto logos = library.call(Library::kGetImageSetForUniqueID, std::string("card-1"), pp::ZQBPassImageSetTypeLogo);
  ASSERT_TRUE(logos.ok() && *logos);
  // The card has a logo and a strip image, but the logo set must hold the logo alone.
  ASSERT_EQ((*logos)->size(), 1u);
  EXPECT_EQ(*(*logos)->find("logo.png")->asData(), platform::dataFromString("logo-bytes"));
  auto file = library.call(Library::kGetDataForBundleResource, std::string("strip"), std::string("png"), std::string("card-1"));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*file, platform::dataFromString("strip-bytes"));

  // A card not stored, an unsafe ID and a type of no set all give none.
  for (const std::string id : {"card-2", "../A/card-1"}) {
    EXPECT_EQ(*library.call(Library::kGetContentForUniqueID, id), std::nullopt) << id;
    EXPECT_EQ(*library.call(Library::kGetImageSetForUniqueID, id, pp::ZQBPassImageSetTypeLogo), std::nullopt) << id;
    EXPECT_EQ(*library.call(Library::kGetDataForBundleResource, std::string("strip"), std::string("png"), id),
              std::nullopt)
        << id;
  }
  EXPECT_EQ(*library.call(Library::kGetImageSetForUniqueID, std::string("card-1"), std::int64_t{3}), std::nullopt);

  // The card's applets: for a client with all access only.
  platform::ipc::testing::FakeService<Library> restrictedFake;
  // The last argument withholds all access. Both services share one server and its cards, so any
  // difference in the answers below comes from this flag.
  ZQDCompanionServer::bindLibraryService(restrictedFake.service(), server_, false);
  auto restricted = restrictedFake.client(std::chrono::seconds(60));
  EXPECT_NE((*content)->find("paymentApplications"), nullptr);
  auto sanitized = restricted.call(Library::kGetContentForUniqueID, std::string("card-1"));
  ASSERT_TRUE(sanitized.ok() && *sanitized);
  // The applets are left out while the rest of the description stays, so a restricted client can
  // still show the card.
  EXPECT_EQ((*sanitized)->find("paymentApplications"), nullptr);
  EXPECT_EQ((*sanitized)->find("description")->stringValue(), "Everyday");
  // The same file is asked for in two ways: as name and extension, and as a whole name with no
  // extension. The restriction must cover the joined name, since a check on the name part alone
  // would let one of them through.
  for (auto [name, extension] : {std::pair{"pass", "json"}, std::pair{"pass.json", ""}}) {
    EXPECT_TRUE(*library.call(Library::kGetDataForBundleResource, std::string(name), std::string(extension),
                              std::string("card-1")))
        << name;
    EXPECT_EQ(*restricted.call(Library::kGetDataForBundleResource, std::string(name), std::string(extension),
                               std::string("card-1")),
              std::nullopt)
        << name;
  }
  EXPECT_TRUE(*restricted.call(Library::kGetDataForBundleResource, std::string("strip"), std::string("png"),
                               std::string("card-1")));
  // The manifest is not handed out even to a client with all access, unlike pass.json, which that
  // client may read.
  EXPECT_EQ(*library.call(Library::kGetDataForBundleResource, std::string("manifest"), std::string("json"),
                          std::string("card-1")),
            std::nullopt);
}

// The library's lookups all answer from the stored cards: by pass type and mask, by pass
// type identifier and serial number, and its fixed answers.
TEST_F(ZQDCompanionServerTest, ThePassLibrarysLookupsAnswerFromTheStoredCards) {
  ASSERT_TRUE(save("card-1"));
  ASSERT_TRUE(save("card-2"));
  using Library = pp::QDPassLibraryExportedInterface;
  platform::ipc::testing::FakeService<Library> fake;
  ZQDCompanionServer::bindLibraryService(fake.service(), server_);
  auto library = fake.client(std::chrono::seconds(60));
  auto idsOf = [](const std::vector<platform::Dictionary>& passes) {
    std::vector<std::string> ids;
    for (const auto& pass : passes) ids.push_back(pass.find(pp::kZQBPassInfoUniqueIDKey)->stringValue());
    return ids;
  };
  const std::vector<std::string> all{"card-1", "card-2"};
  ASSERT_EQ(idsOf(*library.call(Library::kGetPasses)), all);

  // Stored payment cards answer to type 1 and to none of the other types tried. For a type without
  // cards the list is absent rather than empty, while the count is 0 and the yes-or-no answer is
  // false.
  const struct {
    std::uint64_t type;
    bool held;
  } types[] = {{0, false}, {1, true}, {2, false}, {6, false}};
  for (const auto& c : types) {
    auto passes = library.call(Library::kGetPassesOfType, c.type);
    ASSERT_TRUE(passes.ok()) << c.type;
    EXPECT_EQ(passes->has_value(), c.held) << c.type;
    if (c.held) {
      EXPECT_EQ(idsOf(**passes), all) << c.type;
    }
    EXPECT_EQ(*library.call(Library::kCountPassesOfType, c.type), c.held ? all.size() : 0u) << c.type;
    EXPECT_EQ(*library.call(Library::kHasPassesOfType, c.type), c.held) << c.type;
  }
  // Here the number is a mask: 3 includes the bit 1 and gives the cards, 2 and 4 do not. Zero
  // gives every card, unlike type 0 in the lookup by type, which finds none. A mask without cards
  // gives an empty list, not an absent one.
  const struct {
    std::uint64_t mask;
    bool cards;
  } masks[] = {{0, true}, {1, true}, {3, true}, {2, false}, {4, false}};
  for (const auto& c : masks) {
    auto answer = library.call(Library::kGetPassesAndCatalogOfPassTypes, c.mask, true);
    ASSERT_TRUE(answer.ok()) << c.mask;
    EXPECT_EQ(idsOf(std::get<0>(*answer)), c.cards ? all : std::vector<std::string>{}) << c.mask;
    EXPECT_EQ(std::get<1>(*answer), std::nullopt) << c.mask;
  }

  // Both parts must match the same card: the right type with an unknown serial and the right
  // serial with another type find nothing. The manifest hash lookup follows the same rule, so the
  // two are checked side by side.
  const struct {
    const char* type;
    const char* serial;
    const char* found;
  } lookups[] = {{"pass.example.card", "card-2", "card-2"},
                 {"pass.example.card", "card-9", nullptr},
                 {"pass.example.other", "card-2", nullptr},
                 {"", "", nullptr}};
  for (const auto& c : lookups) {
    auto pass = library.call(Library::kGetPassWithPassTypeID, std::string(c.type), std::string(c.serial));
    ASSERT_TRUE(pass.ok()) << c.serial;
    auto hash = library.call(Library::kGetManifestHashAndSettings, std::string(c.type), std::string(c.serial));
    ASSERT_TRUE(hash.ok()) << c.serial;
    EXPECT_EQ(std::get<1>(*hash), 0u);
    if (!c.found) {
      EXPECT_EQ(*pass, std::nullopt) << c.type << " " << c.serial;
      EXPECT_EQ(std::get<0>(*hash), std::nullopt) << c.type << " " << c.serial;
      // The checks below read the found card, which is absent in these rows.
      continue;
    }
    ASSERT_TRUE(*pass);
    EXPECT_EQ((*pass)->find(pp::kZQBPassInfoUniqueIDKey)->stringValue(), c.found);
    // The hash comes from the stored bundle, so a client can compare it with its own copy of the
    // card.
    EXPECT_EQ(std::get<0>(*hash), database_->paymentPassWithUniqueID(c.found)->manifestHash());
    // Found by type and serial, it is handed out as every lookup hands it out.
    EXPECT_EQ((*pass)->get(pp::kZQBPassInfoRemotePassKey), platform::Value(true));
    EXPECT_EQ((*pass)->get(pp::kZQBPassInfoDeviceNameKey), platform::Value("Testwrist"));
    EXPECT_EQ((*pass)->get(pp::kZQBPassInfoPassLibraryServiceNameKey),
              platform::Value(pp::QBCompanionWatchPassLibraryMachServiceName));
  }

  EXPECT_TRUE(*library.call(Library::kIsPaymentPassActivationAvailable));
  EXPECT_FALSE(*library.call(Library::kCanAddPassesOfType, pp::kQBPassTypePayment));
  EXPECT_TRUE(*library.call(Library::kMigrateData));
  EXPECT_EQ(*library.call(Library::kPeerPaymentPassUniqueID), std::nullopt);
  EXPECT_FALSE(*library.call(Library::kCanAddFelicaPass)) << "no capability told: none";
  // The call succeeds, yet the check after it finds both cards still stored. A caller cannot take
  // the success for a removal.
  ASSERT_TRUE(library.call(Library::kRemovePassesWithUniqueIDs, all, std::string("test")).ok());
  EXPECT_EQ(database_->uniqueIDs(), (std::set<std::string>{"card-1", "card-2"})) << "removes nothing";
}

// Cards handed over whole are saved under their own IDs, payment cards only, each change told
// once; a replacement needs the card it replaces, under the same ID. The express transit
// card is the stored card the defaults name.
TEST_F(ZQDCompanionServerTest, ThePassLibraryAddsAndReplacesPaymentCardsOnlyAndNamesTheExpressCard) {
  using Library = pp::QDPassLibraryExportedInterface;
  platform::ipc::testing::FakeService<Library> fake;
  ZQDCompanionServer::bindLibraryService(fake.service(), server_);
  auto library = fake.client(std::chrono::seconds(60));
  // The serial falls back to the ID. Passing one separately makes a card that shares its serial
  // with another but has an ID of its own.
  auto card = [](const std::string& id, const std::string& description, const std::string& serial = "") {
    return pp::ZQBPass::make(id, "pass.example.card", serial.empty() ? id : serial, pp::ZQBPassStyle::Payment,
                             description);
  };
  auto ticket = pp::ZQBPass::make("ticket-1", "pass.example.ticket", "T-1", pp::ZQBPassStyle::BoardingPass, "Seat 4");
  // One payment card is put together with bytes that are no pass and with a boarding pass. The bad
  // entries are skipped without spoiling the good one, and the answer is 0 all the same, so what
  // was saved has to be read from the store.
  const std::vector<platform::Data> batch{card("card-3", "Travel")->archive(), platform::dataFromString("no pass"),
                                          ticket->archive()};
  EXPECT_EQ(*library.call(Library::kAddPassesWithData, batch), 0u);
  EXPECT_EQ(database_->uniqueIDs(), std::set<std::string>{"card-3"});
  EXPECT_EQ(events_, std::vector<std::string>{"added:card-3"});
  EXPECT_EQ(*library.call(Library::kAddPassesWithData, std::vector<platform::Data>{card("card-3", "Travel")->archive()}),
            0u);
  EXPECT_EQ(events_, std::vector<std::string>{"added:card-3"}) << "the same card again is no change";

  // The third row has the stored card's type and serial but the ID card-5; accepting it would put
  // a second card in the place of the first. The last row keeps ID and serial and changes the
  // description, which counts as a real replacement.
  const struct {
    const char* what;
    platform::Data data;
    bool replaced;
  } replacements[] = {
      {"not a pass", platform::dataFromString("no pass"), false},
      {"no card of its serial", card("card-4", "Other")->archive(), false},
      {"another ID for the stored card", card("card-5", "Twin", "card-3")->archive(), false},
      {"the stored card changed", card("card-3", "Travel Plus")->archive(), true},
  };
  for (const auto& c : replacements) {
    EXPECT_EQ(*library.call(Library::kReplacePassWithPassData, c.data), c.replaced) << c.what;
  }
  EXPECT_EQ(database_->uniqueIDs(), std::set<std::string>{"card-3"});
  EXPECT_EQ(database_->paymentPassWithUniqueID("card-3")->localizedDescription(), "Travel Plus");
  // The three refused replacements and the repeated addition left no event. Only the first save
  // and the successful replacement were told.
  EXPECT_EQ(events_, (std::vector<std::string>{"added:card-3", "updated:card-3"}));

  EXPECT_EQ(*library.call(Library::kExpressFelicaTransitPass), std::nullopt);
  // Opened on the same pairing and directory that the fixture gives the server, so a value written
  // here is the one the server reads.
  auto domain = platform::SyncedDomainAccessor::make(ZQBDefaultsDomain, "PAIRING-A", store_);
  ASSERT_TRUE(domain);
  // Naming a card is not enough: card-9 is named in the defaults but not stored, so the answer is
  // empty rather than a description built from the ID alone.
  for (const auto& [named, expected] : {std::pair{"card-3", true}, std::pair{"card-9", false}}) {
    ASSERT_TRUE(domain->setValue(ZQBExpressFelicaTransitPaymentPassUniqueIDDefault, platform::Value(named)).ok());
    ASSERT_TRUE(domain->synchronize().ok());
    auto express = library.call(Library::kExpressFelicaTransitPass);
    ASSERT_TRUE(express.ok());
    EXPECT_EQ(express->has_value(), expected) << named;
    if (expected) {
      EXPECT_EQ((*express)->find(pp::kZQBPassInfoUniqueIDKey)->stringValue(), named);
    }
  }
}

// A card is found by its account or a device account among the wrist device's cards and
// answered as the phone stores it; the device account only for a client with all access.
TEST_F(ZQDCompanionServerTest, ThePassLibraryFindsACardByItsAccountAmongTheWristsCards) {
  auto opened = pp::ZQBKivraDatabase::openAt(platform::files::devicePath("/var/tmp/mirror/Kivra.sqlite"));
  ASSERT_TRUE(opened.ok());
  mirror_ = *opened;
  // Each card has two applets but a device account on one of them, so the search has to look at
  // the applets' accounts and not just at the first applet.
  auto card = [](const std::string& id, const std::string& description, const std::string& fpan,
                 const std::string& dpan) {
    auto pass = pp::ZQBPass::make(id, "pass.example.card", id, pp::ZQBPassStyle::Payment, description);
    EXPECT_TRUE(pass->setPaymentApplicationIdentifiers({kDebitAID, kCreditAID}));
    EXPECT_TRUE(pass->setPrimaryAccountIdentifier(fpan));
    EXPECT_TRUE(pass->setDeviceAccountIdentifier(kCreditAID, dpan));
    return pass;
  };
  // Stored on the phone as the wrist holds them; card-9 the wrist still lists, the phone lost.
  for (const auto& pass : {card("card-1", "Everyday", "FP-1", "DP-1"), card("card-2", "Travel", "FP-2", "DP-2")}) {
    ASSERT_TRUE(database_->savePaymentPass(pass).ok());
    ASSERT_TRUE(mirror_->savePass(*pass).ok());
  }
  // This card is in the mirror alone. A search will match it there, and then must give nothing
  // because the phone has no card to answer with.
  ASSERT_TRUE(mirror_->savePass(*card("card-9", "Lost", "FP-9", "DP-9")).ok());
  ASSERT_TRUE(mirror_->savePass(*pp::ZQBPass::make("ticket-1", "pass.example.ticket", "FP-1",
                                                   pp::ZQBPassStyle::BoardingPass, "Seat 4")).ok());

  using Library = pp::QDPassLibraryExportedInterface;
  platform::ipc::testing::FakeService<Library> fake, restrictedFake;
  ZQDCompanionServer::bindLibraryService(fake.service(), server_);
  ZQDCompanionServer::bindLibraryService(restrictedFake.service(), server_, false);
  auto library = fake.client(std::chrono::seconds(60));
  auto restricted = restrictedFake.client(std::chrono::seconds(60));
  // Keeps a failed call apart from a search that found nothing; both would otherwise look empty in
  // the table.
  auto idOf = [](const platform::Result<std::optional<platform::Dictionary>>& found) -> std::string {
    if (!found.ok()) return "error";
    return *found ? (*found)->find(pp::kZQBPassInfoUniqueIDKey)->stringValue() : "none";
  };
  // The two searches do not overlap: FP-2 finds card-2 by account and nothing by device account,
  // and DP-2 does the reverse. FP-9 and DP-9 match in the mirror but end in none, because the
  // phone lost that card.
  const struct {
    const char* identifier;
    const char* byAccount;
    const char* byDeviceAccount;
  } cases[] = {{"FP-2", "card-2", "none"}, {"DP-2", "none", "card-2"}, {"DP-1", "none", "card-1"},
               {"FP-9", "none", "none"}, {"DP-9", "none", "none"}, {"", "none", "none"}, {"FP-7", "none", "none"}};
  for (const auto& c : cases) {
    EXPECT_EQ(idOf(library.call(Library::kPassWithFPANIdentifier, std::string(c.identifier))), c.byAccount)
        << c.identifier;
    EXPECT_EQ(idOf(library.call(Library::kPassWithDPANIdentifier, std::string(c.identifier))), c.byDeviceAccount)
        << c.identifier;
    EXPECT_EQ(idOf(restricted.call(Library::kPassWithFPANIdentifier, std::string(c.identifier))), c.byAccount)
        << c.identifier;
    // A restricted client gets none here even for DP-1 and DP-2, which the full client finds. The
    // call still succeeds, so the answer is the same as for an unknown account.
    EXPECT_EQ(idOf(restricted.call(Library::kPassWithDPANIdentifier, std::string(c.identifier))), "none")
        << c.identifier;
  }
}

// A client's request that launched the agent comes while it still sets up: once the phone
// has been unlocked it waits for the set-up and is answered; before that it is not served.
TEST_F(ZQDCompanionServerTest, ARequestDuringTheSetUpWaitsForItOnlyOnceThePhoneWasUnlocked) {
  ASSERT_TRUE(database_->savePaymentPassAtURL(cardBundle(staging_, "card-1", "Everyday"), "card-1").ok());
  ZQDCompanionServer::Environment environment;
  environment.currentDevice = [this]() -> std::optional<ZQDPairedDevice> {
    return ZQDPairedDevice{"PAIRING-A", store_.string(), std::string("Testwrist")};
  };
  environment.databaseFor = [this](const std::string&) { return database_; };
  // Makes a server that is still setting up. Its requests depend on the lock state from here until
  // finishSetUp is called.
  environment.ready = false;
  auto starting = ZQDCompanionServer::create(std::move(environment));
  using Library = pp::QDPassLibraryExportedInterface;
  platform::ipc::testing::FakeService<Library> fake;
  ZQDCompanionServer::bindLibraryService(fake.service(), starting);
  auto library = fake.client(std::chrono::seconds(60));
  auto description = [&]() -> std::string {
    auto content = library.call(Library::kGetContentForUniqueID, std::string("card-1"));
    return content.ok() && *content ? (*content)->find("description")->stringValue() : "none";
  };

  // After a boot the phone has not been unlocked yet. The request comes back without content
  // instead of waiting, although the card is on disk.
  ASSERT_TRUE(platform::keybag::simulateBoot().ok());
  EXPECT_EQ(description(), "none");

  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Unlocked).ok());
  // Capturing has to begin before the client thread starts, or the notice could be logged before
  // anyone listens and the wait below would run out.
  platform::log::CaptureSink capture;
  std::atomic<bool> answered = false;
  std::string seen;
  // The call blocks until the set-up ends, so it needs a thread of its own while this one ends the
  // set-up. The checks before the join are EXPECTs: returning early would destroy a joinable
  // std::thread, which terminates the process.
  std::thread client([&] {
    seen = description();
    answered = true;
  });
  // The server says it holds the request before it waits: the set-up ends only after that.
  EXPECT_TRUE(capture.waitForFormat("Notice: Holding a request until the set-up ends", std::chrono::seconds(20)));
  EXPECT_FALSE(answered) << "answered before the set-up ended";
  starting->finishSetUp(nullptr);
  // Joining first makes it sound to read seen, a plain string written by the other thread.
  client.join();
  EXPECT_EQ(seen, "Everyday");
}

TEST_F(ZQDCompanionServerTest, AVerificationCodeReachesThePaymentServiceOnlyForAStoredCardOfAPairedDevice) {
  ASSERT_TRUE(save("card-1"));
  const auto serviceFailed = platform::Error::withDescription("test.web", 3, "the payment service answered 500");
  // The rows with an error code must fail before the payment service is asked. For the others the
  // service's own answer decides, where 0 means not verified without an error, and a failed
  // request means not verified with one.
  struct Case {
    const char* name;
    std::string id;
    bool devices;
    platform::Result<std::int64_t> answer;
    std::optional<std::int64_t> errorCode;  // of kZQBErrorDomain
    bool verified;
    bool asked;
  } cases[] = {
      {"verified", "card-1", true, std::int64_t{1}, std::nullopt, true, true},
      {"code not taken", "card-1", true, std::int64_t{0}, std::nullopt, false, true},
      {"service fails", "card-1", true, serviceFailed, std::nullopt, false, true},
      {"no such card", "card-9", true, std::int64_t{1}, pp::kZQBErrorNotAPaymentPass, false, false},
      {"unsafe ID", "../card-1", true, std::int64_t{1}, pp::kZQBErrorNotAPaymentPass, false, false},
      {"no devices", "card-1", false, std::int64_t{1}, pp::kZQBErrorNoPairedDevice, false, false},
  };
  for (const auto& c : cases) {
    hasDevices_ = c.devices;
    verifyAnswer_ = c.answer;
    verifications_.clear();
    std::optional<platform::Error> error;
    // Both start empty, so an answer of false can be told from no answer at all.
    std::optional<bool> verified;
    server_->submitVerificationCode("4711", {}, c.id, [&](std::optional<platform::Error> e, bool v) {
      error = e;
      verified = v;
    });
    ASSERT_TRUE(verified) << c.name;
    EXPECT_EQ(*verified, c.verified) << c.name;
    EXPECT_EQ(verifications_.size(), c.asked ? 1u : 0u) << c.name;
    if (c.asked) {
      EXPECT_EQ(verifications_[0], c.id + " 4711") << c.name;
    }
    if (c.errorCode) {
      ASSERT_TRUE(error) << c.name;
      EXPECT_EQ(error->domain(), pp::kZQBErrorDomain) << c.name;
      EXPECT_EQ(error->code(), *c.errorCode) << c.name;
    } else {
      // Without an expected code, an error must be passed on exactly when the service's answer was
      // one. A code that was merely not accepted is no error.
      EXPECT_EQ(error.has_value(), !c.answer.ok()) << c.name;
    }
  }
}

TEST_F(ZQDCompanionServerTest, TheLibrarysClientsHearOfTheCurrentPairingsChangesInOrder) {
  using Events = pp::QDPassLibraryClientInterface;
  // These three are declared before the fake clients and so outlive them. The handlers refer to
  // them and may run on another thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> heard;
  platform::ipc::testing::FakeService<Events> client;
  // Builds one handler for each kind of change. The list is written under the mutex and the
  // waiting test is woken after each entry.
  auto note = [&](const char* what) {
    return [&, what](const platform::Dictionary& pass) {
      std::lock_guard lock(mutex);
      heard.push_back(std::string(what) + ":" + pass.find(pp::kZQBPassInfoUniqueIDKey)->stringValue() + ":" +
                      pass.find(pp::kZQBPassInfoDescriptionKey)->stringValue());
      changed.notify_all();
    };
  };
  client.on(Events::kPassAdded, note("added")).on(Events::kPassUpdated, note("updated")).on(Events::kPassRemoved, note("removed"));
  // The second argument tells whether the client is still there. This one always says yes, the one
  // below always no, and that is enough for the server to leave it out.
  server_->addLibraryClient(client.client(), [] { return true; });
  // A client that went away hears nothing and is dropped.
  std::atomic<bool> goneHeard = false;
  platform::ipc::testing::FakeService<Events> gone;
  gone.on(Events::kPassAdded, [&](const platform::Dictionary&) { goneHeard = true; });
  server_->addLibraryClient(gone.client(), [] { return false; });

  // As the agent wires its stores.
  database_->setChangeHandler([this](ZQDPaymentPassChange change, const std::shared_ptr<pp::ZQBPass>& pass) {
    server_->notePaymentPassChange("PAIRING-A", change, pass);
  });
  ASSERT_TRUE(server_->savePaymentPassAtURL(cardBundle(staging_, "card-1", "First").string(), "card-1", "PAIRING-A"));
  ASSERT_TRUE(server_->savePaymentPassAtURL(cardBundle(staging_, "card-1", "Second").string(), "card-1", "PAIRING-A"));
  // Another pairing's store: not this library's.
  ASSERT_TRUE(server_->savePaymentPassAtURL(cardBundle(staging_, "card-5").string(), "card-5", "PAIRING-B"));
  // The second store has no change handler in this fixture, so its change is passed on by hand.
  // The server has to drop it by its pairing ID.
  server_->notePaymentPassChange("PAIRING-B", ZQDPaymentPassChange::Added, other_->paymentPassWithUniqueID("card-5"));
  ASSERT_EQ(remove("card-1"), std::nullopt);

  // The removal still carries the description "Second": clients are told about the card as it last
  // was, although it has already left the store.
  const std::vector<std::string> expected{"added:card-1:First", "updated:card-1:Second", "removed:card-1:Second"};
  std::unique_lock lock(mutex);
  // Waits for at least three entries rather than exactly three, so that an extra one already heard
  // appears in the comparison below. The limit turns a lost event into a failure instead of a
  // hang.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return heard.size() >= expected.size(); }));
  EXPECT_EQ(heard, expected);
  EXPECT_FALSE(goneHeard);
}

// A sign-out takes every card of the current wrist device, then the payment service's
// registration, and answers once after both, even when the payment service refuses.
TEST_F(ZQDCompanionServerTest, ASignOutRemovesEveryCurrentCardThenUnregistersAndAnswersOnce) {
  // Both outcomes of the unregistration go through the same steps, and the expectations do not
  // depend on which one it was.
  for (const char* refusal : {"", "the payment service refuses"}) {
    SCOPED_TRACE(refusal[0] ? refusal : "the payment service agrees");
    unregistrations_.clear();
    alerts_.clear();
    unregisterError_ = refusal[0] ? std::optional(platform::Error::withDescription("test", 3, refusal)) : std::nullopt;
    ASSERT_TRUE(save("card-1"));
    ASSERT_TRUE(save("card-2"));
    ASSERT_TRUE(save("card-9", "PAIRING-B"));
    int answers = 0;
    // Counting the answers catches a second one, which could come if the removals and the
    // unregistration each reported back.
    server_->handlePendingNimbraSignout([&] { ++answers; });
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(database_->uniqueIDs().empty());
    EXPECT_EQ(server_->defaultCard(), std::nullopt);
    EXPECT_EQ(other_->uniqueIDs(), std::set<std::string>{"card-9"}) << "another pairing's cards are not this sign-out's";
    // One entry means one unregistration, and its value 0 means the store was already empty when
    // it began.
    EXPECT_EQ(unregistrations_, std::vector<std::size_t>{0});
    // Removing the default normally chooses a successor and tells the user. Here that would
    // announce a card which is about to go as well.
    EXPECT_TRUE(alerts_.empty()) << "no card is left to become the default";
  }
}

// A sign-out asked for before the phone's first unlock is kept, not refused: the cards stay
// until the set-up ends, then go, in the run that kept it or in the next after a restart.
TEST_F(ZQDCompanionServerTest, ASignOutBeforeTheFirstUnlockIsKeptAndCarriedOutWhenTheSetUpEnds) {
  ASSERT_TRUE(save("card-1"));
  ASSERT_TRUE(save("card-2"));
  const fs::path mark = platform::files::devicePath("/var/mobile/Library/Tolmera/PendingNimbraSignout");
  // Each call makes a fresh server that has not finished its set-up, over the same store and the
  // same mark. Calling it again therefore plays a restart of the agent, with only the files
  // carried over.
  auto heldBack = [&] {
    ZQDCompanionServer::Environment environment;
    environment.currentDevice = [this]() -> std::optional<ZQDPairedDevice> {
      return ZQDPairedDevice{"PAIRING-A", store_.string(), std::string("Testwrist")};
    };
    environment.databaseFor = [this](const std::string&) { return database_; };
    environment.pendingUnpairing = [this](std::function<void(std::optional<platform::Error>)> done) {
      unregistrations_.push_back(database_->uniqueIDs().size());
      done(std::nullopt);
    };
    environment.pendingSignoutPath = mark;
    environment.ready = false;
    return ZQDCompanionServer::create(std::move(environment));
  };
  unregistrations_.clear();
  // Asked through the agent's service before the first unlock: answered once it is kept.
  ASSERT_TRUE(platform::keybag::simulateBoot().ok());
  {
    // The scope ends the first server before the next one is made, so whatever the second knows
    // about the sign-out must come from the mark on disk.
    auto asked = heldBack();
    platform::ipc::testing::FakeService<pp::ZQBCompanionServerProtocol> served(ZQDCompanionServer::makeService(asked));
    EXPECT_TRUE(served.client().call(pp::ZQBCompanionServerProtocol::kHandlePendingNimbraSignout).ok());
  }
  EXPECT_TRUE(fs::exists(mark));
  // The request was answered as done, yet both cards are still stored and no unregistration began.
  // The answer means that the sign-out is kept, not that it has been carried out.
  EXPECT_EQ(database_->uniqueIDs().size(), 2u) << "nothing is read before the set-up";
  EXPECT_TRUE(unregistrations_.empty());

  // The agent started again; its set-up ends once the phone is unlocked.
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Unlocked).ok());
  auto restarted = heldBack();
  // The kept sign-out is recognised before the set-up ends, but it is finishSetUp that carries it
  // out.
  EXPECT_TRUE(restarted->hasKeptNimbraSignout());
  restarted->finishSetUp(nullptr);
  EXPECT_TRUE(database_->uniqueIDs().empty());
  EXPECT_EQ(unregistrations_, std::vector<std::size_t>{0});
  // The mark must go once the work is done. If it stayed, a later start would sign out again and
  // take cards added since, which the steps below try with card-3.
  EXPECT_FALSE(fs::exists(mark));
  // Done once: the next set-up has nothing to carry out.
  ASSERT_TRUE(save("card-3"));
  heldBack()->finishSetUp(nullptr);
  EXPECT_EQ(database_->uniqueIDs(), std::set<std::string>{"card-3"});
  // Still the one unregistration from before; the third server found no mark and did not ask the
  // payment service.
  EXPECT_EQ(unregistrations_.size(), 1u);
}

// A request that reaches a server already gone is refused, by either service: an empty list
// would pass for a wrist device without cards.
TEST(ZQDCompanionServerGoneTest, ARequestToAServerThatIsGoneIsRefusedRatherThanAnsweredEmpty) {
  // The shared pointer is a temporary that ends with this statement, leaving the weak one expired.
  // The check below confirms that nothing else holds the server.
  std::weak_ptr<ZQDCompanionServer> gone = ZQDCompanionServer::create({});
  ASSERT_TRUE(gone.expired());
  platform::ipc::testing::FakeService<pp::ZQBCompanionServerProtocol> served(ZQDCompanionServer::makeService(gone));
  // The service object outlives the server and still receives calls, so its handlers have to try
  // the weak pointer for each request and fail when it gives nothing.
  EXPECT_FALSE(served.client().call(pp::ZQBCompanionServerProtocol::kPaymentPassUniqueIDs).ok());
  EXPECT_FALSE(served.client().call(pp::ZQBCompanionServerProtocol::kDefaultCard).ok());
  platform::ipc::testing::FakeService<pp::QDPassLibraryExportedInterface> library(
      ZQDCompanionServer::makeLibraryService(gone, false));
  EXPECT_FALSE(library.client().call(pp::QDPassLibraryExportedInterface::kGetPasses).ok());
  // A lookup of one card fails as well. An answer without a card would tell the client that the
  // card is not stored, which a server that is gone cannot know.
  EXPECT_FALSE(library.client().call(pp::QDPassLibraryExportedInterface::kGetContentForUniqueID, "card-1").ok());
}

}  // namespace
}  // namespace tolmera::zqd_companion_server
