#include "apps/Morquist/metrics/Models.h"

namespace morquist {

using platform::Dictionary;
using platform::Value;

namespace {
RecordDictionary emptyTexts(std::initializer_list<const char*> keys) {
  RecordDictionary d;
  for (const char* k : keys) d.set(k, Value(""));
  return d;
}
}  // namespace

RecordList placeholderList() { return RecordList{Dictionary{{"Waiting for Update", Value("Waiting for Update")}}}; }

LTE::LTE()
    : LTE(emptyTexts({"timestamp", "ims_emergency_support", "ac_barring_for_emergency", "mo_signalling_ac_barring_factor",
                      "mo_signalling_ac_barring_time", "mo_signalling_ac_barring_for_special_ac", "mo_data_ac_barring_factor",
                      "mo_data_ac_barring_time", "mo_data_ac_barring_for_special_ac", "QRxLevMin", "QQualMin", "Q_hyst",
                      "S_non_intra_search_P", "S_non_intra_search_Q", "S_intra_search_P", "S_intra_search_Q",
                      "Thresh_serving_lowP", "Thresh_serving_lowQ", "priority_operating_freq", "multi_band_info"}),
          placeholderList(), placeholderList(), placeholderList(), placeholderList(), placeholderList(), placeholderList(),
          placeholderList(), placeholderList(), placeholderList(), Value("Come Back Later")) {}

LTE::LTE(RecordDictionary selReselCellInfo, RecordList eutraNbrs, RecordList rsrpRsrqSinr, RecordList txPower,
         RecordList eutraNbrsMeas, RecordList utraNbrsMeas, RecordList geraNbrsMeas, RecordList caStatusList,
         RecordList secondaryCellMeasList, RecordList mmCommonInfo, Value imsi)
    : SelReselCellInfo(std::move(selReselCellInfo)),
      EutraNbrs(std::move(eutraNbrs)),
      RsrpRsrqSinr(std::move(rsrpRsrqSinr)),
      TxPower(std::move(txPower)),
      EutraNbrsMeas(std::move(eutraNbrsMeas)),
      UtraNbrsMeas(std::move(utraNbrsMeas)),
      GeraNbrsMeas(std::move(geraNbrsMeas)),
      CAStatusList(std::move(caStatusList)),
      SecondaryCellMeasList(std::move(secondaryCellMeasList)),
      MMCommonInfo(std::move(mmCommonInfo)),
      IMSI(std::move(imsi)) {}

UMTS::UMTS()
    : rXInfo(placeholderList()),
      TxPower(placeholderList()),
      SelReselCellInfo(emptyTexts({"timestamp", "ims_emergency_support", "hsdpa_capable", "edch_capable", "duplex_mode",
                                   "cell_barred", "fach_meas_occ_info_present", "s_rxlev", "s_qual", "s_intrasearch",
                                   "s_intersearch", "s_search_rat", "s_cell_prio", "multi_band_info"})),
      eUtraNbrs(placeholderList()),
      utraNbrs(placeholderList()),
      geraNbrs(placeholderList()),
      eUtraNbrMeas(placeholderList()),
      utraNbrMeas(placeholderList()),
      geraNbrMeas(placeholderList()) {}

GSM::GSM() : eUtraNbrMeas(placeholderList()), utraNbrMeas(placeholderList()), geraNbrMeas(placeholderList()) {}

Common::Common() : activeBearer(placeholderList()), simContents(placeholderList()) {}

bool AppIDValidator::isValidAppID(const Dictionary& metrics) {
  const Value* v = metrics.find(appIDKey);
  if (v && v->isInteger()) appID = v->int64Value();
  else appID.reset();
  return appID && *appID == myAppID;
}

}  // namespace morquist
