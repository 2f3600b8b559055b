// The recents tab: the recents model's rows, newest first, under a filter of all or missed
// calls; a tap calls back, the info button opens the caller's card with the run's calls,
// and editing deletes rows one by one or clears them all.
//
// Contract:
// - Rows come from the list's own copy of the model's rows, taken again at each change of
//   the model (not while editing: then at the end of editing). When the new rows are the
//   old ones with one more at the top, that one row is inserted; any other change reloads.
// - The filter (0 all, 1 missed) is written under "RecentsListFilter" when the application
//   deactivates and read at load; a stored value that is no filter is logged and shows all.
//   The scroll position goes with it under "RecentsOffsetKey" and comes back at load.
// - The tab's badge is the model's unread count, kept in one atomic value that any thread
//   may read. Leaving the list (another tab, the background) marks the calls read; each
//   disappearance posts "kDVMissedCallsBadgeClearedNotification" system-wide.
// - A deletion or Clear goes to the model, which deletes exactly the rows' calls in the
//   history's store; the row leaves at once, and the model's next list confirms it.
// - Every row shown prints "recents: NAME | LABEL | COUNT | DATE | missed/-" on stdout for
//   the runner's transcript, once per reload; a card opened prints
//   "details: KIND NAME" and a "details: TIME | STATUS | DURATION" line per call.
// - A damaged history set aside (the model's historySetAside) is told once, as the list
//   appears or reloads while shown: an alert "Older Calls Set Aside" with "OK", and the
//   line "recents: older calls set aside" on stdout; the model then drops the notice.
// - The place look-up answers on the main queue; a card for a row is pushed only while the
//   list is still the top of its navigation (a look-up that answers late pushes nothing
//   over another screen).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/Dralven/common/DVAppServices.h"
#include "apps/Dralven/common/PhoneBadge.h"
#include "apps/Dralven/recents/DVRecentsHeaders.h"
#include "apps/Dralven/recents/PHRecentsController.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UISegmentedControl.h"

namespace dralven {

inline constexpr const char* kDVRecentsClass = "DVRecentsTableViewController";
inline constexpr const char* kDVMissedCallsBadgeClearedNotification = "kDVMissedCallsBadgeClearedNotification";
inline constexpr const char* kPHRecentsListFilterKey = "RecentsListFilter";
// The list's scroll position as the application last left it (PhoneViewController.h).
inline constexpr const char* kPHRecentsOffsetKey = "RecentsOffsetKey";
inline constexpr const char* kPHDeviceSettingsDomain = "com.orvek.device";
inline constexpr const char* kPHPressureTouchKey = "PressureTouch";

// A row of the list: the caller's name with the count of coalesced calls beside it, the
// subtitle under them, the date at the trailing edge and the call-type glyph, laid out by
// constraints whose distances follow the user's text size. At the accessibility text sizes
// the name takes up to two lines, the subtitle and count follow, the date stands on its own
// line under them and the glyph moves beside it at the trailing edge. Editing widens the
// table's margin and pulls the date and count in from the trailing edge.
class DVRecentsTableViewCell : public platform::ui::UITableViewCell {
 public:
  using Constraint = std::shared_ptr<platform::ui::NSLayoutConstraint>;
  // The table's margin out of and in editing, and the height the list estimates a row at.
  static constexpr double kMarginWidth = 34, kEditingMarginWidth = 84, kMinimumRowHeight = 60;
  // The row's info button reaches this far into the content view: the trailing views keep
  // clear of it, in editing too.
  static constexpr double kTrailingClearance = 12;
  DVRecentsTableViewCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier);
  ~DVRecentsTableViewCell() override;
  // The same item object again changes no text: only the count's font and the labels'
  // measurements are taken again.
  void setItem(const std::shared_ptr<const PHRecentsItem>& item, bool missed);
  const std::shared_ptr<const PHRecentsItem>& item() const { return item_; }
  void setEditing(bool editing, bool animated = false) override;
  std::shared_ptr<platform::ui::UILabel> nameLabel, labelLabel, countLabel, dateLabel;
  // The call-type glyph beside the name: a TTY call's keys, an outgoing call's handset or
  // camera; hidden for an item without one.
  std::shared_ptr<platform::ui::UIImageView> callTypeIconView;
  // The glyph of a kind ("outgoing-audio", "outgoing-video", "tty-direct", "tty-relay"),
  // drawn once; none for another.
  static std::shared_ptr<platform::ui::UIImage> glyphImage(const std::string& glyph);

  // The layout's named numbers (single precision, made once) and the five views by name.
  static const std::map<std::string, double>& allMetrics();
  const std::map<std::string, platform::ui::UIView*>& allViews() const { return allViews_; }
  bool accessibilityConstraintsEnabled() const { return accessibilityConstraints_; }
  // The text size changed: the layout for it, and the distances scaled to it.
  void contentSizeCategoryDidChange();
  // Builds the constraints of the layout (accessibility or standard) anew.
  void setConstraintsForConfiguration(bool accessibility);
  // The enclosing table's margin, changed only when it differs (in 0.3 s when animated).
  void setTableViewMarginWidth(double width, bool animated);

  Constraint topConstraint, bottomConstraint, labelConstraint, labelCountConstraint, countBaselineConstraint,
      countTrailingConstraint, dateTrailingConstraint, dateYConstraint, dateLeftAlignConstraint, nameTrailingConstraint,
      nameLeftAlignConstraint, labelLeftAlignConstraint, iconXConstraint, iconYConstraint;
  std::vector<Constraint> nameCountDateVisualConstraints, labelDateVisualConstraints;

 private:
  void buildConstraints();
  void updateConstraints();
  void updateFonts();
  void updateCallerCountFont();
  void resetEditingConstants();
  platform::ui::UIView& content() { return contentView(); }
  std::shared_ptr<const PHRecentsItem> item_;
  std::map<std::string, platform::ui::UIView*> allViews_;
  bool accessibilityConstraints_ = false;
  bool builtConstraints_ = false;
  platform::ui::NSNotificationCenter::Token sizeObserver_ = 0;
};

class DVRecentsTableViewController : public platform::ui::UITableViewController,
                                     public platform::contactsui::CNAvatarCardControllerDelegate {
 public:
  static constexpr std::int32_t kTabViewType = 2;
  explicit DVRecentsTableViewController(DVAppServices services);
  ~DVRecentsTableViewController() override;
  std::string className() const override { return kDVRecentsClass; }

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void setEditing(bool editing, bool animated) override;

  std::shared_ptr<PHRecentsController> recentsController() const { return model_; }
  std::int64_t tableViewDisplayMode() const { return mode_; }
  void setTableViewDisplayMode(std::int64_t mode);
  // The call of a row in the current mode, or nothing.
  const PHRecentCall* recentCallAtTableViewIndex(long row) const;
  long rowCountForCurrentTableMode() const;
  void savePreferences();
  void markCallsRead();
  void scrollToTop();
  // The rows' transcript lines, as the list prints them.
  std::vector<std::string> transcript() const;
  static PhoneBadge badge();

  // The caller metadata cache (names of businesses, regions); given to the model too.
  void setMetadataCache(std::shared_ptr<platform::telephony::TUMetadataCache> cache);
  // The card of a row: its contact's card, or for a number without a contact the place
  // card of the business the maps service knows there, else the unknown number's card
  // with the number's region as its message. Each card has the row's calls on top.
  void showRecentCallDetailsViewControllerForRecentCall(const PHRecentCall& call, bool animated);
  // The firm-press preview of a row's caller (on a device with pressure touch: the device
  // setting "PressureTouch" of kPHDeviceSettingsDomain, on unless it says false). Refused
  // while the list scrolls or outside a row; a row whose caller has no number has no card.
  platform::contactsui::CNAvatarCardController& avatarCardController();
  long avatarCardControllerPresentationResultForLocation(platform::contactsui::CNAvatarCardController& controller,
                                                         platform::ui::CGPoint location) override;
  platform::ui::UIViewController* presentingViewControllerForAvatarCardController(platform::contactsui::CNAvatarCardController&) override {
    return this;
  }
  // A contact made from a call without one: its number, named as the metadata names it.
  std::optional<platform::contacts::CNContact> contactFromMetadataForRecentCall(const PHRecentCall& call) const;
  std::shared_ptr<PHContactViewController> contactViewControllerForRecentCall(const PHRecentCall& call);
  std::shared_ptr<PHContactViewController> contactViewControllerForRecentCall(const PHRecentCall& call,
                                                                              const std::optional<platform::contacts::CNContact>& contact);

  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override { return rowCountForCurrentTableMode(); }
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                               platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath p) override;
  void tableViewAccessoryButtonTappedForRowWithIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath p) override;
  void tableViewCommitEditingStyle(platform::ui::UITableView& table, platform::ui::UITableViewCellEditingStyle style,
                                   platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override {
    return 60;
  }

 private:
  void reloadDataSource();
  void reloadTableView(const std::vector<PHRecentCall>& previous);
  void refreshView();
  void refreshBadge();
  void setNavigationItemsForEditing(bool editing);
  void clearButtonAction();
  void printRows() const;
  void tellHistorySetAside();

  std::optional<std::string> geoLocationForRecentCall(const PHRecentCall& call) const;
  void printCard(const std::string& kind, const std::string& name, const std::vector<std::string>& rows) const;
  DVAppServices services_;
  std::shared_ptr<PHRecentsController> model_;
  std::shared_ptr<platform::telephony::TUMetadataCache> metadataCache_;
  std::unique_ptr<platform::contactsui::CNAvatarCardController> avatarCard_;
  std::vector<PHRecentCall> recentCalls_;
  std::vector<std::size_t> missedRows_;
  std::int64_t mode_ = 0;
  bool dataSourceNeedsReload_ = true;
  std::shared_ptr<platform::ui::UISegmentedControl> filter_;
  std::shared_ptr<platform::ui::UILabel> emptyLabel_;
  std::shared_ptr<platform::ui::UIBarButtonItem> clearItem_;
  platform::ui::NSNotificationCenter::Token callsObserver_ = 0, unreadObserver_ = 0;
};

}  // namespace dralven
