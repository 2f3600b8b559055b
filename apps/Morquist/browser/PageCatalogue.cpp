/*
 * Answers a page's table questions by looking its key up in a fixed catalogue and reading the
 * metric store that the caller passes in. An entry's kind says which accessor pointer is set, and
 * the functions that count sections and rows and fill cells branch on that kind. The accessors
 * give addresses inside the store, so a call sees the data of that moment. Counting and filling
 * must treat a kind alike, or rows would be counted that the fill step cannot match. Values become
 * text in one place, pageValueText.
 */
#include "apps/Morquist/browser/PageCatalogue.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "platform/ui/UILabel.h"

namespace morquist {

using platform::Dictionary;
using platform::Value;
using platform::ValueType;

namespace {

// The four builders set the kind together with the one accessor that this kind uses. The other
// accessors stay null, so code must check the kind before it calls one.
PageEntry storePage(const PageDictionary* (*d)(const MetricValidator&)) {
  PageEntry e;
  e.kind = PageKind::StoreDictionary;
  e.storeDictionary = d;
  return e;
}
PageEntry recordPage(const RecordDictionary* (*d)(const MetricValidator&)) {
  PageEntry e;
  e.kind = PageKind::RecordDictionary;
  e.recordDictionary = d;
  return e;
}
// The prefix is kept as a bare pointer, so it has to outlive the catalogue; the string literals
// passed below do.
PageEntry listPage(const RecordList* (*l)(const MetricValidator&), const char* prefix) {
  PageEntry e;
  e.kind = PageKind::List;
  e.list = l;
  e.headerPrefix = prefix;
  return e;
}
PageEntry firstEntryPage(const RecordList* (*l)(const MetricValidator&)) {
  PageEntry e;
  e.kind = PageKind::FirstEntry;
  e.list = l;
  return e;
}

// A lambda without captures converts to the plain function pointer that PageEntry holds. It takes
// the store as an argument, so one catalogue serves different stores.
#define STORE(field) storePage([](const MetricValidator& s) -> const PageDictionary* { return &s.field; })
#define RECORD(field) recordPage([](const MetricValidator& s) -> const RecordDictionary* { return &s.field; })
#define LIST(field, prefix) listPage([](const MetricValidator& s) -> const RecordList* { return &s.field; }, prefix)
#define FIRST(field) firstEntryPage([](const MetricValidator& s) -> const RecordList* { return &s.field; })

// The doubled word in keys such as "LTE LTE Neighbor Cell Meas" is needed: the first is the
// section, the rest the menu row. The menu rows "IMSI" and "IMEISV" of "Device Info" have no key
// here and so lead to the placeholder page.
const std::map<std::string, PageEntry>& catalogue() {
  static const std::map<std::string, PageEntry> table = {
      {"LTE NAS", STORE(myLTEEMMContextDict)},
      {"LTE RRC State", STORE(myLTERRCStateDict)},
      {"LTE Serving Cell Info", STORE(myLTESCellInfoDict)},
      {"LTE Serving Cell Meas", FIRST(myLTE.RsrpRsrqSinr)},
      {"LTE Tx Power", LIST(myLTE.TxPower, "TxPowerInfo ")},
      {"LTE Sel Resel Parameters", RECORD(myLTE.SelReselCellInfo)},
      {"LTE EUTRA Neighbor Info", LIST(myLTE.EutraNbrs, "EUTRA Neighbor ")},
      {"LTE C-DRX", STORE(myLTECDRXConfigDict)},
      {"LTE LTE Neighbor Cell Meas", LIST(myLTE.EutraNbrsMeas, "LTE Neighbor ")},
      {"LTE UMTS Neighbor Cell Meas", LIST(myLTE.UtraNbrsMeas, "UMTS Neighbor ")},
      {"LTE GSM Neighbor Cell Meas", LIST(myLTE.GeraNbrsMeas, "GSM Neighbor ")},
      {"LTE CA Status", LIST(myLTE.CAStatusList, "Component Carrier ")},
      {"LTE Secondary Cell Meas", LIST(myLTE.SecondaryCellMeasList, "Secondary Cell Meas ")},
      {"LTE Active Bearers", LIST(myCommon.activeBearer, "PDP ")},
      {"UMTS NAS GMM", STORE(myGMMContextDict)},
      {"UMTS NAS MM", STORE(myMMContextDict)},
      {"UMTS RRC State", STORE(myUMTSRRCStateDict)},
      {"UMTS RRC Configuration", STORE(myUMTSRRCConfigDict)},
      {"UMTS Serving Cell Info", STORE(myUMTSCellInfoDict)},
      {"UMTS Serving Cell Meas", LIST(myUMTS.rXInfo, "RxInfo ")},
      {"UMTS Tx Power", LIST(myUMTS.TxPower, "TxPowerInfo ")},
      {"UMTS Sel Resel Parameters", RECORD(myUMTS.SelReselCellInfo)},
      {"UMTS EUTRA Neighbor Info", LIST(myUMTS.eUtraNbrs, "EUTRA Neighbor ")},
      {"UMTS UTRA Neighbor Info", LIST(myUMTS.utraNbrs, "UTRA Neighbor ")},
      {"UMTS GSM Neighbor Info", LIST(myUMTS.geraNbrs, "GSM Neighbor ")},
      {"UMTS LTE Neighbor Cell Meas", LIST(myUMTS.eUtraNbrMeas, "LTE Neighbor ")},
      {"UMTS UMTS Neighbor Cell Meas", LIST(myUMTS.utraNbrMeas, "UMTS Neighbor ")},
      {"UMTS GSM Neighbor Cell Meas", LIST(myUMTS.geraNbrMeas, "GSM Neighbor ")},
      {"UMTS Active Bearers", LIST(myCommon.activeBearer, "PDP ")},
      {"GSM NAS GMM", STORE(myGMMContextDict)},
      {"GSM NAS MM", STORE(myMMContextDict)},
      {"GSM Serving Cell Info", STORE(myGSMScellInfoDict)},
      {"GSM Idle Config", STORE(myGSMIdleConfigInfoDict)},
      {"GSM Idle Serv Cell Meas", STORE(myGSMIdleScellMeasDict)},
      {"GSM Connected Serv Cell Meas", STORE(myGSMConnRfMeasDict)},
      {"GSM GSM GPRS Config", STORE(myGSMGPRSConfigDict)},
      {"GSM LTE Neighbor Cell Meas", LIST(myGSM.eUtraNbrMeas, "LTE Neighbor ")},
      {"GSM UMTS Neighbor Cell Meas", LIST(myGSM.utraNbrMeas, "UMTS Neighbor ")},
      {"GSM GSM Neighbor Cell Meas", LIST(myGSM.geraNbrMeas, "GSM Neighbor ")},
      {"GSM Active Bearers", LIST(myCommon.activeBearer, "PDP ")},
      {"Device Info SIM Files", LIST(myCommon.simContents, "SIM Content ")},
  };
  return table;
}

// Gives null for a negative index or one past the end. The sign is tested first because a negative
// number cast to size_t would become a huge one.
const Dictionary* listEntry(const RecordList& list, long index) {
  return index >= 0 && static_cast<std::size_t>(index) < list.size() ? &list[static_cast<std::size_t>(index)] : nullptr;
}


// Writes the key and value at position r of the dictionary. With no dictionary or a row outside
// it, both labels are emptied so that no earlier text stays in the cell.
void show(platform::ui::UITableViewCell& cell, const Dictionary* d, long r) {
  auto* main = cell.textLabel();
  auto* detail = cell.detailTextLabel();
  if (!d || r < 0 || static_cast<std::size_t>(r) >= d->size()) {
    if (main) main->setText("");
    if (detail) detail->setText("");
    return;
  }
  auto it = d->begin();
  // Rows follow the dictionary's own order, reached by stepping r entries from the start; the
  // bounds test above keeps this from passing the end.
  std::advance(it, r);
  if (main) main->setText(it->first);
  if (detail) detail->setText(pageValueText(it->second));
}

}  // namespace

// A missing part counts as empty text but the blank stays: no section and the row "NAS" give "
// NAS", which matches no catalogue key.
std::string pageKey(const std::optional<std::string>& firstSelection, const std::optional<std::string>& row) {
  return firstSelection.value_or("") + " " + row.value_or("");
}

// The reference is to a static entry, in the table or the placeholder, so callers may hold it
// without copying.
const PageEntry& pageForKey(const std::string& key) {
  static const PageEntry kPlaceholder;
  auto found = catalogue().find(key);
  return found == catalogue().end() ? kPlaceholder : found->second;
}

std::string pageValueText(const Value& value) {
  switch (value.type()) {
    case ValueType::String:
      return value.stringValue();
    case ValueType::Int:
      return std::to_string(value.int64Value());
    case ValueType::UInt:
      return std::to_string(value.uint64Value());
    case ValueType::Bool:
      return value.boolValue() ? "1" : "0";
    // Seven significant digits hide the noise of a float widened to double: 1.4f prints as 1.4,
    // not 1.39999998.
    case ValueType::Double: {
      const double d = value.doubleValue();
      char text[64];
      // Single-precision values read as they were computed: 10.0, -10.5, 1.4.
      std::snprintf(text, sizeof text, "%.7g", d);
      std::string out = text;
      // A whole number gets its ".0" back, so 10 becomes 10.0. Text with a point or an exponent,
      // such as 1e+10, is left alone, and so are infinity and NaN.
      if (std::isfinite(d) && out.find_first_of(".e") == std::string::npos) out += ".0";
      return out;
    }
    case ValueType::Data: {
      const platform::Data* data = value.asData();
      std::string out = "<";
      char byte[4];
      // Bytes are two hex digits each with a blank after every fourth, so the five bytes 1 to 5
      // give <01020304 05>.
      for (std::size_t i = 0; i < data->size(); ++i) {
        if (i && i % 4 == 0) out += " ";
        std::snprintf(byte, sizeof byte, "%02x", (*data)[i]);
        out += byte;
      }
      return out + ">";
    }
    default:
      return value.description();
  }
}

// A list page has one section for each record, so an empty list gives no sections; the other kinds
// have exactly one.
long pageSectionCount(const MetricValidator& store, const std::string& key) {
  const PageEntry& page = pageForKey(key);
  if (page.kind == PageKind::List) return static_cast<long>(page.list(store)->size());
  return 1;
}

// Numbering starts at zero, so the first bearer is headed "PDP 0". The section is not checked
// against the list.
std::optional<std::string> pageHeaderTitle(const MetricValidator&, const std::string& key, long section) {
  const PageEntry& page = pageForKey(key);
  if (page.kind != PageKind::List) return std::nullopt;
  return std::string(page.headerPrefix) + std::to_string(section);
}

long pageRowCount(const MetricValidator& store, const std::string& key, long section, std::ostream& out) {
  const PageEntry& page = pageForKey(key);
  switch (page.kind) {
    case PageKind::StoreDictionary: {
      const PageDictionary& d = *page.storeDictionary(store);
      // A dictionary that has not arrived still counts as one row, and pageFillCell leaves that
      // row's cell untouched.
      if (!d) {
        if (key == "LTE Serving Cell Info") out << "You are screwed" << std::endl;
        return 1;
      }
      return static_cast<long>(d->size());
    }
    case PageKind::RecordDictionary:
      return static_cast<long>(page.recordDictionary(store)->size());
    // A section past the list's end has no rows, which covers a list that shrank since the
    // sections were counted.
    case PageKind::List: {
      const Dictionary* d = listEntry(*page.list(store), section);
      return d ? static_cast<long>(d->size()) : 0;
    }
    // The section is ignored here: the page shows record 0, and an empty list gives no rows.
    case PageKind::FirstEntry: {
      const Dictionary* d = listEntry(*page.list(store), 0);
      return d ? static_cast<long>(d->size()) : 0;
    }
    case PageKind::Placeholder:
      return 1;
  }
  return 0;
}

// Takes the same branches as pageRowCount, so that row r here is the r-th of the rows counted
// there.
void pageFillCell(platform::ui::UITableViewCell& cell, const MetricValidator& store, const std::string& key,
                  platform::ui::NSIndexPath p) {
  const PageEntry& page = pageForKey(key);
  switch (page.kind) {
    case PageKind::StoreDictionary: {
      const PageDictionary& d = *page.storeDictionary(store);
      if (!d) return;  // no data yet: the cell as it came
      show(cell, &*d, p.row);
      return;
    }
    case PageKind::RecordDictionary:
      show(cell, page.recordDictionary(store), p.row);
      return;
    case PageKind::List:
      show(cell, listEntry(*page.list(store), p.section), p.row);
      return;
    case PageKind::FirstEntry:
      show(cell, listEntry(*page.list(store), 0), p.row);
      return;
    case PageKind::Placeholder:
      if (auto* main = cell.textLabel()) main->setText("Come back later");
      if (auto* detail = cell.detailTextLabel()) detail->setText("Come back later");
      return;
  }
}

}  // namespace morquist
