// The web view's kept markup and text, the search bar, feedback, the pasteboard and a
// window's change of size.
#include <gtest/gtest.h>

#include "platform/ui/Extras.h"
#include "platform/ui/testing/Driver.h"

namespace platform::ui {
namespace {

TEST(ExtrasTest, WebViewKeepsMarkupAndScriptsAndShowsTheText) {
  testing::AppDriver d;
  struct Delegate : UIWebViewDelegate {
    bool allow = false;
    bool webViewShouldStartLoadWithRequest(UIWebView&, const std::string&, UIWebViewNavigationType t) override {
      return allow && t == UIWebViewNavigationType::LinkClicked;
    }
  };
  UIWebView web({0, 0, 300, 400});
  web.loadHTMLString("<html><body><p>Terms &amp; conditions</p><p>Second   <b>part</b></p></body></html>");
  web.userStyleSheet = "a:link {color: #fff}";
  web.stringByEvaluatingJavaScriptFromString("document.body.style.background='black'");
  EXPECT_EQ(web.plainText(), "Terms & conditions\nSecond part");
  EXPECT_EQ(web.evaluatedScripts().size(), 1u);
  auto delegate = std::make_shared<Delegate>();
  web.setDelegate(delegate);
  EXPECT_FALSE(web.tapLink("https://example.invalid/terms"));
  delegate->allow = true;
  EXPECT_TRUE(web.tapLink("https://example.invalid/terms"));
  EXPECT_EQ(d.application().openedURLs().size(), 1u);
}

TEST(ExtrasTest, SearchBarFeedbackPasteboard) {
  testing::AppDriver d;
  UISearchBar bar;
  bar.setKeyboardAppearance(UIKeyboardAppearance::Dark);
  EXPECT_EQ(bar.searchTextField().keyboardAppearance, UIKeyboardAppearance::Dark);
  EXPECT_EQ(bar.sizeThatFits({320, 0}), (CGSize{320, 56}));
  UIGraphicsBeginImageContextWithOptions({1, 1}, false, 1);
  auto pixel = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  bar.setBackgroundImage(pixel, UIBarPosition::Any, UIBarMetrics::Default);
  EXPECT_EQ(bar.backgroundImageForBarPosition(UIBarPosition::Top, UIBarMetrics::Default), pixel);
  UINotificationFeedbackGenerator haptics;
  haptics.activate();
  haptics.notificationOccurred(UINotificationFeedbackType::Success);
  EXPECT_EQ(haptics.played().size(), 1u);
  UIPasteboard::generalPasteboard().setString("ABC-123");
  EXPECT_EQ(UIPasteboard::generalPasteboard().string(), "ABC-123");
}

TEST(ExtrasTest, ASizeTransitionTellsTheRootAndRunsAlongsideBlocksAtItsEnd) {
  testing::AppDriver d;
  struct Root : UIViewController {
    std::vector<std::string> calls;
    void viewWillTransitionToSize(CGSize s, UIViewControllerTransitionCoordinator& c) override {
      calls.push_back("will " + NSStringFromCGSize(s));
      c.animateAlongsideTransition(nullptr, [this](auto&) { calls.push_back("after, width " + std::to_string(int(view()->bounds().width()))); });
    }
  };
  auto root = std::make_shared<Root>();
  auto& w = d.showRootViewController(root);
  w.transitionToSize({667, 375});
  EXPECT_EQ(root->calls, (std::vector<std::string>{"will {667, 375}", "after, width 667"}));
}

}  // namespace
}  // namespace platform::ui
