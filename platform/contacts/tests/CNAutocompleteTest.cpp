// The recents of mail and messages and the autocomplete over them and the contacts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/contacts/CNAutocomplete.h"

namespace platform::contacts {
namespace {

// The directory carries the process id, so test processes running side by side do not share files.
// Whatever an earlier test left under the name is removed and nothing is created in its place, so
// the caller starts without a file.
std::filesystem::path scratch(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("cn-autocomplete-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto p = dir / name;
  std::filesystem::remove(p);
  return p;
}

TEST(CRRecentsTest, ARecentIsOnePerDomainAndAddressNewestFirstAndADamagedFileIsAnError) {
  const auto path = scratch("Recents.sqlite");
  auto recents = CRRecents::open(path);
  ASSERT_TRUE(recents.ok());
  ASSERT_TRUE((*recents)->record(kCRRecentsDomainMail, "ida@example.org", "Ida", 100).ok());
  ASSERT_TRUE((*recents)->record(kCRRecentsDomainMessages, "+15550100101", "Ole", 200).ok());
  // The spaces around the address do not make a new recent: this joins the one recorded at 100,
  // giving count 2, the newer name and time 300. That puts it ahead of the message recent at 200.
  ASSERT_TRUE((*recents)->record(kCRRecentsDomainMail, " ida@example.org ", "Ida Brand", 300).ok());
  // The newest record of all, but in a domain the query below does not name, so it must not show
  // up among the two.
  ASSERT_TRUE((*recents)->record("com.orvek.other", "x@example.org", "", 400).ok());
  // An address of 300 characters is refused with an error rather than cut short and kept.
  EXPECT_FALSE((*recents)->record(kCRRecentsDomainMail, std::string(300, 'a'), "", 500).ok());
  auto all = (*recents)->recentsInDomains({kCRRecentsDomainMail, kCRRecentsDomainMessages});
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].address, "ida@example.org");
  EXPECT_EQ((*all)[0].displayName, "Ida Brand");
  EXPECT_EQ((*all)[0].count, 2);
  EXPECT_EQ((*all)[1].address, "+15550100101");

  const auto damaged = scratch("Damaged.sqlite");
  std::ofstream(damaged) << "not a database at all, and long enough to be read as a header by the engine.....";
  EXPECT_FALSE(CRRecents::open(damaged).ok());
  std::ifstream in(damaged);
  // The refused open must also leave the file alone: its text still starts as it was written.
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept.rfind("not a database", 0), 0u);
}

TEST(CNAutocompleteTest, SearchesRecentsThenContactsOncePerAddressLeavingOutWhatIsChosen) {
  CNContact ida;
  ida.identifier = "ida";
  ida.givenName = "Ida";
  ida.familyName = "Brand";
  ida.emailAddresses = {{"", std::nullopt, "ida@example.org"}};
  ida.phoneNumbers = {{"", std::nullopt, "+1 (555) 010-0101"}};
  const std::vector<CRRecentContact> recents{{kCRRecentsDomainMessages, "+15550100101", "", 300, 1},
                                             {kCRRecentsDomainMail, "ole@example.org", "Ole Vik", 200, 1},
                                             {kCRRecentsDomainMail, "Me@Example.org", "Me", 100, 1}};
  CNAutocompleteFetchContext context;
  context.bundleIdentifiers = {kCRRecentsDomainMail, kCRRecentsDomainMessages};
  context.otherAddressesAlreadyChosen = {" me@example.ORG"};
  // The star lists recents only. Ida's mail address, which is in her contact but not among the
  // recents, is not offered here.
  auto everything = CNAutocompleteSearch("*", context, {ida}, recents);
  ASSERT_EQ(everything.size(), 2u);
  // The recent number is Ida's: it carries her contact and name.
  EXPECT_EQ(everything[0].address, "+15550100101");
  ASSERT_TRUE(everything[0].contact.has_value());
  EXPECT_EQ(everything[0].displayName, "Ida Brand");
  EXPECT_EQ(everything[0].kind, kCNAutocompletePhone);
  EXPECT_EQ(everything[1].address, "ole@example.org");
  EXPECT_EQ(everything[1].kind, kCNAutocompleteEmail);
  // A typed text: the recent first, then the contact's address not yet given.
  auto typed = CNAutocompleteSearch("IDA", context, {ida}, recents);
  // The recent number has no name of its own and matches "IDA" through Ida's contact. Her stored
  // "+1 (555) 010-0101" compares equal to it and is not offered twice, so only her mail address is
  // added.
  ASSERT_EQ(typed.size(), 2u);
  EXPECT_EQ(typed[0].address, "+15550100101");
  EXPECT_EQ(typed[1].address, "ida@example.org");
  EXPECT_TRUE(CNAutocompleteSearch("nobody", context, {ida}, recents).empty());
}

TEST(CNAutocompleteTest, ComparableAddresses) {
  // Mail addresses are trimmed and lowercased. Numbers keep their digits and a leading plus, and
  // no country code is supplied. Text without digits, such as "()", is only trimmed.
  const std::pair<const char*, const char*> cases[] = {
      {" Ida@Example.org ", "ida@example.org"}, {"+1 (555) 010-0101", "+15550100101"}, {"555.010.0101", "5550100101"},
      {"()", "()"},                              {"  just a name ", "just a name"},    {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CNComparableAddress(in), out) << in;
}

}  // namespace
}  // namespace platform::contacts
