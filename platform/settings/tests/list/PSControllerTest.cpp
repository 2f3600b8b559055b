/*
 * Covers the pages and containers around a settings list. The first test opens a plain page from a
 * list row, then sends lock and wake events through the navigation controller and reads what the
 * page and the list recorded. The same stack then serves to check the toolbar and a page opened
 * from the plain page. The second test looks at the split view's initial page and the bar spinner.
 */
#include "platform/settings/list/PSController.h"

#include <gtest/gtest.h>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/settings/list/PSListController.h"
#include "platform/ui/Application.h"

namespace platform::settings {
namespace {

// Registered below under the name "LicencePage" while it reports "Licence", so the row has to use
// the registered name.
class Licence : public PSViewController {
 public:
  std::string className() const override { return "Licence"; }
  std::vector<std::string> events;
  void didLock() override { events.push_back("didLock"); }
  void didWake() override { events.push_back("didWake"); }
};

class Events : public PSListController {
 public:
  // Borrowed, and it must be set before didLock arrives. The test declares the vector ahead of the
  // list, so the vector is destroyed after it.
  std::vector<std::string>* log = nullptr;
  void didLock() override { log->push_back("list didLock"); }

 protected:
  // The array has no group, yet the test finds its one row at section 0, row 0.
  PSSpecifierArray loadSpecifiers() override {
    auto row = PSSpecifier::preferenceSpecifierNamed("Licence", {}, "", "", "LicencePage", PSLinkCell);
    row->setIdentifier("licence");
    return {row};
  }
};

TEST(PSControllerTest, PlainPagesOpenFromRowsAndHearLockEventsTopFirst) {
  platform::testing::TemporaryDeviceRoot root;
  bundle::ClassRegistry::shared().registerClass<Licence, ui::UIViewController>("LicencePage");
  std::vector<std::string> log;
  auto list = std::make_shared<Events>();
  list->log = &log;
  auto navigation = std::make_shared<PSRootController>(list);
  auto window = std::make_shared<ui::UIWindow>(ui::CGRect{0, 0, 375, 812});
  window->setRootViewController(navigation);
  window->makeKeyAndVisible();
  window->layoutIfNeeded();
  list->table()->layoutIfNeeded();

  ASSERT_TRUE(list->table()->userTappedRow(ui::NSIndexPath::indexPathForRow(0, 0)));
  // Completes the push, so the stack can be read without waiting for an animation.
  navigation->finishTransition();
  ASSERT_EQ(navigation->viewControllers().size(), 2u);
  auto page = std::dynamic_pointer_cast<Licence>(navigation->viewControllers().back());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->specifier(), list->specifierForID("licence"));
  EXPECT_EQ(page->parentController(), list);

  // Both controllers on the stack hear the lock, the page on top as well as the list beneath it.
  navigation->didLock();
  navigation->didWake();
  EXPECT_EQ(page->events, (std::vector<std::string>{"didLock", "didWake"}));
  EXPECT_EQ(log, std::vector<std::string>{"list didLock"});

  navigation->setupControllerForToolbar(*page);
  EXPECT_TRUE(navigation->isToolbarHidden());
  page->toolbarItems.push_back(ui::UIBarButtonItem::flexibleSpace());
  // The toolbar follows the page's items at the time of the call: hidden while there are none,
  // shown once there is one.
  navigation->setupControllerForToolbar(*page);
  EXPECT_FALSE(navigation->isToolbarHidden());

  // A plain page shows what it opens on the same stack, handing itself on as parent.
  auto next = std::make_shared<Licence>();
  page->pushController(next, false);
  navigation->finishTransition();
  EXPECT_EQ(navigation->viewControllers().back(), next);
  EXPECT_EQ(next->parentController(), page);
  // The animator is shared by the whole process, so leftovers would carry over into later tests.
  ui::UIViewAnimator::shared().reset();
}

TEST(PSControllerTest, SplitViewKeepsItsInitialPageAndTheSpinnerSpins) {
  platform::testing::TemporaryDeviceRoot root;
  auto split = std::make_shared<PSSplitViewController>();
  auto first = std::make_shared<PSViewController>();
  // Neither of these two controllers is the initial page, so the page must be remembered
  // separately from the pair.
  split->setViewControllers({std::make_shared<PSListController>(), std::make_shared<ui::UIViewController>()});
  split->showInitialViewController(first);
  EXPECT_EQ(split->initialViewController(), first);
  PSBarButtonSpinnerView spinner;
  EXPECT_TRUE(spinner.spinner().isAnimating());
}

}  // namespace
}  // namespace platform::settings
