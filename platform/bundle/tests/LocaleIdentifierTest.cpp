/*
 * Checks the splitting, joining and parent look-up of locale identifiers with tables of cases, and
 * a few answers that come from locale data.
 */
#include "platform/bundle/LocaleIdentifier.h"

#include <gtest/gtest.h>

namespace platform::bundle {
namespace {

TEST(LocaleIdentifierTest, IdentifiersComeApartAndGoBackTogether) {
  struct Case {
    const char* identifier;
    LocaleComponents components;
  };
  const Case cases[] = {
      {"en_GB", {"en", "", "GB", "", {}}},
      {"sr_Latn_RS", {"sr", "Latn", "RS", "", {}}},
      {"th_TH@calendar=buddhist", {"th", "", "TH", "", {{"calendar", "buddhist"}}}},
      {"ar_EG@calendar=islamic;numbers=latn", {"ar", "", "EG", "", {{"calendar", "islamic"}, {"numbers", "latn"}}}},
      {"de", {"de", "", "", "", {}}},
  };
  // Both directions run over the same case, so each identifier has to be in the form the join
  // produces, with a semicolon between keywords.
  for (const Case& c : cases) {
    EXPECT_EQ(componentsFromLocaleIdentifier(c.identifier), c.components) << c.identifier;
    EXPECT_EQ(localeIdentifierFromComponents(c.components), c.identifier) << c.identifier;
  }
}

TEST(LocaleIdentifierTest, ParentChainsEndAtRootAndKeywordsAreDropped) {
  struct Case {
    const char* identifier;
    const char* parent;
  };
  // Keywords go together with the last part, so en_GB@numbers=arab has the parent en. Root is its
  // own parent, and an empty identifier leads there too.
  for (const Case& c : {Case{"sr_Latn_RS", "sr_Latn"}, Case{"sr_Latn", "sr"}, Case{"sr", "root"}, Case{"root", "root"},
                        Case{"", "root"}, Case{"en_GB@numbers=arab", "en"}}) {
    EXPECT_EQ(parentLocaleIdentifier(c.identifier), c.parent) << c.identifier;
  }
}

TEST(LocaleIdentifierTest, LikelySubtagsDefaultsAndNamesComeFromTheLocaleData) {
  EXPECT_EQ(componentsFromLocaleIdentifier(localeIdentifierByAddingLikelySubtags("en")).region, "US");
  // The default belongs to the locale and ignores the keyword, so arab is not returned.
  EXPECT_EQ(defaultNumberingSystemForLocale("en_GB@numbers=arab"), "latn");
  EXPECT_FALSE(displayNameForNumberingSystem("latn", "en").empty());
  EXPECT_TRUE(displayNameForNumberingSystem("zzzz", "en").empty());
  EXPECT_FALSE(displayNameForCalendar("buddhist", "en").empty());
}

}  // namespace
}  // namespace platform::bundle
