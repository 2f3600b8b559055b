/*
 * Builds the set-up pages from code: views are created in loadView, filled with the page's answers
 * in viewWillAppear and given frames in viewDidLayoutSubviews. The opt-in page extends the plain
 * page at each of these steps and calls the base first, because it works inside the content view
 * the base has made and placed. Its buttons are made afresh at each appearance and reach the page
 * through weak pointers. The about page joins its pieces into one text and wraps itself in a
 * navigation controller when presented.
 */
#include "platform/settings/companion/BPSSetupViewControllers.h"

#include "platform/settings/companion/BPSStyle.h"

#include <algorithm>

namespace platform::settings {

ui::UILabel& BPSSetupPageViewController::titleLabel() {
  // The label exists only once loadView has run, so the view is loaded before the pointer is
  // followed; the other view accessors do the same.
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
  // Zero means no limit on lines, which lets a long title wrap; the layout then takes its height
  // from sizeThatFits.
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
  // The title is asked for at each appearance, so an answer that changes while the page is away
  // shows when it returns.
  titleLabel_->setText(titleString());
}

void BPSSetupPageViewController::viewDidLayoutSubviews() {
  const ui::CGRect& bounds = view()->bounds();
  double side = 24;
  double top = verticalTitleInset();
  ui::CGSize title = titleLabel_->sizeThatFits({bounds.width() - 2 * side, 0});
  titleLabel_->setFrame(ui::CGRect(side, top, bounds.width() - 2 * side, title.height));
  // With an inset of 40 and a title 34 high, the content starts at 40 + 34 + 16 = 90 and takes the
  // rest of the height; the max keeps that from going negative on a very short view.
  double contentTop = top + title.height + 16;
  contentView_->setFrame(ui::CGRect(0, contentTop, bounds.width(), std::max(0.0, bounds.height() - contentTop)));
}

BPSOptinButtons BPSOptinButtonsForStyle(long style) {
  if (style == 80 || style == 96) return {false, false, true};
  return {true, true, false};
}

void BPSSetupOptinViewController::showOptinConfirmationAlert(const std::string& key, bool optinChoice) {
  auto alert = ui::UIAlertController::alertControllerWithTitle(key, std::nullopt, ui::UIAlertControllerStyle::Alert);
  // The alert's handler holds the page weakly, so a waiting alert does not keep it alive, and OK
  // does nothing once the page is gone.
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

ui::UILabel& BPSSetupOptinViewController::detailTitleLabel() {
  loadViewIfNeeded();
  return *detailTitleLabel_;
}

BPSWatchView& BPSSetupOptinViewController::watchView() {
  loadViewIfNeeded();
  return *watchView_;
}

std::shared_ptr<ui::UIButton> BPSSetupOptinViewController::buttonNamed(const std::string& name) const {
  for (const auto& button : buttons_) {
    if (button->accessibilityIdentifier() == name) return button;
  }
  return nullptr;
}

void BPSSetupOptinViewController::loadView() {
  // Must come first: the base creates contentView_, to which the views below are added.
  BPSSetupPageViewController::loadView();
  detailLabel_ = std::make_shared<ui::UILabel>();
  detailLabel_->setFont(BPSRegularFontWithSize(15));
  detailLabel_->setTextColor(BPSDetailTextColor());
  detailLabel_->setNumberOfLines(0);
  detailLabel_->setAccessibilityIdentifier("detail");
  detailTitleLabel_ = std::make_shared<ui::UILabel>();
  detailTitleLabel_->setFont(BPSFontWithSize(17));
  detailTitleLabel_->setTextColor(BPSTextColor());
  detailTitleLabel_->setNumberOfLines(0);
  detailTitleLabel_->setAccessibilityIdentifier("detailTitle");
  alternateNote_ = std::make_shared<ui::UILabel>();
  alternateNote_->setFont(BPSRegularFontWithSize(13));
  alternateNote_->setTextColor(BPSDetailTextColor());
  alternateNote_->setNumberOfLines(0);
  alternateNote_->setTextAlignment(ui::NSTextAlignment::Center);
  alternateNote_->setAccessibilityIdentifier("alternateNote");
  watchView_ = std::make_shared<BPSWatchView>(1);
  watchView_->setAccessibilityIdentifier("watchView");
  for (const auto& v : std::vector<std::shared_ptr<ui::UIView>>{watchView_, detailTitleLabel_, detailLabel_, alternateNote_}) {
    contentView_->addSubview(v);
  }
}

void BPSSetupOptinViewController::viewWillAppear(bool animated) {
  BPSSetupPageViewController::viewWillAppear(animated);
  // An attributed detail wins, and detailString is not asked for at all in that case.
  if (auto attributed = detailAtrributedString()) {
    detailLabel_->setAttributedText(*attributed);
  } else {
    detailLabel_->setText(detailString());
  }
  detailTitleLabel_->setText(detailTitleString());
  std::string image = imageResource();
  watchView_->setScreenImageName(image);
  // The hidden flag also steers the layout, which gives the picture room only when it is not
  // hidden.
  watchView_->setHidden(image.empty());
  alternateNote_->setText(alternateButtonString());
  // Buttons are rebuilt only here, so a style or button title changed while the page is showing
  // takes effect at its next appearance.
  rebuildButtons();
}

void BPSSetupOptinViewController::viewDidLayoutSubviews() {
  // The base sets the content view's frame, and the bounds read next depend on it.
  BPSSetupPageViewController::viewDidLayoutSubviews();
  const ui::CGRect content = contentView_->bounds();
  double side = sidePadding();
  double width = std::max(0.0, content.width() - 2 * side);
  double y = 0;
  bool image = !watchView_->isHidden();
  if (image) {
    ui::CGSize size = watchView_->sizeThatFits({});
    watchView_->setFrame(ui::CGRect(content.midX() - size.width / 2, y, size.width, size.height));
    y += size.height + imageDetailPadding();
  }
  for (const auto& label : {detailTitleLabel_, detailLabel_}) {
    // An empty label gets no height and adds no gap, so a page without a detail title starts its
    // detail right at y.
    double height = label->text().empty() ? 0 : label->sizeThatFits({width, 0}).height;
    label->setFrame(ui::CGRect(side, y, width, height));
    if (height > 0) y += height + 8;
  }
  // The choices stand at the bottom, last added lowest.
  double bottom = content.height() - 16;
  // Works upwards from the bottom edge, so the vector is walked backwards. With a content height
  // of 500 and just a suggested and an alternate button without a note, bottom starts at 484, the
  // alternate button sits at 440 and the suggested one at 484 - 44 - 8 - 44 = 388.
  for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
    const auto& button = *it;
    // The note is placed before its button because the walk goes upwards; that puts it beneath the
    // button. The extra padding between the two applies only when the picture shows.
    if (button->accessibilityIdentifier() == "alternate" && !alternateNote_->text().empty()) {
      double note = alternateNote_->sizeThatFits({width, 0}).height;
      bottom -= note;
      alternateNote_->setFrame(ui::CGRect(side, bottom, width, note));
      bottom -= image ? alternateButtonDetailTextPaddingWithImage() : 0;
    }
    double height = 44;
    bottom -= height;
    button->setFrame(ui::CGRect(side, bottom, width, height));
    // Taken off after the frame is set, so this space lies above the OK button, on top of the
    // usual gap of 8.
    if (button->accessibilityIdentifier() == "okay") bottom -= okayButtonTopPadding();
    bottom -= 8;
  }
  alternateNote_->setHidden(alternateNote_->text().empty());
}

// Replaces the whole row of choices. The old buttons leave the view before the list is cleared,
// since otherwise they would stay on screen with nothing here to remove them.
void BPSSetupOptinViewController::rebuildButtons() {
  for (const auto& button : buttons_) button->removeFromSuperview();
  buttons_.clear();
  BPSOptinButtons shown = BPSOptinButtonsForStyle(style_);
  std::weak_ptr<ui::UIViewController> weak = shared_from_this();
  auto add = [&](const std::string& name, const std::string& title, void (BPSSetupOptinViewController::*action)()) {
    // An empty title means no button, whatever the style allows, and buttonNamed then returns null
    // for that name.
    if (title.empty()) return;
    auto button = ui::UIButton::buttonWithType(ui::UIButtonType::System);
    button->setTitle(title, ui::UIControlStateNormal);
    button->setAccessibilityIdentifier(name);
    button->addTarget(
        this,
        [weak, action](ui::UIControl&) {
          // The action is a pointer to a virtual method, so the call reaches a subclass's
          // override.
          if (auto page = std::dynamic_pointer_cast<BPSSetupOptinViewController>(weak.lock())) ((*page).*action)();
        },
        ui::UIControlEventTouchUpInside);
    contentView_->addSubview(button);
    buttons_.push_back(button);
  };
  // The order of these calls is the order on screen from top to bottom, because the layout places
  // the last button lowest. More options and learn more do not depend on the style.
  if (shown.suggested) add("suggested", suggestedButtonTitle(), &BPSSetupOptinViewController::suggestedButtonPressed);
  if (shown.alternate) add("alternate", alternateButtonTitle(), &BPSSetupOptinViewController::alternateButtonPressed);
  add("moreOptions", moreOptionsButtonString(), &BPSSetupOptinViewController::selectedMoreOptions);
  add("learnMore", learnMoreButtonTitle(), &BPSSetupOptinViewController::learnMoreButtonPressed);
  if (shown.okay) add("okay", okayButtonTitle(), &BPSSetupOptinViewController::okayButtonPressed);
  // The suggested choice is a filled pill unless the page keeps the older plain look.
  if (auto suggested = buttonNamed("suggested"); suggested && !legacyButtonStyles()) {
    suggested->setBackgroundColor(BPSSetupTintColor());
    suggested->setTitleColor(ui::UIColor::whiteColor(), ui::UIControlStateNormal);
    suggested->layer().cornerRadius = 12;
  }
}

// Joins the pieces with line breaks between them only, and skips empty ones. Header "A", one
// bullet "b", no paragraphs and an empty footer give "A", a line break and "• b".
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
  // The text is read once, when the view loads, so the header, bullets, paragraphs and footer must
  // be set before that.
  label->setText(text());
  label->setAccessibilityIdentifier("about");
  root->addSubview(label);
  setView(root);
}

// Needs the page to be owned by a shared_ptr already, because shared_from_this hands it to the new
// navigation controller. The page keeps only a weak pointer back to that controller, so the two do
// not hold each other alive.
void BPSAboutDetailViewController::presentWithController(ui::UIViewController& presenter,
                                                         std::function<void()> onDismiss) {
  onDismiss_ = std::move(onDismiss);
  auto self = std::static_pointer_cast<ui::UIViewController>(shared_from_this());
  auto navigation = std::make_shared<ui::UINavigationController>(self);
  std::weak_ptr<ui::UIViewController> weak = self;
  // The button belongs to the page's own navigation item, so a strong capture here would make the
  // page own itself.
  auto done = std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Done, [weak](ui::UIBarButtonItem&) {
    if (auto page = std::dynamic_pointer_cast<BPSAboutDetailViewController>(weak.lock())) page->donePressed();
  });
  navigationItem().setRightBarButtonItem(done);
  container_ = navigation;
  presenter.presentViewController(navigation, true);
}

void BPSAboutDetailViewController::donePressed() {
  auto container = container_.lock();
  // The block is moved out and the member cleared before the dismissal starts, so a second press
  // of Done finds nothing to run and the block runs at most once.
  auto finished = std::move(onDismiss_);
  onDismiss_ = nullptr;
  // With no container there is no dismissal to wait for, so the block runs at once.
  if (!container) {
    if (finished) finished();
    return;
  }
  container->dismissViewControllerAnimated(true, [finished] {
    if (finished) finished();
  });
}

}  // namespace platform::settings
