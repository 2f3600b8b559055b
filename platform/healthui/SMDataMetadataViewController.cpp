/*
 * Shows one stored sample as a grouped table: its details, then its members, its metadata and the
 * way to its access screen where there are any. sections() alone decides which sections exist and
 * in what order, and the table callbacks turn a section number into its meaning through sectionAt.
 * The weakly held delegate supplies the formatted value and the screens that rows open; without it
 * the stored value is shown and nothing opens. The members are fixed at construction, the access
 * section when the view loads.
 */
#include "platform/healthui/SMDataMetadataViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/ui/Controllers.h"

namespace platform::healthui {

namespace {

// Held weakly, so it does not keep the screen alive: current() gives the screen loaded last, or
// null once that one is gone.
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
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), sample_(std::move(sample)), delegate_(std::move(delegate)) {
  // A correlation that names no members has nothing to open.
  if (sample_.kind == health::SMSampleKind::Correlation && !sample_.objects.empty()) {
    // The members' types are the correlation type's; a member type reads by the part of
    // its name past the correlation's (BloodPressureSystolic: Systolic).
    if (auto type = SMDisplayTypeController::shared().displayTypeForSampleType(sample_.type)) {
      for (const std::string& member : type->memberSampleTypes) {
        std::string title = member;
        // A member type that equals the correlation's name or does not begin with it keeps its
        // full name, so the cut never leaves an empty title.
        if (title.size() > sample_.type.size() && title.compare(0, sample_.type.size(), sample_.type) == 0)
          title = title.substr(sample_.type.size());
        members_.push_back({member, title});
      }
    }
  }
}

std::shared_ptr<SMDataMetadataViewController> SMDataMetadataViewController::current() { return gCurrentMetadata.lock(); }

void SMDataMetadataViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  // This cannot move to the constructor: shared_from_this works only once a shared_ptr owns the
  // object.
  gCurrentMetadata = std::static_pointer_cast<SMDataMetadataViewController>(shared_from_this());
  setTitle("Sample Details");
  tableView().setAccessibilityIdentifier("sample-details");
  // The controller returned here only answers whether there is one; it is let go, and
  // viewControllerForRow asks for another when the row is tapped.
  if (auto d = delegate_.lock()) hasAccess_ = d->accessViewControllerForSample(sample_) != nullptr;
}

// Section numbers shift with what the sample has: with metadata but no members, Metadata is
// section 1 and Access section 2. Callers must therefore compare the Section value, not the
// number.
std::vector<SMDataMetadataViewController::Section> SMDataMetadataViewController::sections() const {
  std::vector<Section> out = {Section::Details};
  if (!members_.empty()) out.push_back(Section::Members);
  if (!sample_.metadata.empty()) out.push_back(Section::Metadata);
  if (hasAccess_) out.push_back(Section::Access);
  return out;
}

std::optional<SMDataMetadataViewController::Section> SMDataMetadataViewController::sectionAt(long section) const {
  const auto all = sections();
  if (section < 0 || static_cast<std::size_t>(section) >= all.size()) return std::nullopt;
  return all[static_cast<std::size_t>(section)];
}

std::vector<std::pair<std::string, std::string>> SMDataMetadataViewController::detailRows() const {
  std::string value;
  if (auto d = delegate_.lock()) value = d->metadataValueTextForSample(sample_);
  // Covers both a delegate that is gone and one that has no text for this sample.
  if (value.empty()) value = storedValueText(sample_);
  std::vector<std::pair<std::string, std::string>> rows = {
      {"Value", value}, {"Start", SMCalendar::timestampText(sample_.startDate)}, {"End", SMCalendar::timestampText(sample_.endDate)}};
  rows.emplace_back("Added by", sample_.source.empty() ? "Unknown" : platform::health::SMSourceDisplayName(sample_.source));
  // The device row is left out when unknown, while a missing source still gets a row, so there are
  // four or five rows. The row count and the cells both come from this list and so agree.
  if (!sample_.device.empty()) rows.emplace_back("Device", sample_.device);
  return rows;
}

long SMDataMetadataViewController::numberOfSectionsInTableView(ui::UITableView&) {
  return static_cast<long>(sections().size());
}

long SMDataMetadataViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  const auto which = sectionAt(section);
  if (!which) return 0;
  switch (*which) {
    case Section::Details:
      return static_cast<long>(detailRows().size());
    case Section::Members:
      return static_cast<long>(members_.size());
    case Section::Metadata:
      return static_cast<long>(sample_.metadata.size());
    case Section::Access:
      return 1;
  }
  return 0;
}

std::optional<std::string> SMDataMetadataViewController::tableViewTitleForHeaderInSection(ui::UITableView&, long section) {
  const auto which = sectionAt(section);
  if (!which) return std::nullopt;
  switch (*which) {
    case Section::Details:
      return "DETAILS";
    case Section::Members:
      return "SAMPLES";
    case Section::Metadata:
      return "METADATA";
    case Section::Access:
      return "DATA ACCESS";
  }
  return std::nullopt;
}

std::optional<ui::NSIndexPath> SMDataMetadataViewController::tableViewWillSelectRowAtIndexPath(ui::UITableView&,
                                                                                            ui::NSIndexPath p) {
  const auto section = sectionAt(p.section);
  // Returning no path refuses the selection, which keeps detail and metadata rows inert. A section
  // out of range is an empty optional, equals neither value and is refused as well.
  if (section == Section::Members || section == Section::Access) return p;
  return std::nullopt;
}

std::shared_ptr<ui::UIViewController> SMDataMetadataViewController::viewControllerForRow(ui::NSIndexPath p) {
  auto d = delegate_.lock();
  if (!d) return nullptr;
  const auto section = sectionAt(p.section);
  if (section == Section::Members && p.row >= 0 && static_cast<std::size_t>(p.row) < members_.size()) {
    // Only this correlation's members: by their identifiers, within the one type.
    health::SMPredicate only;
    // members_ is filled only when the sample names objects, so this filter has at least one
    // identifier. The same list serves each member row; the sample type passed below narrows it to
    // that member.
    only.uuids = sample_.objects;
    const Member& m = members_[static_cast<std::size_t>(p.row)];
    return d->viewControllerForSampleType(m.sampleType, only, m.title);
  }
  if (section == Section::Access && p.row == 0) return d->accessViewControllerForSample(sample_);
  return nullptr;
}

void SMDataMetadataViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  // Done before looking for a screen, so the row does not stay highlighted when there is none to
  // open.
  table.deselectRowAtIndexPath(p, true);
  auto next = viewControllerForRow(p);
  if (!next) return;
  if (auto* nav = navigationController()) nav->pushViewController(next, true);
}

std::shared_ptr<ui::UITableViewCell> SMDataMetadataViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                               ui::NSIndexPath p) {
  // A reused cell still carries its previous row, so both texts, the selection style and the
  // accessory are set on each pass. A member row, for one, has to blank the detail text a metadata
  // row left behind.
  auto cell = table.dequeueReusableCellWithIdentifier("MetadataCell");
  if (!cell) cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Value1, "MetadataCell");
  std::pair<std::string, std::string> texts;
  const auto section = sectionAt(p.section);
  const bool opens = section == Section::Members || section == Section::Access;
  if (section == Section::Details) {
    const auto rows = detailRows();
    if (p.row >= 0 && static_cast<std::size_t>(p.row) < rows.size()) texts = rows[static_cast<std::size_t>(p.row)];
  } else if (section == Section::Members) {
    if (p.row >= 0 && static_cast<std::size_t>(p.row) < members_.size()) texts.first = members_[static_cast<std::size_t>(p.row)].title;
  } else if (section == Section::Metadata) {
    // Steps through the metadata in its own iteration order, the same order summary() writes it
    // in.
    if (p.row >= 0 && static_cast<std::size_t>(p.row) < sample_.metadata.size())
      texts = *std::next(sample_.metadata.begin(), p.row);
  } else if (section == Section::Access) {
    texts.first = "Apps with Access";
  }
  cell->textLabel()->setText(texts.first);
  if (cell->detailTextLabel()) cell->detailTextLabel()->setText(texts.second);
  cell->selectionStyle = opens ? ui::UITableViewCellSelectionStyle::Default : ui::UITableViewCellSelectionStyle::None;
  cell->accessoryType = opens ? ui::UITableViewCellAccessoryType::DisclosureIndicator : ui::UITableViewCellAccessoryType::None;
  cell->setAccessibilityIdentifier("metadata-row-" + std::to_string(p.section) + "-" + std::to_string(p.row));
  return cell;
}

// The screen's content as text, with " >" after the rows that open something. It repeats the order
// and conditions of sections() by hand, so a section added there has to be added here too. A
// detail row comes out as "Value | 72.5 count/min", indented under its heading.
std::string SMDataMetadataViewController::summary() const {
  std::string out = "DETAILS";
  for (const auto& [text, detail] : detailRows()) out += "\n  " + text + " | " + detail;
  if (!members_.empty()) {
    out += "\nSAMPLES";
    for (const Member& m : members_) out += "\n  " + m.title + " >";
  }
  if (!sample_.metadata.empty()) {
    out += "\nMETADATA";
    for (const auto& [key, value] : sample_.metadata) out += "\n  " + key + " | " + value;
  }
  if (hasAccess_) out += "\nDATA ACCESS\n  Apps with Access >";
  return out;
}

}  // namespace platform::healthui
