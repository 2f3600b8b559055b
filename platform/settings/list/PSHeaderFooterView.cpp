#include "platform/settings/list/PSHeaderFooterView.h"

#include <algorithm>
#include <mutex>

namespace platform::settings {
namespace {

constexpr double kSideInset = 15;
constexpr double kVerticalInset = 8;

ui::NSRange linkRangeOf(const PSSpecifier& specifier, std::size_t textLength) {
  const Array* pair = specifier.property(PSFooterHyperlinkViewLinkRangeKey).asArray();
  if (!pair || pair->size() != 2) return {0, 0};
  const std::int64_t location = (*pair)[0].int64Value(0);
  const std::int64_t length = (*pair)[1].int64Value(0);
  if (location < 0 || length <= 0 || static_cast<std::uint64_t>(location) >= textLength) return {0, 0};
  const auto start = static_cast<std::size_t>(location);
  return {start, std::min(static_cast<std::size_t>(length), textLength - start)};
}

}  // namespace

void PSRegisterStandardHeaderFooterViews() {
  static std::once_flag once;
  std::call_once(once, [] { PSRegisterHeaderFooterViewClass<PSFooterHyperlinkView>("PSFooterHyperlinkView"); });
}

PSFooterHyperlinkView::PSFooterHyperlinkView(std::shared_ptr<PSSpecifier> specifier)
    : PSHeaderFooterView(std::move(specifier)), label_(std::make_shared<ui::UILabel>()) {
  label_->setNumberOfLines(0);
  label_->setFont(ui::UIFont::systemFontOfSize(13));
  label_->setTextColor(ui::UIColor::grayColor());
  addSubview(label_);
  const PSSpecifier* group = this->specifier().get();
  if (!group) return;
  std::string text = group->property(PSFooterHyperlinkViewTitleKey).stringValue("");
  if (text.empty()) text = group->property(PSFooterTextGroupKey).stringValue("");
  range_ = linkRangeOf(*group, ui::utf16Length(text));
  ui::NSAttributedString attributed(text);
  if (range_.length > 0) {
    ui::NSTextAttributes link;
    link.foregroundColor = ui::UIColor::colorWithRGBA(0, 0.48, 1);
    link.link = group->property(PSFooterHyperlinkViewActionKey).stringValue("");
    attributed.addAttributes(link, range_);
  }
  label_->setAttributedText(attributed);
  switch (group->property(PSFooterAlignmentGroupKey).int64Value(0)) {
    case 1:
      label_->setTextAlignment(ui::NSTextAlignment::Center);
      break;
    case 2:
      label_->setTextAlignment(ui::NSTextAlignment::Right);
      break;
    default:
      label_->setTextAlignment(ui::NSTextAlignment::Natural);
  }
  setAccessibilityIdentifier(group->identifier() + ".footer");
}

bool PSFooterHyperlinkView::linkTapped() {
  const auto& group = specifier();
  if (!group || range_.length == 0) return false;
  const std::string action = group->property(PSFooterHyperlinkViewActionKey).stringValue("");
  const auto* weakTarget = group->object<std::weak_ptr<PSSpecifierTarget>>(PSFooterHyperlinkViewTargetKey);
  auto target = weakTarget ? weakTarget->lock() : nullptr;
  if (!target || action.empty()) return false;
  target->performAction(action, *group);
  return true;
}

double PSFooterHyperlinkView::preferredHeightForWidth(double width) {
  ui::CGSize fits = label_->sizeThatFits({std::max(0.0, width - 2 * kSideInset), 0});
  return fits.height + 2 * kVerticalInset;
}

void PSFooterHyperlinkView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  const ui::CGRect b = bounds();
  label_->setFrame({kSideInset, kVerticalInset, std::max(0.0, b.size.width - 2 * kSideInset),
                    std::max(0.0, b.size.height - 2 * kVerticalInset)});
}

void PSFooterHyperlinkView::touchesEnded(const ui::UITouch&) { linkTapped(); }

}  // namespace platform::settings
