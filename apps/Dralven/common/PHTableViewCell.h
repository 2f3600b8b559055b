// The table cells the telephone application's lists share: a title and a subtitle label
// placed by named constraints whose distances follow the user's text size, on one line
// (PHSingleLineTableViewCell) or two (PHDoubleLineTableViewCell), and a contact's row with
// its avatar on the leading side and the glyph of its action before the subtitle
// (PHContactTableViewCell).
//
// Contract:
// - A cell is made in code only: the most derived class's constructor runs loadCell() (a
//   subclass hands its base load = false), which calls commonInit(), loadContentView(), updateFonts() and loadConstraints() in
//   this order; each override runs its base's hook first (unloadConstraints() last).
// - Every constraint a cell makes is active at once and has the name of its member as its
//   identifier ("titleLabelLeadingLayoutConstraint").
// - The constants of the base cell are all 0; a subclass answers the ones it uses. A
//   "scaled" constant grows with the user's text size as the text style of its font grows
//   (a font without a text style leaves it as it is).
// - A change of the text size gives new fonts and constants; a change across the
//   accessibility sizes makes the constraints anew (the accessibility layout).
// - reuseIdentifierForClass(className) is "<class>ReuseIdentifier": each class its own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Layout.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

namespace dralven {

// The fonts of the telephone application's rows.
platform::ui::UIFont PHEmphasizedShortBodyFont();
platform::ui::UIFont PHShortBodyFont();
platform::ui::UIFont PHShortSubheadlineFont();
// `value` grown as the text style of `font` grows at the current text size; unchanged for a
// font without a text style.
double PHScaledValueForFont(double value, const platform::ui::UIFont& font);
// Whether the device answers a firm press (the device setting; on unless it says false).
bool PHDeviceSupportsPressureTouch();

class PHTableViewCell : public platform::ui::UITableViewCell {
 public:
  using Constraint = std::shared_ptr<platform::ui::NSLayoutConstraint>;
  static std::string reuseIdentifierForClass(const std::string& className) { return className + "ReuseIdentifier"; }
  explicit PHTableViewCell(std::string reuseIdentifier);
  ~PHTableViewCell() override;
  std::string className() const override { return "PHTableViewCell"; }

  const std::shared_ptr<platform::ui::UILabel>& titleLabel() const { return titleLabel_; }
  const std::shared_ptr<platform::ui::UILabel>& subtitleLabel() const { return subtitleLabel_; }
  // Whether the accessibility layout is in force: the text size is one of the accessibility sizes.
  bool isAccessiblityConstraintsEnabled() const { return accessibilityConstraints_; }
  // The text size changed (the cell hears it from the notification too).
  void contentSizeCategoryDidChange();

  Constraint titleLabelLeadingLayoutConstraint, titleLabelTrailingLayoutConstraint, titleLabelFirstBaselineLayoutConstraint,
      titleLabelLastBaselineLayoutConstraint, subtitleLabelLeadingLayoutConstraint, subtitleLabelTrailingLayoutConstraint,
      subtitleLabelFirstBaselineLayoutConstraint, subtitleLabelLastBaselineLayoutConstraint;

  virtual double titleLabelLeadingLayoutConstraintConstant() const { return 0; }
  virtual double titleLabelTrailingLayoutConstraintConstant() const { return 0; }
  virtual double titleLabelFirstBaselineLayoutConstraintConstant() const { return 0; }
  virtual double titleLabelLastBaselineLayoutConstraintConstant() const { return 0; }
  virtual double subtitleLabelLeadingLayoutConstraintConstant() const { return 0; }
  virtual double subtitleLabelTrailingLayoutConstraintConstant() const { return 0; }
  virtual double subtitleLabelFirstBaselineLayoutConstraintConstant() const { return 0; }
  virtual double subtitleLabelLastBaselineLayoutConstraintConstant() const { return 0; }

 protected:
  void loadCell();
  virtual void commonInit() {}
  virtual void loadContentView();
  virtual void loadConstraints() {}
  virtual void unloadConstraints();
  virtual void updateConstraintsConstants() {}
  virtual void updateFonts();
  // Made active, named and kept.
  static Constraint named(Constraint c, const char* identifier);

 private:
  std::shared_ptr<platform::ui::UILabel> titleLabel_, subtitleLabel_;
  bool accessibilityConstraints_ = false;
  platform::ui::NSNotificationCenter::Token sizeObserver_ = 0;
};

class PHSingleLineTableViewCell : public PHTableViewCell {
 public:
  explicit PHSingleLineTableViewCell(std::string reuseIdentifier = reuseIdentifierForClass("PHSingleLineTableViewCell"), bool load = true);
  std::string className() const override { return "PHSingleLineTableViewCell"; }
  double titleLabelFirstBaselineLayoutConstraintConstant() const override;
  double titleLabelLastBaselineLayoutConstraintConstant() const override;

 protected:
  void loadConstraints() override;
  void updateConstraintsConstants() override;
  void updateFonts() override;
};

class PHDoubleLineTableViewCell : public PHTableViewCell {
 public:
  explicit PHDoubleLineTableViewCell(std::string reuseIdentifier = reuseIdentifierForClass("PHDoubleLineTableViewCell"), bool load = true);
  std::string className() const override { return "PHDoubleLineTableViewCell"; }
  double titleLabelFirstBaselineLayoutConstraintConstant() const override;
  double subtitleLabelFirstBaselineLayoutConstraintConstant() const override;
  double subtitleLabelLastBaselineLayoutConstraintConstant() const override;

 protected:
  void loadContentView() override;
  void loadConstraints() override;
  void updateConstraintsConstants() override;
  virtual void loadAccessibilityContraints();
};

// A contact's picture: the photo's stand-in, the initials of its name on a grey disc (a
// "#" for a contact without a name). A firm press previews the card while enabled.
class PHContactAvatarViewController : public platform::ui::UIViewController {
 public:
  PHContactAvatarViewController();
  std::string className() const override { return "PHContactAvatarViewController"; }
  void loadView() override;
  void setContactName(const std::string& name);
  const std::string& initials() const { return initials_; }
  bool previewEnabled = false;

 private:
  std::string initials_ = "#";
  std::shared_ptr<platform::ui::UILabel> label_;
};

class PHContactTableViewCell : public PHDoubleLineTableViewCell {
 public:
  explicit PHContactTableViewCell(std::string reuseIdentifier = reuseIdentifierForClass("PHContactTableViewCell"), bool load = true);
  std::string className() const override { return "PHContactTableViewCell"; }

  // The glyph of a contact action ("call", "video", "message", "mail", "tty", "tty-relay");
  // none for any other.
  static std::shared_ptr<platform::ui::UIImage> imageForActionType(const std::optional<std::string>& actionType);
  const std::optional<std::string>& actionType() const { return actionType_; }
  void setActionType(std::optional<std::string> actionType);
  const std::shared_ptr<PHContactAvatarViewController>& avatarViewController() const { return avatar_; }
  void setAvatarViewController(std::shared_ptr<PHContactAvatarViewController> avatar);
  // The place the avatar is laid into (a view of its own that draws nothing).
  const std::shared_ptr<platform::ui::UIView>& avatarLayoutGuide() const { return avatarGuide_; }
  const std::shared_ptr<platform::ui::UIImageView>& subtitleImageView() const { return subtitleImage_; }
  void setEditing(bool editing, bool animated = false) override;
  void layoutSubviews() override;

  Constraint avatarLayoutGuideWidthAnchorLayoutConstraint, avatarLayoutGuideLeadingAnchorLayoutConstraint,
      avatarLayoutGuideCenterYAnchorLayoutConstraint, avatarLayoutGuideHeightAnchorLayoutConstraint,
      subtitleImageViewLeadingAnchorLayoutConstraint, subtitleImageViewCenterYAnchorLayoutConstraint;

  double avatarLayoutGuideHeightAnchorLayoutConstraintConstant() const { return 37; }
  double avatarLayoutGuideLeadingAnchorLayoutConstraintConstant() const { return 16; }
  double avatarLayoutGuideWidthAnchorLayoutConstraintConstant() const { return isAccessiblityConstraintsEnabled() ? 0 : 37; }
  double titleLabelLeadingLayoutConstraintConstant() const override { return isAccessiblityConstraintsEnabled() ? 0 : 12; }
  double subtitleLabelLeadingLayoutConstraintConstant() const override;

 protected:
  void commonInit() override;
  void loadContentView() override;
  void loadConstraints() override;
  void unloadConstraints() override;
  void updateConstraintsConstants() override;

 private:
  std::optional<std::string> actionType_;
  std::shared_ptr<PHContactAvatarViewController> avatar_;
  std::shared_ptr<platform::ui::UIView> avatarGuide_;
  std::shared_ptr<platform::ui::UIImageView> subtitleImage_;
};

}  // namespace dralven
