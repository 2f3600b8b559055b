// A picker of rows in components, with its data source and delegate.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

class UIPickerView;
class UIPickerViewDataSource {
 public:
  virtual ~UIPickerViewDataSource() = default;
  virtual long numberOfComponentsInPickerView(UIPickerView& picker) = 0;
  virtual long pickerViewNumberOfRowsInComponent(UIPickerView& picker, long component) = 0;
};
class UIPickerViewDelegate {
 public:
  virtual ~UIPickerViewDelegate() = default;
  virtual std::optional<std::string> pickerViewTitleForRow(UIPickerView&, long, long) { return std::nullopt; }
  virtual void pickerViewDidSelectRow(UIPickerView&, long, long) {}
  virtual double pickerViewRowHeightForComponent(UIPickerView&, long) { return 32; }
};

class UIPickerView : public UIView {
 public:
  explicit UIPickerView(CGRect frame = {});
  std::string className() const override { return "UIPickerView"; }
  void setDataSource(std::weak_ptr<UIPickerViewDataSource> d) { dataSource_ = std::move(d); reloadAllComponents(); }
  void setDelegate(std::weak_ptr<UIPickerViewDelegate> d) { delegate_ = std::move(d); }
  long numberOfComponents() const;
  long numberOfRowsInComponent(long component) const;
  void reloadAllComponents();
  void reloadComponent(long component);
  void selectRow(long row, long component, bool animated = false);
  long selectedRowInComponent(long component) const;
  std::string titleForRow(long row, long component) const;
  // A user choosing a row: selects it and tells the delegate.
  void pickRow(long row, long component);
  CGSize sizeThatFits(CGSize) const override { return {320, 216}; }
  // The selected rows' text and the band behind them; a dark picker takes light ones.
  void setTextColor(UIColor c) { textColor_ = c; setNeedsDisplay(); }
  void setSelectionBandColor(UIColor c) { bandColor_ = c; setNeedsDisplay(); }
  // The row of a component whose title is `title`, -1 when none has it.
  long rowWithTitle(const std::string& title, long component) const;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string visibleText() const override;
  void touchesEnded(const UITouch& t) override;

 private:
  std::weak_ptr<UIPickerViewDataSource> dataSource_;
  std::weak_ptr<UIPickerViewDelegate> delegate_;
  std::vector<long> selected_;
  UIColor textColor_ = UIColor::blackColor();
  UIColor bandColor_ = UIColor::colorWithWhite(0.9);
};

}  // namespace platform::ui
