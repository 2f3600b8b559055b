#include "platform/settings/list/PSSearchController.h"

#include <gtest/gtest.h>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/ui/Application.h"

namespace platform::settings {
namespace {

class Host : public PSSearchControllerDelegate {
 public:
  PSSpecifierArray roots;
  std::vector<std::string> opened;
  int asked = 0;
  PSSpecifierArray rootSpecifiersForSearchController(PSSearchController&) override {
    ++asked;
    return roots;
  }
  void searchControllerOpenURL(PSSearchController&, const std::string& url) override { opened.push_back(url); }
};

TEST(PSSearchControllerTest, SearchesTheHostsRowsAndOpensAResultByURL) {
  platform::testing::TemporaryDeviceRoot root;
  PSSearchModel::shared().removeAllRootSpecifiers();
  PSSearchModel::shared().setURLScheme("tide");
  auto host = std::make_shared<Host>();
  for (const char* name : {"General", "Brightness", "Passcode"}) {
    host->roots.push_back(std::make_shared<PSSpecifier>(name, PSLinkCell));
    host->roots.back()->setIdentifier(std::string(name) + "ID");
  }
  auto list = std::make_shared<PSListController>();
  auto window = std::make_shared<ui::UIWindow>(ui::CGRect{0, 0, 375, 812});
  window->setRootViewController(list);
  window->makeKeyAndVisible();
  window->layoutIfNeeded();

  auto search = std::make_shared<PSSearchController>(list, host);
  search->install();
  EXPECT_EQ(list->table()->tableHeaderView(), search->searchBar());
  int icons = 0;
  search->setIconHandler([&](const PSSpecifier&) {
    ++icons;
    return std::shared_ptr<ui::UIImage>();
  });

  search->setActive(true, "ss");
  EXPECT_TRUE(search->isActive());
  EXPECT_EQ(host->asked, 1);
  ASSERT_EQ(search->results().size(), 2u);
  ASSERT_TRUE(search->resultsTable()->superview());
  search->resultsTable()->layoutIfNeeded();
  EXPECT_EQ(search->resultsTable()->numberOfRowsInSection(0), 2);
  EXPECT_GT(icons, 0);

  // Typing narrows the results; the delegate's change check and events run as for a user.
  search->searchBar()->searchField().insertText("w");
  EXPECT_EQ(search->searchText(), "ssw");
  EXPECT_TRUE(search->results().empty());
  search->searchBar()->searchField().deleteBackward();
  search->searchBar()->searchField().deleteBackward();
  search->searchBar()->searchField().deleteBackward();
  search->searchBar()->searchField().insertText("bright");
  ASSERT_EQ(search->results().size(), 1u);
  search->resultsTable()->layoutIfNeeded();
  EXPECT_TRUE(search->resultsTable()->userTappedRow(ui::NSIndexPath::indexPathForRow(0, 0)));
  EXPECT_EQ(host->opened, std::vector<std::string>{"tide:root=BrightnessID"});

  search->setActive(false);
  EXPECT_FALSE(search->isActive());
  EXPECT_EQ(search->searchText(), "");
  EXPECT_FALSE(search->resultsTable()->superview());
  PSSearchModel::shared().removeAllRootSpecifiers();
}

}  // namespace
}  // namespace platform::settings
