#include "platform/healthui/SMDataMetadataViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/healthui/SMDateCache.h"

namespace platform::healthui {

namespace {

std::weak_ptr<SMDataMetadataViewController> gCurrentMetadata;

std::string storedValueText(const health::SMSample& s) {
  char b[64];
  switch (s.kind) {
    case health::SMSampleKind::Category:
      return std::to_string(s.categoryValue);
    case health::SMSampleKind::Correlation:
      return std::to_string(s.objects.size()) + " samples";
    case health::SMSampleKind::Document:
      return std::to_string(s.document.size()) + " bytes";
    default:
      std::snprintf(b, sizeof b, "%g", s.value);
      return s.unit.empty() ? std::string(b) : std::string(b) + " " + s.unit;
  }
}

}  // namespace

SMDataMetadataViewController::SMDataMetadataViewController(health::SMSample sample,
                                                           std::weak_ptr<SMDataMetadataViewControllerDelegate> delegate)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), sample_(std::move(sample)), delegate_(std::move(delegate)) {}

std::shared_ptr<SMDataMetadataViewController> SMDataMetadataViewController::current() { return gCurrentMetadata.lock(); }

void SMDataMetadataViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  gCurrentMetadata = std::static_pointer_cast<SMDataMetadataViewController>(shared_from_this());
  setTitle("Sample Details");
  tableView().setAccessibilityIdentifier("sample-details");
}

std::vector<std::pair<std::string, std::string>> SMDataMetadataViewController::detailRows() const {
  std::string value;
  if (auto d = delegate_.lock()) value = d->metadataValueTextForSample(sample_);
  if (value.empty()) value = storedValueText(sample_);
  std::vector<std::pair<std::string, std::string>> rows = {
      {"Value", value}, {"Start", SMCalendar::timestampText(sample_.startDate)}, {"End", SMCalendar::timestampText(sample_.endDate)}};
  rows.emplace_back("Added by", sample_.source.empty() ? "Unknown" : sample_.source);
  if (!sample_.device.empty()) rows.emplace_back("Device", sample_.device);
  return rows;
}

long SMDataMetadataViewController::numberOfSectionsInTableView(ui::UITableView&) { return sample_.metadata.empty() ? 1 : 2; }

long SMDataMetadataViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  return section == 0 ? static_cast<long>(detailRows().size()) : static_cast<long>(sample_.metadata.size());
}

std::optional<std::string> SMDataMetadataViewController::tableViewTitleForHeaderInSection(ui::UITableView&, long section) {
  return section == 0 ? "DETAILS" : "METADATA";
}

std::shared_ptr<ui::UITableViewCell> SMDataMetadataViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                               ui::NSIndexPath p) {
  auto cell = table.dequeueReusableCellWithIdentifier("MetadataCell");
  if (!cell) cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Value1, "MetadataCell");
  std::pair<std::string, std::string> texts;
  if (p.section == 0) {
    const auto rows = detailRows();
    if (p.row >= 0 && static_cast<std::size_t>(p.row) < rows.size()) texts = rows[static_cast<std::size_t>(p.row)];
  } else if (p.row >= 0 && static_cast<std::size_t>(p.row) < sample_.metadata.size()) {
    texts = *std::next(sample_.metadata.begin(), p.row);
  }
  cell->textLabel()->setText(texts.first);
  if (cell->detailTextLabel()) cell->detailTextLabel()->setText(texts.second);
  cell->selectionStyle = ui::UITableViewCellSelectionStyle::None;
  cell->setAccessibilityIdentifier("metadata-row-" + std::to_string(p.section) + "-" + std::to_string(p.row));
  return cell;
}

std::string SMDataMetadataViewController::summary() const {
  std::string out = "DETAILS";
  for (const auto& [text, detail] : detailRows()) out += "\n  " + text + " | " + detail;
  if (!sample_.metadata.empty()) {
    out += "\nMETADATA";
    for (const auto& [key, value] : sample_.metadata) out += "\n  " + key + " | " + value;
  }
  return out;
}

}  // namespace platform::healthui
