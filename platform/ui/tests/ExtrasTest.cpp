// The web view's kept markup and text, the search bar, feedback, the pasteboard and a
// window's change of size.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "platform/ui/CAShapeLayer.h"
#include "platform/ui/DrawnImage.h"
#include "platform/ui/Extras.h"
#include "platform/ui/UIImageView.h"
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

// A layer's mask shows the view and its subviews only as much as the mask is opaque there:
// a gradient fades them out, a view's own layer masks by what the view draws, and a hidden
// mask masks nothing.
TEST(ExtrasTest, AMaskShowsTheViewAndItsSubviewsOnlyAsMuchAsItIsOpaque) {
  testing::AppDriver d;
  auto draw = [](const std::function<void(UIView&)>& mask) {
    auto holder = std::make_shared<UIView>(CGRect{0, 0, 40, 100});
    holder->setBackgroundColor(UIColor::whiteColor());
    auto masked = std::make_shared<UIView>(CGRect{0, 0, 40, 100});
    masked->setBackgroundColor(UIColor::blackColor());
    auto inner = std::make_shared<UIView>(CGRect{0, 50, 20, 50});
    inner->setBackgroundColor(UIColor::colorWithRGBA(1, 0, 0, 1));
    masked->addSubview(inner);
    mask(*masked);
    holder->addSubview(masked);
    UIGraphicsBeginImageContextWithOptions({40, 100}, true, 1);
    holder->renderTree(*UIGraphicsGetCurrentContext());
    auto img = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return img;
  };
  // How much of the black (or red) shows over the white: 1 all, 0 none.
  auto shown = [](const std::shared_ptr<UIImage>& img, int x, int y) { return 1 - img->pixelAt(x, y).green; };
  auto gradient = draw([](UIView& v) {
    auto fade = std::make_shared<CAGradientLayer>();
    fade->frame = {0, 0, 40, 100};
    fade->colors = {UIColor::colorWithWhite(1, 1), UIColor::colorWithWhite(1, 0)};
    v.layer().mask = fade;
  });
  EXPECT_GT(shown(gradient, 30, 1), 0.95);
  EXPECT_NEAR(shown(gradient, 30, 50), 0.5, 0.05);
  EXPECT_LT(shown(gradient, 30, 99), 0.05);
  EXPECT_LT(shown(gradient, 10, 99), 0.05);  // the subview fades with it
  EXPECT_NEAR(gradient->pixelAt(10, 75).red, 1.0, 0.02);
  // An image view's layer: opaque over the top half only, placed by its frame.
  std::shared_ptr<UIImageView> keep;
  auto viewMask = draw([&](UIView& v) {
    auto half = drawnImage(40, 50, 1, [](cairo_t* cr) {
      cairo_set_source_rgba(cr, 1, 1, 1, 1);
      cairo_paint(cr);
    });
    keep = std::make_shared<UIImageView>(half);
    keep->setFrame({0, 0, 40, 50});
    v.layer().mask = keep->sharedLayer();
  });
  EXPECT_GT(shown(viewMask, 30, 25), 0.95);
  EXPECT_LT(shown(viewMask, 30, 75), 0.05);
  auto hidden = draw([](UIView& v) {
    auto none = std::make_shared<CAGradientLayer>();
    none->frame = {0, 0, 40, 100};
    none->colors = {UIColor::colorWithWhite(1, 0), UIColor::colorWithWhite(1, 0)};
    none->hidden = true;
    v.layer().mask = none;
  });
  EXPECT_GT(shown(hidden, 30, 99), 0.95);
}

// Content through a vibrancy takes its colour in its own shape; a backdrop fills the effect
// beneath it; no effect leaves the content as drawn and draws nothing of its own.
TEST(ExtrasTest, AVibrancyTintsItsContentInItsShapeAndNoEffectDrawsNothing) {
  testing::AppDriver d;
  auto draw = [](std::optional<UIVibrancyEffect> effect) {
    auto holder = std::make_shared<UIView>(CGRect{0, 0, 100, 40});
    holder->setBackgroundColor(UIColor::whiteColor());
    auto vibrant = UIVisualEffectView::withVibrancy(std::move(effect));
    vibrant->setFrame({0, 0, 60, 40});
    auto ink = std::make_shared<UIView>(CGRect{10, 10, 20, 20});
    ink->setBackgroundColor(UIColor::blackColor());
    vibrant->addSubview(ink);
    holder->addSubview(vibrant);
    UIGraphicsBeginImageContextWithOptions({100, 40}, true, 1);
    holder->renderTree(*UIGraphicsGetCurrentContext());
    auto img = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return img;
  };
  auto same = [](UIColor a, UIColor b) {
    return std::abs(a.red - b.red) < 0.02 && std::abs(a.green - b.green) < 0.02 && std::abs(a.blue - b.blue) < 0.02;
  };
  const UIColor white = UIColor::whiteColor(), black = UIColor::blackColor(), red = UIColor::colorWithRGBA(1, 0, 0, 1);
  auto plain = draw(std::nullopt);
  EXPECT_TRUE(same(plain->pixelAt(20, 20), black));
  EXPECT_TRUE(same(plain->pixelAt(45, 20), white));
  auto tinted = draw(UIVibrancyEffect{"content", red, std::nullopt});
  EXPECT_TRUE(same(tinted->pixelAt(20, 20), red));
  EXPECT_TRUE(same(tinted->pixelAt(45, 20), white));
  EXPECT_TRUE(same(tinted->pixelAt(80, 20), white));
  auto washed = draw(UIVibrancyEffect{"backdrop", std::nullopt, UIColor::colorWithRGBA(0, 0, 1, 1)});
  EXPECT_TRUE(same(washed->pixelAt(45, 20), UIColor::colorWithRGBA(0, 0, 1, 1)));
  EXPECT_TRUE(same(washed->pixelAt(20, 20), black));
  EXPECT_TRUE(same(washed->pixelAt(80, 20), white));
}

// A layer's compositing filter blends the view's drawing with what lies below: a grey of
// 0.3 over a grey of 0.6 reads as each filter's formula gives, and beside the view the
// ground stays as it was.
TEST(ExtrasTest, ACompositingFilterBlendsTheViewWithWhatLiesBelow) {
  testing::AppDriver d;
  struct Case {
    const char* filter;
    double grey;
  };
  const Case cases[] = {
      {"", 0.3},
      {"multiply", 0.18},
      {kCAFilterPlusLighter, 0.9},
      {kCAFilterOverlay, 0.44},     // over a light ground: 1 - 2(1 - 0.3)(1 - 0.6)
      {kCAFilterSoftLight, 0.504},  // a dark ink darkens softly: 0.6 - 0.4 * 0.6 * 0.4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    auto ground = std::make_shared<UIView>(CGRect{0, 0, 40, 20});
    ground->setBackgroundColor(UIColor::colorWithWhite(0.6, 1));
    auto ink = std::make_shared<UIView>(CGRect{0, 0, 20, 20});
    ink->setBackgroundColor(UIColor::colorWithWhite(0.3, 1));
    ink->layer().compositingFilter = c.filter;
    ground->addSubview(ink);
    UIGraphicsBeginImageContextWithOptions({40, 20}, true, 1);
    ground->renderTree(*UIGraphicsGetCurrentContext());
    auto img = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    EXPECT_NEAR(img->pixelAt(10, 10).green, c.grey, 0.02);
    EXPECT_NEAR(img->pixelAt(30, 10).green, 0.6, 0.02);
  }
}

TEST(ImageTest, ContextsNamedImagesTemplatesAndCaps) {
  testing::AppDriver d;
  // A 32x32 checkmark drawn as the settings pages draw theirs.
  UIGraphicsBeginImageContextWithOptions({32, 32}, false, 0);
  UIGraphicsGetCurrentContext()->setFillColor(UIColor::systemBlueColor());
  UIBezierPath::bezierPathWithOvalInRect({1, 1, 30, 30}).fill();
  auto tick = UIBezierPath();
  tick.moveToPoint({9, 17});
  tick.addLineToPoint({13, 21});
  tick.addLineToPoint({22, 12});
  tick.setLineWidth(2);
  tick.setLineCapStyle(CGLineCap::Round);
  UIGraphicsGetCurrentContext()->setStrokeColor(UIColor::whiteColor());
  tick.stroke();
  auto check = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->scale(), 2);
  EXPECT_EQ(check->size(), (CGSize{32, 32}));
  EXPECT_NEAR(check->pixelAt(32, 16).blue, 1, 0.01);
  EXPECT_EQ(check->pixelAt(0, 0).alpha, 0);

  // Named lookup prefers the screen's scale and gives nothing for a missing name.
  auto dir = d.deviceRoot() / "Bundle";
  std::filesystem::create_directories(dir);
  check->writePNG(dir / "Check@2x.png");
  check->imageWithScale(1)->writePNG(dir / "Check.png");
  auto named = UIImage::imageNamed("Check", dir);
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->scale(), 2);
  EXPECT_EQ(UIImage::imageNamed("Missing", dir), nullptr);
  std::ofstream(dir / "Broken.png") << "not a png";
  EXPECT_EQ(UIImage::imageNamed("Broken", dir), nullptr);

  // A template draws in the tint; a tinted copy keeps the shape.
  auto tmpl = named->imageWithRenderingMode(UIImageRenderingMode::AlwaysTemplate);
  UIGraphicsBeginImageContextWithOptions({32, 32}, true, 2);
  UIGraphicsGetCurrentContext()->setFillColor(UIColor::whiteColor());
  UIGraphicsGetCurrentContext()->fillRect({0, 0, 32, 32});
  tmpl->drawInRect(UIGraphicsGetCurrentContext()->cairo(), {0, 0, 32, 32}, UIColor::redColor());
  auto drawn = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  EXPECT_NEAR(drawn->pixelAt(32, 16).red, 1, 0.01);
  EXPECT_NEAR(drawn->pixelAt(32, 16).green, 0, 0.01);
  EXPECT_NEAR(drawn->pixelAt(2, 2).green, 1, 0.01);  // outside the circle the white stays
  EXPECT_NEAR(named->imageWithTintColor(UIColor::greenColor())->pixelAt(32, 16).green, 1, 0.01);
  EXPECT_TRUE(named->imageFlippedForRightToLeftLayoutDirection()->flipsForRightToLeftLayoutDirection());

  // A stretched image with caps keeps its corners: a 28-point square of radius 13 drawn
  // 100 wide is still transparent at its corner and filled in the middle.
  UIGraphicsBeginImageContextWithOptions({28, 28}, false, 1);
  UIGraphicsGetCurrentContext()->setFillColor(UIColor::colorWithWhite(0.101));
  UIBezierPath::bezierPathWithRoundedRect({0, 0, 28, 28}, 13).fill();
  auto pill = UIGraphicsGetImageFromCurrentImageContext()->resizableImageWithCapInsets({14, 14, 14, 14});
  UIGraphicsEndImageContext();
  UIGraphicsBeginImageContextWithOptions({100, 28}, false, 1);
  pill->drawInRect({0, 0, 100, 28});
  auto wide = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  EXPECT_EQ(wide->pixelAt(0, 0).alpha, 0);
  EXPECT_NEAR(wide->pixelAt(50, 14).alpha, 1, 0.01);
  EXPECT_NEAR(wide->pixelAt(99, 14).alpha, 1, 0.3);
}

TEST(AccessibilitySpeechTest, LocalesHaveAVoiceUnlessToldOtherwise) {
  testing::AppDriver d;
  EXPECT_TRUE(UIAccessibilitySpeech::isCharacterVoiceSupportedForLocale("en_US"));
  UIAccessibilitySpeech::setCharacterVoiceSupported("xx_YY", false);
  EXPECT_FALSE(UIAccessibilitySpeech::isCharacterVoiceSupportedForLocale("xx_YY"));
  EXPECT_TRUE(UIAccessibilitySpeech::isCharacterVoiceSupportedForLocale("en_US"));
}

}  // namespace
}  // namespace platform::ui
