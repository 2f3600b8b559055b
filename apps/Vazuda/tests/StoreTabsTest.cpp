// The store tabs in the running app with an extension of the test's own in process: what
// each tab tells its remote side, the sub-pages the remote side asks for, a remote side
// that ends, and a tab without any extension.
#include <gtest/gtest.h>

#include "apps/Vazuda/shell/TRVAppStoreController.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/ui/RemoteUI.h"

namespace vazuda {
namespace {

using namespace platform::ui;

struct Recorder : UIRemoteServiceProxy {
  std::vector<std::string> calls;
  void setTabIdentifier(const std::string& id) override { calls.push_back("tab " + id); }
  void setRequestedIdentifier(const std::string& id) override { calls.push_back("page " + id); }
  void openURL(const std::string& url, const std::string&, const platform::Value&) override { calls.push_back("open " + url); }
};

class StoreTabsTest : public testing::VazudaAppTest {
 protected:
  void SetUp() override {
    VazudaAppTest::SetUp();
    UIAppExtension::resetRegistry();
  }
  void TearDown() override {
    UIAppExtension::resetRegistry();
    VazudaAppTest::TearDown();
  }
  // An extension whose every remote side records what it is told; `made` counts them.
  void registerExtension() {
    UIAppExtension::registerExtension(std::make_shared<UIAppExtension>(kTRVAppStoreExtensionIdentifier, [this] {
      auto recorder = std::make_shared<Recorder>();
      recorders_.push_back(recorder);
      return std::make_shared<UIRemoteViewController>(recorder);
    }));
  }
  std::shared_ptr<TRVAppStoreViewController> tab(std::size_t i) { return app_->appStoreController()->viewControllerForTab(i); }
  std::vector<std::shared_ptr<Recorder>> recorders_;
};

TEST_F(StoreTabsTest, ATabTellsItsRemoteSideItsTabAgainWhenSelectedAgainAndPresentsItsSubPages) {
  registerExtension();
  launch();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(tab(2)) << "only two store tabs";
  ASSERT_TRUE(driver_->selectTab("Featured"));
  driver_->runUntilIdle();
  auto featured = tab(0);
  ASSERT_TRUE(featured->isRemoteViewControllerReady());
  ASSERT_EQ(recorders_.size(), 1u);
  EXPECT_EQ(recorders_[0]->calls, (std::vector<std::string>{"tab featured"}));
  EXPECT_EQ(featured->view()->backgroundColor(), std::optional<UIColor>(UIColor::whiteColor()));
  EXPECT_FALSE(featured->isDelayingPresentation());
  EXPECT_EQ(featured->childViewControllerForStatusBarStyle(), featured->remoteViewController());

  ASSERT_TRUE(driver_->selectTab("Featured"));
  driver_->runUntilIdle();
  EXPECT_EQ(recorders_[0]->calls, (std::vector<std::string>{"tab featured", "tab featured"}));

  // The remote side asks for a sub-page, then for another while the first is shown: the
  // second takes the first's place.
  featured->remoteViewController()->requestPresentation("charts");
  driver_->finishTransitions();
  auto first = std::dynamic_pointer_cast<TRVAppStoreViewController>(featured->presentedViewController());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->requestedIdentifier(), std::optional<std::string>("charts"));
  EXPECT_FALSE(first->tabIdentifier());
  EXPECT_EQ(first->modalPresentationStyle, UIModalPresentationStyle::OverFullScreen);
  EXPECT_EQ(first->view()->backgroundColor(), std::optional<UIColor>(UIColor::clearColor()));
  ASSERT_EQ(recorders_.size(), 2u);
  EXPECT_EQ(recorders_[1]->calls, (std::vector<std::string>{"page charts"}));
  featured->remoteViewController()->requestPresentation("app-7");
  driver_->finishTransitions();
  auto second = std::dynamic_pointer_cast<TRVAppStoreViewController>(featured->presentedViewController());
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->requestedIdentifier(), std::optional<std::string>("app-7"));
}

TEST_F(StoreTabsTest, AnEndedRemoteSideIsReplacedFromANewlyLookedUpExtensionEachTime) {
  registerExtension();
  launch();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(driver_->selectTab("Search"));
  driver_->runUntilIdle();
  auto search = tab(1);
  ASSERT_TRUE(search->isRemoteViewControllerReady());
  const auto lookups = app_->appStoreController()->lookupCount();
  for (std::size_t ended = 1; ended <= 2; ++ended) {
    SCOPED_TRACE(ended);
    auto old = search->remoteContainerViewController()->remoteViewController();
    old->terminate(platform::Error("org.example.store", 9));
    EXPECT_FALSE(search->isRemoteViewControllerReady());
    driver_->runUntilIdle();
    ASSERT_TRUE(search->isRemoteViewControllerReady());
    EXPECT_NE(search->remoteViewController(), old.get());
    EXPECT_EQ(search->remoteViewControllerCount(), ended + 1);
    EXPECT_EQ(app_->appStoreController()->lookupCount(), lookups + ended);
    EXPECT_EQ(recorders_.back()->calls, (std::vector<std::string>{"tab search"}));
  }
  // A URL now goes over at once; the featured tab, never shown, loads and gets it once its
  // remote side is there.
  auto searchSide = recorders_.back();
  ASSERT_TRUE(app_->applicationOpenURL(*app_, "srms-apps://store/app/id5", {}));
  EXPECT_EQ(searchSide->calls, (std::vector<std::string>{"tab search", "open srms-apps://store/app/id5"}));
  driver_->runUntilIdle();
  ASSERT_NE(recorders_.back(), searchSide);
  EXPECT_EQ(recorders_.back()->calls, (std::vector<std::string>{"tab featured", "open srms-apps://store/app/id5"}));
}

TEST_F(StoreTabsTest, WithoutAnExtensionATabStaysWhiteAndItsPresentationIsNotHeldForLong) {
  launch();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(driver_->selectTab("Featured"));
  driver_->runUntilIdle();
  auto featured = tab(0);
  EXPECT_FALSE(featured->remoteContainerViewController());
  EXPECT_FALSE(featured->isRemoteViewControllerReady());
  EXPECT_EQ(featured->view()->backgroundColor(), std::optional<UIColor>(UIColor::whiteColor()));
  driver_->advance(3.1);
  EXPECT_FALSE(featured->isDelayingPresentation());
  // A URL waits for a remote side that never comes, and nothing fails.
  EXPECT_TRUE(app_->applicationOpenURL(*app_, "srms-apps://store/app/id5", {}));
  driver_->runUntilIdle();
  EXPECT_FALSE(featured->isRemoteViewControllerReady());
}

}  // namespace
}  // namespace vazuda
