// The model values the pages read: one per radio technology and one for what is common,
// plain values (assignment copies them). A record list starts as the placeholder list, one
// dictionary mapping "Waiting for Update" to "Waiting for Update"; a selection dictionary
// starts with its parameter names mapped to the empty text.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/base/Value.h"

namespace morquist {

using RecordDictionary = platform::Dictionary;
using RecordList = std::vector<platform::Dictionary>;

RecordList placeholderList();

struct LTE {
  LTE();
  LTE(RecordDictionary selReselCellInfo, RecordList eutraNbrs, RecordList rsrpRsrqSinr, RecordList txPower,
      RecordList eutraNbrsMeas, RecordList utraNbrsMeas, RecordList geraNbrsMeas, RecordList caStatusList,
      RecordList secondaryCellMeasList, RecordList mmCommonInfo, platform::Value imsi);
  RecordDictionary SelReselCellInfo;
  RecordList EutraNbrs, RsrpRsrqSinr, TxPower, EutraNbrsMeas, UtraNbrsMeas, GeraNbrsMeas, CAStatusList, SecondaryCellMeasList,
      MMCommonInfo;
  platform::Value IMSI;
};

struct UMTS {
  UMTS();
  RecordList rXInfo, TxPower;
  RecordDictionary SelReselCellInfo;
  RecordList eUtraNbrs, utraNbrs, geraNbrs, eUtraNbrMeas, utraNbrMeas, geraNbrMeas;
};

struct GSM {
  GSM();
  RecordList eUtraNbrMeas, utraNbrMeas, geraNbrMeas;
};

struct Common {
  Common();
  RecordList activeBearer, simContents;
};

// Whether a metrics dictionary belongs to this application: "kKeyAppID" holding 2.
class AppIDValidator {
 public:
  const std::int64_t myAppID = 2;
  const char* const appIDKey = "kKeyAppID";
  std::optional<std::int64_t> appID;
  bool isValidAppID(const platform::Dictionary& metrics);
};

}  // namespace morquist
