/*
 * Decides whether a version's splash screen is due, shows it, and remembers it as seen. The static
 * methods work on the stored list of seen versions and need no screen; viewDidAppear adds this
 * screen's version to that list. Items may be added before or after the view loads: early ones
 * wait in items_ until viewDidLoad builds their rows, and viewDidLayoutSubviews gives rows, title
 * and button their final places.
 */
#include "platform/healthui/SMSplashScreenViewController.h"

#include <algorithm>

#include "platform/base/UserDefaults.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/log/Log.h"
#include "platform/ui/UILabel.h"

namespace platform::healthui {

namespace {

log::Logger& splashLog() { return log::Logger::get("com.orvek.HealthUI", "splash"); }

std::vector<std::int64_t> seenVersions() {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kSMSplashScreenDomain);
  std::vector<std::int64_t> out;
  const Value stored = defaults.copyAppValue(kSMSplashScreenSeenVersionsKey, kSMSplashScreenDomain);
  // A stored value that is no array counts as an empty list, and an element that is no integer is
  // skipped without losing the others.
  if (const Array* list = stored.asArray())
    for (const Value& v : *list)
      if (auto n = v.asInt64()) out.push_back(*n);
  return out;
}

std::shared_ptr<ui::UILabel> label(const std::string& text, const ui::UIFont& font) {
  auto l = std::make_shared<ui::UILabel>();
  l->setText(text);
  l->setFont(font);
  l->setNumberOfLines(0);
  return l;
}

}  // namespace

bool SMSplashScreenViewController::isSplashScreenDueAtVersion(std::int64_t version) {
  if (version <= 0) return false;
  const std::int64_t offered =
      UserDefaults::shared().copyAppValue(kSMSplashScreenOfferedVersionSetting, kSMBehaviorDomain).int64Value(0);
  // With 3 offered, versions 2 and 3 can be due and 4 cannot. Without the setting 0 is offered, so
  // no version passes.
  if (version > offered) return false;
  const auto seen = seenVersions();
  // The match is exact: having seen version 3 does not count as having seen version 2.
  return std::find(seen.begin(), seen.end(), version) == seen.end();
}

bool SMSplashScreenViewController::markSplashScreenAtVersion(std::int64_t version) {
  auto seen = seenVersions();
  // A version already in the list succeeds without a write, which also keeps duplicates out when
  // the screen appears again.
  if (std::find(seen.begin(), seen.end(), version) != seen.end()) return true;
  seen.push_back(version);
  std::sort(seen.begin(), seen.end());
  Array list;
  for (auto v : seen) list.push_back(Value(v));
  // The write replaces the whole list, which is why the earlier versions were read and are written
  // back with the new one.
  if (auto set = UserDefaults::shared().setAppValue(kSMSplashScreenSeenVersionsKey, Value(std::move(list)), kSMSplashScreenDomain);
      !set) {
    splashLog().error("The splash screen of version %{public}lld is not marked seen: %{public}@",
                      static_cast<long long>(version), set.error().description());
    return false;
  }
  return true;
}

void SMSplashScreenViewController::addSplashScreenViewControllerItem(SMSplashScreenItem item) {
  // The item is moved into the list first, so the rest of the method must read items_.back() and
  // not the parameter.
  items_.push_back(std::move(item));
  if (!isViewLoaded()) return;
  auto row = std::make_shared<ui::UIView>();
  auto badge = std::make_shared<ui::UIView>(ui::CGRect{{0, 4}, {44, 44}});
  badge->setBackgroundColor(ui::UIColor::colorWithRGBA(1, 0.18, 0.33));
  badge->layer().cornerRadius = 10;
  badge->setAccessibilityIdentifier("splash-icon-" + items_.back().iconName);
  // The badge has to be the row's first subview: layout leaves index 0 at its fixed size and
  // stretches those after it.
  row->addSubview(badge);
  auto title = label(items_.back().title, ui::UIFont::boldSystemFontOfSize(17));
  // The width of 0 is a placeholder until the layout pass requested at the end sets it.
  title->setFrame({{60, 0}, {0, 24}});
  row->addSubview(title);
  auto text = label(items_.back().fullDescription, ui::UIFont::systemFontOfSize(15));
  text->setFrame({{60, 26}, {0, 60}});
  row->addSubview(text);
  view()->addSubview(row);
  itemViews_.push_back(row);
  view()->setNeedsLayout();
}

const std::shared_ptr<ui::UIButton>& SMSplashScreenViewController::continueButton() {
  // The button is made in viewDidLoad, so the view is loaded first; otherwise the pointer would
  // still be null.
  loadViewIfNeeded();
  return continue_;
}

void SMSplashScreenViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  continue_ = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  continue_->setTitle("Continue", ui::UIControlStateNormal);
  continue_->setAccessibilityIdentifier("splash-continue");
  continue_->addTarget(this, [this](ui::UIControl&) {
    // The action is looked up at the tap, so it may be set or replaced after the view has loaded.
    if (continueAction_) continueAction_();
  }, ui::UIControlEventTouchUpInside);
  view()->addSubview(continue_);
  // Items added before the view loaded get their rows now.
  auto pending = std::exchange(items_, {});
  // The waiting items were moved out first because each call appends to items_ again; looping over
  // items_ itself would change the vector under the loop.
  for (auto& item : pending) addSplashScreenViewControllerItem(std::move(item));
}

void SMSplashScreenViewController::setTitle(std::string t) {
  UIViewController::setTitle(t);
  if (!isViewLoaded()) return;
  if (!titleLabel_) {
    titleLabel_ = label(t, ui::UIFont::boldSystemFontOfSize(30));
    view()->addSubview(titleLabel_);
  } else {
    // The cast holds because titleLabel_ is only ever filled by label() above.
    std::static_pointer_cast<ui::UILabel>(titleLabel_)->setText(t);
  }
  view()->setNeedsLayout();
}

void SMSplashScreenViewController::viewDidLayoutSubviews() {
  const ui::CGRect b = view()->bounds();
  const double width = b.width() - 48;
  if (titleLabel_) titleLabel_->setFrame({{24, 70}, {width, 80}});
  double y = 170;
  for (auto& row : itemViews_) {
    // Rows start at 170 and step by 110, so the third sits at 390. In a view 390 wide a row is 342
    // and its texts 282, as they begin 60 in.
    row->setFrame({{24, y}, {width, 100}});
    for (std::size_t i = 1; i < row->subviews().size(); ++i) {
      auto& sub = row->subviews()[i];
      ui::CGRect f = sub->frame();
      f.size.width = width - 60;
      sub->setFrame(f);
    }
    y += 110;
  }
  if (continue_) continue_->setFrame({{40, b.height() - 110}, {b.width() - 80, 50}});
}

void SMSplashScreenViewController::viewDidAppear(bool) { (void)markSplashScreenAtVersion(version_); }

}  // namespace platform::healthui
