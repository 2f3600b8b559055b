/*
 * Fills the menu tables once in the constructor and answers lookups on them by plain text
 * comparison, with one shared copy that is built on first use.
 */
#include "apps/Morquist/browser/FTMViewItems.h"

namespace morquist {

// Spelling matters: PageCatalogue.cpp finds a page by section name, blank and page name, so "GSM"
// and "Idle Config" must match its key "GSM Idle Config".
FTMViewItems::FTMViewItems()
    : launchViewItemNames{"Device Info", "LTE", "UMTS", "GSM"},
      firstLevelViewItems{
          {"Device Info", {"IMSI", "IMEISV", "SIM Files"}},
          {"LTE",
           {"NAS", "RRC State", "Serving Cell Info", "Serving Cell Meas", "Tx Power", "Sel Resel Parameters",
            "EUTRA Neighbor Info", "C-DRX", "LTE Neighbor Cell Meas", "UMTS Neighbor Cell Meas", "GSM Neighbor Cell Meas",
            "CA Status", "Secondary Cell Meas", "Active Bearers"}},
          {"UMTS",
           {"NAS GMM", "NAS MM", "RRC State", "RRC Configuration", "Serving Cell Info", "Serving Cell Meas", "Tx Power",
            "Sel Resel Parameters", "EUTRA Neighbor Info", "UTRA Neighbor Info", "GSM Neighbor Info",
            "LTE Neighbor Cell Meas", "UMTS Neighbor Cell Meas", "GSM Neighbor Cell Meas", "Active Bearers"}},
          {"GSM",
           {"NAS GMM", "NAS MM", "Serving Cell Info", "Idle Config", "Idle Serv Cell Meas", "Connected Serv Cell Meas",
            "GSM GPRS Config", "LTE Neighbor Cell Meas", "UMTS Neighbor Cell Meas", "GSM Neighbor Cell Meas",
            "Active Bearers"}},
      } {}

// The result points into this object's own table, so it must not be kept after that table is
// changed or the object is gone.
const std::vector<std::string>* FTMViewItems::pagesOf(const std::string& section) const {
  for (const auto& [name, pages] : firstLevelViewItems)
    if (name == section) return &pages;
  return nullptr;
}

const FTMViewItems& FTMViewItems::shared() {
  static const FTMViewItems items;
  return items;
}

}  // namespace morquist
