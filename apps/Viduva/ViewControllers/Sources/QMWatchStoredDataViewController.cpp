/*
 * Shows a wrist device's stored data and adapts the top of the table to whether that device is
 * paired. Each appearance asks the health store for its paired devices; the answer comes back to
 * the main queue and either puts a centred message above the table or swaps it for a leading
 * privacy row. The message label exists only while the message is shown, so the font and layout
 * code treat a null label as nothing to do.
 */
#include "apps/Viduva/ViewControllers/Sources/QMWatchStoredDataViewController.h"

#include <algorithm>

#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"

namespace viduva {

namespace ui = platform::ui;
using platform::dispatch::Queue;

namespace {
platform::log::Logger& watchLog() { return platform::log::Logger::get("com.orvek.Viduva", "sources"); }
}  // namespace

void QMWatchStoredDataViewController::viewWillAppear(bool animated) {
  QMSourceStoredDataViewController::viewWillAppear(animated);
  updateTableHeaderViewForUnpairedWatch();
}

// The callback holds the screen weakly, so a pending query does not keep a closed screen alive.
// The pointer is locked only once on the main queue, where the table may be touched.
void QMWatchStoredDataViewController::updateTableHeaderViewForUnpairedWatch() {
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  profile_->healthStore()->fetchSyncPairedDevicesWithCompletion(
      [weak](std::optional<platform::health::SMPairedDevicesSnapshot> snapshot, std::optional<platform::Error> e) {
        Queue::main()->async([weak, snapshot, e] {
          auto self = std::static_pointer_cast<QMWatchStoredDataViewController>(weak.lock());
          if (!self) return;
          // Not knowing whether it is paired is not the same as knowing it is not.
          if (!snapshot) {
            watchLog().error("Paired devices not read, %{public}@", e ? e->description() : std::string("no answer"));
            return;
          }
          self->handlePairedDevicesSnapshot(*snapshot);
        });
      });
}

void QMWatchStoredDataViewController::handlePairedDevicesSnapshot(const platform::health::SMPairedDevicesSnapshot& snapshot) {
  ++pairingAnswers_;
  // A snapshot without an entry for this source counts as unpaired. Repeated unpaired answers
  // build a fresh header that replaces the previous one.
  if (!snapshot.deviceInfoForSourceBundleIdentifier(source())) {
    if (!watchPaired_) addUnpairedWatchHeaderView();
    return;
  }
  // The section is inserted once; a second insert for the same pairing would no longer match the
  // table's section count.
  if (watchPaired_) return;
  // Set before the table update, so that code the table calls back during it already sees the
  // paired state.
  watchPaired_ = true;
  messageLabel_.reset();
  tableView().setTableHeaderView(nullptr);
  tableView().beginUpdates();
  tableView().insertSections({0}, ui::UITableViewRowAnimation::Top);
  tableView().endUpdates();
}

void QMWatchStoredDataViewController::addUnpairedWatchHeaderView() {
  auto container = std::make_shared<ui::UIView>();
  messageLabel_ = std::make_shared<ui::UILabel>();
  messageLabel_->setTextColor(ui::UIColor::colorWithWhite(0.5, 0.6));
  messageLabel_->setNumberOfLines(0);
  messageLabel_->setTextAlignment(ui::NSTextAlignment::Center);
  messageLabel_->setText(QMSourceMessageViewController::messageForStyle(3));
  messageLabel_->setAccessibilityIdentifier("wrist-device-unpaired");
  container->addSubview(messageLabel_);
  // The font has to be set before layOutHeader, which measures the text with it.
  updateFont();
  // The height starts at zero because only the width is needed to measure the message.
  container->setFrame({{0, 0}, {view()->bounds().size.width, 0}});
  tableView().setTableHeaderView(container);
  layOutHeader();
}

void QMWatchStoredDataViewController::layOutHeader() {
  auto header = tableView().tableHeaderView();
  if (!header || !messageLabel_) return;
  // 30 points above the message, 40 either side, the container as tall as the message needs.
  const double width = std::max(0.0, header->bounds().size.width - 80);
  const ui::CGSize fits = messageLabel_->sizeThatFits({width, 10000});
  messageLabel_->setFrame({{40, 30}, {width, fits.height}});
  header->setFrame({header->frame().origin, {header->bounds().size.width, 30 + fits.height}});
  // The table takes the header's height when it is assigned, so the resized view is assigned
  // again.
  tableView().setTableHeaderView(header);
}

void QMWatchStoredDataViewController::updateFont() {
  if (messageLabel_)
    messageLabel_->setFont(ui::UIFont::systemFontOfSize(ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(20)));
}

void QMWatchStoredDataViewController::traitCollectionDidChange(const ui::UITraitCollection& previous) {
  QMSourceStoredDataViewController::traitCollectionDidChange(previous);
  if (previous.preferredContentSizeCategory == traitCollection().preferredContentSizeCategory) return;
  updateFont();
  // The empty update makes the table recompute its heights and animate to the new header size.
  tableView().beginUpdates();
  layOutHeader();
  tableView().endUpdates();
}

std::optional<std::string> QMWatchStoredDataViewController::tableViewTitleForHeaderInSection(ui::UITableView& table, long section) {
  // Later section numbers are passed on unshifted, still counting the leading ones.
  if (section < leadingSections()) return std::nullopt;
  return QMSourceStoredDataViewController::tableViewTitleForHeaderInSection(table, section);
}

std::shared_ptr<ui::UITableViewCell> QMWatchStoredDataViewController::leadingCell(ui::NSIndexPath) {
  auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default,
                                                    "QMWatchStoredDataViewControllerPrivacyCellIdentifier");
  cell->textLabel()->setText("Privacy Settings");
  cell->textLabel()->setTextColor(view()->tintColor());
  cell->textLabel()->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body));
  cell->setAccessibilityIdentifier("wrist-device-privacy");
  return cell;
}

void QMWatchStoredDataViewController::selectLeadingRow(ui::NSIndexPath) {
  ui::UIApplication::sharedApplication().openSensitiveURL("vazuda:root=PRIVACY_ID");
}

}  // namespace viduva
