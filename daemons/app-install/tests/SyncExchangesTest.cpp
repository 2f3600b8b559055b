// The app sync's smaller exchanges: how each reply of the wrist device is read, and what
// the phone answers to its requests for the compatible apps and for an icon.
#include <gtest/gtest.h>

#include "daemons/app-install/Companion/Daemon/BXLSyncExchanges.h"
#include "daemons/app-install/Shared/BXLError.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace braxil::sync_exchanges {
namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Error;
using platform::Value;

// Hand-built dictionaries go straight into the exchange functions, with no wrist device or
// connection involved. The outcome functions take the error of the exchange and the reply, and
// give success or an error, while the answer functions take a request or a catalogue and give the
// dictionary to send back. The helpers u and i spell out whether a number is unsigned, as types
// and variants are here, or signed, as error codes are.
Value u(std::uint64_t n) { return Value(n); }
Value i(std::int64_t n) { return Value(n); }

TEST(SyncExchangesTest, ProfileAndPreferenceRepliesAreReadByTypeErrorAndSigningCode) {
  // Passed with an empty reply, this error must come back as it is and not turn into the "unknown
  // type: 0" that an empty reply gives by itself.
  const Error lost = BXL_ERROR(kBXLErrorNoReply, "No reply in time");
  using Outcome = std::optional<Error> (*)(const std::optional<Error>&, const Dictionary&);
  struct Case {
    const char* name;
    Outcome read;
    std::optional<Error> exchange;
    Dictionary reply;
    std::optional<std::int64_t> code;  // none: success
    const char* text = "";
  };
  // A reply of the wrong type gives code 1 and names the type. With the right type, "E" decides:
  // its number becomes the code, and "MISE" only adds to the text. So "MISE" 9 alone is a success,
  // while "E" 5 with "MISE" -1 fails with code 5.
  const Case cases[] = {
      {"install done, a signing code alone does not fail it", BXLProfileInstallOutcome, {}, {{"T", u(7)}, {"MISE", i(9)}}, {}},
      {"install failed on the wrist", BXLProfileInstallOutcome, {}, {{"T", u(7)}, {"E", i(5)}}, 5,
       "(MIS error 0x0 : No error.)"},
      {"install with a signing code", BXLProfileInstallOutcome, {}, {{"T", u(7)}, {"E", i(5)}, {"MISE", i(-1)}}, 5,
       "0xffffffff"},
      {"install answered with another type", BXLProfileInstallOutcome, {}, {{"T", u(9)}}, 1, "unknown type: 9"},
      {"install without a type", BXLProfileInstallOutcome, {}, {}, 1, "unknown type: 0"},
      {"the exchange itself failed", BXLProfileInstallOutcome, lost, {}, kBXLErrorNoReply},
      {"removal done", BXLProfileRemoveOutcome, {}, {{"T", u(13)}}, {}},
      {"removal failed", BXLProfileRemoveOutcome, {}, {{"T", u(13)}, {"E", i(8)}}, 8, "profile removal"},
      {"removal answered as an install", BXLProfileRemoveOutcome, {}, {{"T", u(7)}}, 1, "profile remove message"},
      {"preferences applied", BXLPreferencesOutcome, {}, {{"T", u(11)}}, {}},
      {"preferences refused", BXLPreferencesOutcome, {}, {{"T", u(11)}, {"E", i(3)}}, 3, "prefs update"},
      {"preferences answered with another type", BXLPreferencesOutcome, {}, {{"T", u(13)}}, 1, "prefs update message"},
  };
  for (const auto& c : cases) {
    auto outcome = c.read(c.exchange, c.reply);
    if (!c.code) {
      EXPECT_FALSE(outcome) << c.name << ": " << outcome->description();
      continue;
    }
    // Stops here when there is no error, since the next lines dereference it.
    ASSERT_TRUE(outcome) << c.name;
    EXPECT_TRUE(outcome->is("BXLErrorDomain", *c.code)) << c.name << ": " << outcome->description();
    // The text only has to occur somewhere in the description. The signing code is shown as 32-bit
    // hexadecimal, which makes -1 0xffffffff.
    EXPECT_NE(outcome->description().find(c.text), std::string::npos) << c.name << ": " << outcome->description();
  }

  const Dictionary profiles{{"P1", Value(Dictionary{{"name", Value("Tallyo beta")}})}};
  auto listed = BXLProfileListOutcome(std::nullopt, {{"T", u(9)}, {"PX", Value(profiles)}});
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed.value(), profiles);
  // Without "PX" the result is still a success, but one that holds no dictionary.
  auto none = BXLProfileListOutcome(std::nullopt, {{"T", u(9)}, {"E", i(4)}});
  ASSERT_TRUE(none.ok()) << "a list reads no \"E\"";
  EXPECT_FALSE(none.value());
  // Unlike an install, a list fails on "MISE" alone, even with the profiles present. The code is
  // then the general 1, and the signing code 16 appears in the text as 0x10.
  auto signing = BXLProfileListOutcome(std::nullopt, {{"T", u(9)}, {"PX", Value(profiles)}, {"MISE", i(16)}});
  ASSERT_FALSE(signing.ok());
  EXPECT_TRUE(signing.error().is("BXLErrorDomain", 1));
  EXPECT_NE(signing.error().description().find("0x10"), std::string::npos);
  EXPECT_FALSE(BXLProfileListOutcome(std::nullopt, {{"T", u(7)}}).ok());
  EXPECT_TRUE(BXLProfileListOutcome(lost, {}).error().is("BXLErrorDomain", kBXLErrorNoReply));

  // Comparing the whole dictionary shows that without an identifier the message has no "BI" entry
  // at all.
  EXPECT_EQ(BXLProfileListMessage(std::nullopt), (Dictionary{{"T", u(8)}}));
  EXPECT_EQ(BXLProfileListMessage(std::string("com.example.Tallyo.wrist"))["BI"].stringValue(), "com.example.Tallyo.wrist");
}

// The extension and the minimum system version are parameters because the compatible-apps answer
// selects by them; the other fields are filled from the identifier or fixed.
BXLApplication appNamed(const std::string& watch, std::optional<std::string> extension, std::optional<std::string> minimum) {
  BXLApplication app;
  app.bundleIdentifier = watch;
  app.companionAppBundleID = watch + ".phone";
  app.companionAppURL = "/a/" + watch + ".app";
  app.companionAppName = watch;
  app.applicationName = watch;
  app.TivolenVersion = "2.0";
  app.teamID = "";
  app.TivolenAppExtensionBundleID = std::move(extension);
  app.minimumOSVersion = std::move(minimum);
  return app;
}

// Checks the type of the answer and unpacks its archive. A missing archive is recorded as a
// failure, so an empty map without one means that an archive came and held no apps. ASSERT macros
// cannot be used in a function that returns a value, hence the explicit return of an empty map.
std::map<std::string, BXLApplication> answeredApps(const Dictionary& answer) {
  EXPECT_EQ(answer["T"].uint64Value(), 18u);
  const platform::Data* archive = answer["IO"].asData();
  if (!archive) {
    ADD_FAILURE() << "no archive";
    return {};
  }
  auto apps = BXLUnarchiveApplications(*archive);
  EXPECT_TRUE(apps.ok());
  return apps.ok() ? apps.value() : std::map<std::string, BXLApplication>{};
}

// The three apps differ in what decides: a has an extension and no minimum, b has an extension but
// needs 5.0, and c has no extension. System 4.2 therefore gets a alone, and 5.1 gets a and b.
TEST(SyncExchangesTest, TheCompatibleAppsGoByExtensionWhateverTheirTrustAndAnOldWristGetsAnEmptyArchive) {
  std::map<std::string, BXLApplication> catalogue;
  catalogue.emplace("a.wrist", appNamed("a.wrist", "a.wrist.ext", std::nullopt));
  catalogue.emplace("b.wrist", appNamed("b.wrist", "b.wrist.ext", "5.0"));
  catalogue.emplace("c.wrist", appNamed("c.wrist", std::nullopt, std::nullopt));
  // Marked untrusted so that its presence in the answer shows that trust is not a condition.
  catalogue.at("a.wrist").isTrusted = false;
  auto onFour = answeredApps(BXLCompatibleAppsAnswer(catalogue, std::string("4.2")));
  ASSERT_EQ(onFour.size(), 1u) << "b needs a newer system, c has no extension to be keyed by";
  EXPECT_EQ(onFour.begin()->first, "a.wrist.ext");
  // The serialized forms are compared, so the record must survive archiving unchanged and not
  // merely arrive under the right key.
  EXPECT_EQ(onFour.begin()->second.serialize(), catalogue.at("a.wrist").serialize());
  EXPECT_EQ(answeredApps(BXLCompatibleAppsAnswer(catalogue, std::string("5.1"))).size(), 2u);

  // With b alone and system 1.0 nothing qualifies, yet the answer must still carry an archive.
  std::map<std::string, BXLApplication> demanding{{"b.wrist", catalogue.at("b.wrist")}};
  EXPECT_TRUE(answeredApps(BXLCompatibleAppsAnswer(demanding, std::string("1.0"))).empty());
}

TEST(SyncExchangesTest, AnIconRequestIsAnsweredWithTheShiftedVariantOrAlwaysWithAnError) {
  platform::testing::TemporaryDeviceRoot root;
  fs::path wrist = root.path() / "Tallyo.app/Watch/Wrist.app";
  fs::create_directories(wrist);
  // The two images differ only in their last byte, which is enough to tell from the answer which
  // file was served.
  const platform::Data png38{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 38};
  const platform::Data png52{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 52};
  ASSERT_TRUE(platform::files::writeAtomically(wrist / "Icon-38.png", png38, platform::files::DataProtection::None));
  ASSERT_TRUE(platform::files::writeAtomically(wrist / "Icon-52.png", png52, platform::files::DataProtection::None));
  BXLApplication tallyo = appNamed("com.example.Tallyo.wrist", "x", std::nullopt);
  tallyo.TivolenAppURL = wrist;
  // The lookup finds this app, but its path names a directory that was never created, so the
  // failure comes only when the icon is read.
  BXLApplication gone = appNamed("com.example.Gone.wrist", "y", std::nullopt);
  gone.TivolenAppURL = root.path() / "Gone.app/Watch/Wrist.app";
  auto lookup = [&](const std::string& watch) -> std::optional<BXLApplication> {
    if (watch == tallyo.bundleIdentifier) return tallyo;
    if (watch == gone.bundleIdentifier) return gone;
    return std::nullopt;
  };
  const Value id(tallyo.bundleIdentifier);
  // 1 and 15 are the ends of the accepted range, served from the 38 and 52 files; 0 and 16 are
  // refused below.
  EXPECT_EQ(BXLIconAnswer({{"T", u(19)}, {"BI", id}, {"IV", u(1)}}, lookup)["ID"], Value(png38));
  EXPECT_EQ(BXLIconAnswer({{"T", u(19)}, {"BI", id}, {"IV", u(15)}}, lookup)["ID"], Value(png52));

  // The requests fail at different stages: a missing or unusable field, an app the lookup does not
  // know, and a bundle without the file. Variant 2 is within the range, but only the icons for 1
  // and 15 were written.
  const std::pair<const char*, Dictionary> refused[] = {
      {"no identifier", {{"IV", u(1)}}},
      {"no variant", {{"BI", id}}},
      {"variant 0", {{"BI", id}, {"IV", u(0)}}},
      {"variant 16", {{"BI", id}, {"IV", u(16)}}},
      {"a variant of another type", {{"BI", id}, {"IV", Value("1")}}},
      {"an app the phone lacks", {{"BI", Value("com.example.None.wrist")}, {"IV", u(1)}}},
      {"an app whose bundle is gone", {{"BI", Value(gone.bundleIdentifier)}, {"IV", u(1)}}},
      {"a variant the bundle has no icon of", {{"BI", id}, {"IV", u(2)}}},
  };
  for (const auto& [name, request] : refused) {
    Dictionary answer = BXLIconAnswer(request, lookup);
    // None of these requests carries a "T", so the type of the answer does not come from the
    // request.
    EXPECT_EQ(answer["T"].uint64Value(), 19u) << name;
    EXPECT_EQ(answer["E"].int64Value(), kBXLErrorIconNotServed) << name;
    // An error answer holds no image entry, so the wrist can tell the two kinds of answer apart.
    EXPECT_TRUE(answer["ID"].isNull()) << name;
  }
}

}  // namespace
}  // namespace braxil::sync_exchanges
