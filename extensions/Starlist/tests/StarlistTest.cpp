// Starlist over a favorites list written to the device root, in a window of the UI driver
// with a host context that records what the widget asks of it.
#include <gtest/gtest.h>

#include "extensions/Starlist/TPFavoritesTodayViewController.h"
#include "platform/contacts/Contact.h"
#include "platform/notify/Notify.h"
#include "platform/ui/testing/Driver.h"
#include "platform/widgets/testing/RecordingExtensionContext.h"

namespace starlist {
namespace {

namespace ui = platform::ui;
namespace widgets = platform::widgets;
using FakeContext = widgets::testing::RecordingExtensionContext;
using platform::contacts::TPFavoritesController;
using platform::contacts::TPFavoritesEntry;

class StarlistTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::notify::useInProcess(); }
  void favorites(int n, int from = 0) {
    TPFavoritesController writer;
    for (int i = from; i < from + n; ++i) {
      TPFavoritesEntry entry;
      entry.contactLegacyIdentifier = 100 + i;
      entry.name = "Ilsa Marrow " + std::to_string(i);
      entry.label = "mobile";
      entry.value = "+1 555 01" + std::to_string(10 + i);
      ASSERT_TRUE(writer.addEntry(entry).ok()) << i;
    }
  }
  std::shared_ptr<TPFavoritesTodayViewController> show() {
    auto controller = std::make_shared<TPFavoritesTodayViewController>();
    controller->setExtensionContext(context);
    driver.showRootViewController(controller);
    driver.runUntilIdle();
    return controller;
  }
  std::vector<widgets::NCUpdateResult> answers;
  widgets::NCWidgetProviding::UpdateCompletion record() {
    return [this](widgets::NCUpdateResult result) { answers.push_back(result); };
  }
  ui::testing::AppDriver driver;
  std::shared_ptr<FakeContext> context = std::make_shared<FakeContext>();
};

TEST_F(StarlistTest, TwelveFavoritesShowEightAndOfferTheExpandedMode) {
  favorites(12);
  auto controller = show();
  EXPECT_EQ(context->largest, widgets::NCWidgetDisplayModeExpanded);
  EXPECT_EQ(controller->collectionView()->numberOfItemsInSection(0), 8);
  // Nothing changed since the load: no data, no resize.
  controller->widgetPerformUpdateWithCompletionHandler(record());
  driver.runUntilIdle();
  EXPECT_EQ(answers, std::vector<widgets::NCUpdateResult>{widgets::NCUpdateResultNoData});
  EXPECT_EQ(controller->resizes(), 0u);
  // A change made elsewhere: new data, and the widget sizes itself for the active mode.
  {
    TPFavoritesController other;
    ASSERT_TRUE(other.removeEntriesAtIndexes({0}).ok());
  }
  controller->widgetPerformUpdateWithCompletionHandler(record());
  driver.runUntilIdle();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1], widgets::NCUpdateResultNewData);
  EXPECT_EQ(controller->resizes(), 1u);
  EXPECT_EQ(controller->preferredContentSize.height, 110);
  // A zero size leaves the whole grid's height; the expanded maximum caps it.
  const double full = controller->contentSize().height;
  EXPECT_GT(full, 110);
  controller->updatePreferredSizeForSize({0, 0});
  EXPECT_EQ(controller->preferredContentSize.height, full);
  controller->widgetActiveDisplayModeDidChange(widgets::NCWidgetDisplayModeExpanded, {375, 150});
  EXPECT_EQ(controller->preferredContentSize.height, 150);
}

TEST_F(StarlistTest, FourFavoritesStayCompactAndATileCallsThroughTheHost) {
  favorites(4);
  auto controller = show();
  EXPECT_EQ(context->largest, widgets::NCWidgetDisplayModeCompact);
  EXPECT_EQ(controller->collectionView()->numberOfItemsInSection(0), 4);
  ASSERT_TRUE(driver.tap("favorite.Ilsa Marrow 2"));
  EXPECT_EQ(context->opened, std::vector<std::string>{"tel:+15550112"});
}

// A favorite keeps its number's label as the contact holds it: the standard ones are shown
// as the words they stand for, a label of the user's own as it is.
TEST_F(StarlistTest, EachTileShowsItsLabelInWords) {
  {
    TPFavoritesController writer;
    const std::pair<const char*, const char*> labels[] = {{"Wren Alder", platform::contacts::CNLabelPhoneNumberMobile},
                                                          {"Rook Alder", platform::contacts::CNLabelWork},
                                                          {"Fen Alder", "Studio"}};
    int i = 0;
    for (const auto& [name, label] : labels) {
      TPFavoritesEntry entry;
      entry.contactLegacyIdentifier = 200 + i;
      entry.name = name;
      entry.label = label;
      entry.value = "+1 555 020" + std::to_string(i++);
      ASSERT_TRUE(writer.addEntry(entry).ok()) << name;
    }
  }
  show();
  for (const char* shown : {"mobile", "work", "Studio"}) EXPECT_TRUE(driver.find(std::string("text:") + shown)) << shown;
  for (const char* raw : {platform::contacts::CNLabelPhoneNumberMobile, platform::contacts::CNLabelWork})
    EXPECT_FALSE(driver.find(std::string("text:") + raw)) << raw << "\n" << driver.dumpTree();
}

TEST_F(StarlistTest, NoFavoritesShowTheEmptyState) {
  auto controller = show();
  EXPECT_FALSE(controller->contentUnavailableView->isHidden());
  EXPECT_TRUE(controller->collectionView()->isHidden());
  controller->widgetPerformUpdateWithCompletionHandler(record());
  driver.runUntilIdle();
  EXPECT_EQ(answers, std::vector<widgets::NCUpdateResult>{widgets::NCUpdateResultNoData});
}

}  // namespace
}  // namespace starlist
