// Header and footer views a group row names by class (PSHeaderCellClassGroupKey,
// PSFooterCellClassGroupKey): made through the class registry with the group row and
// sized by preferredHeightForWidth().
#pragma once

#include <memory>
#include <string>

#include "platform/bundle/ClassRegistry.h"
#include "platform/settings/PSSpecifier.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Views.h"

namespace platform::settings {

inline constexpr const char* PSHeaderCellClassGroupKey = "headerCellClass";
inline constexpr const char* PSFooterCellClassGroupKey = "footerCellClass";
inline constexpr const char* PSFooterAlignmentGroupKey = "footerAlignment";
// The hyperlink footer's text, the UTF-16 range of its link ([location, length]), the
// target (an object: std::weak_ptr<PSSpecifierTarget>, never kept alive by the view) and
// the action name the target is asked to perform.
inline constexpr const char* PSFooterHyperlinkViewTitleKey = "headerFooterHyperlinkButtonTitle";
inline constexpr const char* PSFooterHyperlinkViewLinkRangeKey = "footerHyperlinkRange";
inline constexpr const char* PSFooterHyperlinkViewTargetKey = "footerHyperlinkTarget";
inline constexpr const char* PSFooterHyperlinkViewActionKey = "footerHyperlinkAction";

class PSHeaderFooterView : public ui::UIView {
 public:
  explicit PSHeaderFooterView(std::shared_ptr<PSSpecifier> specifier) : specifier_(std::move(specifier)) {}
  std::string className() const override { return "PSHeaderFooterView"; }
  virtual double preferredHeightForWidth(double width) = 0;
  const std::shared_ptr<PSSpecifier>& specifier() const { return specifier_; }

 private:
  std::shared_ptr<PSSpecifier> specifier_;
};

template <class View>
void PSRegisterHeaderFooterViewClass(const std::string& name,
                                     bundle::ClassRegistry& registry = bundle::ClassRegistry::shared()) {
  registry.registerClassWithArguments<View, PSHeaderFooterView, std::shared_ptr<PSSpecifier>>(name);
}
// Registers the host's own classes (PSFooterHyperlinkView); called by the list on first use.
void PSRegisterStandardHeaderFooterViews();

// A footer whose text holds a link: a tap on the footer asks the target to perform the
// action with the group row. A link range outside the text is cut to the text.
class PSFooterHyperlinkView : public PSHeaderFooterView {
 public:
  explicit PSFooterHyperlinkView(std::shared_ptr<PSSpecifier> specifier);
  std::string className() const override { return "PSFooterHyperlinkView"; }

  const std::string& text() const { return label_->text(); }
  ui::NSRange linkRange() const { return range_; }
  ui::UILabel& label() { return *label_; }
  // What a tap on the link does; false when there is no link, target or action.
  bool linkTapped();

  double preferredHeightForWidth(double width) override;
  void layoutSubviews() override;
  void touchesEnded(const ui::UITouch& touch) override;

 private:
  std::shared_ptr<ui::UILabel> label_;
  ui::NSRange range_{0, 0};
};

}  // namespace platform::settings
