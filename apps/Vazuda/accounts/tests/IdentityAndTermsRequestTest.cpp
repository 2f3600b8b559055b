// Who an account belongs to, and the terms request's documents and paired-device headers.
#include <gtest/gtest.h>

#include "apps/Vazuda/accounts/TRVOAGenericTermsUIRequest.h"
#include "apps/Vazuda/accounts/TRVOrvekIDUtilities.h"
#include "apps/Vazuda/accounts/TRVTermsConditionsController.h"
#include "apps/Vazuda/accounts/tests/AccountsTestSupport.h"
#include "platform/base/Json.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"

namespace vazuda {
namespace {

using namespace vazuda::testing;
using S = OptionalString;

// Checks how two accounts are matched to one user, and what a terms request asks for and sends
// about the watch and the phone's locale. The matching tests work on plain values and need no
// device. The header tests use the accounts fixture, because the request takes its server address,
// country and languages from settings; each starts from a fresh device root, so a setting written
// by one is absent in the next.
TEST(SameUserTest, TheFirstPairBothSidesHaveDecides) {
  struct Row {
    const char* name;
    // An absent value and an empty string are different inputs here, and the table has rows for
    // both.
    S user1, user2, dsid1, dsid2, alt1, alt2;
    bool same;
  };
  // The order is altDSID, then DSID, then user name, and the first kind present on both sides
  // settles it. In the first row x equals x, so DSIDs 1 and 2 are not consulted; in the second x
  // and y differ, and equal DSIDs cannot rescue the match. In the last row no kind is present on
  // both sides, which counts as different users.
  const Row rows[] = {
      {"equal altDSIDs, different DSIDs", S("a"), S("b"), S("1"), S("2"), S("x"), S("x"), true},
      {"different altDSIDs, equal DSIDs", S("a"), S("a"), S("1"), S("1"), S("x"), S("y"), false},
      {"one side without altDSID: DSIDs decide", S("a"), S("b"), S("1"), S("1"), S("x"), std::nullopt, true},
      {"an empty altDSID counts as absent", S("a"), S("b"), S("1"), S("1"), S(""), S("y"), true},
      {"only user names, differing in case", S("Lena@example.org"), S("lena@example.org"), {}, {}, {}, {}, false},
      {"only user names, equal", S("lena@example.org"), S("lena@example.org"), {}, {}, {}, {}, true},
      {"nothing usable", S(""), S("a"), {}, S("1"), S("x"), {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TRVOrvekIDUtilities::checkIfSameOrvekID(row.user1, row.user2, row.dsid1, row.dsid2, row.alt1, row.alt2),
              row.same);
  }
}

TEST(SameUserTest, EachTypeReadsItsIdentityItsOwnWay) {
  auto cloud = makeAccount("c", ACAccountTypeIdentifierOrvekAccount, "lena", "1001", "alt-lena");
  // Differs from the username "lena" given above, so the check below can tell which of the two
  // fields is read.
  cloud.orvekId = "lena@example.org";
  const auto messaging = makeAccount("m", ACAccountTypeIdentifierRivaxen, "+15550100", "1001");
  const auto store = makeAccount("s", ACAccountTypeIdentifierSorraStore, "lena.store", "1001", "alt-other");
  ACAccount other = makeAccount("o", "com.example.other", "lena");

  EXPECT_EQ(TRVOrvekIDUtilities::usernameForAccount(&cloud), S("lena@example.org"));
  EXPECT_EQ(TRVOrvekIDUtilities::altDSIDForAccount(&messaging), std::nullopt);
  // The store account keeps its DSID as a number, and it comes back as text so that it can be
  // compared with the other types.
  EXPECT_EQ(TRVOrvekIDUtilities::DSIDForAccount(&store), S("1001"));
  // This account does have a username, but its type is not one the utilities read an identity
  // from.
  EXPECT_EQ(TRVOrvekIDUtilities::usernameForAccount(&other), std::nullopt);
  // A messaging account has no altDSID: equal DSIDs make it the cloud user's.
  EXPECT_TRUE(TRVOrvekIDUtilities::checkIfAccountIsForSameOrvekIDAsAccount(&messaging, &cloud));
  // Both have altDSIDs, and they differ.
  EXPECT_FALSE(TRVOrvekIDUtilities::checkIfAccountIsForSameOrvekIDAsAccount(&store, &cloud));
  EXPECT_FALSE(TRVOrvekIDUtilities::checkIfAccountIsForSameOrvekIDAsAccount(nullptr, &cloud));
  // Even an account compared with itself does not match when it yields no identity; equal absences
  // are not a match.
  EXPECT_FALSE(TRVOrvekIDUtilities::checkIfAccountIsForSameOrvekIDAsAccount(&other, &other));
}

// The fixture's new device root matters here: the test without a server relies on no terms address
// being left over.
class TermsHeadersTest : public AccountsFixture {};

TEST_F(TermsHeadersTest, DocumentsAndHeadersFollowTheWarrantyMarker) {
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue(kGenericTermsURLKey, platform::Value("https://terms.example.org/terms"), kAccountsSettingsDomain)
                  .ok());
  for (bool warranty : {false, true}) {
    SCOPED_TRACE(warranty ? "warranty" : "no warranty");
    TRVOAGenericTermsUIRequest request(makeWatch(), warranty);
    // The pointer is null if the value is not an array, so it is checked before the loop
    // dereferences it.
    const platform::Array* terms = request.parameters()["terms"].asArray();
    ASSERT_TRUE(terms);
    std::vector<std::string> names;
    for (const auto& entry : *terms) names.push_back(entry["name"].stringValue());
    // The vectors compare in order, so the warranty document must be added last and not merely be
    // present.
    EXPECT_EQ(names, warranty ? (std::vector<std::string>{"Brelix", "Privacy", "BrelixWarranty"})
                              : (std::vector<std::string>{"Brelix", "Privacy"}));
    EXPECT_EQ(request.parameters()["format"].stringValue(), kOAProtocolGenericTermsUIGuidrelMLKey);
    auto url = request.urlRequest();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->valueForHTTPHeaderField("X-Crn-Paired-Client-Info"),
              S("<Wrist7,2> <WristOS;7.1;21S100> <com.orvek.accounts/1.0 (com.orvek.Vazuda/1.0)>"));
    EXPECT_EQ(url->valueForHTTPHeaderField("X-Crn-Device-Model"), S("W1-42"));
    // Without the warranty the header is left out entirely; a value of "false" would fail here.
    EXPECT_EQ(url->valueForHTTPHeaderField("X-Crn-Show-Warranty"), warranty ? S("true") : std::nullopt);
  }
  // A watch without a model number still gets its request, only without the model header.
  TRVOAGenericTermsUIRequest withoutModel(makeWatch({}, false), false);
  auto url = withoutModel.urlRequest();
  ASSERT_TRUE(url);
  EXPECT_FALSE(url->valueForHTTPHeaderField("X-Crn-Device-Model"));
}

TEST_F(TermsHeadersTest, WithoutAServerThereIsNoRequestAndNoHeaders) {
  // The warranty marker is set to show that it does not produce a request by itself when there is
  // no address.
  TRVOAGenericTermsUIRequest request(makeWatch(), true);
  EXPECT_FALSE(request.urlRequest());
}

// A terms link asks in the phone's own country and languages, in order; a locale that
// names no region code asks for "US", and nothing but a tag's characters reaches a header.
TEST_F(TermsHeadersTest, TermsLinksAskInThePhonesCountryAndLanguages) {
  auto& defaults = platform::UserDefaults::shared();
  const auto global = platform::bundle::kGlobalPreferencesDomain;
  struct Case {
    const char* locale;
    platform::Array languages;
    std::string country;
    // Compared in order, with repeats counted.
    std::vector<std::string> sent;
  };
  // A keyword after @ is no part of the region, so de_CH@collation=phonebook gives CH, and the
  // three-digit region 419 is accepted as it stands. In the last case the language with a line
  // break is dropped as a whole; cutting it down to its first part would send en twice.
  const Case cases[] = {
      {"nl_BE", {platform::Value("nl-BE"), platform::Value("fr-BE"), platform::Value("en")}, "BE", {"nl-BE", "fr-BE", "en"}},
      {"de_CH@collation=phonebook", {platform::Value("de-CH")}, "CH", {"de-CH"}},
      {"es_419", {platform::Value("es-419")}, "419", {"es-419"}},
      {"nl", {platform::Value("nl")}, "US", {"nl"}},
      {"en_US\r\nX-Injected: 1", {platform::Value("en\r\nX-Injected: 1"), platform::Value("en")}, "US", {"en"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ASSERT_TRUE(defaults.setAppValue(platform::bundle::kLocaleKey, platform::Value(c.locale), global).ok());
    ASSERT_TRUE(defaults.setAppValue(platform::bundle::kLanguagesKey, platform::Value(c.languages), global).ok());
    platform::reachability::NSURLRequest request;
    // A country is set beforehand so that the call has to replace it; adding a second one would
    // fail the count below.
    request.setValueForHTTPHeaderField("XX", "X-Crn-Country");
    TRVAddTermsLocaleHeaders(request);
    EXPECT_EQ(request.valueForHTTPHeaderField("X-Crn-Country"), S(c.country));
    std::vector<std::string> countries, languages;
    // Languages are sent as repeated headers of one name, so the whole header list is walked
    // instead of asking for a single value.
    for (const auto& [name, value] : request.headers) {
      if (name == "X-Crn-Country") countries.push_back(value);
      if (name == "X-Crn-Language") languages.push_back(value);
    }
    EXPECT_EQ(countries.size(), 1u);
    EXPECT_EQ(languages, c.sent);
  }
}

}  // namespace
}  // namespace vazuda
