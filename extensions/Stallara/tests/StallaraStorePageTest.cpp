// Stallara's store page on its own: what each tab and sub-page shows, that each URL it is
// handed shows once, and what it asks of its host.
#include <gtest/gtest.h>

#include "extensions/Stallara/StallaraStorePage.h"
#include "extensions/Stallara/client/StallaraService.h"
#include "platform/ui/testing/Driver.h"

namespace stallara {
namespace {

// What the page asked of its host, filled by the callbacks from makePage.
struct Asked {
  int tabSelections = 0;
  std::vector<std::string> presented;
};

// The callbacks hold `asked` by reference, so it has to be alive whenever the page calls its host.
std::shared_ptr<StallaraStorePage> makePage(Asked& asked) {
  StallaraStorePage::Host host;
  host.needsTabSelection = [&asked] { ++asked.tabSelections; };
  host.presentRequested = [&asked](const std::string& id) { asked.presented.push_back(id); };
  return std::make_shared<StallaraStorePage>(host);
}

TEST(StallaraStorePageTest, EachPageShowsItsTitleAndEachURLOnce) {
  struct Case {
    const char* tab;
    const char* requested;
    const char* title;
    // How many times one opened URL should make the page ask for its tab; only the featured tab
    // does.
    int tabSelectionsPerURL;
  };
  const Case cases[] = {{"featured", "", "Featured", 1}, {"search", "", "Search", 0}, {"", "charts", "Top Charts", 0}, {"", "", "Store", 0}};
  platform::ui::testing::AppDriver driver;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Asked asked;
    auto page = makePage(asked);
    int changes = 0;
    page->onChange = [&changes] { ++changes; };
    driver.showRootViewController(page);
    // An empty string in the table means the setter is not called, so the last row checks a page
    // the host never named.
    if (*c.tab) page->setTabIdentifier(c.tab);
    if (*c.requested) page->setRequestedIdentifier(c.requested);
    driver.runUntilIdle();
    EXPECT_NE(driver.find(std::string("text:") + c.title), nullptr) << driver.dumpTree();
    page->openURL("srms-apps://store/app/id7", "com.orvek.Notes");
    page->openURL("srms-apps://store/app/id9", "com.orvek.Notes");
    driver.runUntilIdle();
    // Exactly one match after two URLs shows that the second redraw removed the labels of the
    // first.
    EXPECT_EQ(driver.findAll("text:Opened srms-apps://store/app/id7").size(), 1u) << driver.dumpTree();
    EXPECT_EQ(driver.findAll("text:Opened srms-apps://store/app/id9").size(), 1u);
    EXPECT_EQ(asked.tabSelections, 2 * c.tabSelectionsPerURL);
    // Each openURL runs onChange once, which gives the 2 of the unnamed page; naming a tab or
    // sub-page adds one more, hence "at least".
    EXPECT_GE(changes, 2);
  }
}

TEST(StallaraStorePageTest, TheChartsButtonAsksTheHostForTheChartsPage) {
  platform::ui::testing::AppDriver driver;
  Asked asked;
  auto page = makePage(asked);
  driver.showRootViewController(page);
  page->setTabIdentifier("featured");
  driver.runUntilIdle();
  ASSERT_TRUE(driver.tap("id:stallara.charts")) << driver.dumpTree();
  driver.runUntilIdle();
  EXPECT_EQ(asked.presented, (std::vector<std::string>{kStallaraChartsIdentifier}));
  // Presenting a sub-page is a separate request and must not also select the tab.
  EXPECT_EQ(asked.tabSelections, 0);
}

}  // namespace
}  // namespace stallara
