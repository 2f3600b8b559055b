#include "apps/Vazuda/settings-host/TRVSoftwareUpdateViews.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/settings/companion/BPSWatchView.h"
#include "platform/ui/Application.h"
#include "platform/ui/UIProgressView.h"

namespace vazuda {

using platform::ui::CGRect;
using platform::ui::CGSize;
using platform::ui::NSAttributedString;
using platform::ui::NSRange;
using platform::ui::NSTextAlignment;
using platform::ui::NSTextAttributes;
using platform::ui::UIApplication;
using platform::ui::UIBarButtonItem;
using platform::ui::UIBarButtonItemStyle;
using platform::ui::UIBarButtonSystemItem;
using platform::ui::UIColor;
using platform::ui::UIDataDetectorTypeLink;
using platform::ui::UIFont;
using platform::ui::UILabel;
using platform::ui::UIProgressView;
using platform::ui::UIProgressViewStyle;
using platform::ui::UITableView;
using platform::ui::UITextItemInteraction;
using platform::ui::UITextView;
using platform::ui::UITextViewDelegate;
using platform::ui::UIView;
using platform::ui::UIViewAutoresizingFlexibleHeight;
using platform::ui::UIViewAutoresizingFlexibleWidth;
using platform::ui::utf16Length;
namespace ps = platform::settings;

namespace {

constexpr const char* kUpdateViewsTable = "Software Update";
constexpr double kTopLine = 137.5;
constexpr double kInset = 16;
constexpr const char* kPhoneSoftwareUpdateURL = "prefs:root=General&path=SOFTWARE_UPDATE_LINK";

std::string updateViewsText(const std::string& key) { return TRVLocalizedString(key, kUpdateViewsTable); }

// The licence comes as HTML; the sheet shows its text, a paragraph to a line.
std::string plainText(const std::string& html) {
  std::string out;
  bool inTag = false;
  std::string tag;
  for (char c : html) {
    if (c == '<') {
      inTag = true;
      tag.clear();
    } else if (c == '>' && inTag) {
      inTag = false;
      if ((tag == "/p" || tag == "br" || tag == "br/") && !out.empty() && out.back() != '\n') out += '\n';
    } else if (inTag) {
      tag += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

TRVSoftwareUpdateTableView::TRVSoftwareUpdateTableView() = default;

TRVSoftwareUpdateTableView::~TRVSoftwareUpdateTableView() {
  if (progressTimer_) progressTimer_->cancel();
}

void TRVSoftwareUpdateTableView::setState(long state) {
  if (bootIndicator_) return;
  PSSoftwareUpdateTableView::setState(state);
}

void TRVSoftwareUpdateTableView::displayRevLockBootProgressIndicatorWithElapsedDuration(double elapsed, double total) {
  if (bootIndicator_) return;
  PSSoftwareUpdateTableView::setState(Content);
  bootIndicator_ = true;
  elapsed_ = elapsed;
  total_ = total;
  completingLabel_ = std::make_shared<UILabel>();
  completingLabel_->setText(updateViewsText("COMPLETING_UPDATE"));
  completingLabel_->setTextAlignment(NSTextAlignment::Left);
  completingLabel_->setFont(UIFont::systemFontOfSize(16.5));
  completingLabel_->setTextColor(ps::BPSDetailTextColor());
  completingLabel_->setNumberOfLines(0);
  completingLabel_->setAccessibilityIdentifier("softwareUpdate.completing");
  progressBar_ = std::make_shared<UIProgressView>(UIProgressViewStyle::Bar);
  progressBar_->setAccessibilityIdentifier("softwareUpdate.bootProgress");
  // A total of nothing is a boot already over.
  progressBar_->setProgress(total > 0 ? static_cast<float>(std::min(1.0, elapsed / total)) : 1.0f, true);
  for (auto* view : {static_cast<UIView*>(completingLabel_.get()), static_cast<UIView*>(progressBar_.get())}) {
    view->setAlpha(0);
  }
  addSubview(completingLabel_);
  addSubview(progressBar_);
  std::weak_ptr<UIView> weak = weak_from_this();
  UIView::animateWithDuration(
      0.3,
      [this] {
        completingLabel_->setAlpha(1);
        progressBar_->setAlpha(1);
      },
      [weak](bool) {
        auto self = std::dynamic_pointer_cast<TRVSoftwareUpdateTableView>(weak.lock());
        if (!self || self->progressTimer_ || self->progressBar_->progress() >= 1.0f) return;
        self->progressTimer_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
        self->progressTimer_->setEventHandler([weak] {
          if (auto table = std::dynamic_pointer_cast<TRVSoftwareUpdateTableView>(weak.lock())) table->progressTimerFired();
        });
        self->progressTimer_->scheduleRepeating(1.0, 1.0);
        self->progressTimer_->start();
        self->setNeedsLayout();
      });
  setNeedsLayout();
}

void TRVSoftwareUpdateTableView::progressTimerFired() {
  elapsed_ += 1.0;
  const double fraction = total_ > 0 ? elapsed_ / total_ : 1.0;
  if (fraction < 1.0) {
    progressBar_->setProgress(static_cast<float>(fraction), true);
    return;
  }
  progressBar_->setProgress(1.0f, true);
  if (progressTimer_) progressTimer_->cancel();
  progressTimer_.reset();
}

void TRVSoftwareUpdateTableView::informUserOfCompanionUpdate() {
  mgb_vazuda_log().log("Informing user they need to update phone to update watch");
  companionUpdate_ = true;
  PSSoftwareUpdateTableView::setState(Content);
  if (companionText_) return;
  companionText_ = std::make_shared<UITextView>();
  companionText_->setBackgroundColor(ps::BPSBackgroundColor());
  companionText_->editable = false;
  companionText_->dataDetectorTypes = UIDataDetectorTypeLink;
  companionText_->setAccessibilityIdentifier("softwareUpdate.companionUpdate");
  companionText_->setTextViewDelegate(std::dynamic_pointer_cast<UITextViewDelegate>(shared_from_this()));
  const std::string link = updateViewsText("COMPANION_UPDATE_ALLOWS_WATCH_UPDATE_LINK");
  // Zero-width spaces keep a link at either end of the text from running to its edge.
  const std::string zeroWidth = "\u200B";
  const std::string body = zeroWidth + TRVFormat(updateViewsText("COMPANION_UPDATE_ALLOWS_WATCH_UPDATE_FORMAT"), {link}) + zeroWidth;
  NSTextAttributes whole;
  whole.font = UIFont::systemFontOfSize(16.5);
  whole.foregroundColor = ps::BPSTextColor();
  NSAttributedString attributed(body, whole);
  if (const auto at = body.find(link); !link.empty() && at != std::string::npos) {
    NSTextAttributes linked;
    linked.foregroundColor = UIColor::systemBlueColor();
    linked.link = "";
    attributed.addAttributes(linked, {utf16Length(body.substr(0, at)), utf16Length(link)});
  }
  companionText_->setAttributedText(attributed);
  addSubview(companionText_);
  setNeedsLayout();
}

bool TRVSoftwareUpdateTableView::textViewShouldInteractWithURL(UITextView&, const std::string&, NSRange, UITextItemInteraction) {
  UIApplication::sharedApplication().openSensitiveURL(kPhoneSoftwareUpdateURL);
  return false;
}

void TRVSoftwareUpdateTableView::textViewDidChangeSelection(UITextView& view) {
  // The notice is read, not selected.
  if (view.selectedRange().length != 0 || view.selectedRange().location != 0) view.setSelectedRange({0, 0});
}

void TRVSoftwareUpdateTableView::layoutSubviews() {
  PSSoftwareUpdateTableView::layoutSubviews();
  const CGRect b = bounds();
  const double width = std::max(0.0, b.size.width - 2 * kInset);
  if (completingLabel_) {
    const CGSize fitted = completingLabel_->sizeThatFits({width, 1e9});
    const double labelWidth = std::ceil(std::min(width, fitted.width));
    completingLabel_->setFrame({std::floor((b.size.width - labelWidth) / 2), std::floor(kTopLine - 16.5),
                                labelWidth, std::ceil(fitted.height)});
    const CGRect label = completingLabel_->frame();
    progressBar_->setFrame({kInset, label.origin.y + label.size.height + 24, width, progressBar_->frame().size.height > 0 ? progressBar_->frame().size.height : 2});
  }
  if (companionText_) {
    const CGSize fitted = companionText_->sizeThatFits({width, 1e9});
    companionText_->setFrame({std::floor((b.size.width - width) / 2), std::floor(kTopLine - 16.5), width, std::ceil(fitted.height)});
  }
}

TRVSoftwareUpdateTitleCell::TRVSoftwareUpdateTitleCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier,
                                                       std::shared_ptr<ps::PSSpecifier> specifier, ZRDevice device)
    : PSSoftwareUpdateTitleCell(style, std::move(reuseIdentifier), std::move(specifier)), device_(std::move(device)) {}

std::shared_ptr<platform::ui::UIImage> TRVSoftwareUpdateTitleCell::gearBackgroundImage() {
  // The picture is drawn for the device the attribute controller was last told of.
  if (device_) MGBVazudaWatchAttributeController::sharedDeviceController().setDevice(device_);
  const bool newer = device_ && ps::BPSIsDeviceCompatibleWithVersions("2", std::nullopt, device_.get());
  return ps::BPSWatchImageForStyle(8, newer ? "-v2" : "");
}

std::shared_ptr<ps::PSSoftwareUpdateAnimatedIcon> TRVSoftwareUpdateTitleCell::newSoftwareUpdateAnimatedIconWithFrame(CGRect frame) {
  return std::make_shared<TRVSoftwareUpdateAnimatedIcon>(frame);
}

UIColor TRVSoftwareUpdateTitleCell::updateProgressTintColor() {
  return progressDisplayStyle() == ps::PSSoftwareUpdateProgressStyle::Bar ? ps::BPSNormalProgressTintColor()
                                                                           : ps::BPSStalledProgressTintColor();
}

void TRVSoftwareUpdateTitleCell::layoutSubviews() {
  PSSoftwareUpdateTitleCell::layoutSubviews();
  // The update's name and, under it, what the update is doing: as many lines as it takes.
  if (UILabel* title = titleLabel()) {
    title->setNumberOfLines(0);
    CGRect frame = title->frame();
    frame.size.height = std::max(frame.size.height, std::ceil(title->sizeThatFits({frame.size.width, 1e9}).height));
    title->setFrame(frame);
  }
}

TRVSoftwareUpdateAnimatedIcon::TRVSoftwareUpdateAnimatedIcon(CGRect frame) : PSSoftwareUpdateAnimatedIcon(frame) {}

std::shared_ptr<platform::ui::UIImageView> TRVSoftwareUpdateAnimatedIcon::outerGearView() {
  auto gear = platform::ui::UIImage::imageNamed(outerGearImageName);
  auto view = std::make_shared<platform::ui::UIImageView>(gear ? gear->imageWithTintColor(UIColor::whiteColor()) : nullptr);
  view->setOpaque(true);
  view->setAccessibilityIdentifier("softwareUpdate.gear");
  return view;
}

TRVSoftwareUpdateCellFooterView::TRVSoftwareUpdateCellFooterView(std::shared_ptr<ps::PSSpecifier> specifier)
    : PSHeaderFooterView(std::move(specifier)), textView_(std::make_shared<UITextView>()) {
  textView_->setBackgroundColor(UIColor::clearColor());
  textView_->showsVerticalScrollIndicator = false;
  textView_->editable = false;
  textView_->selectable = false;
  textView_->scrollEnabled = false;
  textView_->textColor = ps::BPSTextColor();
  textView_->font = UIFont::preferredFontForTextStyle(platform::ui::UIFontTextStyle::Footnote);
  textView_->setAccessibilityIdentifier("softwareUpdate.footer");
  addSubview(textView_);
}

std::string TRVSoftwareUpdateCellFooterView::footerText() const {
  const auto& group = specifier();
  const std::string* text = group ? group->property(ps::PSFooterTextGroupKey).asString() : nullptr;
  return text ? *text : std::string();
}

void TRVSoftwareUpdateCellFooterView::layoutSubviews() {
  UIView::layoutSubviews();
  text_ = footerText();
  textView_->setText(text_);
  const auto insets = textView_->textContainerInset;
  const double left = ps::BPSTableCellLeftPad() - insets.left;
  const double top = ps::BPSSectionFooterTopPad() - insets.top;
  const double width = std::max(0.0, bounds().size.width - 2 * left);
  textView_->setFrame({left, top, width, textView_->sizeThatFits({width, 1e9}).height});
}

CGSize TRVSoftwareUpdateCellFooterView::sizeThatFits(CGSize size) const {
  const std::string text = footerText();
  if (text.empty()) return {0, 0};
  UITextView measure;
  measure.font = textView_->font;
  measure.textContainerInset = {};
  measure.setText(text);
  const double textWidth = std::max(0.0, size.width - 2 * ps::BPSTableCellLeftPad());
  return {size.width, ps::BPSSectionFooterTopPad() + ps::BPSSectionFooterBottomPad() + measure.sizeThatFits({textWidth, 1e9}).height};
}

TRVSoftwareUpdateReleaseNotesDetail::TRVSoftwareUpdateReleaseNotesDetail() { setTitle(updateViewsText("ABOUT_THIS_UPDATE")); }

void TRVSoftwareUpdateReleaseNotesDetail::loadView() {
  webView_ = std::make_shared<platform::ui::UIWebView>(CGRect{0, 0, 10, 10});
  webView_->setOpaque(false);
  webView_->setBackgroundColor(ps::BPSBackgroundColor());
  webView_->scrollView().indicatorStyle = platform::ui::UIScrollViewIndicatorStyle::White;
  webView_->minimumZoomFontSize = 0;
  webView_->userStyleSheet = TRVFormat("a:link {color: %@;}\n", {ps::BPSStyleStringForColor(ps::BPSVazudaTintColor())});
  webView_->setAccessibilityIdentifier("softwareUpdate.releaseNotes");
  webView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  webView_->loadHTMLString(releaseNotes());
  setView(webView_);
}

void TRVSoftwareUpdateReleaseNotesDetail::viewWillAppear(bool animated) {
  PSSoftwareUpdateReleaseNotesDetail::viewWillAppear(animated);
  if (!webView_) return;
  // Notes handed over after the page was made are shown when it comes up.
  if (webView_->html() != releaseNotes()) webView_->loadHTMLString(releaseNotes());
  webView_->scrollView().decelerationRate = 0.998;
  webView_->stringByEvaluatingJavaScriptFromString("document.body.style.webkitUserSelect='none';");
  webView_->stringByEvaluatingJavaScriptFromString(
      TRVFormat("document.body.style.backgroundColor='%@';", {ps::BPSStyleStringForColor(ps::BPSBackgroundColor())}));
  webView_->stringByEvaluatingJavaScriptFromString(
      TRVFormat("document.body.style.color='%@';", {ps::BPSStyleStringForColor(ps::BPSTextColor())}));
  webView_->setBackgroundColor(ps::BPSBackgroundColor());
}

TRVSoftwareUpdateLicenseController::TRVSoftwareUpdateLicenseController(std::string license, std::function<void()> agree,
                                                                       std::function<void()> disagree)
    : license_(std::move(license)) {
  setTitle(updateViewsText("TERMS_AND_CONDITIONS"));
  auto no = std::make_shared<UIBarButtonItem>(updateViewsText("DISAGREE"), UIBarButtonItemStyle::Plain,
                                              [disagree = std::move(disagree)](UIBarButtonItem&) {
                                                if (disagree) disagree();
                                              });
  no->accessibilityIdentifier = "softwareUpdate.terms.disagree";
  auto yes = std::make_shared<UIBarButtonItem>(updateViewsText("AGREE"), UIBarButtonItemStyle::Done,
                                               [agree = std::move(agree)](UIBarButtonItem&) {
                                                 if (agree) agree();
                                               });
  yes->accessibilityIdentifier = "softwareUpdate.terms.agree";
  toolbarItems = {no, std::make_shared<UIBarButtonItem>(UIBarButtonSystemItem::FlexibleSpace), yes};
}

void TRVSoftwareUpdateLicenseController::loadView() {
  auto textView = std::make_shared<UITextView>();
  textView->editable = false;
  textView->font = UIFont::systemFontOfSize(13);
  textView->textColor = ps::BPSTextColor();
  textView->setBackgroundColor(ps::BPSBackgroundColor());
  textView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  textView->setAccessibilityIdentifier("softwareUpdate.terms");
  textView->setText(plainText(license_));
  setView(textView);
}

std::shared_ptr<platform::bundle::Bundle> TRVSoftwareUpdatePINController::stringsBundle() const {
  return platform::bundle::Bundle::mainBundle();
}

void TRVRegisterSoftwareUpdateViewClasses() {
  auto& classes = platform::bundle::ClassRegistry::shared();
  classes.registerClass<UITableView>("TRVSoftwareUpdateTableView", [] { return std::make_shared<TRVSoftwareUpdateTableView>(); });
  ps::PSRegisterPINControllerClass<TRVSoftwareUpdatePINController>("TRVSoftwareUpdatePINController", classes);
  ps::PSRegisterHeaderFooterViewClass<TRVSoftwareUpdateCellFooterView>("TRVSoftwareUpdateCellFooterView", classes);
}

}  // namespace vazuda
