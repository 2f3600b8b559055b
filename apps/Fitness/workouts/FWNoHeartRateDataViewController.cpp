/*
 * Builds the modal screen of a crossed-out heart, a title, a text and a link, and opens the
 * support article when the link is tapped. loadView makes the views and sets the retry count to
 * zero; viewWillLayoutSubviews places them. A tap goes to openKBURLWithRetry, which calls itself
 * from the failure branch of its completion. The shared count decides whether an attempt uses the
 * current locale or en_US.
 */
#include "apps/Fitness/workouts/FWNoHeartRateDataViewController.h"

#include <cairo.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "apps/Fitness/core/FitnessConstants.h"
#include "apps/Fitness/workouts/FWWorkoutsScreens.h"
#include "platform/base/UserDefaults.h"
#include "platform/fitnessui/FIUIExtensions.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"
#include "platform/ui/DrawnImage.h"

namespace fitness {

namespace ui = platform::ui;

namespace {

platform::log::Logger& noHeartRateLog() { return platform::log::Logger::get("com.orvek.healthd", "activity"); }

// A bare host: constructKBURLWithLocale adds the scheme and the slashes around it.
constexpr const char* kDefaultArticleHost = "support.orvek.example";
constexpr const char* kDefaultArticleIdentifier = "HT204666";

// A heart in the heart-rate colour, crossed out.
std::shared_ptr<ui::UIImage> noDataIcon() {
  // The image is 144 by 128 pixels at scale 2, so after the scaling the path is in a space of 72
  // by 64 points, with the heart symmetric about x = 36.
  return ui::drawnImage(144, 128, 2, [](cairo_t* cr) {
    cairo_scale(cr, 2, 2);
    cairo_set_source_rgb(cr, 1, 0.23, 0.3);
    cairo_move_to(cr, 36, 58);
    cairo_curve_to(cr, 0, 34, 4, 4, 24, 6);
    cairo_curve_to(cr, 32, 7, 36, 14, 36, 16);
    cairo_curve_to(cr, 36, 14, 40, 7, 48, 6);
    cairo_curve_to(cr, 68, 4, 72, 34, 36, 58);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 4);
    // The round caps reach 2 points past each end of the 4 point line, so it spans y = 2 to y = 62
    // at most and still fits the height of 64.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 14, 4);
    cairo_line_to(cr, 58, 60);
    cairo_stroke(cr);
  });
}

// An empty setting counts as unset, so clearing it brings the built-in value back.
std::string setting(const char* key, const char* fallback) {
  std::string value = platform::UserDefaults::shared().getAppStringValue(key, kFitnessDefaultsDomain);
  return value.empty() ? fallback : value;
}

std::shared_ptr<ui::UILabel> centredLabel(const ui::UIFont& font, const ui::UIColor& color, const std::string& text) {
  auto l = std::make_shared<ui::UILabel>();
  l->setFont(font);
  l->setTextColor(color);
  l->setTextAlignment(ui::NSTextAlignment::Center);
  l->setText(text);
  return l;
}

}  // namespace

std::shared_ptr<ui::UINavigationController> FWNoHeartRateDataViewController::heartRateModalNavigationController() {
  return std::make_shared<ui::UINavigationController>(std::make_shared<FWNoHeartRateDataViewController>());
}

void FWNoHeartRateDataViewController::loadView() {
  ui::UIViewController::loadView();
  urlRetryCount_ = 0;
  view()->setBackgroundColor(ui::UIColor::blackColor());
  auto done = std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Done, [this](ui::UIBarButtonItem&) { doneTapped(); });
  done->accessibilityIdentifier = "heartrate.nodata.done";
  navigationItem().setRightBarButtonItem(done);
  iconImageView_ = std::make_shared<ui::UIImageView>(noDataIcon());
  view()->addSubview(iconImageView_);
  titleLabel_ = centredLabel(ui::UIFont::systemFontOfSize(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Title2).pointSize(), ui::UIFontWeight::Bold),
                             ui::UIColor::whiteColor(), FWLocalized("HEART_RATE_NO_DATA_MODAL_TITLE"));
  view()->addSubview(titleLabel_);
  bodyLabel_ = centredLabel(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body), ui::UIColor::whiteColor(),
                            FWLocalized("HEART_RATE_NO_DATA_MODAL_BODY"));
  bodyLabel_->setNumberOfLines(0);
  view()->addSubview(bodyLabel_);
  linkLabel_ = centredLabel(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body), platform::fitnessui::FIUIMetricColors::energyColors().nonGradientTextColor,
                            FWLocalized("HEART_RATE_KB_LINK_TITLE"));
  view()->addSubview(linkLabel_);
  // The button has no title of its own: it lies over the link label, which shows the text, and
  // takes the touches.
  linkButton_ = std::make_shared<ui::UIButton>(ui::UIButtonType::Custom);
  linkButton_->setAccessibilityIdentifier("heartrate.nodata.link");
  linkButton_->addTarget(this, [this](ui::UIControl&) { kbLinkTapped(); }, ui::UIControlEventTouchUpInside);
  view()->addSubview(linkButton_);
}

void FWNoHeartRateDataViewController::viewWillLayoutSubviews() {
  ui::UIViewController::viewWillLayoutSubviews();
  if (!titleLabel_) return;
  // The column (icon, title, body, link) centred on the safe area, 12 pt inside its sides.
  const ui::CGRect safe = view()->safeAreaLayoutFrame();
  const double inner = std::max(0.0, safe.width() - 24);
  // A height of 10000 leaves the text room to wrap, and rounding up keeps a fraction of a point
  // from cutting off the last line.
  const auto fit = [&](ui::UILabel& l) { return std::ceil(l.sizeThatFits({inner, 10000}).height); };
  const ui::CGSize icon = iconImageView_->image() ? iconImageView_->image()->size() : ui::CGSize{};
  const double titleGap = ui::UIFontMetrics(ui::UIFontTextStyle::Title2).scaledValueForValue(44);
  const double bodyGap = ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(32);
  const double linkGap = ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(30);
  const double titleH = fit(*titleLabel_), bodyH = fit(*bodyLabel_), linkH = fit(*linkLabel_);
  const double height = icon.height + titleGap + bodyGap + linkGap + titleH / 2 + bodyH + linkH / 2;
  double y = safe.midY() - height / 2;
  iconImageView_->setFrame({safe.midX() - icon.width / 2, y, icon.width, icon.height});
  // The gap runs from the icon's bottom to the title's middle, hence half the title's height off;
  // the link is placed the same way from the text's bottom.
  y += icon.height + titleGap - titleH / 2;
  titleLabel_->setFrame({safe.minX() + 12, y, inner, titleH});
  y += titleH + bodyGap - titleH / 2;
  bodyLabel_->setFrame({safe.minX() + 12, y, inner, bodyH});
  y += bodyH + linkGap - linkH / 2;
  linkLabel_->setFrame({safe.minX() + 12, y, inner, linkH});
  // A touch area 44 points high, centred on the link: a label 20 high at y = 500 gives a button
  // from 488 to 532.
  linkButton_->setFrame({safe.minX() + 12, y + linkH / 2 - 22, inner, 44});
}

void FWNoHeartRateDataViewController::doneTapped() {
  // Inside a navigation controller that controller is what was presented, so it is the one to
  // dismiss; without one the screen dismisses itself.
  if (auto* nav = navigationController()) nav->dismissViewControllerAnimated(true);
  else dismissViewControllerAnimated(true);
}

void FWNoHeartRateDataViewController::kbLinkTapped() { openKBURLWithRetry(); }

std::string FWNoHeartRateDataViewController::constructKBURLWithLocale(const std::string& localeIdentifier) {
  std::string locale = localeIdentifier;
  // The cast matters because std::tolower is undefined for a negative char. "zh_Hans_CN" becomes
  // "zh-hans-cn".
  for (char& c : locale) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "https://" + setting(kFWHeartRateArticleHostKey, kDefaultArticleHost) + "/" + locale + "/" +
         setting(kFWHeartRateArticleIdentifierKey, kDefaultArticleIdentifier);
}

// From a count of 0, two attempts use the current locale and raise it to 1 and 2; the third finds
// 2, uses en_US and ends the chain whatever the outcome.
void FWNoHeartRateDataViewController::openKBURLWithRetry() {
  auto self = std::static_pointer_cast<FWNoHeartRateDataViewController>(shared_from_this());
  if (urlRetryCount_ > 1) {
    ++urlRetryCount_;
    ui::UIApplication::sharedApplication().openURL(constructKBURLWithLocale("en_US"), {}, [](bool ok) {
      if (!ok) noHeartRateLog().error("Failed to open knowledge base URL for no-heart-rate view with en_US locale. Giving up.");
    });
    return;
  }
  // Raised before the call, so that a completion run inside openURL already finds the new count
  // when it comes back here.
  ++urlRetryCount_;
  // The retry holds the screen until it has run.
  ui::UIApplication::sharedApplication().openURL(constructKBURLWithLocale(icu::Locale::getDefault().getName()), {}, [self](bool ok) {
    if (ok) return;
    noHeartRateLog().error("Failed to open knowledge base URL for no-heart-rate view with current locale.");
    self->openKBURLWithRetry();
  });
}

}  // namespace fitness
