/*
 * Ties one switch to the favourites controller in both directions: flipping it writes the type's
 * mark, and an update from the controller sets the switch again. configure supplies a raw
 * controller pointer together with a lifetime token, and the token is checked before the pointer
 * is used.
 */
#include "apps/Viduva/ViewControllers/RaveruRata/SMFavoriteSwitchTableViewCell.h"

#include "platform/dispatch/Queue.h"

namespace viduva {

namespace ui = platform::ui;

SMFavoriteSwitchTableViewCell::SMFavoriteSwitchTableViewCell()
    : ui::UITableViewCell(ui::UITableViewCellStyle::Default, kDefaultReuseIdentifier) {
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
  textLabel()->setText("Add to Favorites");
  switch_ = std::make_shared<ui::UISwitch>();
  switch_->setAccessibilityIdentifier("favorite-switch");
  switch_->addTarget(this, [this](ui::UIControl& control) { switchCellValueChanged(static_cast<ui::UISwitch&>(control).isOn()); },
                     ui::UIControlEventValueChanged);
  accessoryView = switch_;
}

// The controller holds its observers weakly and forgets a cell that is gone; the cell never
// calls it on the way out, since the profile that owns the controller may already be gone.
SMFavoriteSwitchTableViewCell::~SMFavoriteSwitchTableViewCell() = default;

void SMFavoriteSwitchTableViewCell::configure(QMFavoriteDisplayTypesController& controller,
                                              const platform::healthui::SMDisplayType& type) {
  // The cell does not own the controller. The pointer and its token are replaced together, so the
  // token always speaks for the pointer held.
  controller_ = &controller;
  controllerAlive_ = controller.lifetime();
  type_ = type;
  updateSwitchValue();
}

void SMFavoriteSwitchTableViewCell::updateSwitchValue() {
  if (!controller_ || controllerAlive_.expired() || !type_) return;
  switch_->setOn(controller_->displayTypeIsFavorited(type_->identifier));
  // observing_ limits the registration to one: configuring the cell again sets the switch but adds
  // no second observer.
  if (type_->canBecomeFavorite && !observing_) {
    observing_ = true;
    controller_->addObserver(std::dynamic_pointer_cast<QMFavoriteDisplayTypesControllerObserver>(shared_from_this()));
  }
}

void SMFavoriteSwitchTableViewCell::switchCellValueChanged(bool value) {
  if (controller_ && !controllerAlive_.expired() && type_) controller_->setIsFavorited(value, {type_->identifier});
}

void SMFavoriteSwitchTableViewCell::favoriteDisplayTypesControllerDidUpdate(QMFavoriteDisplayTypesController&) {
  std::weak_ptr<ui::UIView> weak = weak_from_this();
  // By the time the block runs the cell or the controller may be gone, so both are checked again
  // there.
  platform::dispatch::Queue::main()->async([weak] {
    auto self = std::static_pointer_cast<SMFavoriteSwitchTableViewCell>(weak.lock());
    if (self && self->controller_ && !self->controllerAlive_.expired() && self->type_) self->switch_->setOn(self->controller_->displayTypeIsFavorited(self->type_->identifier));
  });
}

}  // namespace viduva
