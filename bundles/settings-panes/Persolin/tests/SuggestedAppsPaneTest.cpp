// The suggested-apps pane as the host loads it: the strip lists the wrist apps whose
// install status is not pending, installed or always installed, follows the install
// daemon's answers (a failed one keeps the list) and reloads when the list shrinks.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "bundles/settings-panes/Persolin/Persolin.h"
#include "platform/settings/testing/PaneTestHost.h"
#include "platform/ui/Table.h"
#include "platform/ui/UILabel.h"

namespace suggested_apps_pane_test {
namespace {

namespace ps = platform::settings;
namespace ui = platform::ui;
using platform::Dictionary;
using platform::Value;

Value app(const char* name, std::optional<std::int64_t> status) {
  Dictionary d{{"n", Value(name)}};
  if (status) d.set("installStatus", *status);
  return Value(std::move(d));
}


TEST(SuggestedAppsPaneTest, TheStripListsWhatIsNotInstalledAndFollowsEachNewAnswer) {
  ps::testing::PaneTestHost host;
  platform::Result<Dictionary> answer = Dictionary{{"w.ok", app("Lantern", 2)},
                                                   {"w.pending", app("Compass", 1)},
                                                   {"w.always", app("Kettle", 3)},
                                                   {"w.none", app("Abacus", 0)},
                                                   {"w.missing", app("Meadow", std::nullopt)},
                                                   {"w.removing", app("Quill", 4)}};
  int asked = 0;
  persolin::Persolin::fetchForTesting() = [&](std::function<void(platform::Result<Dictionary>)> done) {
    ++asked;
    done(answer);
  };
  // The pane's class lives in the bundle: the test reaches it through the toolkit's types.
  auto pane = host.open<ui::UIViewController>("Persolin");
  ASSERT_TRUE(pane);
  host.show(pane);
  host.settle();
  ui::UICollectionView* strip = nullptr;
  std::string title;
  std::function<void(ui::UIView&)> walk = [&](ui::UIView& view) {
    if (auto* found = dynamic_cast<ui::UICollectionView*>(&view)) strip = found;
    if (auto* label = dynamic_cast<ui::UILabel*>(&view); label && title.empty()) title = label->text();
    for (const auto& child : view.subviews()) walk(*child);
  };
  walk(*pane->view());
  ASSERT_TRUE(strip);
  EXPECT_EQ(title, "APPS FOR YOU");
  auto source = std::dynamic_pointer_cast<ui::UICollectionViewDataSource>(pane);
  ASSERT_TRUE(source);
  // The names the strip's cells show.
  auto names = [&] {
    std::set<std::string> out;
    for (long i = 0; i < source->collectionViewNumberOfItemsInSection(*strip, 0); ++i) {
      auto cell = source->collectionViewCellForItemAtIndexPath(*strip, ui::NSIndexPath::indexPathForItem(i, 0));
      for (const auto& child : cell->contentView().subviews()) {
        if (auto* label = dynamic_cast<ui::UILabel*>(child.get())) out.insert(label->text());
      }
    }
    return out;
  };
  EXPECT_EQ(names(), (std::set<std::string>{"Abacus", "Meadow", "Quill"}));
  EXPECT_EQ(strip->numberOfItemsInSection(0), 3);

  // A failed answer keeps the list; a shorter one replaces it.
  answer = platform::Error::withDescription("test", 1, "the daemon is away");
  platform::notify::post("com.orvek.marionel.applications.updated");
  host.settle();
  EXPECT_EQ(names(), (std::set<std::string>{"Abacus", "Meadow", "Quill"}));
  answer = Dictionary{{"w.none", app("Abacus", 0)}};
  platform::notify::post("com.orvek.marionel.applications.updated");
  host.settle();
  EXPECT_EQ(strip->numberOfItemsInSection(0), 1);
  EXPECT_GE(asked, 3);
  persolin::Persolin::fetchForTesting() = {};
}

}  // namespace

}  // namespace suggested_apps_pane_test
