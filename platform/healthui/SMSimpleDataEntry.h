// Data entry items: one field of a form each, with the cell that shows it. An item tells its
// delegate the values it holds (model key to value) each time the user changes one, and its
// toolbar delegate when the user taps Previous, Next or Done on its keyboard toolbar or
// starts editing it.
//
// - Plain text: the typed text under the item's key (empty text: no value).
// - Date: a day ("yyyy-MM-dd") picked on a date picker between the item's earliest and
//   latest day, or typed; editing an empty item starts the picker on its default day. A
//   day typed outside the range, or one that is no day, is no value.
// - Multiple choice: one of its choices (the number of the choice), chosen by its button.
// - Height and weight: a positive number in centimetres or kilograms, typed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIDatePicker.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextField.h"

namespace platform::healthui {

class SMSimpleDataEntryItem;

class SMSimpleDataEntryItemDelegate {
 public:
  virtual ~SMSimpleDataEntryItemDelegate() = default;
  virtual void dataEntryItemDidUpdateValue(SMSimpleDataEntryItem& item, const Dictionary& values) = 0;
};

class SMSimpleDataEntryToolbarDelegate {
 public:
  virtual ~SMSimpleDataEntryToolbarDelegate() = default;
  virtual void dataEntryItemDidBeginEditing(SMSimpleDataEntryItem&) {}
  virtual void dataEntryItemPreviousTapped(SMSimpleDataEntryItem&) {}
  virtual void dataEntryItemNextTapped(SMSimpleDataEntryItem&) {}
  virtual void dataEntryItemDoneTapped(SMSimpleDataEntryItem&) {}
};

class SMSimpleDataEntryItem {
 public:
  SMSimpleDataEntryItem(std::string title, std::string modelKey);
  virtual ~SMSimpleDataEntryItem();
  const std::string& title() const { return title_; }
  const std::string& modelKey() const { return modelKey_; }
  void setDelegate(std::weak_ptr<SMSimpleDataEntryItemDelegate> d) { delegate_ = std::move(d); }
  void setToolbarDelegate(SMSimpleDataEntryToolbarDelegate* d) { toolbarDelegate_ = d; }
  void setAccessibilityIdentifier(const std::string& id);
  int placeholderType = 0;
  // The cell that shows the item, made once.
  const std::shared_ptr<platform::ui::UITableViewCell>& cell();
  // The toolbar over the keyboard while the item edits: Previous, Next and Done.
  const std::shared_ptr<platform::ui::UIToolbar>& toolbar() const { return toolbar_; }
  platform::ui::UITextField& textField() { return *field_; }
  virtual void beginEditing();
  bool isEditing() const;
  virtual void localeDidChange() {}

 protected:
  // What the field's text stands for: none when it stands for nothing.
  virtual std::optional<Value> valueOfText(const std::string& text) const;
  virtual void buildCell(platform::ui::UITableViewCell& cell);
  void tellValue(std::optional<Value> value);
  std::shared_ptr<platform::ui::UITextField> field_;
  std::shared_ptr<platform::ui::UILabel> titleLabel_;

 private:
  class FieldDelegate;
  std::string title_, modelKey_;
  std::weak_ptr<SMSimpleDataEntryItemDelegate> delegate_;
  SMSimpleDataEntryToolbarDelegate* toolbarDelegate_ = nullptr;
  std::shared_ptr<FieldDelegate> fieldDelegate_;
  std::shared_ptr<platform::ui::UIToolbar> toolbar_;
  std::shared_ptr<platform::ui::UITableViewCell> cell_;
};

class SMSimpleDataEntryPlainTextItem : public SMSimpleDataEntryItem {
 public:
  SMSimpleDataEntryPlainTextItem(std::string title, std::string modelKey, std::string text, int intention);
  int intention() const { return intention_; }

 private:
  int intention_;
};

class SMSimpleDataEntryDateItem : public SMSimpleDataEntryItem {
 public:
  SMSimpleDataEntryDateItem(std::string title, std::string modelKey, std::optional<platform::ui::UIDatePickerDay> day,
                            platform::ui::UIDatePickerDay defaultDay, platform::ui::UIDatePickerDay earliest,
                            platform::ui::UIDatePickerDay latest);
  const std::shared_ptr<platform::ui::UIDatePicker>& datePicker() const { return picker_; }
  const platform::ui::UIDatePickerDay& defaultDay() const { return default_; }
  void beginEditing() override;

 protected:
  std::optional<Value> valueOfText(const std::string& text) const override;

 private:
  std::shared_ptr<platform::ui::UIDatePicker> picker_;
  platform::ui::UIDatePickerDay default_;
};

class SMSimpleDataEntryMultipleChoiceItem : public SMSimpleDataEntryItem {
 public:
  SMSimpleDataEntryMultipleChoiceItem(std::string title, std::string modelKey, std::vector<std::string> choices,
                                      std::optional<long> defaultChoice);
  std::optional<long> choice() const { return choice_; }
  void choose(long choice);
  const std::vector<std::shared_ptr<platform::ui::UIButton>>& buttons() const { return buttons_; }

 protected:
  void buildCell(platform::ui::UITableViewCell& cell) override;

 private:
  void showChoice();
  std::vector<std::string> choices_;
  std::optional<long> choice_;
  std::vector<std::shared_ptr<platform::ui::UIButton>> buttons_;
};

// A height in centimetres or a weight in kilograms: a positive number.
class SMSimpleDataEntryMeasurementItem : public SMSimpleDataEntryItem {
 public:
  SMSimpleDataEntryMeasurementItem(std::string title, std::string modelKey, std::optional<double> value);
  // The shortest text of a measurement: 171, 68.5.
  static std::string textOf(double value);

 protected:
  std::optional<Value> valueOfText(const std::string& text) const override;
};

class SMSimpleDataEntryHeightItem : public SMSimpleDataEntryMeasurementItem {
 public:
  SMSimpleDataEntryHeightItem(std::string title, std::string modelKey, std::optional<double> heightInCm)
      : SMSimpleDataEntryMeasurementItem(std::move(title), std::move(modelKey), heightInCm) {}
};

class SMSimpleDataEntryWeightItem : public SMSimpleDataEntryMeasurementItem {
 public:
  SMSimpleDataEntryWeightItem(std::string title, std::string modelKey, std::optional<double> weightInKg)
      : SMSimpleDataEntryMeasurementItem(std::move(title), std::move(modelKey), weightInKg) {}
};

}  // namespace platform::healthui
