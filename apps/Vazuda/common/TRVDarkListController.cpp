#include "apps/Vazuda/common/TRVDarkListController.h"

#include "platform/settings/PSSpecifier.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/Table.h"
#include "platform/ui/Views.h"

namespace vazuda {

using namespace platform::ui;
namespace ps = platform::settings;

void TRVApplyDarkListAppearance(UITableView& table) {
  table.setBackgroundColor(ps::BPSBackgroundColor());
  table.separatorColor = ps::BPSSeparatorColor();
  table.setTintColor(ps::BPSVazudaTintColor());
}

void TRVApplyDarkCellAppearance(UITableViewCell& cell) {
  // The toolkit's plain white row, and its black and grey texts, take the palette's.
  const auto background = cell.backgroundColor();
  if (!background || *background == UIColor::whiteColor()) cell.setBackgroundColor(ps::BPSForegroundColor());
  if (UILabel* text = cell.textLabel(); text && text->textColor() == UIColor::blackColor()) {
    text->setTextColor(ps::BPSTextColor());
  }
  if (UILabel* detail = cell.detailTextLabel(); detail && !(detail->textColor() == ps::BPSTextColor())) {
    detail->setTextColor(ps::BPSDetailTextColor());
  }
}

void TRVDarkListController::loadView() {
  PSListController::loadView();
  if (UITableView* list = table()) TRVApplyDarkListAppearance(*list);
}

std::shared_ptr<UITableViewCell> TRVDarkListController::tableViewCellForRowAtIndexPath(UITableView& table, NSIndexPath path) {
  auto cell = PSListController::tableViewCellForRowAtIndexPath(table, path);
  if (!cell) return cell;
  TRVApplyDarkCellAppearance(*cell);
  // A button row's title is the tint's, as the list's button text colour.
  auto row = specifierAtIndexPath(path);
  if (row && row->cellType() == ps::PSButtonCell && row->isEnabled()) {
    if (UILabel* title = cell->textLabel()) title->setTextColor(ps::BPSVazudaTintColor());
  }
  return cell;
}

}  // namespace vazuda
