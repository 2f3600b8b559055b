/*
 * Puts up a black page with a title, a detail text, a running spinner and a caption under it. The
 * constructor makes the labels and the spinner, loadView hangs them in the base page's content
 * view, and each layout pass stacks them downwards, every element placed from the measured
 * position of the one above. To show itself, the page wraps itself in a navigation controller and
 * is presented without animation, after any transition still running on the presenting controller.
 */
#include "apps/Vazuda/setup/pages/TRVUnpairingViewController.h"

#include <cmath>

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/common/TRVNavigationController.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Geometry.h"

namespace vazuda {

using namespace platform::ui;
namespace settings = platform::settings;

namespace {

// Zero lines means no line limit, so a long translation wraps; the layout pass therefore has to
// measure the label's height.
std::shared_ptr<UILabel> pageLabel(const std::string& text, const UIColor& color, double size, const char* identifier) {
  auto label = std::make_shared<UILabel>();
  label->setBackgroundColor(UIColor::clearColor());
  label->setTextColor(color);
  label->setFont(settings::BPSRegularFontWithSize(size));
  label->setTextAlignment(NSTextAlignment::Center);
  label->setAdjustsFontSizeToFitWidth(true);
  label->setNumberOfLines(0);
  label->setText(text);
  label->setAccessibilityIdentifier(identifier);
  return label;
}

double pixel(double v) { return roundToPixel(v, UIScreen::mainScreen().scale()); }

}  // namespace

// The spinner and labels exist from construction on, so loadView can add them without checking for
// null.
TRVUnpairingViewController::TRVUnpairingViewController() : titleString_(TRVLocalizedString("UNPAIRING_TITLE")) {
  activityIndicator_ = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::White);
  activityIndicator_->setAccessibilityIdentifier("unpairing.spinner");
  activityIndicator_->startAnimating();
  headerLabel_ = pageLabel(TRVLocalizedString("UNPAIRING_DETAIL"), UIColor::whiteColor(), 18, "unpairing.detail");
  activityLabel_ = pageLabel(TRVLocalizedString("UNPAIRING"), UIColor::systemGrayColor(),
                             settings::BPSScreenValueGetRelevantValue(15, 16, 16, 16), "unpairing.activity");
}

void TRVUnpairingViewController::loadView() {
  settings::BPSSetupPageViewController::loadView();
  view()->setBackgroundColor(UIColor::blackColor());
  view()->setAccessibilityIdentifier("unpairing");
  contentView_->addSubview(headerLabel_);
  contentView_->addSubview(activityIndicator_);
  contentView_->addSubview(activityLabel_);
  // The base has already placed the content view in the page; it is added again, on top.
  view()->addSubview(contentView_);
}

void TRVUnpairingViewController::viewDidLayoutSubviews() {
  settings::BPSSetupPageViewController::viewDidLayoutSubviews();
  titleLabel_->setText(titleString());
  const double width = view()->bounds().width();
  const double margin = settings::BPSScreenValueGetRelevantValue(16, 43.5, 44, 44);
  // With a width of 320 and a margin of 16 the text gets 288; a view that has no width yet gives 0
  // rather than a negative width.
  const double fit = std::max(0.0, width - 2 * margin);
  // The title's last baseline in the content view's coordinates.
  const double titleBaseline =
      titleLabel_->frame().origin.y + titleLabel_->lastBaselineFromTop() - contentView_->frame().origin.y;

  const CGSize header = headerLabel_->sizeThatFits({fit, 0});
  // This frame gives the label its size with a provisional top of 0; the baseline is read after
  // it, and the second frame corrects the top.
  headerLabel_->setFrame({pixel((width - header.width) / 2), 0, pixel(header.width), pixel(header.height)});
  // The gap runs from baseline to baseline, so the label's own first baseline is taken off: title
  // baseline 100, gap 30 and first baseline 17 put the top at 113.
  const double headerTop = titleBaseline + settings::BPSScreenValueGetRelevantValue(26, 29, 30, 30) -
                           headerLabel_->firstBaselineFromTop();
  headerLabel_->setFrame({headerLabel_->frame().origin.x, pixel(headerTop), pixel(header.width), pixel(header.height)});

  const CGSize spinner = activityIndicator_->sizeThatFits({});
  // Measured from the last line, so a detail text that wraps pushes the spinner and its caption
  // down.
  const double headerBaseline = headerLabel_->frame().origin.y + headerLabel_->lastBaselineFromTop();
  activityIndicator_->setFrame({pixel((width - spinner.width) / 2),
                                pixel(headerBaseline + settings::BPSScreenValueGetRelevantValue(133.5, 143.5, 137, 137)),
                                spinner.width, spinner.height});

  const CGSize activity = activityLabel_->sizeThatFits({fit, 0});
  activityLabel_->setFrame({pixel((width - activity.width) / 2), 0, pixel(activity.width), pixel(activity.height)});
  const double spinnerBottom = activityIndicator_->frame().origin.y + activityIndicator_->frame().size.height;
  // Here the gap runs from the spinner's bottom edge to the caption's first baseline: bottom 300,
  // gap 20 and first baseline 15 give a top of 305.
  const double activityTop = spinnerBottom + settings::BPSScreenValueGetRelevantValue(20, 20, 22, 22) -
                             activityLabel_->firstBaselineFromTop();
  activityLabel_->setFrame({activityLabel_->frame().origin.x, pixel(activityTop), pixel(activity.width), pixel(activity.height)});
}

void TRVUnpairingViewController::presentWithController(UIViewController& presenting) {
  // The page must already be owned by a shared_ptr when this is called, as the navigation
  // controller takes shared ownership of it.
  auto self = std::dynamic_pointer_cast<UIViewController>(UIViewController::shared_from_this());
  auto navigation = std::make_shared<TRVNavigationController>(self);
  navigation->modalPresentationStyle = UIModalPresentationStyle::OverFullScreen;
  navigation->view()->setBackgroundColor(UIColor::clearColor());
  TRVApplyNavigationBarStyle(navigation->navigationBar());
  std::weak_ptr<UIViewController> weakPresenting = presenting.weak_from_this();
  // The closure keeps the navigation controller, and with it this page, alive until it has run,
  // but holds the presenter weakly: if that is gone by then, nothing is presented.
  auto present = [weakPresenting, navigation] {
    if (auto from = weakPresenting.lock()) from->presentViewController(navigation, false);
  };
  auto coordinator = presenting.transitionCoordinator();
  if (coordinator && !coordinator->hasEnded()) {
    // UIKit does not reliably present during a running transition, so the call sits in the
    // completion block; the empty first block means nothing is animated alongside.
    coordinator->animateAlongsideTransition({}, [present](UIViewControllerTransitionCoordinator&) { present(); });
  } else {
    present();
  }
}

}  // namespace vazuda
