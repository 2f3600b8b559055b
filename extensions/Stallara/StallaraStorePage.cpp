/*
 * Draws one store page as a column of labels, chosen by the tab or sub-page the host has named.
 * Each setter stores its value and goes through changed(), which redraws a loaded page and then
 * runs onChange. The redraw throws away the views it made before and builds new ones from the
 * stored strings, so those strings are the page's whole state. Requests to the host leave through
 * the callbacks in host_, which may be empty.
 */
#include "extensions/Stallara/StallaraStorePage.h"

#include "extensions/Stallara/client/StallaraService.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"

namespace stallara {

namespace ui = platform::ui;

namespace {
// The stand-in's catalogue: invented apps for the watch.
const std::vector<std::string>& featuredApps() {
  static const std::vector<std::string> apps = {"Lantern Tides", "Pocket Orchard", "Marble Run Timer"};
  return apps;
}
}  // namespace

// A requested sub-page outranks the tab: with tab "featured" and request "charts" the title is
// "Top Charts".
std::string StallaraStorePage::pageTitle() const {
  if (requested_ == kStallaraChartsIdentifier) return "Top Charts";
  if (!requested_.empty()) return "Store";
  if (tab_ == "featured") return "Featured";
  if (tab_ == "search") return "Search";
  return "Store";
}

void StallaraStorePage::viewDidLoad() {
  ui::UIViewController::viewDidLoad();
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  rebuild();
}

void StallaraStorePage::viewDidLayoutSubviews() {
  ui::UIViewController::viewDidLayoutSubviews();
  // Only a new width needs a rebuild, since the lines take their width from the view but not their
  // height.
  if (view()->bounds().size.width != laidOutWidth_) rebuild();
}

void StallaraStorePage::setTabIdentifier(const std::string& identifier) {
  tab_ = identifier;
  changed();
}

void StallaraStorePage::setRequestedIdentifier(const std::string& identifier) {
  requested_ = identifier;
  changed();
}

void StallaraStorePage::openURL(const std::string& url, const std::string& /*sourceApplication*/) {
  opened_.push_back(url);
  changed();
  // Asked last, after the redraw, so the page already lists the URL when the host brings its tab
  // forward.
  if (tab_ == "featured" && requested_.empty() && host_.needsTabSelection) host_.needsTabSelection();
}

void StallaraStorePage::changed() {
  if (isViewLoaded()) rebuild();
  if (onChange) onChange();
}

void StallaraStorePage::rebuild() {
  for (auto& v : shown_) v->removeFromSuperview();
  shown_.clear();
  // Before the view has a size, lines are laid out for a width of 375. laidOutWidth_ keeps the
  // real width, 0 in that case, so the first layout with a true width rebuilds them.
  const double width = view()->bounds().size.width > 0 ? view()->bounds().size.width : 375;
  laidOutWidth_ = view()->bounds().size.width;
  double y = 60;
  auto line = [&](const std::string& text, double size, bool bold, const std::string& identifier) {
    auto label = std::make_shared<ui::UILabel>(ui::CGRect{20, y, width - 40, size + 12});
    label->setText(text);
    label->setFont(bold ? ui::UIFont::boldSystemFontOfSize(size) : ui::UIFont::systemFontOfSize(size));
    if (!identifier.empty()) label->setAccessibilityIdentifier(identifier);
    view()->addSubview(label);
    shown_.push_back(label);
    // Moves down by the label's height plus a gap of 8: the 30-point title at y 60 is 42 high, and
    // the next line starts at 110.
    y += size + 20;
  };
  line(pageTitle(), 30, true, "stallara.title");
  if (requested_ == kStallaraChartsIdentifier) {
    int rank = 1;
    for (const auto& app : featuredApps()) line(std::to_string(rank++) + ". " + app, 17, false, "");
  } else if (tab_ == "featured") {
    line("Apps for your watch", 17, false, "");
    for (const auto& app : featuredApps()) line(app, 17, false, "");
    auto charts = ui::UIButton::buttonWithType(ui::UIButtonType::System);
    charts->setFrame({20, y, width - 40, 44});
    charts->setTitle("Top Charts", ui::UIControlStateNormal);
    charts->setAccessibilityIdentifier("stallara.charts");
    // The button's action holds the page weakly, so a page that has gone makes the tap do nothing.
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    charts->addTarget(
        this,
        [weak](ui::UIControl&) {
          auto self = std::static_pointer_cast<StallaraStorePage>(weak.lock());
          if (self && self->host_.presentRequested) self->host_.presentRequested(kStallaraChartsIdentifier);
        },
        ui::UIControlEventTouchUpInside);
    view()->addSubview(charts);
    shown_.push_back(charts);
    y += 60;
  } else if (tab_ == "search") {
    line("Find apps for your watch", 17, false, "");
  }
  for (const auto& url : opened_) line("Opened " + url, 15, false, "");
  view()->setNeedsDisplay();
}

}  // namespace stallara
