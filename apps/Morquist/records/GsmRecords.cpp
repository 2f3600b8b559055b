// The field tables of the GSM records, and the system band table.
#include "apps/Morquist/records/GsmRecords.h"
#include "apps/Morquist/records/FieldTables.h"

#include <string>
#include <vector>

namespace morquist::records {

using namespace tables;

namespace {

constexpr EnumName kGsmRadioStates[] = {{1, "DEDICATED_STATE"}, {2, "NON_DEDICATED_STATE"}};
const EnumTable kGsmRadioStateTable{kGsmRadioStates};

// The names follow number ranges, so they are made once from the ranges rather than typed.
const std::vector<EnumName>& systemBandNames() {
  static const std::vector<EnumName> names = [] {
    static std::vector<std::string> texts;
    std::vector<std::pair<std::int32_t, std::string>> rows;
    for (int v = 0; v <= 19; ++v)
      if (v != 2) rows.emplace_back(v, "SYS_BAND_BC" + std::to_string(v));
    const char* const gsm[] = {"450", "480", "750", "850", "EGSM_900", "PGSM_900", "RGSM_900", "DCS_1800", "PCS_1900"};
    for (int i = 0; i < 9; ++i) rows.emplace_back(40 + i, std::string("SYS_BAND_GSM_") + gsm[i]);
    const std::pair<int, const char*> wcdma[] = {{80, "I_IMT_2000"}, {81, "II_PCS_1900"}, {82, "III_1700"}, {83, "IV_1700"},
                                                 {84, "V_850"},      {85, "VI_800"},      {86, "VII_2600"}, {87, "VIII_900"},
                                                 {88, "IX_1700"},    {90, "XI_1500"},     {91, "XIX_850"}};
    for (const auto& [v, n] : wcdma) rows.emplace_back(v, std::string("SYS_BAND_WCDMA_") + n);
    const std::pair<int, int> lte[] = {{120, 133}, {136, 140}, {143, 145}, {152, 162}};
    for (const auto& [from, to] : lte)
      for (int v = from; v <= to; ++v) rows.emplace_back(v, "SYS_BAND_LTE_EUTRAN_BAND" + std::to_string(v - 119));
    for (int v = 163; v <= 168; ++v) rows.emplace_back(v, "SYS_BAND_UMTS_BAND" + std::to_string(v - 162));
    texts.reserve(rows.size());
    std::vector<EnumName> out;
    for (auto& [v, n] : rows) {
      texts.push_back(std::move(n));
      out.push_back({v, texts.back().c_str()});
    }
    return out;
  }();
  return names;
}

}  // namespace

const EnumTable& systemBandTable() {
  static const EnumTable table{std::span<const EnumName>(systemBandNames())};
  return table;
}

// ---- Idle mode ---------------------------------------------------------------------------

const RecordDescriptor& KCellularGsmIdleConfigDescriptor() {
  static const FieldDescriptor f[] = {
      u64(1, "timestamp"),           u32(2, "arfcn_bcch"),          u32(3, "mcc"),
      u32(4, "mnc"),                 u32(5, "lac"),                 u32(6, "ci"),
      u32(7, "bsic"),                u32(8, "dtx_from_bs"),         u32(9, "radio_link_timeout"),
      u32(10, "multib_rep"),         u32(11, "gsm_band"),           u32(12, "access_tech"),
      u32(13, "type_of_cur_chan"),   u32(14, "ms_txpwr"),           u32(15, "rx_acc_min"),
      u32(16, "cbq"),                u32(17, "cba"),                u32(18, "c2_valid"),
      u32(19, "cr_offset"),          u32(20, "tmp_offset"),         u32(21, "penalty_t"),
      u32(22, "t3212"),              u32(23, "acc"),                u32(24, "bs_pa_mfrms"),
      u32(25, "cs_pagemode"),        u32(26, "max_retrans_cs"),     u32(27, "emerg_call_allowed"),
      u32(28, "attach_allowed"),     u32(29, "half_rate_supported"), u32(30, "si_7_8_broadcast"),
      u32(31, "cbch_supported"),     u32(32, "reest_allowed"),      u32(33, "ecsc"),
      u32(34, "si_2_ter_needed"),
  };
  return describe<KCellularGsmIdleConfig>("KCellularGsmIdleConfig", f);
}

const RecordDescriptor& KCellularGsmIdleScellMeasurementDescriptor() {
  static const FieldDescriptor f[] = {u64(1, "timestamp"), u32(2, "scell_arfcn"), u32(3, "simplified_l1_state"),
                                      u32(4, "current_antenna"), s32(5, "idle_rxlev_dBm")};
  return describe<KCellularGsmIdleScellMeasurement>("KCellularGsmIdleScellMeasurement", f);
}

// ---- Serving cell, RF and GPRS -------------------------------------------------------------

const RecordDescriptor& KCellularGsmScellInfoDescriptor() {
  static const FieldDescriptor f[] = {
      u64(1, "timestamp"),
      u32(4, "mcc"),
      u32(5, "mnc"),
      u32(6, "lac"),
      u32(7, "cell_id"),
      enumeration(8, "gsm_band", systemBandTable()),
      u32(9, "arfcn"),
      u32(10, "bsic"),
      // An absent state reads as dedicated.
      enumeration(11, "state", kGsmRadioStateTable, 1),
      u32(13, "num_mnc_digits"),
  };
  return describe<KCellularGsmScellInfo>("KCellularGsmScellInfo", f);
}

const RecordDescriptor& KCellularGsmCsRfMeasurementDescriptor() {
  static const FieldDescriptor f[] = {
      u64(1, "timestamp"),      u32(2, "scell_arfcn"),   u32(3, "simplified_l1_state"), u32(4, "current_antenna"),
      packedS32(5, "cs_tx_pwr"), u32(6, "cs_rxlev_sub"), u32(7, "cs_rxqual_sub"),       u32(8, "scell_band"),
  };
  return describe<KCellularGsmCsRfMeasurement>("KCellularGsmCsRfMeasurement", f);
}

const RecordDescriptor& KCellularGsmGprsConfigDescriptor() {
  static const FieldDescriptor f[] = {
      u64(1, "timestamp"),   boolean(2, "gprs_sup"), u32(3, "rac"),     boolean(4, "sp_pg_cy"),
      u32(5, "nco"),         u32(6, "nom"),          u32(7, "cr_hyst"), u32(8, "acc_thr"),
      boolean(9, "ext_upl_tbf_supported"), u32(10, "priority_class"), u32(11, "cell_bar_access_2"),
  };
  return describe<KCellularGsmGprsConfig>("KCellularGsmGprsConfig", f);
}

// ---- Neighbours ----------------------------------------------------------------------------

const RecordDescriptor& GsmNcellMeasDescriptor() {
  static const FieldDescriptor f[] = {u32(1, "mcc"),  u32(2, "mnc"),   u32(3, "lac"),  u32(4, "ci"),
                                      u32(5, "bsic"), u32(6, "arfcn"), u32(7, "rxlev")};
  return describe<GsmNcellMeas>("GsmNcellMeas", f);
}

const RecordDescriptor& UmtsNcellMeasDescriptor() {
  static const FieldDescriptor f[] = {u32(1, "cell_type"), u32(2, "cpich_sc"), u32(3, "dl_uarfcn"), u32(4, "cpich_rscp"),
                                      u32(5, "cpich_ecn0")};
  return describe<UmtsNcellMeas>("UmtsNcellMeas", f);
}

const RecordDescriptor& LteNcellMeasDescriptor() {
  static const FieldDescriptor f[] = {u32(1, "physical_cell_id"), u32(2, "bandwidth"), u32(3, "rsrp"), u32(4, "earfcn"),
                                      u32(5, "rsrq")};
  return describe<LteNcellMeas>("LteNcellMeas", f);
}

const RecordDescriptor& KCellularGsmGrrEventMeasCrDescriptor() {
  static const FieldDescriptor f[] = {u64(1, "timestamp"), repeated(2, "gsm_ncell_meas", GsmNcellMeasDescriptor()),
                                      repeated(3, "umts_ncell_meas", UmtsNcellMeasDescriptor()),
                                      repeated(4, "lte_ncell_meas", LteNcellMeasDescriptor())};
  return describe<KCellularGsmGrrEventMeasCr>("KCellularGsmGrrEventMeasCr", f);
}

const RecordDescriptor* gsmRecordForMetric(std::int64_t metricID) {
  switch (metricID) {
    case 0x3C2E0C: return &KCellularGsmScellInfoDescriptor();
    case 0x3CD001: return &KCellularGsmIdleConfigDescriptor();
    case 0x3CD002: return &KCellularGsmIdleScellMeasurementDescriptor();
    case 0x3CD003: return &KCellularGsmCsRfMeasurementDescriptor();
    case 0x3CD009: return &KCellularGsmGrrEventMeasCrDescriptor();
    case 0x3CD00C: return &KCellularGsmGprsConfigDescriptor();
    default: return nullptr;
  }
}

}  // namespace morquist::records
