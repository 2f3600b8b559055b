/*
 * Gives the recorder's screens their common pieces: printed story lines, alerts put over the
 * topmost view controller, a bar button that follows the audio route, and the waveform view with
 * its loading. The route button reads the shared routing controller again on each route-change
 * notification, and its picker hands the choice to that same controller. In the waveform view the
 * setters store state and ask for a redraw; xAt and timeAt convert between seconds and points for
 * the markers and the touches, so the two must stay inverses of each other. RCShowMemoWaveform
 * feeds a view through a callback, with a placeholder first when the peaks are not ready.
 */
#include "apps/Recordel/common/RCShared.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Notifications.h"
#include "platform/voicememos/RCAudioRoutes.h"
#include "platform/voicememos/RCStrings.h"

namespace recordel {

void RCPrint(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Stdout is block-buffered when it goes to a pipe, so without the flush a script would get the
  // lines late and in lumps.
  std::fflush(stdout);
}

platform::log::Logger& RCLogDefault() { return platform::log::Logger::get("com.orvek.Recordel", "RCLogCategoryDefault"); }
platform::log::Logger& RCLogLockScreen() { return platform::log::Logger::get("com.orvek.Recordel", "RCLogCategoryLockScreen"); }

// Follows the chain of presented controllers up from the delegate's window. The result is a
// borrowed pointer, and null when there is no delegate, window or root controller, so callers test
// it before presenting.
ui::UIViewController* RCTopViewController() {
  auto& app = ui::UIApplication::sharedApplication();
  auto delegate = app.delegate();
  auto window = delegate ? delegate->window() : nullptr;
  ui::UIViewController* top = window ? window->rootViewController().get() : nullptr;
  while (top && top->presentedViewController()) top = top->presentedViewController().get();
  return top;
}

// The line is printed even when there is no controller to present on; in that case no alert
// appears and the handler does not run.
void RCShowOKAlert(const std::string& title, const std::string& message, std::function<void()> handler) {
  RCPrint("alert: " + title + ": " + message);
  auto alert = ui::UIAlertController::alertControllerWithTitle(title, message, ui::UIAlertControllerStyle::Alert);
  alert->addAction(std::make_shared<ui::UIAlertAction>("OK", ui::UIAlertActionStyle::Default, [handler](ui::UIAlertAction&) {
    if (handler) handler();
  }));
  if (auto* top = RCTopViewController()) top->presentViewController(alert, true);
}

namespace {
// One colour shared by all route buttons, unset until a screen chooses one; unset leaves the
// button without a tint of its own.
std::optional<ui::UIColor>& handsetColor() {
  static std::optional<ui::UIColor> color;
  return color;
}
}  // namespace

std::shared_ptr<RCAudioRouteBarButtonItem> RCAudioRouteBarButtonItem::newAudioRouteItem() {
  auto item = std::make_shared<RCAudioRouteBarButtonItem>();
  // The item owns both its action and its button, so a strong reference captured in either closure
  // would keep the item alive forever. The weak pointer needs a shared owner, which is why the
  // taps are wired here and not in the constructor: an item built directly shows the route but
  // does not answer taps.
  std::weak_ptr<ui::UIBarButtonItem> weak = item;
  auto pick = [weak] {
    if (auto self = std::static_pointer_cast<RCAudioRouteBarButtonItem>(weak.lock())) self->presentRoutePicker();
  };
  item->setAction([pick](ui::UIBarButtonItem&) { pick(); });
  item->button_->addTarget(item.get(), [pick](ui::UIControl&) { pick(); }, ui::UIControlEventTouchUpInside);
  return item;
}

// The bar shows a button of the item's own, so a route change shows at once; its width
// is fixed, so the bar keeps its place whatever the route's name.
RCAudioRouteBarButtonItem::RCAudioRouteBarButtonItem()
    : ui::UIBarButtonItem(std::shared_ptr<ui::UIView>()), button_(ui::UIButton::buttonWithType(ui::UIButtonType::System)) {
  accessibilityIdentifier = "audio-route";
  button_->setAccessibilityIdentifier("audio-route");
  width = 120;
  setCustomView(button_);
  update();
  observer_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(vm::kRCAudioSessionRoutingControllerRouteDidChangeNotification, nullptr,
                                                                            [this](const ui::NSNotification&) { update(); });
}

// The observer's closure holds a bare `this`, so it must be gone before the item is.
RCAudioRouteBarButtonItem::~RCAudioRouteBarButtonItem() { ui::NSNotificationCenter::defaultCenter().removeObserver(observer_); }

// Buttons that already exist take the new colour at their next update(), not at once.
void RCAudioRouteBarButtonItem::setRouteToHandsetOrHeadphoneColor(const ui::UIColor& color) { handsetColor() = color; }

void RCAudioRouteBarButtonItem::update() {
  const auto route = vm::RCAudioSessionRoutingController::sharedRouteController().currentRoute();
  tintColor = route.isHandsetOrHeadphone ? handsetColor() : std::nullopt;
  setTitle(route.name);
  button_->setTitle(route.name, ui::UIControlStateNormal);
  button_->setTintColor(tintColor);
}

void RCAudioRouteBarButtonItem::presentRoutePicker() {
  auto& routes = vm::RCAudioSessionRoutingController::sharedRouteController();
  const auto current = routes.currentRoute();
  auto sheet = ui::UIAlertController::alertControllerWithTitle(std::nullopt, std::nullopt, ui::UIAlertControllerStyle::ActionSheet);
  for (const auto& route : routes.availableRoutes()) {
    // The action keeps just the name and asks the shared controller again when tapped, since the
    // sheet may stay open for a while.
    const std::string name = route.name;
    sheet->addAction(std::make_shared<ui::UIAlertAction>(route == current ? name + " ✓" : name, ui::UIAlertActionStyle::Default, [name](ui::UIAlertAction&) {
      if (auto picked = vm::RCAudioSessionRoutingController::sharedRouteController().pickRoute(name); picked)
        RCPrint("route: " + vm::RCAudioSessionRoutingController::sharedRouteController().currentRoute().name);
    }));
  }
  sheet->addAction(std::make_shared<ui::UIAlertAction>(vm::RCFrameworkString("CANCEL"), ui::UIAlertActionStyle::Cancel, [](ui::UIAlertAction&) {}));
  if (auto* top = RCTopViewController()) top->presentViewController(sheet, true);
}

ui::CGSize RCBaselineTextField::intrinsicContentSize() const { return {ui::UIViewNoIntrinsicMetric, std::ceil(font.lineHeight())}; }

// For example, a line height of 20.3 and an ascender of 16 give a field 21 high, and a baseline at
// 0.35 + 16 = 16.35 from the top.
double RCBaselineTextField::firstBaselineFromTop() const {
  // The text is centred in a field as tall as its line.
  return (std::ceil(font.lineHeight()) - font.lineHeight()) / 2 + font.ascender();
}

RCWaveformView::RCWaveformView(ui::CGRect frame) : ui::UIView(frame) {
  setBackgroundColor(ui::UIColor::blackColor());
  setAccessibilityIdentifier("waveform");
}

void RCWaveformView::setPeaks(std::vector<float> peaks, double duration) {
  peaks_ = std::move(peaks);
  duration_ = duration;
  setNeedsDisplay();
}

void RCWaveformView::setCurrentTime(double seconds) {
  // Only the lower bound bites: a negative time becomes 0, while a time past the duration is kept,
  // as the upper bound grows with it. drawRect limits the playhead to the duration itself.
  time_ = std::clamp(seconds, 0.0, std::max(duration_, seconds));
  setNeedsDisplay();
}

void RCWaveformView::setSelection(std::optional<vm::RCTimeRange> range) {
  selection_ = range;
  setNeedsDisplay();
}

void RCWaveformView::setVisibleRange(std::optional<vm::RCTimeRange> range) {
  // An empty or reversed range counts as none, so xAt never divides by a zero length.
  visible_ = range && range->length() > 0 ? range : std::nullopt;
  centred_ = false;
  setNeedsDisplay();
}

void RCWaveformView::followRecording(double duration) {
  if (duration < kRCWaveformShortRecording) {
    // Gives -0.4 to 5.6 s, a fixed range, so the playhead moves across a still view until the
    // recording reaches 3 s.
    setVisibleRange(vm::RCTimeRange{-kRCWaveformLeadIn, kRCWaveformVisibleLength - kRCWaveformLeadIn});
    return;
  }
  setVisibleRange(vm::RCTimeRange{duration - kRCWaveformVisibleLength / 2, duration + kRCWaveformVisibleLength / 2});
  // Must come after setVisibleRange, which clears the flag. At 10 s the range is 7 to 13 s, with
  // the playhead at its middle.
  centred_ = true;
}

// Leaves 16 points free at either side. In a view 332 wide showing a whole memo of 60 s, 15 s
// falls at 16 + 0.25 * 300 = 91. Times outside the visible range give positions outside the
// margins.
double RCWaveformView::xAt(double t) const {
  const double w = bounds().size.width - 32;
  if (visible_) return 16 + (t - visible_->start) / visible_->length() * w;
  return 16 + (duration_ > 0 ? t / duration_ * w : 0);
}

double RCWaveformView::timeAt(double x) const {
  const double w = bounds().size.width - 32;
  if (w <= 0 || duration_ <= 0) return 0;
  const double t = visible_ ? visible_->start + (x - 16) / w * visible_->length() : (x - 16) / w * duration_;
  // A following view also shows time that has no sound yet, so positions there are pulled back to
  // the memo: with 7 to 13 s shown across 300 points and a duration of 10, x = 241 maps to 11.5
  // and returns 10.
  return std::clamp(t, 0.0, duration_);
}

void RCWaveformView::drawRect(ui::CGContext& ctx, const ui::CGRect& rect) {
  ui::UIView::drawRect(ctx, rect);
  const auto b = bounds();
  const double mid = b.size.height / 2, half = b.size.height / 2 - 12;
  ctx.setFillColor(ui::UIColor::colorWithWhite(0.25));
  ctx.fillRect({{16, mid - 0.5}, {b.size.width - 32, 1}});
  if (selection_) {
    ctx.setFillColor(ui::UIColor::colorWithRGBA(0, 122 / 255.0, 1, 0.25));
    ctx.fillRect({{xAt(selection_->start), 4}, {xAt(selection_->end) - xAt(selection_->start), b.size.height - 8}});
  }
  const std::size_t n = peaks_.size();
  const double w = b.size.width - 32;
  const int bars = static_cast<int>(std::max(1.0, w / 3));
  // Each bar covers its stretch of the times shown; none before time 0 or past the end.
  const double lo = visible_ ? visible_->start : 0, span = visible_ ? visible_->length() : duration_;
  for (int i = 0; i < bars && n > 0 && duration_ > 0; ++i) {
    const double t0 = lo + static_cast<double>(i) / bars * span, t1 = lo + static_cast<double>(i + 1) / bars * span;
    if (t1 <= 0 || t0 >= duration_) continue;
    // Turns the bar's times into a range of peak indexes, end excluded. With 640 peaks over 64 s,
    // a bar from 10 to 11 s reads peaks 100 to 109. The end is at least one past the start, so a
    // bar narrower than one peak still reads one.
    const std::size_t a = std::min(n - 1, static_cast<std::size_t>(std::max(0.0, t0) / duration_ * static_cast<double>(n)));
    const std::size_t e = std::max(a + 1, static_cast<std::size_t>(std::min(duration_, t1) / duration_ * static_cast<double>(n)));
    float p = 0;
    for (std::size_t k = a; k < std::min(e, n); ++k) p = std::max(p, peaks_[k]);
    // Peaks are drawn at three times their value and capped at the half height: 0.2 fills 60 % of
    // it, anything from a third up fills it all. Silence still gets a bar 1 point either way from
    // the middle.
    const double h = std::max(1.0, std::min(1.0, static_cast<double>(p) * 3) * half);
    const double x = 16 + i * w / bars;
    const bool inside = !selection_ || (timeAt(x) >= selection_->start && timeAt(x) <= selection_->end);
    ctx.setFillColor(inside ? waveformColor_.value_or(ui::UIColor::whiteColor()) : ui::UIColor::colorWithWhite(0.45));
    ctx.fillRect({{x, mid - h}, {2, 2 * h}});
  }
  if (selection_) {
    ctx.setFillColor(ui::UIColor::systemBlueColor());
    for (double t : {selection_->start, selection_->end}) {
      ctx.fillRect({{xAt(t) - 1.5, 2}, {3, b.size.height - 4}});
      ctx.fillEllipseInRect({{xAt(t) - 6, b.size.height - 14}, {12, 12}});
    }
  }
  ctx.setFillColor(ui::UIColor::systemRedColor());
  ctx.fillRect({{xAt(std::min(time_, duration_)) - 1, 0}, {2, b.size.height}});
}

void RCWaveformView::touchesBegan(const ui::UITouch& t) {
  const double x = t.locationInView(this).x;
  dragging_ = 3;
  if (selection_) {
    const double ds = std::abs(x - xAt(selection_->start)), de = std::abs(x - xAt(selection_->end));
    // A handle is caught within 30 points of it, the nearer one winning and the start on a tie; a
    // touch further off moves the playhead even with a selection shown.
    if (std::min(ds, de) < 30) dragging_ = ds <= de ? 1 : 2;
  }
  // Applies the touch at once, so a tap without any movement also scrubs.
  touchesMoved(t);
}

void RCWaveformView::touchesMoved(const ui::UITouch& t) {
  const double time = timeAt(t.locationInView(this).x);
  // Keeps the handles at least 0.1 s apart: with the end at 5.0, dragging the start to 5.3 stops
  // it at 4.9.
  if (dragging_ == 1 && selection_) selection_->start = std::min(time, selection_->end - 0.1);
  else if (dragging_ == 2 && selection_) selection_->end = std::max(time, selection_->start + 0.1);
  else if (dragging_ == 3) {
    time_ = time;
    if (onScrub) onScrub(time);
  }
  if ((dragging_ == 1 || dragging_ == 2) && selection_ && onSelectionChange) onSelectionChange(*selection_);
  setNeedsDisplay();
}

void RCWaveformView::touchesEnded(const ui::UITouch& t) {
  // The last position is applied while the drag kind is still known; clearing it first would lose
  // it.
  touchesMoved(t);
  dragging_ = 0;
}

bool RCWaveformView::writePNG(const std::string& path) {
  const auto size = bounds().size;
  ui::UIGraphicsBeginImageContextWithOptions(size, true, 2);
  auto* ctx = ui::UIGraphicsGetCurrentContext();
  if (!ctx) return false;
  drawRect(*ctx, bounds());
  auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  return image && image->writePNG(path);
}

void RCShowMemoWaveform(const std::filesystem::path& audioFile, double duration, std::weak_ptr<const void> owner,
                        std::shared_ptr<vm::RCWaveformDataSource>& loading,
                        const std::function<void(std::shared_ptr<vm::RCWaveformDataSource>)>& show,
                        std::function<void(const platform::Error&)> failed) {
  auto source = vm::RCWaveformDataSourceForAudioFile(audioFile, duration);
  if (source->isLoaded()) {
    // Emptying the slot also retires an earlier load still under way: its handler no longer finds
    // its own source there and shows nothing.
    loading.reset();
    return show(source);
  }
  // A long memo takes its time to decode: off the main thread, so the screen keeps answering.
  loading = source;
  // The handler keeps a reference to the caller's `loading`, so that variable must live as long as
  // `owner` does, typically as a member of it.
  source->setLoadedHandler([&loading, owner, source, show, failed = std::move(failed)] {
    // `loading` is the owner's: it is read only while the owner is there.
    if (!owner.lock() || loading != source) return;
    loading.reset();
    if (auto e = source->loadError()) failed(*e);
    show(source);
  });
  // Shown before the loading begins, so the placeholder cannot replace peaks that have already
  // arrived.
  show(std::make_shared<RCPlaceholderWaveformDataSource>(duration));
  source->beginLoading();
}

}  // namespace recordel
