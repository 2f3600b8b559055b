#include "platform/settings/companion/BPSSetupViewControllers.h"

#include "platform/settings/companion/BPSStyle.h"

namespace platform::settings {

ui::UILabel& BPSSetupPageViewController::titleLabel() {
  loadViewIfNeeded();
  return *titleLabel_;
}

ui::UIView& BPSSetupPageViewController::contentView() {
  loadViewIfNeeded();
  return *contentView_;
}

void BPSSetupPageViewController::loadView() {
  auto root = std::make_shared<ui::UIView>();
  root->setBackgroundColor(BPSSetupBackgroundColor());
  titleLabel_ = std::make_shared<ui::UILabel>();
  titleLabel_->setFont(BPSTitleFont());
  titleLabel_->setTextColor(BPSTextColor());
  titleLabel_->setNumberOfLines(0);
  titleLabel_->setTextAlignment(ui::NSTextAlignment::Center);
  titleLabel_->setAccessibilityIdentifier("title");
  contentView_ = std::make_shared<ui::UIView>();
  root->addSubview(titleLabel_);
  root->addSubview(contentView_);
  setView(root);
}

void BPSSetupPageViewController::viewWillAppear(bool animated) {
  ui::UIViewController::viewWillAppear(animated);
  titleLabel_->setText(titleString());
}

void BPSSetupPageViewController::viewDidLayoutSubviews() {
  const ui::CGRect& bounds = view()->bounds();
  double side = 24;
  double top = verticalTitleInset();
  ui::CGSize title = titleLabel_->sizeThatFits({bounds.width() - 2 * side, 0});
  titleLabel_->setFrame(ui::CGRect(side, top, bounds.width() - 2 * side, title.height));
  double contentTop = top + title.height + 16;
  contentView_->setFrame(ui::CGRect(0, contentTop, bounds.width(), std::max(0.0, bounds.height() - contentTop)));
}

BPSOptinButtons BPSOptinButtonsForStyle(long style) {
  if (style == 80 || style == 96) return {false, false, true};
  return {true, true, false};
}

void BPSSetupOptinViewController::showOptinConfirmationAlert(const std::string& key, bool optinChoice) {
  auto alert = ui::UIAlertController::alertControllerWithTitle(key, std::nullopt, ui::UIAlertControllerStyle::Alert);
  std::weak_ptr<ui::UIViewController> weak = shared_from_this();
  alert->addAction(ui::UIAlertAction::actionWithTitle("Cancel", ui::UIAlertActionStyle::Cancel));
  alert->addAction(ui::UIAlertAction::actionWithTitle("OK", ui::UIAlertActionStyle::Default,
                                                      [weak, optinChoice](ui::UIAlertAction&) {
                                                        auto page = std::dynamic_pointer_cast<BPSSetupOptinViewController>(
                                                            weak.lock());
                                                        if (page) page->applyConfirmedOptin(optinChoice);
                                                      }));
  presentViewController(alert, true);
}

void BPSSetupOptinViewController::updateTitleLabel() { titleLabel().setText(titleString()); }

ui::UILabel& BPSSetupOptinViewController::detailLabel() {
  loadViewIfNeeded();
  return *detailLabel_;
}

std::shared_ptr<ui::UIButton> BPSSetupOptinViewController::buttonNamed(const std::string& name) const {
  for (const auto& button : buttons_) {
    if (button->accessibilityIdentifier() == name) return button;
  }
  return nullptr;
}

void BPSSetupOptinViewController::loadView() {
  BPSSetupPageViewController::loadView();
  detailLabel_ = std::make_shared<ui::UILabel>();
  detailLabel_->setFont(BPSRegularFontWithSize(15));
  detailLabel_->setTextColor(BPSDetailTextColor());
  detailLabel_->setNumberOfLines(0);
  detailLabel_->setAccessibilityIdentifier("detail");
  contentView_->addSubview(detailLabel_);
}

void BPSSetupOptinViewController::viewWillAppear(bool animated) {
  BPSSetupPageViewController::viewWillAppear(animated);
  detailLabel_->setText(detailString());
  rebuildButtons();
}

void BPSSetupOptinViewController::rebuildButtons() {
  for (const auto& button : buttons_) button->removeFromSuperview();
  buttons_.clear();
  BPSOptinButtons shown = BPSOptinButtonsForStyle(style_);
  std::weak_ptr<ui::UIViewController> weak = shared_from_this();
  auto add = [&](const std::string& name, const std::string& title, void (BPSSetupOptinViewController::*action)()) {
    if (title.empty()) return;
    auto button = ui::UIButton::buttonWithType(ui::UIButtonType::System);
    button->setTitle(title, ui::UIControlStateNormal);
    button->setAccessibilityIdentifier(name);
    button->addTarget(
        this,
        [weak, action](ui::UIControl&) {
          if (auto page = std::dynamic_pointer_cast<BPSSetupOptinViewController>(weak.lock())) ((*page).*action)();
        },
        ui::UIControlEventTouchUpInside);
    contentView_->addSubview(button);
    buttons_.push_back(button);
  };
  if (shown.suggested) add("suggested", suggestedButtonTitle(), &BPSSetupOptinViewController::suggestedButtonPressed);
  if (shown.alternate) add("alternate", alternateButtonTitle(), &BPSSetupOptinViewController::alternateButtonPressed);
  if (shown.okay) add("okay", okayButtonTitle(), &BPSSetupOptinViewController::okayButtonPressed);
  add("learnMore", learnMoreButtonTitle(), &BPSSetupOptinViewController::learnMoreButtonPressed);
}

std::string BPSAboutDetailViewController::text() const {
  std::string out;
  auto line = [&](const std::string& s) {
    if (s.empty()) return;
    if (!out.empty()) out += "\n";
    out += s;
  };
  line(header_);
  for (const std::string& bullet : bullets_) line("• " + bullet);
  for (const Dictionary& paragraph : paragraphs_) {
    line(paragraph.get(BPSAboutTextViewParagraphHeaderKey).stringValue());
    line(paragraph.get(BPSAboutTextViewParagraphTextKey).stringValue());
  }
  line(footer_);
  return out;
}

void BPSAboutDetailViewController::loadView() {
  auto root = std::make_shared<ui::UIView>();
  root->setBackgroundColor(BPSBackgroundColor());
  auto label = std::make_shared<ui::UILabel>();
  label->setNumberOfLines(0);
  label->setTextColor(BPSTextColor());
  label->setText(text());
  label->setAccessibilityIdentifier("about");
  root->addSubview(label);
  setView(root);
}

void BPSAboutDetailViewController::presentWithController(ui::UIViewController& presenter,
                                                         std::function<void()> onDismiss) {
  onDismiss_ = std::move(onDismiss);
  auto self = std::static_pointer_cast<ui::UIViewController>(shared_from_this());
  auto navigation = std::make_shared<ui::UINavigationController>(self);
  std::weak_ptr<ui::UIViewController> weak = self;
  auto done = std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Done, [weak](ui::UIBarButtonItem&) {
    if (auto page = std::dynamic_pointer_cast<BPSAboutDetailViewController>(weak.lock())) page->donePressed();
  });
  navigationItem().setRightBarButtonItem(done);
  container_ = navigation;
  presenter.presentViewController(navigation, true);
}

void BPSAboutDetailViewController::donePressed() {
  auto container = container_.lock();
  auto finished = std::move(onDismiss_);
  onDismiss_ = nullptr;
  if (!container) {
    if (finished) finished();
    return;
  }
  container->dismissViewControllerAnimated(true, [finished] {
    if (finished) finished();
  });
}

}  // namespace platform::settings
