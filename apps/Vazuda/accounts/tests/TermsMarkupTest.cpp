// What the terms step and the sign-in pages take from outside: the server's (or the
// watch's) terms pages, and the address of an error payload's action.
#include <gtest/gtest.h>

#include "apps/Vazuda/accounts/TRVAccountPages.h"
#include "apps/Vazuda/accounts/TRVTermsConditionsController.h"

namespace vazuda {
namespace {

// A page counts when it is an object inside a non-empty "pages" array. Well-formed JSON alone is
// not enough, as the "no pages" row shows, and a refusal is an empty optional.
TEST(TermsMarkupTest, OnlyPagesMakeTerms) {
  struct Row {
    const char* name;
    const char* text;
    bool terms;
  };
  const Row rows[] = {
      {"a page with a link and buttons",
       R"({"pages": [{"title": "T", "text": "x", "links": [{"title": "P", "url": "https://h/p", "method": "get"}],
           "buttons": [{"name": "agree", "title": "Agree"}]}], "clientInfo": {"agreeDialogOK": "OK"}})",
       true},
      {"garbage", "\x01\x02<html>", false},
      {"no pages", R"({"pages": []})", false},
      {"a page that is no object", R"({"pages": ["text"]})", false},
      {"an HTML document", "<html><body>Terms</body></html>", false},
      {"empty", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto markup = TRVTermsMarkup::parse(row.text);
    ASSERT_EQ(markup.has_value(), row.terms);
    // The refused rows end here, as they have no markup to look into.
    if (!markup) continue;
    ASSERT_EQ(markup->pages.size(), 1u);
    // at() throws when the link or button is missing, which fails the test instead of reading past
    // the end.
    EXPECT_EQ(markup->pages[0].links.at(0).url, "https://h/p");
    EXPECT_EQ(markup->pages[0].buttons.at(0).name, "agree");
    EXPECT_EQ(markup->clientInfo["agreeDialogOK"].stringValue(), "OK");
  }
}

// The scheme is matched without regard to case, and a host has to follow it: the row with three
// slashes has a path but an empty host. Local files, scripts and settings links are refused by
// their scheme.
TEST(TermsMarkupTest, AnErrorPayloadsActionOpensOnlyOverHttps) {
  struct Row {
    const char* url;
    bool opens;
  };
  const Row rows[] = {
      {"https://account.example.org/unlock", true}, {"HTTPS://account.example.org", true},
      {"http://account.example.org/unlock", false}, {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},               {"prefs:root=ORVEK_ACCOUNT", false},
      {"https://", false},                          {"https:///path", false},
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(TRVIsOpenableActionURL(row.url), row.opens);
  }
}

}  // namespace
}  // namespace vazuda
