/*
 * Checks the URL parser against tables of URLs and the routes expected from them. Both tests pass
 * their rows to one helper, which parses each URL and compares the whole result, so no phone or
 * application is needed.
 */
#include <gtest/gtest.h>

#include "apps/Ovari/shell/OVRURLRoute.h"

namespace ovari {
namespace {

using K = OVRRouteKind;
// An empty route means that the URL must be refused.
struct Case {
  const char* url;
  std::optional<OVRRoute> route;
};

// Checks with EXPECT, so one wrong row does not hide those after it, and the trace names the URL
// that failed.
void expectRoutes(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Equality covers every field of the route, so a wrong action type or referrer fails even when
    // the kind is right.
    EXPECT_EQ(OVRRouteForURL(c.url), c.route);
  }
}

// Plain payment set-up takes a path of any length, and the card-on-file route drops its referrer
// when the path is too long instead of being refused. "%2D" decodes to 2 * 16 + 13 = 45, the
// hyphen.
TEST(OVRURLRouteTest, EachRouteTakesItsPathLengthAndNothingElse) {
  expectRoutes({
      {"cartulo://view-pass/pass-7", OVRRoute{K::ViewPass, "pass-7"}},
      {"cartulo://view-pass/pass-7/top-up", OVRRoute{K::ViewPassAction, "pass-7", 1}},
      {"cartulo://view-pass/pass-7/reload", OVRRoute{K::ViewPassAction, "pass-7", 2}},
      {"cartulo://view-pass/pass-7/emulate", OVRRoute{K::ViewPassPersistentEmulation, "pass-7"}},
      {"cartulo://view-pass/pass-7/details", OVRRoute{K::ViewPassDetails, "pass-7"}},
      {"cartulo://view-pass/pass-7/juggle", std::nullopt},
      {"cartulo://view-pass/pass-7/details/more", std::nullopt},
      {"cartulo://view-pass", std::nullopt},
      {"cartulo://pass-update/note-3", OVRRoute{K::PassUpdate, "note-3"}},
      {"cartulo://pass-update", std::nullopt},
      {"cartulo://pass-update/note-3/extra", std::nullopt},
      {"cartulo://automatic-presentation/pass-7", OVRRoute{K::AutomaticPresentation, "pass-7"}},
      {"cartulo://add-vas-pass/vas-1", OVRRoute{K::AddValueAddedServicePass, "vas-1"}},
      {"cartulo://payment-setup", OVRRoute{K::PaymentSetup, ""}},
      {"cartulo://payment-setup/a/b/c", OVRRoute{K::PaymentSetup, ""}},
      {"cartulo://payment-setup-card-on-file/ref-9", OVRRoute{K::PaymentSetupCardOnFile, "", 0, "ref-9"}},
      {"cartulo://payment-setup-card-on-file/ref-9/x", OVRRoute{K::PaymentSetupCardOnFile, "", 0, std::nullopt}},
      {"cartulo://view-pass/pass%2D7", OVRRoute{K::ViewPass, "pass-7"}},
      {"cartulo://juggle/pass-7", std::nullopt},
      {"wallet://view-pass/pass-7", std::nullopt},
      {"cartulo:view-pass/pass-7", std::nullopt},
      {"", std::nullopt},
  });
}

// The first recognised item with a value wins; an empty one is passed over.
TEST(OVRURLRouteTest, ATransactionTakesTheFirstRecognisedQueryItemWithAValue) {
  // The second and third rows name the two identifiers in opposite orders, which shows that
  // position in the query decides. The third also checks that "%20" in a value becomes a space.
  expectRoutes({
      {"cartulo://view-transaction?transactionIdentifier=&serviceIdentifier=svc-2",
       OVRRoute{K::TransactionByServiceIdentifier, "svc-2"}},
      {"cartulo://view-transaction?colour=red&transactionIdentifier=tx-1&serviceIdentifier=svc-2",
       OVRRoute{K::TransactionByIdentifier, "tx-1"}},
      {"cartulo://view-transaction?serviceIdentifier=svc%202&transactionIdentifier=tx-1",
       OVRRoute{K::TransactionByServiceIdentifier, "svc 2"}},
      {"cartulo://view-transaction?transactionIdentifier=", std::nullopt},
      {"cartulo://view-transaction", std::nullopt},
  });
}

}  // namespace
}  // namespace ovari
