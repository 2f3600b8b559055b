// The row of a display type's detail that marks it as a favourite: its switch shows the
// favourites controller's mark and follows every change of it; a type that cannot become
// a favourite shows its mark but does not follow.
#pragma once

#include <memory>
#include <string>

#include "apps/Viduva/Models/Data/QMServices.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/ui/Table.h"
#include "platform/ui/UISwitch.h"

namespace viduva {

class SMFavoriteSwitchTableViewCell : public platform::ui::UITableViewCell,
                                      public QMFavoriteDisplayTypesControllerObserver {
 public:
  static constexpr const char* kDefaultReuseIdentifier = "SMFavoriteSwitchTableViewCell";
  SMFavoriteSwitchTableViewCell();
  ~SMFavoriteSwitchTableViewCell() override;
  std::string className() const override { return "SMFavoriteSwitchTableViewCell"; }
  // Call once the cell is held by a shared pointer (the controller holds its observers weakly).
  void configure(QMFavoriteDisplayTypesController& controller, const platform::healthui::SMDisplayType& type);
  void updateSwitchValue();
  bool isOn() const { return switch_->isOn(); }
  void switchCellValueChanged(bool value);
  void favoriteDisplayTypesControllerDidUpdate(QMFavoriteDisplayTypesController&) override;

 private:
  QMFavoriteDisplayTypesController* controller_ = nullptr;
  std::weak_ptr<bool> controllerAlive_;
  std::optional<platform::healthui::SMDisplayType> type_;
  std::shared_ptr<platform::ui::UISwitch> switch_;
  bool observing_ = false;
};

}  // namespace viduva
