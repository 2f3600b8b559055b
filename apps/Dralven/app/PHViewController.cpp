/*
 * Gives plain and table screens the same base behaviour: a tab bar item taken from the protocols a
 * screen implements, and a placeholder that fades in and out. Both go through one shared fade and
 * differ in how they attach and detach the placeholder, which is built on first need. The table
 * base also guards its reloads with two flags, keeps measured row heights as estimates, and swaps
 * its application notifications as it appears and disappears.
 */
#include "apps/Dralven/app/PHViewController.h"

#include "apps/Dralven/app/PHPreferences.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/View.h"

namespace dralven {

namespace ui = platform::ui;

namespace {

constexpr double kPlaceholderFade = 0.3;

// The tab bar item a screen describes, or none.
std::shared_ptr<ui::UITabBarItem> tabBarItemFor(const ui::UIViewController& controller, bool skipEmptySystemTitle) {
  if (auto* item = dynamic_cast<const PHTabBarItemProtocol*>(&controller)) {
    auto made = std::make_shared<ui::UITabBarItem>(item->tabBarItemTitle(), item->tabBarItemImage());
    made->setSelectedImage(item->tabBarItemSelectedImage());
    return made;
  }
  if (auto* system = dynamic_cast<const PHTabBarSystemItemProtocol*>(&controller)) {
    auto made = std::make_shared<ui::UITabBarItem>("", nullptr, static_cast<long>(system->tabBarSystemItemTag()));
    // An absent title leaves the item as built. An empty one is written over it for plain screens,
    // which pass false, and ignored for table screens, which pass true.
    if (auto title = system->tabBarSystemItemTitle(); title && !(skipEmptySystemTitle && title->empty()))
      made->setInternalTitle(*title);
    return made;
  }
  return nullptr;
}

// The shared fade of both bases: `show` installs the placeholder, `remove` takes it away.
void fadePlaceholder(const std::shared_ptr<PHContentUnavailableView>& placeholder, bool showing, bool animated,
                     const std::function<void()>& show, const std::function<void()>& remove) {
  // The closures hold what they need by value because an animated fade runs its completion after
  // this function has returned.
  auto change = [placeholder, showing, show] {
    if (showing) {
      placeholder->setHidden(false);
      placeholder->setAlpha(1);
      show();
    } else {
      placeholder->setAlpha(0);
    }
  };
  // The alpha test tells a finished hide from a finished show. If a show overtakes a hide, alpha
  // is already 1 when the hide completes, so the placeholder is not detached under the newer
  // state.
  auto completion = [placeholder, remove](bool finished) {
    // Hidden only once the fade ran to its end; an interrupted fade leaves it in place.
    if (finished && placeholder->alpha() == 0) {
      placeholder->setHidden(true);
      remove();
    }
  };
  // Starting from the current state lets a reversed fade continue from the opacity on screen.
  // Without animation the same two steps run at once, with true passed so that a hide still
  // detaches.
  if (animated) {
    ui::UIView::animateWithDuration(kPlaceholderFade, 0, ui::UIViewAnimationOptionBeginFromCurrentState, change, completion);
  } else {
    change();
    completion(true);
  }
}

}  // namespace

// ---- Placeholder ------------------------------------------------------------------------------

PHContentUnavailableView::PHContentUnavailableView(ui::CGRect frame, std::string title, long style)
    : ui::UIView(frame), label_(std::make_shared<ui::UILabel>()), style_(style) {
  label_->setTextAlignment(ui::NSTextAlignment::Center);
  label_->setTextColor(ui::UIColor::colorWithWhite(0.55));
  label_->setFont(ui::UIFont::systemFontOfSize(22));
  label_->setText(std::move(title));
  addSubview(label_);
}

void PHContentUnavailableView::setTitle(std::string title) { label_->setText(std::move(title)); }

void PHContentUnavailableView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  // A strip 40 high across the full width, centred vertically: in bounds 400 high it runs from 180
  // to 220.
  label_->setFrame({{0, bounds().size.height / 2 - 20}, {bounds().size.width, 40}});
}

// ---- Plain screens ---------------------------------------------------------------------------

PHViewController::~PHViewController() = default;

// The tab item lookup casts this object, and during construction a cast sees just the class whose
// constructor is running and its bases. Called from this base's own constructor, it would miss a
// protocol added by a subclass.
void PHViewController::commonInit() {
  contentUnavailable_ = false;
  whitePointStyle_ = 0;
  setTabBarItem(tabBarItemFor(*this, false));
}

// Built on first use and kept. It starts hidden and clear so that the first fade rises from 0, and
// it takes the view's background colour once, so a later change of that colour is not followed.
const std::shared_ptr<PHContentUnavailableView>& PHViewController::contentUnavailableView() {
  if (!placeholder_) {
    placeholder_ = std::make_shared<PHContentUnavailableView>(view()->bounds(), placeholderTitle_);
    placeholder_->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
    placeholder_->setAlpha(0);
    placeholder_->setHidden(true);
    if (auto color = view()->backgroundColor()) placeholder_->setBackgroundColor(*color);
  }
  return placeholder_;
}

void PHViewController::setContentUnavailableViewTitle(std::string title) {
  placeholderTitle_ = std::move(title);
  if (placeholder_) placeholder_->setTitle(placeholderTitle_);
}

void PHViewController::setContentUnavailable(bool unavailable, bool animated) {
  if (unavailable == contentUnavailable_) return;
  contentUnavailable_ = unavailable;
  // Hiding a placeholder that was never built or is not attached needs just the flag; going on
  // would build one merely to fade it out.
  if (!unavailable && (!placeholder_ || !placeholder_->superview())) return;
  auto placeholder = contentUnavailableView();
  auto root = view();
  fadePlaceholder(
      placeholder, unavailable, animated,
      [root, placeholder] {
        root->addSubview(placeholder);
        root->bringSubviewToFront(placeholder.get());
      },
      [placeholder] { placeholder->removeFromSuperview(); });
}

void PHViewController::didReceiveMemoryWarning() {
  PHDefaultLog().log("%@ received memory warning, purging variables that can be dynamically restored.", className());
}

// ---- Table screens ---------------------------------------------------------------------------

PHTableViewController::PHTableViewController(ui::UITableViewStyle style) : ui::UITableViewController(style) {}

PHTableViewController::~PHTableViewController() {
  stopObserving(activeToken_);
  stopObserving(backgroundToken_);
  stopObserving(foregroundToken_);
  stopObserving(sizeToken_);
}

void PHTableViewController::observe(const char* name, std::function<void()> handler, ui::NSNotificationCenter::Token& token) {
  // A non-zero token marks a live observation, so asking twice does not register the handler
  // twice.
  if (token != 0) return;
  // Observed from the constructor on, before any shared pointer holds the controller; the
  // destructor removes every observation, so a handler never outlives it.
  token = ui::NSNotificationCenter::defaultCenter().addObserverForName(name, nullptr, [handler](const ui::NSNotification&) { handler(); });
}

void PHTableViewController::stopObserving(ui::NSNotificationCenter::Token& token) {
  if (token == 0) return;
  ui::NSNotificationCenter::defaultCenter().removeObserver(token);
  // Zero lets observe register again and makes a second stop do nothing.
  token = 0;
}

void PHTableViewController::commonInit() {
  contentUnavailable_ = false;
  whitePointStyle_ = 0;
  needsReloadData_ = true;
  rowHeights_.clear();
  observe(ui::UIApplicationDidBecomeActiveNotification, [this] { handleApplicationDidBecomeActive(); }, activeToken_);
  observe(ui::UIContentSizeCategoryDidChangeNotification, [this] { handleContentSizeCategoryDidChange(); }, sizeToken_);
  setTabBarItem(tabBarItemFor(*this, true));
}

// Unlike for plain screens, no frame or resizing mask is set, because the placeholder goes in as
// the table's background view.
const std::shared_ptr<PHContentUnavailableView>& PHTableViewController::contentUnavailableView() {
  if (!placeholder_) {
    placeholder_ = std::make_shared<PHContentUnavailableView>(ui::CGRect{}, placeholderTitle_);
    placeholder_->setAlpha(0);
    placeholder_->setHidden(true);
    if (auto color = tableView().backgroundColor()) placeholder_->setBackgroundColor(*color);
  }
  return placeholder_;
}

void PHTableViewController::setContentUnavailableViewTitle(std::string title) {
  placeholderTitle_ = std::move(title);
  if (placeholder_) placeholder_->setTitle(placeholderTitle_);
}

void PHTableViewController::setContentUnavailable(bool unavailable, bool animated) {
  if (unavailable == contentUnavailable_) return;
  contentUnavailable_ = unavailable;
  if (!unavailable && (!placeholder_ || !placeholder_->superview())) return;
  auto placeholder = contentUnavailableView();
  auto table = tableViewPointer();
  fadePlaceholder(
      placeholder, unavailable, animated,
      [table, placeholder] {
        table->setBackgroundView(placeholder);
        table->separatorStyle = ui::UITableViewCellSeparatorStyle::None;
      },
      [table] {
        table->setBackgroundView(nullptr);
        // Sets SingleLine outright; the style from before is not remembered.
        table->separatorStyle = ui::UITableViewCellSeparatorStyle::SingleLine;
      });
}

void PHTableViewController::didReceiveMemoryWarning() {
  PHDefaultLog().log("%@ received memory warning, purging variables that can be dynamically restored.", className());
}

// A reload during a drag, a coasting scroll or editing would disturb what the user is doing, and
// reloadingData_ keeps a row update from overlapping another reload.
bool PHTableViewController::tableViewCanPerformReloadData(ui::UITableView& table) const {
  return !reloadingData_ && !table.isDragging() && !table.isTracking() && !table.isDecelerating() && !table.isEditing();
}

void PHTableViewController::reloadDataIfNeeded() {
  // A refused reload leaves the flag set, so it stays owed until a later call finds the table at
  // rest.
  if (!needsReloadData_ || !tableViewCanPerformReloadData(tableView())) return;
  tableView().reloadData();
  needsReloadData_ = false;
}

void PHTableViewController::performReloadRows(const std::vector<ui::NSIndexPath>& paths, ui::UITableViewRowAnimation animation,
                                              std::function<void()> completion) {
  auto& table = tableView();
  // A refusal drops the request: nothing is queued for later and completion is not called.
  if (!tableViewCanPerformReloadData(table)) return;
  // Set ahead of the updates so that a reload asked for while they run is refused too.
  reloadingData_ = true;
  table.beginUpdates();
  table.reloadRowsAtIndexPaths(paths, animation);
  table.endUpdates();
  // The rows' animations are done when the updates end here.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // The flag falls one main queue turn later and before completion runs, so completion may itself
  // start another reload. If the controller is gone by then, completion is not called.
  platform::dispatch::Queue::main()->async([weak, completion = std::move(completion)] {
    auto self = std::static_pointer_cast<PHTableViewController>(weak.lock());
    if (!self) return;
    self->reloadingData_ = false;
    if (completion) completion();
  });
}

// Returns the height measured when the row was displayed: a cell shown at 64 is estimated at 64
// until rowDidEndDisplaying drops it. Rows without an entry fall back to automatic sizing.
double PHTableViewController::estimatedHeightForRow(ui::NSIndexPath path) const {
  auto it = rowHeights_.find(path);
  return it == rowHeights_.end() ? ui::UITableViewAutomaticDimension : it->second;
}

void PHTableViewController::rowDidEndDisplaying(ui::NSIndexPath path) { rowHeights_.erase(path); }

void PHTableViewController::tableViewWillDisplayCell(ui::UITableView&, ui::UITableViewCell& cell, ui::NSIndexPath path) {
  rowHeights_[path] = cell.bounds().size.height;
}

void PHTableViewController::tableViewCommitEditingStyle(ui::UITableView&, ui::UITableViewCellEditingStyle style, ui::NSIndexPath path) {
  if (style == ui::UITableViewCellEditingStyle::Delete) rowHeights_.erase(path);
}

void PHTableViewController::handleContentSizeCategoryDidChange() {
  PHDefaultLog().log("%@ is handling <%@>", className(), std::string(ui::UIContentSizeCategoryDidChangeNotification));
  // Heights measured at the old text size no longer hold; a row is measured again when it is next
  // displayed.
  rowHeights_.clear();
}

// After this call backgroundToken_ is live and foregroundToken_ is 0; viewWillDisappear leaves
// them the other way round.
void PHTableViewController::viewWillAppear(bool animated) {
  ui::UITableViewController::viewWillAppear(animated);
  // A screen on show hears of going to the background, a hidden one of coming back.
  observe(ui::UIApplicationDidEnterBackgroundNotification, [this] { handleApplicationDidEnterBackground(); }, backgroundToken_);
  stopObserving(foregroundToken_);
}

void PHTableViewController::viewWillDisappear(bool animated) {
  ui::UITableViewController::viewWillDisappear(animated);
  observe(ui::UIApplicationWillEnterForegroundNotification, [this] { handleApplicationWillEnterForeground(); }, foregroundToken_);
  stopObserving(backgroundToken_);
}

}  // namespace dralven
