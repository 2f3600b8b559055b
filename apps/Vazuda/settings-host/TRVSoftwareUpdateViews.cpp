#include "apps/Vazuda/settings-host/TRVSoftwareUpdateViews.h"

#include <algorithm>
#include <cmath>

#include "apps/Vazuda/shell/TRVAppHelpers.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Extras.h"

namespace vazuda {

namespace ps = platform::settings;
using namespace platform::ui;

namespace {

constexpr const char* kTable = "Software Update";
// Per screen class, smallest first: the side inset, and the text's top line.
constexpr double kInset[] = {16, 43.5, 53.5, 53.5};
constexpr double kTopLine = 137.5;

}  // namespace

TRVSoftwareUpdateTableView::TRVSoftwareUpdateTableView() = default;

TRVSoftwareUpdateTableView::~TRVSoftwareUpdateTableView() {
  if (progressTimer_) progressTimer_->cancel();
}

void TRVSoftwareUpdateTableView::displayRevLockBootProgressIndicatorWithElapsedDuration(double elapsed, double total) {
  if (displayingBoot_) return;
  PSSoftwareUpdateTableView::setState(Content);
  displayingBoot_ = true;
  elapsed_ = elapsed;
  total_ = total;
  updateCompletingLabel_ = std::make_shared<UILabel>();
  updateCompletingLabel_->setText(TRVLocalizedString("COMPLETING_UPDATE", kTable));
  updateCompletingLabel_->setTextAlignment(NSTextAlignment::Left);
  updateCompletingLabel_->setFont(UIFont::systemFontOfSize(16.5));
  updateCompletingLabel_->setBackgroundColor(UIColor::clearColor());
  updateCompletingLabel_->setTextColor(ps::BPSDetailTextColor());
  updateCompletingLabel_->setNumberOfLines(0);
  updateCompletingLabel_->setAccessibilityIdentifier("softwareUpdate.completing");
  progressBar_ = std::make_shared<UIProgressView>(UIProgressViewStyle::Bar);
  progressBar_->setBackgroundColor(UIColor::lightGrayColor());
  progressBar_->setAccessibilityIdentifier("softwareUpdate.bootProgress");
  // A total of nothing has nothing left to wait for.
  progressBar_->setProgress(total > 0 ? static_cast<float>(std::min(1.0, elapsed / total)) : 1.0f, true);
  updateCompletingLabel_->setAlpha(0);
  progressBar_->setAlpha(0);
  addSubview(updateCompletingLabel_);
  addSubview(progressBar_);
  UIView::animateWithDuration(
      0.3,
      [this] {
        updateCompletingLabel_->setAlpha(1);
        progressBar_->setAlpha(1);
      },
      [this](bool) {
        if (progressTimer_ || bootProgress() >= 1.0f) return;
        progressTimer_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
        // The timer is this view's and cancelled with it: the handler never outlives it.
        progressTimer_->setEventHandler([this] { progressTimerFired(); });
        progressTimer_->scheduleRepeating(1.0, 1.0);
        progressTimer_->start();
        setNeedsLayout();
      });
}

void TRVSoftwareUpdateTableView::progressTimerFired() {
  elapsed_ += 1.0;
  const double portion = total_ > 0 ? elapsed_ / total_ : 1.0;
  if (portion < 1.0) {
    progressBar_->setProgress(static_cast<float>(portion), true);
    return;
  }
  progressBar_->setProgress(1.0f, true);
  if (progressTimer_) progressTimer_->cancel();
  progressTimer_.reset();
}

void TRVSoftwareUpdateTableView::setState(long state) {
  // The final boot's indicator stays whatever the pane learns meanwhile.
  if (displayingBoot_) return;
  PSSoftwareUpdateTableView::setState(state);
}

void TRVSoftwareUpdateTableView::layoutSubviews() {
  PSSoftwareUpdateTableView::layoutSubviews();
  if (!displayingBoot_) return;
  const double inset = kInset[std::min<unsigned>(TRVScreenClass(), 3)];
  const double width = std::max(0.0, bounds().width() - 2 * inset);
  const CGSize size = updateCompletingLabel_->sizeThatFits({width, 0});
  const double top = std::floor(kTopLine - updateCompletingLabel_->font().ascender());
  updateCompletingLabel_->setFrame(
      {std::floor((bounds().width() - size.width) / 2), top, std::ceil(size.width), std::ceil(size.height)});
  const CGRect bar = progressBar_->frame();
  progressBar_->setFrame({inset, updateCompletingLabel_->frame().maxY() + 24, width, bar.height() > 0 ? bar.height() : 2});
}

TRVSoftwareUpdateLicenseController::TRVSoftwareUpdateLicenseController(std::string license, std::function<void()> agree,
                                                                     std::function<void()> disagree)
    : license_(std::move(license)), agree_(std::move(agree)), disagree_(std::move(disagree)) {
  setTitle(TRVLocalizedString("TERMS_AND_CONDITIONS", kTable));
  auto disagreeItem = std::make_shared<UIBarButtonItem>(TRVLocalizedString("DISAGREE", kTable), UIBarButtonItemStyle::Plain,
                                                        [this](UIBarButtonItem&) {
                                                          if (disagree_) disagree_();
                                                        });
  disagreeItem->accessibilityIdentifier = "softwareUpdate.terms.disagree";
  auto agreeItem = std::make_shared<UIBarButtonItem>(TRVLocalizedString("AGREE", kTable), UIBarButtonItemStyle::Done,
                                                     [this](UIBarButtonItem&) {
                                                       if (agree_) agree_();
                                                     });
  agreeItem->accessibilityIdentifier = "softwareUpdate.terms.agree";
  toolbarItems = {disagreeItem, UIBarButtonItem::flexibleSpace(), agreeItem};
}

void TRVSoftwareUpdateLicenseController::loadView() {
  // The licence comes as HTML; the sheet shows it read-only in the host's colours.
  auto text = std::make_shared<UIWebView>();
  text->setBackgroundColor(ps::BPSBackgroundColor());
  text->bodyColor = ps::BPSTextColor();
  text->loadHTMLString(license_);
  text->setAccessibilityIdentifier("softwareUpdate.terms.text");
  setView(text);
}

void TRVSoftwareUpdatePINController::registerClass() {
  ps::PSRegisterPINControllerClass<TRVSoftwareUpdatePINController>("TRVSoftwareUpdatePINController");
}

}  // namespace vazuda
