/*
 * Builds the rows of the audio route sheet and carries a tap on one to the route controller and
 * the delegate. updateActions replaces the whole set of rows, at creation and whenever the
 * attached routes change, so no row outlives a change of routes on the sheet. Row handlers hold
 * the sheet weakly and ask it for titles and mute state when tapped, not when built. The delegate
 * supplies the hide and mute titles, and these also tell the route rows from the others.
 */
#include "apps/Dralven/voicemail/PHAudioRoutingAlertController.h"

#include "apps/Dralven/common/PHDevice.h"
#include "apps/Dralven/common/PHUIConfiguration.h"
#include "apps/Dralven/voicemail/PHAudioDeviceController.h"

namespace dralven {

namespace ui = platform::ui;

std::shared_ptr<PHAudioRoutingAlertController> PHAudioRoutingAlertController::alertControllerWithCallStyle(
    std::int64_t callStyle, std::weak_ptr<PHAudioRoutingAlertDelegate> delegate, std::shared_ptr<PHAudioDeviceController> routes) {
  auto sheet = std::make_shared<PHAudioRoutingAlertController>(Private{}, callStyle, std::move(delegate), std::move(routes));
  // The rows need weakSelf, which works only once a shared pointer owns the sheet; the constructor
  // is too early for it.
  sheet->updateActions();
  return sheet;
}

PHAudioRoutingAlertController::PHAudioRoutingAlertController(Private, std::int64_t callStyle, std::weak_ptr<PHAudioRoutingAlertDelegate> delegate,
                                                             std::shared_ptr<PHAudioDeviceController> routes)
    : ui::UIAlertController(std::nullopt, std::nullopt, ui::UIAlertControllerStyle::ActionSheet),
      callStyle_(callStyle),
      delegate_(std::move(delegate)),
      routes_(std::move(routes)) {
  // The observer holds a bare pointer to the sheet, so the destructor must remove it, or a later
  // notification would reach a destroyed object.
  routesObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(kPHAudioDeviceControllerAudioRoutesChangedNotification, nullptr,
                                                                                 [this](const ui::NSNotification&) { updateActions(); });
}

PHAudioRoutingAlertController::~PHAudioRoutingAlertController() { ui::NSNotificationCenter::defaultCenter().removeObserver(routesObserver_); }

std::weak_ptr<PHAudioRoutingAlertController> PHAudioRoutingAlertController::weakSelf() {
  return std::static_pointer_cast<PHAudioRoutingAlertController>(shared_from_this());
}

void PHAudioRoutingAlertController::updateActions() { setActions(alertActions()); }

std::vector<std::shared_ptr<ui::UIAlertAction>> PHAudioRoutingAlertController::alertActions() {
  std::vector<std::shared_ptr<ui::UIAlertAction>> rows;
  // Without a route controller the sheet still gets its closing row.
  if (routes_) {
    const std::string picked = routes_->pickedRoute();
    for (const auto& route : routes_->audioRoutes()) {
      const std::string uid = PHAudioRouteUID(route);
      if (route.empty() || uid.empty()) continue;
      if (auto row = routeAlertAction(route, uid, route == picked)) rows.push_back(std::move(row));
    }
  }
  if (callStyle_ == kPHAudioRoutingCallStyleInCall) {
    if (auto mute = muteAlertAction()) rows.push_back(std::move(mute));
  }
  rows.push_back(hideAlertAction());
  return rows;
}

std::shared_ptr<ui::UIAlertAction> PHAudioRoutingAlertController::routeAlertAction(const std::string& title, const std::string& uid, bool picked) {
  if (title.empty()) return nullptr;
  // The sheet owns its rows, so a strong pointer in the handler would keep both alive for good.
  auto row = ui::UIAlertAction::actionWithTitle(title, ui::UIAlertActionStyle::Default, [self = weakSelf(), uid](ui::UIAlertAction& tapped) {
    auto sheet = self.lock();
    if (!sheet) return;
    const std::string hide = sheet->hideActionTitle();
    const auto mute = sheet->muteActionTitle();
    // Clears the check mark on every row whose title is neither the hide nor the mute title. With
    // no mute title only the hide row is spared.
    for (const auto& action : sheet->actions()) {
      if (action->title() != hide && (!mute || action->title() != *mute)) action->checked = false;
    }
    // Must follow the loop, which clears the tapped row too. With Receiver checked and Speaker
    // tapped, both are cleared and then Speaker is set.
    tapped.checked = true;
    // Picked before the delegate is told, so a delegate that asks for the picked route sees the
    // outcome of this tap.
    if (sheet->routes_) sheet->routes_->pickRouteWithUID(uid);
    sheet->notifyDidSelectAction(tapped);
  });
  // The glyph takes the row's tint, as its title does: drawn as it comes it is white on the
  // sheet's white.
  if (auto glyph = PHImageNamed(PHAudioRouteGlyphName(title, PHDevice::currentDevice()->audioRouteGlyphName()))) {
    row->image = glyph->imageWithRenderingMode(ui::UIImageRenderingMode::AlwaysTemplate);
  }
  row->checked = picked;
  return row;
}

std::shared_ptr<ui::UIAlertAction> PHAudioRoutingAlertController::muteAlertAction() {
  const auto title = muteActionTitle();
  if (!title || title->empty()) return nullptr;
  auto row = ui::UIAlertAction::actionWithTitle(*title, ui::UIAlertActionStyle::Default, [self = weakSelf()](ui::UIAlertAction& tapped) {
    auto sheet = self.lock();
    if (!sheet) return;
    // Read at the tap, not taken from the row's check mark, since the mute may have changed since
    // the row was built. With muteState unset the request is for mute.
    const bool wanted = !sheet->isMuted();
    tapped.checked = wanted;
    // The request goes out first, then the general report that a row was selected.
    if (auto delegate = sheet->delegate()) delegate->audioRoutingAlertControllerDidRequestMuteChange(*sheet, wanted);
    sheet->notifyDidSelectAction(tapped);
  });
  if (auto glyph = PHImageNamed("drivane_incall_button_mute")) row->image = glyph->imageWithRenderingMode(ui::UIImageRenderingMode::AlwaysTemplate);
  row->checked = isMuted();
  return row;
}

// Closing is reported as a dismissal only; this row does not go through notifyDidSelectAction.
std::shared_ptr<ui::UIAlertAction> PHAudioRoutingAlertController::hideAlertAction() {
  return ui::UIAlertAction::actionWithTitle(hideActionTitle(), ui::UIAlertActionStyle::Cancel, [self = weakSelf()](ui::UIAlertAction&) {
    auto sheet = self.lock();
    if (!sheet) return;
    if (auto delegate = sheet->delegate()) delegate->audioRoutingAlertControllerDidDismiss(*sheet);
  });
}

// Asked of the delegate each time. Once the delegate is gone the title is empty, and the closing
// row is still made with it.
std::string PHAudioRoutingAlertController::hideActionTitle() {
  auto delegate = delegate_.lock();
  return delegate ? delegate->hideActionTitleForAudioRoutingAlertController(*this) : std::string();
}

// A delegate that is gone counts as giving no title, so the next rebuild leaves the mute row out.
std::optional<std::string> PHAudioRoutingAlertController::muteActionTitle() {
  auto delegate = delegate_.lock();
  return delegate ? delegate->muteActionTitleForAudioRoutingAlertController(*this) : std::nullopt;
}

void PHAudioRoutingAlertController::notifyDidSelectAction(ui::UIAlertAction& action) {
  if (auto delegate = delegate_.lock()) delegate->audioRoutingAlertControllerDidSelectAction(*this, action);
}

}  // namespace dralven
