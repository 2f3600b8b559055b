// The profile's cells and header, laid out by hand.
//
// - QMProfileTableViewCell: a row's name on the leading side, its read-only value on the
//   trailing side (15 points in from the edge in edit mode, 5 outside it), and a clear button
//   beside the value, shown only in edit mode while the owner asks for it. The value is grey,
//   or pink while its picker is open. At an accessibility text size the name takes a line of
//   its own and the value the line below; right to left everything is mirrored.
// - QMProfileEditableTableViewCell: the same with a value typed on the keyboard.
// - QMProfileHeaderView: the user's picture (86 points) and full name centred below it; the
//   name can be hidden (edit mode), and the header is 24 points taller than what it shows.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Table.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextField.h"

namespace viduva {

class QMProfileTableViewCell : public platform::ui::UITableViewCell {
 public:
  QMProfileTableViewCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "QMProfileTableViewCell"; }
  const std::string& displayName() const { return displayName_; }
  void setDisplayName(const std::string& name);
  const std::string& displayValue() const { return displayValue_; }
  void setDisplayValue(const std::string& value);
  bool shouldUseSelectedColorForDisplayValue() const { return selectedColor_; }
  void setShouldUseSelectedColorForDisplayValue(bool selected);
  bool shouldDisplayClearButtonDuringEditing() const { return clearAllowed_; }
  void setShouldDisplayClearButtonDuringEditing(bool allowed);
  void setEditing(bool editing, bool animated = false) override;
  bool isClearButtonVisible() const { return !clearButton_->isHidden(); }
  void setClearButtonAction(std::function<void()> action) { clearAction_ = std::move(action); }
  platform::ui::UILabel& displayNameLabel() const { return *nameLabel_; }
  platform::ui::UITextField& displayValueTextField() const { return *valueField_; }
  platform::ui::UIButton& clearButton() const { return *clearButton_; }
  // How many layout passes were asked for: a value set again as it was asks for none.
  int layoutRequests() const { return layoutRequests_; }
  void layoutSubviews() override;
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;

  static platform::ui::UIColor normalDisplayValueColor() { return platform::ui::UIColor::colorWithRGBA(0.557, 0.557, 0.576); }
  static platform::ui::UIColor selectedDisplayValueColor() { return platform::ui::UIColor::colorWithRGBA(0.988, 0.192, 0.349); }

 protected:
  void requestLayout();
  void updateForCurrentSizeCategory();

 private:
  void updateClearButtonState();
  std::shared_ptr<platform::ui::UILabel> nameLabel_;
  std::shared_ptr<platform::ui::UITextField> valueField_;
  std::shared_ptr<platform::ui::UIButton> clearButton_;
  std::function<void()> clearAction_;
  std::string displayName_, displayValue_;
  bool selectedColor_ = false, clearAllowed_ = false;
  int layoutRequests_ = 0;
};

class QMProfileEditableTableViewCell : public QMProfileTableViewCell {
 public:
  QMProfileEditableTableViewCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "QMProfileEditableTableViewCell"; }
};

class QMProfileHeaderView : public platform::ui::UIView {
 public:
  QMProfileHeaderView();
  std::string className() const override { return "QMProfileHeaderView"; }
  const std::shared_ptr<platform::ui::UIView>& avatarView() const { return avatar_; }
  void setAvatarView(std::shared_ptr<platform::ui::UIView> avatar);
  platform::ui::UILabel& nameLabel() const { return *nameLabel_; }
  void setFirstName(const std::string& first, const std::string& last);
  bool isNameHidden() const { return nameLabel_->isHidden(); }
  void setNameHidden(bool hidden);
  void layoutSubviews() override;
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;

 private:
  std::shared_ptr<platform::ui::UIView> avatar_;
  std::shared_ptr<platform::ui::UILabel> nameLabel_;
};

// The user's picture when the own contact card has none: the initials in a grey disc.
class QMProfileAvatarView : public platform::ui::UIView {
 public:
  QMProfileAvatarView();
  std::string className() const override { return "QMProfileAvatarView"; }
  void setInitials(std::string initials) {
    initials_ = std::move(initials);
    setNeedsDisplay();
  }
  const std::string& initials() const { return initials_; }
  void drawRect(platform::ui::CGContext& ctx, const platform::ui::CGRect& rect) override;
  std::string visibleText() const override { return initials_; }

 private:
  std::string initials_;
};

}  // namespace viduva
