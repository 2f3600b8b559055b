// The metric pages: a page is named by its key, the first-level item, one blank and the
// menu row ("LTE RRC State"), matched exactly; each is of one kind and shows one value of
// the metric store. What the page's table shows is answered here from the store at the
// moment of each call, nothing cached (the page's table source).
//
// Contract:
// - A key outside the catalogue is a placeholder page: one row reading "Come back later"
//   in both labels.
// - Indexes past the store's current data (the store may change between a reload's counts
//   and its cells) and a first-entry page over an empty list show nothing and never fail.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "apps/Morquist/metrics/MetricValidator.h"
#include "platform/ui/Table.h"

namespace morquist {

enum class PageKind { StoreDictionary, RecordDictionary, List, FirstEntry, Placeholder };

struct PageEntry {
  PageKind kind = PageKind::Placeholder;
  const char* headerPrefix = "";
  const PageDictionary* (*storeDictionary)(const MetricValidator&) = nullptr;
  const RecordDictionary* (*recordDictionary)(const MetricValidator&) = nullptr;
  const RecordList* (*list)(const MetricValidator&) = nullptr;
};

std::string pageKey(const std::optional<std::string>& firstSelection, const std::optional<std::string>& row);
const PageEntry& pageForKey(const std::string& key);

// The four questions of a metric page's table.
long pageSectionCount(const MetricValidator& store, const std::string& key);
std::optional<std::string> pageHeaderTitle(const MetricValidator& store, const std::string& key, long section);
long pageRowCount(const MetricValidator& store, const std::string& key, long section, std::ostream& out);
void pageFillCell(platform::ui::UITableViewCell& cell, const MetricValidator& store, const std::string& key,
                  platform::ui::NSIndexPath indexPath);

// A value as a page shows it: text unchanged, numbers in plain decimal.
std::string pageValueText(const platform::Value& value);

}  // namespace morquist
