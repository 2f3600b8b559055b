/*
 * Gives plain, table and collection screens one placeholder mechanism, tab bar set-up and
 * notification handling, and gives tables guarded reloads and remembered row heights. A subclass
 * calls commonInit(), which registers what its base listens to and ends in initCommon().
 * setContentUnavailable() gets the placeholder from one hook and its install and remove steps from
 * another, then runs the same two closures with or without animation. Observations are tracked by
 * tokens, where 0 means none. In tables, a flag blocks further reloads from the start of a row
 * reload until a block on the main queue clears it.
 */
#include "apps/Dralven/common/PHViewController.h"

#include <algorithm>

#include "platform/dispatch/Queue.h"
#include "platform/ui/Layout.h"
#include "platform/ui/View.h"
#include "platform/log/Log.h"

namespace dralven {

namespace ui = platform::ui;

namespace {

// Seconds, for fading in and fading out alike.
constexpr double kPlaceholderFade = 0.3;

// The application's one log (PHDefaultLog of the preferences); these bases sit below the
// preferences that declare it, so they name the same logger themselves.
platform::log::Logger& baseLog() { return platform::log::Logger::get("com.orvek.calls.dralven", "Default"); }

// The tab bar item a screen describes, or none.
std::shared_ptr<ui::UITabBarItem> tabBarItemFor(const ui::UIViewController& controller, bool skipEmptySystemTitle) {
  // A cast across to an unrelated base, resolved on the object's type at that moment. During
  // construction that type is the class whose constructor is running, so commonInit() has to be
  // called from a class that already implements the protocol; called from a constructor further
  // down, the cast yields null.
  if (auto* item = dynamic_cast<const PHTabBarItemProtocol*>(&controller)) {
    auto made = std::make_shared<ui::UITabBarItem>(item->tabBarItemTitle(), item->tabBarItemImage());
    made->setSelectedImage(item->tabBarItemSelectedImage());
    return made;
  }
  // Reached only when the first protocol is absent, so a screen with both gets the custom title
  // and images.
  if (auto* system = dynamic_cast<const PHTabBarSystemItemProtocol*>(&controller)) {
    auto made = std::make_shared<ui::UITabBarItem>("", nullptr, static_cast<long>(system->tabBarSystemItemTag()));
    // No title leaves the internal title unset. An empty one is still set for plain and collection
    // screens, while a table skips it.
    if (auto title = system->tabBarSystemItemTitle(); title && !(skipEmptySystemTitle && title->empty()))
      made->setInternalTitle(*title);
    return made;
  }
  return nullptr;
}

}  // namespace

// ---- Placeholder ------------------------------------------------------------------------------

PHContentUnavailableView::PHContentUnavailableView(ui::CGRect frame, std::string title, long style)
    : ui::UIView(frame),
      label_(std::make_shared<ui::UILabel>()),
      messageLabel_(std::make_shared<ui::UILabel>()),
      button_(std::make_shared<ui::UIButton>(ui::UIButtonType::System)),
      style_(style) {
  label_->setTextAlignment(ui::NSTextAlignment::Center);
  label_->setTextColor(ui::UIColor::colorWithWhite(0.55));
  label_->setFont(ui::UIFont::systemFontOfSize(22));
  label_->setText(std::move(title));
  messageLabel_->setTextAlignment(ui::NSTextAlignment::Center);
  messageLabel_->setTextColor(ui::UIColor::colorWithWhite(0.55));
  // Zero lets the message wrap to as many lines as its frame holds.
  messageLabel_->setNumberOfLines(0);
  // Message and button start hidden; their setters show them once they get text that is not empty.
  messageLabel_->setHidden(true);
  button_->setHidden(true);
  button_->addTarget(this, [this](ui::UIControl&) {
    // The action may replace itself (a screen moving on): it runs from a copy.
    if (auto action = buttonAction_) action();
  }, ui::UIControlEventTouchUpInside);
  addSubview(label_);
  addSubview(messageLabel_);
  addSubview(button_);
}

void PHContentUnavailableView::setTitle(std::string title) { label_->setText(std::move(title)); }

void PHContentUnavailableView::setMessage(std::string message) {
  // Emptiness is read before the move on the next line, which may leave the string empty. Setting
  // an empty message hides the label again; the button's title works the same way.
  messageLabel_->setHidden(message.empty());
  messageLabel_->setText(std::move(message));
}

std::string PHContentUnavailableView::buttonTitle() const { return button_->titleForState(ui::UIControlStateNormal).value_or(""); }

void PHContentUnavailableView::setButtonTitle(std::string title) {
  button_->setHidden(title.empty());
  button_->setTitle(std::move(title), ui::UIControlStateNormal);
}

void PHContentUnavailableView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  // All three frames hang off the vertical middle. In a 320 by 480 view the middle is 240: the
  // title spans y 220 to 260, the message 262 to 306 at width 288, and the button 312 to 356 with
  // x from 70 to 250.
  const double width = bounds().size.width, middle = bounds().size.height / 2;
  label_->setFrame({{0, middle - 20}, {width, 40}});
  // The floor of zero matters because table and collection placeholders start with an empty frame,
  // where width minus 32 would be negative.
  messageLabel_->setFrame({{16, middle + 22}, {std::max(0.0, width - 32), 44}});
  button_->setFrame({{width / 2 - 90, middle + 72}, {180, 44}});
}

// ---- What the bases share ---------------------------------------------------------------------

template <class PlatformController>
PHControllerBase<PlatformController>::~PHControllerBase() {
  // A token still at 0 is passed over, so this also suits a screen that never registered some of
  // them.
  stopObserving(activeToken_);
  stopObserving(backgroundToken_);
  stopObserving(foregroundToken_);
  stopObserving(sizeToken_);
}

template <class PlatformController>
void PHControllerBase<PlatformController>::initCommon(EmptySystemTitle emptySystemTitle) {
  contentUnavailable_ = false;
  whitePointStyle_ = 0;
  // The screen is asked for its titles and images right here, so whatever those answers depend on
  // must be set up before commonInit(). The this-> is needed because the method comes from the
  // template's base class.
  this->setTabBarItem(tabBarItemFor(*this, emptySystemTitle == EmptySystemTitle::Skip));
}

template <class PlatformController>
void PHControllerBase<PlatformController>::observe(const char* name, std::function<void()> handler, ui::NSNotificationCenter::Token& token) {
  // A filled token means the handler is already registered, so two appearances in a row do not
  // make it run twice per notification.
  if (token != 0) return;
  // Observed from the constructor on, before any shared pointer holds the controller; the
  // destructor removes every observation, so a handler never outlives it.
  token = ui::NSNotificationCenter::defaultCenter().addObserverForName(name, nullptr, [handler](const ui::NSNotification&) { handler(); });
}

template <class PlatformController>
void PHControllerBase<PlatformController>::stopObserving(ui::NSNotificationCenter::Token& token) {
  if (token == 0) return;
  ui::NSNotificationCenter::defaultCenter().removeObserver(token);
  // Back to 0, so that observe() can register with the same token again at the next appearance.
  token = 0;
}

template <class PlatformController>
void PHControllerBase<PlatformController>::followAppearance(bool appearing) {
  // After either branch exactly one of the two observations is live. Before the first appearance
  // neither is, so a screen that has not yet been shown hears of neither transition.
  if (appearing) {
    observe(ui::UIApplicationDidEnterBackgroundNotification, [this] { handleApplicationDidEnterBackground(); }, backgroundToken_);
    stopObserving(foregroundToken_);
  } else {
    observe(ui::UIApplicationWillEnterForegroundNotification, [this] { handleApplicationWillEnterForeground(); }, foregroundToken_);
    stopObserving(backgroundToken_);
  }
}

template <class PlatformController>
const std::shared_ptr<PHContentUnavailableView>& PHControllerBase<PlatformController>::contentUnavailableView() {
  // The make hooks read the stored title, so a title set before this first use is picked up here,
  // and later ones are passed on by the setter.
  if (!placeholder_) placeholder_ = makeContentUnavailableView();
  return placeholder_;
}

template <class PlatformController>
void PHControllerBase<PlatformController>::setContentUnavailableViewTitle(std::string title) {
  placeholderTitle_ = std::move(title);
  if (placeholder_) placeholder_->setTitle(placeholderTitle_);
}

template <class PlatformController>
void PHControllerBase<PlatformController>::setContentUnavailable(bool unavailable, bool animated) {
  // Repeating the current state returns early and leaves a running fade undisturbed.
  if (unavailable == contentUnavailable_) return;
  // The flag changes before the fade, so contentUnavailable() gives the new answer while the old
  // picture may still be fading.
  contentUnavailable_ = unavailable;
  // Hiding what was never shown makes nothing. A collection screen's placeholder is in its
  // view from the moment it is made, so there "made" and "in place" are the same.
  if (!unavailable && (!placeholder_ || !placeholder_->superview())) return;
  auto placeholder = contentUnavailableView();
  auto placement = contentUnavailablePlacement(placeholder);
  // Showing lifts the hidden state first, since a hidden view would not be seen fading in. Hiding
  // changes only the alpha; the view stays in place until the completion runs.
  auto change = [placeholder, unavailable, install = placement.install] {
    if (unavailable) {
      placeholder->setHidden(false);
      placeholder->setAlpha(1);
      if (install) install();
    } else {
      placeholder->setAlpha(0);
    }
  };
  // Runs after a showing too, where the alpha is 1 and nothing is removed. If a hide is followed
  // by a show before its completion runs, that completion also finds 1 and leaves the placeholder
  // alone.
  auto completion = [placeholder, remove = placement.remove](bool finished) {
    // Hidden only once the fade ran to its end, and only while nothing showed it again
    // since; an interrupted fade leaves it in place.
    if (finished && placeholder->alpha() == 0) {
      placeholder->setHidden(true);
      if (remove) remove();
    }
  };
  if (animated) {
    // Starting from the current state lets a reversal halfway through a fade continue from the
    // opacity on screen instead of jumping to an end value first.
    ui::UIView::animateWithDuration(kPlaceholderFade, 0, ui::UIViewAnimationOptionBeginFromCurrentState, change, completion);
  } else {
    // Without animation the same steps run at once, so a hidden placeholder is already taken away
    // when the call returns.
    change();
    completion(true);
  }
}

template <class PlatformController>
void PHControllerBase<PlatformController>::didReceiveMemoryWarning() {
  baseLog().log("%@ received memory warning, purging variables that can be dynamically restored.", this->className());
}

// The template's members are defined in this source, and the header declares these instantiations
// extern. A base over another platform controller needs its own line in both places, or its
// members will not link.
template class PHControllerBase<ui::UIViewController>;
template class PHControllerBase<ui::UITableViewController>;
template class PHControllerBase<ui::UICollectionViewController>;

// ---- Plain screens ---------------------------------------------------------------------------

std::shared_ptr<PHContentUnavailableView> PHViewController::makeContentUnavailableView() {
  auto placeholder = std::make_shared<PHContentUnavailableView>(view()->bounds(), contentUnavailableViewTitle());
  // The frame is the view's bounds at this moment; the flexible sizes keep it filling the view
  // through later resizing.
  placeholder->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  // Starting at alpha 0 gives the first animated showing something to fade from.
  placeholder->setAlpha(0);
  placeholder->setHidden(true);
  // The colour is copied once, at making; a later change of the view's background does not reach
  // the placeholder.
  if (auto color = view()->backgroundColor()) placeholder->setBackgroundColor(*color);
  return placeholder;
}

PHViewController::Placement PHViewController::contentUnavailablePlacement(const std::shared_ptr<PHContentUnavailableView>& placeholder) {
  auto root = view();
  return {[root, placeholder] {
            root->addSubview(placeholder);
            // After an interrupted fade the placeholder may still be in the view, so it is raised
            // explicitly above subviews added since.
            root->bringSubviewToFront(placeholder.get());
          },
          [placeholder] { placeholder->removeFromSuperview(); }};
}

// ---- Table screens ---------------------------------------------------------------------------

PHTableViewController::PHTableViewController(ui::UITableViewStyle style) : PHControllerBase(style) {}

void PHTableViewController::commonInit() {
  needsReloadData_ = true;
  rowHeights_.clear();
  // The handler is virtual, so a subclass override receives the notification without registering
  // anything itself.
  observe(ui::UIApplicationDidBecomeActiveNotification, [this] { handleApplicationDidBecomeActive(); }, activeToken_);
  observe(ui::UIContentSizeCategoryDidChangeNotification, [this] { handleContentSizeCategoryDidChange(); }, sizeToken_);
  initCommon(EmptySystemTitle::Skip);
}

std::shared_ptr<PHContentUnavailableView> PHTableViewController::makeContentUnavailableView() {
  // An empty frame is enough, because a table view sizes its background view itself.
  auto placeholder = std::make_shared<PHContentUnavailableView>(ui::CGRect{}, contentUnavailableViewTitle());
  placeholder->setAlpha(0);
  placeholder->setHidden(true);
  if (auto color = tableView().backgroundColor()) placeholder->setBackgroundColor(*color);
  return placeholder;
}

PHTableViewController::Placement PHTableViewController::contentUnavailablePlacement(const std::shared_ptr<PHContentUnavailableView>& placeholder) {
  auto table = tableViewPointer();
  return {[table, placeholder] {
            table->setBackgroundView(placeholder);
            // The background view lies behind the rows, so separator lines would otherwise be
            // drawn across the placeholder.
            table->separatorStyle = ui::UITableViewCellSeparatorStyle::None;
          },
          [table] {
            table->setBackgroundView(nullptr);
            table->separatorStyle = ui::UITableViewCellSeparatorStyle::SingleLine;
          }};
}

bool PHTableViewController::tableViewCanPerformReloadData(ui::UITableView& table) const {
  // Reloading under a finger, during a glide or in editing would disturb what the user is doing. A
  // subclass override should keep the reloadingData_ test, which keeps a full reload out of a
  // running row reload.
  return !reloadingData_ && !table.isDragging() && !table.isTracking() && !table.isDecelerating() && !table.isEditing();
}

void PHTableViewController::reloadDataIfNeeded() {
  // A refused reload is not queued; the flag stays set and the caller has to ask again once the
  // table is idle.
  if (!needsReloadData_ || !tableViewCanPerformReloadData(tableView())) return;
  tableView().reloadData();
  needsReloadData_ = false;
}

void PHTableViewController::performReloadRows(const std::vector<ui::NSIndexPath>& paths, ui::UITableViewRowAnimation animation,
                                              std::function<void()> completion) {
  auto& table = tableView();
  if (!tableViewCanPerformReloadData(table)) return;
  // Set until the queued block below runs, so full reloads and further row reloads are refused in
  // between.
  reloadingData_ = true;
  table.beginUpdates();
  table.reloadRowsAtIndexPaths(paths, animation);
  table.endUpdates();
  // The rows' animations are done when the updates end here.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // Queued even though the updates have ended, so the completion never runs inside this call. If
  // the controller is gone by then, the completion is dropped. The weak pointer works only for a
  // controller owned by a shared pointer.
  platform::dispatch::Queue::main()->async([weak, completion = std::move(completion)] {
    auto self = std::static_pointer_cast<PHTableViewController>(weak.lock());
    if (!self) return;
    // Cleared before the completion, so that the completion can itself start another reload.
    self->reloadingData_ = false;
    if (completion) completion();
  });
}

double PHTableViewController::estimatedHeightForRow(ui::NSIndexPath path) const {
  auto it = rowHeights_.find(path);
  return it == rowHeights_.end() ? ui::UITableViewAutomaticDimension : it->second;
}

// Forgotten here because the position may hold other content, of another height, when it next
// appears.
void PHTableViewController::rowDidEndDisplaying(ui::NSIndexPath path) { rowHeights_.erase(path); }

void PHTableViewController::tableViewWillDisplayCell(ui::UITableView&, ui::UITableViewCell& cell, ui::NSIndexPath path) {
  // Overwrites any earlier entry, so the latest height shown at this position counts.
  rowHeights_[path] = cell.bounds().size.height;
}

void PHTableViewController::tableViewCommitEditingStyle(ui::UITableView&, ui::UITableViewCellEditingStyle style, ui::NSIndexPath path) {
  if (style == ui::UITableViewCellEditingStyle::Delete) rowHeights_.erase(path);
}

void PHTableViewController::handleContentSizeCategoryDidChange() {
  baseLog().log("%@ is handling <%@>", className(), std::string(ui::UIContentSizeCategoryDidChangeNotification));
  // The stored heights were measured at the old text size; rows report the automatic dimension
  // until they are displayed again.
  rowHeights_.clear();
}

void PHTableViewController::viewWillAppear(bool animated) {
  ui::UITableViewController::viewWillAppear(animated);
  followAppearance(true);
}

void PHTableViewController::viewWillDisappear(bool animated) {
  ui::UITableViewController::viewWillDisappear(animated);
  followAppearance(false);
}

// ---- Collection screens ----------------------------------------------------------------------

PHCollectionViewController::PHCollectionViewController(std::shared_ptr<ui::UICollectionViewFlowLayout> layout)
    : PHControllerBase(std::move(layout)) {}

void PHCollectionViewController::commonInit() {
  addNotificationObservers();
  initCommon(EmptySystemTitle::Set);
}

void PHCollectionViewController::addNotificationObservers() {
  observe(ui::UIApplicationDidBecomeActiveNotification, [this] { handleApplicationDidBecomeActive(); }, activeToken_);
  // Only logged: this base keeps no heights that a new text size would make stale.
  observe(ui::UIContentSizeCategoryDidChangeNotification, [this] {
    baseLog().log("%@ is handling <%@>", className(), std::string(ui::UIContentSizeCategoryDidChangeNotification));
  }, sizeToken_);
}

// This and the two handlers below replace the empty defaults with a log line; a subclass that
// overrides one loses that line unless it calls up.
void PHCollectionViewController::handleApplicationDidBecomeActive() {
  baseLog().log("%@", std::string(ui::UIApplicationDidBecomeActiveNotification));
}

void PHCollectionViewController::handleApplicationDidEnterBackground() {
  baseLog().log("%@", std::string(ui::UIApplicationDidEnterBackgroundNotification));
}

void PHCollectionViewController::handleApplicationWillEnterForeground() {
  baseLog().log("%@", std::string(ui::UIApplicationWillEnterForegroundNotification));
}

void PHCollectionViewController::viewWillAppear(bool animated) {
  ui::UICollectionViewController::viewWillAppear(animated);
  followAppearance(true);
}

void PHCollectionViewController::viewWillDisappear(bool animated) {
  ui::UICollectionViewController::viewWillDisappear(animated);
  followAppearance(false);
}

std::shared_ptr<PHContentUnavailableView> PHCollectionViewController::makeContentUnavailableView() {
  auto placeholder = std::make_shared<PHContentUnavailableView>(ui::CGRect{}, contentUnavailableViewTitle());
  placeholder->setAlpha(0);
  placeholder->setHidden(true);
  auto root = view();
  if (auto color = root->backgroundColor()) placeholder->setBackgroundColor(*color);
  // Otherwise the constraints derived from the empty frame would conflict with the edge
  // constraints below.
  placeholder->setTranslatesAutoresizingMaskIntoConstraints(false);
  // Added before the constraints are activated, since both items must share a view hierarchy by
  // then. It is still hidden, so nothing shows yet.
  root->addSubview(placeholder);
  using A = ui::NSLayoutAttribute;
  std::vector<std::shared_ptr<ui::NSLayoutConstraint>> edges;
  // Each edge equals the view's own edge, with multiplier 1 and constant 0, so the placeholder
  // follows every resize.
  for (A edge : {A::Top, A::Trailing, A::Bottom, A::Leading})
    edges.push_back(ui::NSLayoutConstraint::constraintWithItem(placeholder.get(), edge, ui::NSLayoutRelation::Equal, root.get(), edge, 1, 0));
  ui::NSLayoutConstraint::activateConstraints(edges);
  return placeholder;
}

PHCollectionViewController::Placement PHCollectionViewController::contentUnavailablePlacement(const std::shared_ptr<PHContentUnavailableView>&) {
  // Both steps are empty functions, which setContentUnavailable() tests before calling; showing
  // and hiding therefore change only alpha and the hidden state.
  return {};
}

}  // namespace dralven
