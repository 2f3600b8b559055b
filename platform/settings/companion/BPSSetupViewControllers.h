// The companion settings host's set-up pages.
//
// BPSSetupPageViewController: a title (titleString) in titleLabel over a contentView the
// page fills.
//
// BPSSetupOptinViewController: an opt-in page. The page sets a style and answers the
// base's questions (title, detail, image, button titles, paddings); the style decides
// which buttons show (BPSOptinButtonsForStyle). Buttons call the page's actions. From the
// top of the content: the watch picture showing imageResource (when there is one), the
// detail title and detail, then at the bottom the choices, the alternate button's note,
// "more options", "learn more" and OK.
// showOptinConfirmationAlert asks the user to confirm a choice; OK hands the choice to
// applyConfirmedOptin, Cancel does nothing.
//
// BPSAboutDetailViewController: a page of paragraphs presented over a controller in a
// navigation controller with a Done button; the dismissal block runs once it has gone.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/settings/companion/BPSWatchView.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Views.h"

namespace platform::settings {

class BPSSetupPageViewController : public ui::UIViewController {
 public:
  std::string className() const override { return "BPSSetupPageViewController"; }
  virtual std::string titleString() { return {}; }
  virtual double verticalTitleInset() { return 40; }
  virtual bool contentViewIsInAdjustedScrollView() { return false; }

  ui::UILabel& titleLabel();
  ui::UIView& contentView();

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidLayoutSubviews() override;

 protected:
  std::shared_ptr<ui::UILabel> titleLabel_;
  std::shared_ptr<ui::UIView> contentView_;
};

struct BPSOptinButtons {
  bool suggested = false;
  bool alternate = false;
  bool okay = false;
};
// The host's table: notices (80, 96) show one OK; every other style a suggested and an
// alternate choice. A learn-more link shows whenever the page titles it.
BPSOptinButtons BPSOptinButtonsForStyle(long style);

class BPSSetupOptinViewController : public BPSSetupPageViewController {
 public:
  std::string className() const override { return "BPSSetupOptinViewController"; }

  long style() const { return style_; }
  void setStyle(long style) { style_ = style; }

  // The page's answers.
  virtual std::string detailString() { return {}; }
  virtual std::string detailTitleString() { return {}; }
  virtual std::string imageResource() { return {}; }
  virtual std::string suggestedButtonTitle() { return {}; }
  virtual std::string alternateButtonTitle() { return {}; }
  virtual std::string learnMoreButtonTitle() { return {}; }
  virtual std::string okayButtonTitle() { return "OK"; }
  // The detail as attributed text, over detailString when the page gives one.
  virtual std::optional<ui::NSAttributedString> detailAtrributedString() { return std::nullopt; }
  // A note under the alternate button; none when empty.
  virtual std::string alternateButtonString() { return {}; }
  // A third choice, "more options"; none when empty.
  virtual std::string moreOptionsButtonString() { return {}; }
  // Plain titled choices instead of filled pills.
  virtual bool legacyButtonStyles() { return false; }
  virtual double sidePadding() { return 16; }
  virtual double imageDetailPadding() { return 5; }
  virtual double okayButtonTopPadding() { return 20; }
  virtual double alternateButtonDetailTextPaddingWithImage() { return 0; }

  // The page's actions.
  virtual void suggestedButtonPressed() {}
  virtual void alternateButtonPressed() {}
  virtual void learnMoreButtonPressed() {}
  virtual void okayButtonPressed() {}
  virtual void applyConfirmedOptin(bool choice) { (void)choice; }
  virtual void selectedOptinChoice(bool choice) { (void)choice; }
  virtual void selectedMoreOptions() {}
  virtual void selectedAboutDetail() {}

  void showOptinConfirmationAlert(const std::string& key, bool optinChoice);
  // Sets the title label from titleString again.
  void updateTitleLabel();

  ui::UILabel& detailLabel();
  ui::UILabel& detailTitleLabel();
  BPSWatchView& watchView();
  // The buttons shown now, by the accessibility identifiers "suggested", "alternate",
  // "moreOptions", "learnMore" and "okay".
  std::shared_ptr<ui::UIButton> buttonNamed(const std::string& name) const;

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidLayoutSubviews() override;

 private:
  void rebuildButtons();

  long style_ = 0;
  std::shared_ptr<ui::UILabel> detailLabel_;
  std::shared_ptr<ui::UILabel> detailTitleLabel_;
  std::shared_ptr<ui::UILabel> alternateNote_;
  std::shared_ptr<BPSWatchView> watchView_;
  std::vector<std::shared_ptr<ui::UIButton>> buttons_;
};

inline constexpr const char* BPSAboutTextViewParagraphHeaderKey = "header";
inline constexpr const char* BPSAboutTextViewParagraphTextKey = "text";

class BPSAboutDetailViewController : public ui::UIViewController {
 public:
  std::string className() const override { return "BPSAboutDetailViewController"; }

  void setHeaderGlyph(std::string imageName) { glyph_ = std::move(imageName); }
  void setHeader(std::string header) { header_ = std::move(header); }
  void setBullets(std::vector<std::string> bullets) { bullets_ = std::move(bullets); }
  void setFooter(std::string footer) { footer_ = std::move(footer); }
  // Each a dictionary of BPSAboutTextViewParagraphHeaderKey and ...TextKey.
  void setParagraphs(std::vector<Dictionary> paragraphs) { paragraphs_ = std::move(paragraphs); }
  // The page's text as shown: header, bullets, paragraphs and footer, one a line.
  std::string text() const;

  void presentWithController(ui::UIViewController& presenter, std::function<void()> onDismiss = {});
  void donePressed();

  void loadView() override;

 private:
  std::string glyph_, header_, footer_;
  std::vector<std::string> bullets_;
  std::vector<Dictionary> paragraphs_;
  std::function<void()> onDismiss_;
  std::weak_ptr<ui::UIViewController> container_;
};

}  // namespace platform::settings
