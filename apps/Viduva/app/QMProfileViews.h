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
//   The name is written family name first where the locale puts it first.
// - A characteristic cell answers a first-responder request with its input view (a picker
//   in place of the keyboard) when it has one; without one the request goes to its value
//   field, which never begins editing. An editable cell's field does begin: its value is
//   then pink, and every change typed becomes the cell's value.
// - A cell is read out as its name and its value; a text size change lays everything out again.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Table.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextField.h"

namespace viduva {

// Whether the user's locale writes the family name before the given name.
bool QMLocalePutsFamilyNameFirst();

class QMProfileTableViewCell : public platform::ui::UITableViewCell {
 public:
  QMProfileTableViewCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier);
  ~QMProfileTableViewCell() override;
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
  void traitCollectionDidChange(const platform::ui::UITraitCollection& previous) override;
  // The view shown in place of the keyboard while the cell is first responder.
  const std::shared_ptr<platform::ui::UIView>& inputView() const { return inputView_; }
  void setInputView(std::shared_ptr<platform::ui::UIView> view) { inputView_ = std::move(view); }
  bool canBecomeFirstResponder() const override { return true; }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;

  static platform::ui::UIColor normalDisplayValueColor() { return platform::ui::UIColor::colorWithRGBA(0.557, 0.557, 0.576); }
  static platform::ui::UIColor selectedDisplayValueColor() { return platform::ui::UIColor::colorWithRGBA(0.988, 0.192, 0.349); }

 protected:
  void requestLayout();
  void updateForCurrentSizeCategory();
  // The value field's delegate questions, answered by the cell.
  virtual bool valueFieldShouldBeginEditing() { return false; }
  virtual void valueFieldDidEndEditing() {}

 private:
  class FieldDelegate;
  void updateClearButtonState();
  void updateAccessibilityLabel();
  std::shared_ptr<FieldDelegate> fieldDelegate_;
  std::shared_ptr<platform::ui::UIView> inputView_;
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
  bool becomeFirstResponder() override;

 protected:
  bool valueFieldShouldBeginEditing() override;
  void valueFieldDidEndEditing() override;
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
  void traitCollectionDidChange(const platform::ui::UITraitCollection& previous) override;

 private:
  void updateFont();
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
