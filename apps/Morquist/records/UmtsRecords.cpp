// The field tables of the UMTS records.
#include "apps/Morquist/records/UmtsRecords.h"
#include "apps/Morquist/records/FieldTables.h"

namespace morquist::records {

using namespace tables;

namespace {

constexpr EnumName kHsIndications[] = {
    {0, "SYS_HS_IND_HSDPA_HSUPA_UNSUPP_CELL"},
    {1, "SYS_HS_IND_HSDPA_SUPP_CELL"},
    {2, "SYS_HS_IND_HSUPA_SUPP_CELL"},
    {3, "SYS_HS_IND_HSDPA_HSUPA_SUPP_CELL"},
};
constexpr EnumName kConnectionStates[] = {
    {0, "KWCDMA_RRC_CONN_STATE_INVALID"},   {1, "KWCDMA_RRC_CONN_STATE_INACTIVE"},
    {2, "KWCDMA_RRC_CONN_STATE_IDLE"},      {3, "KWCDMA_RRC_CONN_STATE_ESTABLISH"},
    {4, "KWCDMA_RRC_CONN_STATE_URA_PCH"},   {5, "KWCDMA_RRC_CONN_STATE_CELL_PCH"},
    {6, "KWCDMA_RRC_CONN_STATE_CELL_FACH"}, {7, "KWCDMA_RRC_CONN_STATE_CELL_DCH"},
    {8, "KWCDMA_RRC_CONN_STATE_RELEASE"},   {9, "KWCDMA_RRC_CONN_STATE_RADIO_LINK_FAILURE"},
    {10, "KWCDMA_RRC_CONN_STATE_SCRI_SENT"},
};
constexpr EnumName kEstablishmentCauses[] = {
    {0, "KRRC_EST_ORIG_CONV_CALL"},          {1, "KRRC_EST_ORIG_STREAM_CALL"},
    {2, "KRRC_EST_ORIG_INTERACT_CALL"},      {3, "KRRC_EST_ORIG_BACKGND_CALL"},
    {4, "KRRC_EST_ORIG_SUBSCRIBED_TRF_CALL"}, {5, "KRRC_EST_TERM_CONV_CALL"},
    {6, "KRRC_EST_TERM_STREAM_CALL"},        {7, "KRRC_EST_TERM_INTERACT_CALL"},
    {8, "KRRC_EST_TERM_BACKGND_CALL"},       {9, "KRRC_EST_EMERGENCY_CALL"},
    {10, "KRRC_EST_INTER_RAT_CELL_RESELECT"}, {11, "KRRC_EST_INTER_RAT_CELL_CHANGE_ORDER"},
    {12, "KRRC_EST_REGISTRATION"},           {13, "KRRC_EST_DETACH"},
    {14, "KRRC_EST_HI_PRI_SIGNALLING"},      {15, "KRRC_EST_LOW_PRI_SIGNALLING"},
    {16, "KRRC_EST_CALL_RE_ESTABLISH"},      {17, "KRRC_EST_TERM_HI_SIGNALLING"},
    {18, "KRRC_EST_TERM_LOW_SIGNALLING"},    {19, "KRRC_EST_TERM_UNKNOWN"},
    {20, "KRRC_EST_MBMS_RECEPTION"},         {21, "KRRC_EST_MBMS_PTP_RB_REQUEST"},
    {22, "KRRC_EST_DELAY_TOLERANT_ACCESS"},
};
constexpr EnumName kReleaseCauses[] = {
    {0, "KRRC_REL_OTHER_CAUSE"},
    {1, "KRRC_REL_NO_CAUSE"},
    {2, "KRRC_REL_NO_CELL"},
    {3, "KRRC_REL_INACTIVE"},
    {4, "KRRC_REL_NORMAL_EVENT"},
    {5, "KRRC_REL_CELL_BARRED"},
    {6, "KRRC_REL_CELL_CHANGED"},
    {7, "KRRC_REL_ACCESS_NOT_ALLOWED"},
    {8, "KRRC_REL_RRC_CONN_ESTABLISHMENT_FAILURE"},
    {9, "KRRC_REL_RELEASE_OOSA"},
    {10, "KRRC_REL_SIGN_CONN_REL"},
    {11, "KRRC_REL_CONN_REJECT_REDIRECTION"},
    {12, "KRRC_REL_NAS_TRIGGERED_ABORT"},
    {13, "KRRC_REL_CONN_REL_LOWER_LAYER_FAILURE_DL"},
    {14, "KRRC_REL_CONN_REL_LOWER_LAYER_FAILURE_UL"},
    {15, "KRRC_REL_HO_FROM_UTRAN_REVERT_BACK_SYNC_FAIL"},
    {16, "KRRC_REL_CONN_REJECT_CONGESTION"},
    {17, "KRRC_REL_CONN_REJECT_UNSPECIFIED"},
};
constexpr EnumName kDuplexModes[] = {{0, "FDD"}, {1, "TDD"}};

const EnumTable kHsIndicationTable{kHsIndications};
const EnumTable kConnectionStateTable{kConnectionStates};
const EnumTable kEstablishmentCauseTable{kEstablishmentCauses};
const EnumTable kReleaseCauseTable{kReleaseCauses};
const EnumTable kDuplexTable{kDuplexModes};

}  // namespace

// ---- Cell, RRC and power -----------------------------------------------------------------

const RecordDescriptor& KCellularWcdmaCellInfoDescriptor() {
  static const FieldDescriptor f[] = {
      u64(1, "timestamp"), u32(4, "mcc"),  u32(5, "mnc"),
      u32(6, "lac"),       u32(7, "cell_id"), enumeration(8, "wcdma_band", systemBandTable()),
      u32(9, "dl_uarfcn"), u32(10, "psc"), u32(13, "num_mnc_digits"),
      enumeration(14, "hspa", kHsIndicationTable),
  };
  return describe<KCellularWcdmaCellInfo>("KCellularWcdmaCellInfo", f);
}

const RecordDescriptor& KCellularWcdmaRrcConnectionStateDescriptor() {
  static const FieldDescriptor f[] = {
      u64(1, "timestamp"),
      enumeration(2, "state", kConnectionStateTable),
      enumeration(3, "establishment_cause", kEstablishmentCauseTable),
      enumeration(4, "release_cause", kReleaseCauseTable),
  };
  return describe<KCellularWcdmaRrcConnectionState>("KCellularWcdmaRrcConnectionState", f);
}

const RecordDescriptor& KCellularWcdmaRrcConfigurationDescriptor() {
  static const FieldDescriptor f[] = {u64(1, "timestamp"), u32(2, "drx_cycle_length_ms"), boolean(3, "is_mimo_configured"),
                                      boolean(4, "is_dc_configured")};
  return describe<KCellularWcdmaRrcConfiguration>("KCellularWcdmaRrcConfiguration", f);
}

const RecordDescriptor& KCellularWcdmaScellMeasurementDescriptor() {
  static const FieldDescriptor f[] = {u64(1, "timestamp"), boolean(2, "connected_mode"), repeated(3, "rx_info", RxInfoDescriptor())};
  return describe<KCellularWcdmaScellMeasurement>("KCellularWcdmaScellMeasurement", f);
}

const RecordDescriptor& KCellularWcdmaTxPowerDescriptor() {
  static const FieldDescriptor f[] = {u64(1, "timestamp"), repeated(2, "tx_power_info", TxPowerInfoDescriptor())};
  return describe<KCellularWcdmaTxPower>("KCellularWcdmaTxPower", f);
}

// ---- Reselection ---------------------------------------------------------------------------

const RecordDescriptor& EutraFreqInfoDescriptor() {
  static const FieldDescriptor f[] = {u32(1, "earfcn"), u32(2, "prio")};
  return describe<EutraFreqInfo>("EutraFreqInfo", f);
}

const RecordDescriptor& UtraFreqInfoDescriptor() {
  static const FieldDescriptor f[] = {u32(1, "uarfcn"), u32(2, "prio")};
  return describe<UtraFreqInfo>("UtraFreqInfo", f);
}

const RecordDescriptor& GsmFreqInfoDescriptor() {
  static const FieldDescriptor f[] = {u32(1, "arfcn"), u32(2, "prio")};
  return describe<GsmFreqInfo>("GsmFreqInfo", f);
}

const RecordDescriptor& KCellularWcdmaSelReselCellInfoDescriptor() {
  static const FieldDescriptor f[] = {
      u64(1, "timestamp"),
      u32(2, "hsdpa_capable"),
      u32(3, "edch_capable"),
      enumeration(4, "duplex_mode", kDuplexTable),
      packedU32(5, "multi_band_info"),
      u32(6, "ims_emergency_support"),
      u32(7, "cell_barred"),
      u32(8, "fach_meas_occ_info_present"),
      s32(9, "s_rxlev"),
      s32(10, "s_qual"),
      s32(11, "s_intrasearch"),
      s32(12, "s_intersearch"),
      s32(13, "s_search_rat"),
      u32(21, "s_cell_prio"),
      repeated(22, "eutra_prio_info", EutraFreqInfoDescriptor()),
      repeated(23, "utra_prio_info", UtraFreqInfoDescriptor()),
      repeated(24, "gsm_prio_info", GsmFreqInfoDescriptor()),
  };
  return describe<KCellularWcdmaSelReselCellInfo>("KCellularWcdmaSelReselCellInfo", f);
}

// ---- Neighbours ----------------------------------------------------------------------------

const RecordDescriptor& UtraCellMeasResultDescriptor() {
  static const FieldDescriptor f[] = {u32(1, "uarfcn"), u32(2, "band"), u32(3, "psc"), u32(4, "ecno"), s32(5, "rscp")};
  return describe<UtraCellMeasResult>("UtraCellMeasResult", f);
}

const RecordDescriptor& GsmCellMeasResultDescriptor() {
  static const FieldDescriptor f[] = {u32(1, "arfcn"), u32(2, "bsic"), u32(3, "rxlev")};
  return describe<GsmCellMeasResult>("GsmCellMeasResult", f);
}

const RecordDescriptor& LteCellMeasResultDescriptor() {
  static const FieldDescriptor f[] = {u32(1, "earfcn"), u32(2, "phy_cell_id"), u32(3, "eutra_band"), s32(4, "rsrp"),
                                      s32(5, "rsrq")};
  return describe<LteCellMeasResult>("LteCellMeasResult", f);
}

const RecordDescriptor& KCellularWcdmaNbrCellMeasDescriptor() {
  static const FieldDescriptor f[] = {u64(1, "timestamp"), repeated(2, "meas_utra_result", UtraCellMeasResultDescriptor()),
                                      repeated(3, "meas_gsm_result", GsmCellMeasResultDescriptor()),
                                      repeated(4, "meas_lte_result", LteCellMeasResultDescriptor())};
  return describe<KCellularWcdmaNbrCellMeas>("KCellularWcdmaNbrCellMeas", f);
}

const RecordDescriptor* umtsRecordForMetric(std::int64_t metricID) {
  switch (metricID) {
    case 0x3C300C: return &KCellularWcdmaCellInfoDescriptor();
    case 0x3CD102: return &KCellularWcdmaScellMeasurementDescriptor();
    case 0x3CD103: return &KCellularWcdmaTxPowerDescriptor();
    case 0x3CD104: return &KCellularWcdmaSelReselCellInfoDescriptor();
    case 0x3CD105: return &KCellularWcdmaNbrCellMeasDescriptor();
    case 0x3CD112: return &KCellularWcdmaRrcConnectionStateDescriptor();
    case 0x3CD113: return &KCellularWcdmaRrcConfigurationDescriptor();
    default: return nullptr;
  }
}

}  // namespace morquist::records
