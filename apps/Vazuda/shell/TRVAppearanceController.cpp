/*
 * Registers the appearance rules that give settings lists, setup pages and their controls the
 * app's palette. The colours are read once per setup and copied into the rules, which are then
 * applied to views by class and by what contains them. Rules for tables, buttons, sliders and bars
 * fill only what a view hasn't set itself, while header labels and keyboards are set outright. The
 * rules share one owner name, by which a repeated setup finds and removes the earlier set.
 */
#include "apps/Vazuda/shell/TRVAppearanceController.h"

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/settings/list/PSController.h"
#include "platform/settings/list/PSListController.h"
#include "platform/settings/list/PSListFamily.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Extras.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIProgressView.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UITextField.h"

namespace vazuda {

namespace ps = platform::settings;
using namespace platform::ui;

namespace {

const std::string kOwnerName = TRVAppearanceController::kOwner;

// A colour the view's own code has not chosen takes the palette's.
void fill(std::optional<UIColor>& slot, const UIColor& colour) {
  // The test is whether a colour is present, not which one: a slot set to clear stays clear, and
  // applying a rule twice changes nothing more.
  if (!slot) slot = colour;
}

// In is the container class. Cells take the foreground colour and the table behind them the
// background, each only if it has none of its own.
template <class In>
void darkTables(const UIColor& background, const UIColor& foreground, const UIColor& separator) {
  UIAppearance::whenContainedIn<UITableViewCell, In>(
      [foreground](UITableViewCell& cell) {
        if (!cell.backgroundColor()) cell.setBackgroundColor(foreground);
      },
      kOwnerName);
  UIAppearance::whenContainedIn<UITableView, In>(
      [background, separator](UITableView& table) {
        if (!table.backgroundColor()) table.setBackgroundColor(background);
        fill(table.separatorColor, separator);
      },
      kOwnerName);
}

template <class In>
void darkKeyboard() {
  UIAppearance::whenContainedIn<UITextField, In>(
      [](UITextField& field) { field.keyboardAppearance = UIKeyboardAppearance::Dark; }, kOwnerName);
}

}  // namespace

void TRVAppearanceController::setupAppearanceOverrides() {
  // Without this, each further setup would add a second copy of every rule. Rules registered under
  // other owners stay.
  UIAppearance::removeRulesOf(kOwnerName);
  const UIColor background = ps::BPSBackgroundColor(), foreground = ps::BPSForegroundColor(),
                detail = ps::BPSDetailTextColor(), separator = ps::BPSSeparatorColor(),
                tint = ps::BPSVazudaTintColor(), accessory = ps::BPSAccessoryColor(),
                progress = ps::BPSProgressBarTintColor(), track = ps::BPSProgressBarTrackTintColor();

  UIAppearance::whenContainedIn<UIButton, ps::PSTableCell>(
      [tint](UIButton& button) {
        // Asks for an own tint because, in UIKit, a view without one reports the tint inherited
        // from its superviews, so reading the colour wouldn't show whether it was chosen.
        if (!button.hasOwnTintColor()) button.setTintColor(tint);
      },
      kOwnerName);
  // Two containers must match: a header or footer view, inside a list controller. Labels in the
  // cells keep their colour.
  UIAppearance::whenContainedIn<UILabel, UITableViewHeaderFooterView, ps::PSListController>(
      [detail](UILabel& label) { label.setTextColor(detail); }, kOwnerName);
  UIAppearance::whenContainedIn<UISlider, ps::PSViewController>(
      [tint, accessory](UISlider& slider) {
        fill(slider.minimumTrackTintColor, tint);
        fill(slider.maximumTrackTintColor, accessory);
      },
      kOwnerName);
  // The host's list pages are view pages of their own kind here: they take the same look.
  darkTables<ps::PSViewController>(background, foreground, separator);
  darkTables<ps::PSListController>(background, foreground, separator);
  darkTables<ps::PSSplitViewController>(background, foreground, separator);
  UIAppearance::whenContainedIn<UINavigationBar, ps::PSSetupController>(
      [](UINavigationBar& bar) {
        // The background and the shadow are tested separately, so a bar with its own background
        // still gets the separator line.
        if (!bar.backgroundImageForBarMetrics(UIBarMetrics::Default)) {
          bar.setBackgroundImage(TRVNavigationBarBackgroundImage(), UIBarMetrics::Default);
        }
        if (!bar.shadowImage) bar.shadowImage = TRVSeparatorPixelImage();
      },
      kOwnerName);
  darkTables<ps::PSSetupController>(background, foreground, separator);
  darkKeyboard<ps::PSListController>();
  darkKeyboard<ps::PSSetupController>();
  darkKeyboard<ps::PSViewController>();
  // The fallback for text fields elsewhere. In UIKit a rule naming a container outranks one for
  // the bare class, so the dark keyboards hold although this rule is registered after them.
  UIAppearance::forClass<UITextField>(
      [](UITextField& field) { field.keyboardAppearance = UIKeyboardAppearance::Light; }, kOwnerName);
  UIAppearance::whenContainedIn<UIProgressView, ps::PSListController>(
      [progress, track](UIProgressView& bar) {
        if (!bar.hasOwnTintColor()) bar.setTintColor(progress);
        fill(bar.progressTintColor, progress);
        fill(bar.trackTintColor, track);
      },
      kOwnerName);
  UIAppearance::whenContainedIn<UISearchBar, TRVSettingsListController>(
      [tint](UISearchBar& bar) {
        if (!bar.hasOwnTintColor()) bar.setTintColor(tint);
      },
      kOwnerName);
  // Names the search bar alone as container, so its field gets the dark keyboard on any page,
  // including those outside the settings controllers above.
  UIAppearance::whenContainedIn<UITextField, UISearchBar>(
      [](UITextField& field) { field.keyboardAppearance = UIKeyboardAppearance::Dark; }, kOwnerName);
}

}  // namespace vazuda
