/*
 * Checks three parts of the contacts interface: the cleaning of shown names, the contact list with
 * its search, banner and card, and the picker of favorites entries. Only the list test saves
 * contacts to the default store and drives a user interface; the other two work on values built in
 * place.
 */
#include "platform/contactsui/ContactsUI.h"

#include <gtest/gtest.h>

#include "platform/contacts/ContactStore.h"
#include "platform/notify/Notify.h"
#include "platform/ui/testing/Driver.h"

using namespace platform::contactsui;
namespace contacts = platform::contacts;

namespace {

void addContact(const std::string& given, const std::string& family, const std::string& number) {
  auto store = contacts::ContactStore::openDefault();
  ASSERT_TRUE(store.ok());
  contacts::SaveRequest request;
  contacts::CNContact c;
  c.givenName = given;
  c.familyName = family;
  c.phoneNumbers.push_back({"", std::string("_$!<Mobile>!$_"), number});
  c.emailAddresses.push_back({"", std::string("_$!<Home>!$_"), given + "@example.org"});
  request.addContact(c);
  ASSERT_TRUE((*store)->executeSaveRequest(request).ok());
}

}  // namespace

TEST(ContactsUITest, NamesLoseDirectionOverridesAndAreCut) {
  // The override case splits its literal before "agraV" because a hex escape takes in all hex
  // digits that follow, and "a" is one.
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"Nell Varga", "Nell Varga"},
      {"Nell \xE2\x80\xAE" "agraV", "Nell agraV"},           // a right-to-left override
      {"\xE2\x81\xA6Osk\xE2\x81\xA9 Prell", "Osk Prell"},  // an isolate and its end
      {"Tab\tand\nline", "Tabandline"},
  };
  for (const auto& c : cases) EXPECT_EQ(CNSafeDisplayName(c.name), c.shown) << c.name;
  const std::string huge(10 * 1024, 'q');
  const std::string shown = CNSafeDisplayName(huge);
  // The three bytes are a UTF-8 ellipsis, added after the full allowed length rather than counted
  // within it.
  EXPECT_EQ(shown, std::string(kCNMaximumShownNameLength, 'q') + "\xE2\x80\xA6");
  // A sequence cut at the end of the text is dropped, not read beyond.
  EXPECT_EQ(CNSafeDisplayName("Pim\xE2\x80"), "Pim");
}

TEST(ContactsUITest, TheListSearchesByNameAndDigitsAndShowsTheBannerOnlyWithANumber) {
  platform::ui::testing::AppDriver d;
  platform::notify::useInProcess();
  addContact("Nell", "Varga", "(201) 555-0111");
  addContact("Osk", "Prell", "(201) 555-0177");
  auto nav = CNContactNavigationController::create();
  d.showRootViewController(nav);
  auto list = nav->contactListViewController();
  // Expects exactly the two contacts added above, so the store must hold no others when the test
  // starts.
  ASSERT_EQ(list->shownContacts().size(), 2u);
  EXPECT_EQ(list->shownContacts()[0].givenName, "Nell");
  // Part of a family name in lower case is enough to find "Prell".
  list->setSearchText("prel");
  ASSERT_EQ(list->shownContacts().size(), 1u);
  EXPECT_EQ(list->shownContacts()[0].givenName, "Osk");
  // These digits occur in Nell's number and not in Osk's, which ends in 0177.
  list->setSearchText("0111");
  ASSERT_EQ(list->shownContacts().size(), 1u);
  EXPECT_EQ(list->shownContacts()[0].givenName, "Nell");
  // Brings both contacts back; Osk's row is picked further down.
  list->setSearchText("");

  list->setMeContactBannerFootnoteLabel("My Number");
  list->setShouldDisplayMeContactBanner(true);
  EXPECT_EQ(list->bannerText(), "");  // no number yet
  list->setMeContactBannerFootnoteValue("(201) 555-0100");
  EXPECT_EQ(list->bannerText(), "My Number (201) 555-0100");
  // Lets pending work finish, so the banner's text is on screen before it is looked for.
  d.runUntilIdle();
  EXPECT_NE(d.find("text:My Number (201) 555-0100"), nullptr);
  list->setShouldDisplayMeContactBanner(false);
  EXPECT_EQ(list->bannerText(), "");

  contacts::CNContact shown;
  // The callback writes to a local by reference, so shown is declared first and has to outlive the
  // pick.
  nav->onShowCard = [&](const contacts::CNContact& c) { shown = c; };
  ASSERT_TRUE(d.pickRow("text:Osk Prell"));
  d.finishTransitions();
  EXPECT_EQ(shown.givenName, "Osk");
  EXPECT_NE(d.find("text:(201) 555-0177"), nullptr);
}

TEST(ContactsUITest, TheEntryPickerOffersEachNumbersActionsAndEachMail) {
  contacts::CNContact c;
  c.legacyIdentifier = 12;
  c.givenName = "Nell";
  c.familyName = "Varga";
  c.phoneNumbers = {{"", std::string("_$!<Mobile>!$_"), "(201) 555-0111"}, {"", std::string("_$!<Work>!$_"), "(201) 555-0112"}};
  c.emailAddresses = {{"", std::string("_$!<Home>!$_"), "nell@example.org"}};
  CNFavoritesEntryPickerViewController picker(c);
  // Three entries for each of the two numbers and one for the mail: 2 * 3 + 1 = 7. The first
  // number has indexes 0 to 2, the second 3 to 5, and the mail 6.
  ASSERT_EQ(picker.entries().size(), 7u);
  // The URL carries bare digits, while an entry's value keeps the number as it was written, as the
  // check on entry 3 shows.
  EXPECT_EQ(picker.entries()[0].actionURL(), "tel:2015550111");
  EXPECT_EQ(picker.entries()[0].contactLegacyIdentifier, 12);
  EXPECT_EQ(picker.entries()[0].name, "Nell Varga");
  EXPECT_EQ(picker.entries()[3].value, "(201) 555-0112");
  EXPECT_EQ(picker.entries()[6].actionURL(), "mailto:nell@example.org");
  EXPECT_EQ(picker.entries()[6].property, 4);
}
