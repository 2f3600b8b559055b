// The field tables of the LTE and SIM records: number, wire form, dictionary key (exactly
// as the pages show it, so never derived from a property name), nested class and enum.
#include "apps/Morquist/records/LteRecords.h"
#include "apps/Morquist/records/FieldTables.h"

namespace morquist::records {

using namespace tables;

namespace {

constexpr EnumName kRrcStates[] = {
    {0, "KLTE_RRC_STATE_NULL"},
    {1, "KLTE_RRC_STATE_IDLE"},
    {2, "KLTE_RRC_STATE_ATMPT_CONNECTION"},
    {3, "KLTE_RRC_STATE_CONNECTED"},
    {4, "KLTE_RRC_STATE_ENDING"},
    {5, "KLTE_RRC_STATE_ATMPT_OUTBND_MOBILITY"},
    {6, "KLTE_RRC_STATE_ATMPT_INBND_MOBILITY"},
};
constexpr EnumName kRrcCauses[] = {
    {0, "KLTE_RRC_CAUSE_EST_EMERGENCY"},
    {1, "KLTE_RRC_CAUSE_EST_HIGH_PRIO_ACC"},
    {2, "KLTE_RRC_CAUSE_EST_MT_ACC"},
    {3, "KLTE_RRC_CAUSE_EST_MO_SIGNAL"},
    {4, "KLTE_RRC_CAUSE_EST_MO_DATA"},
    {5, "KLTE_RRC_CAUSE_EST_DELAY_TOL_ACC"},
    {6, "KLTE_RRC_CAUSE_REEST_RECFG_FAIL"},
    {7, "KLTE_RRC_CAUSE_REEST_HO_FAIL"},
    {8, "KLTE_RRC_CAUSE_REEST_OTHER_FAIL"},
    {9, "KLTE_RRC_CAUSE_REL_OTHER_RECFG_FAIL"},
    {10, "KLTE_RRC_CAUSE_REL_CONN_FAIL_IRAT_RESEL"},
    {11, "KLTE_RRC_CAUSE_REL_CONN_FAIL_T311_EXP"},
    {12, "KLTE_RRC_CAUSE_REL_CONN_FAIL_CELL_NOT_SUIT"},
    {13, "KLTE_RRC_CAUSE_REL_CONN_FAIL_REEST_REJ"},
    {14, "KLTE_RRC_CAUSE_REL_LOAD_BAL_TAU_REQD"},
    {15, "KLTE_RRC_CAUSE_REL_OTHER"},
    {16, "KLTE_RRC_CAUSE_REL_CSFB_HIGH_PRIO"},
    {17, "KLTE_RRC_CAUSE_REL_T310_EXP"},
    {18, "KLTE_RRC_CAUSE_REL_RND_ACC"},
    {19, "KLTE_RRC_CAUSE_REL_MAX_RLC_RETRANS"},
    {20, "KLTE_RRC_CAUSE_REL_SUCC_MOB_FROM_EUTRAN"},
    {21, "KLTE_RRC_CAUSE_EST_SUCC_MOB_TO_EUTRAN"},
    {22, "KLTE_RRC_CAUSE_EST_FAIL_NO_RESP_FROM_CELL"},
    {23, "KLTE_RRC_CAUSE_EST_FAIL_REJ"},
    {24, "KLTE_RRC_CAUSE_EST_FAIL_CELL_RESEL"},
    {25, "KLTE_RRC_CAUSE_EST_FAIL_ABORTED"},
    {26, "KLTE_RRC_CAUSE_EST_FAIL_CELL_BARRED"},
    {27, "KLTE_RRC_CAUSE_REEST_OTHER_FAIL_T310_EXP"},
    {28, "KLTE_RRC_CAUSE_REEST_OTHER_FAIL_RND_ACC"},
    {29, "KLTE_RRC_CAUSE_REEST_OTHER_FAIL_MAX_RLC_RETX"},
    {30, "KLTE_RRC_CAUSE_REEST_OTHER_FAIL_INTEG_CHECK"},
    {254, "KLTE_RRC_CAUSE_NO_SERVICE"},
    {255, "KLTE_RRC_CAUSE_NA"},
};
constexpr EnumName kSccStates[] = {
    {0, "SCC_STATE_DECONFIGURED"},
    {1, "SCC_STATE_CONFIGURED_DEACTIVATED"},
    {2, "SCC_STATE_ACTIVATED"},
};
constexpr EnumName kFrameTypes[] = {{0, "FDD"}, {1, "TDD"}, {2, "INVALID"}};

const EnumTable kRrcStateTable{kRrcStates};
const EnumTable kRrcCauseTable{kRrcCauses};
const EnumTable kSccStateTable{kSccStates};
const EnumTable kFrameTypeTable{kFrameTypes};

}  // namespace

// ---- Serving cell, RRC and DRX -------------------------------------------------------------

const RecordDescriptor& KCellularLteScellInfoDescriptor() {
  static const FieldDescriptor f[] = {
      u64(1, "timestamp"),          u32(2, "phy_cell_id"),    u32(3, "dl_freq"),        u32(4, "ul_freq"),
      u32(5, "dl_bw"),              u32(6, "ul_bw"),          u32(7, "cell_id"),        u32(8, "freq_band_ind"),
      u32(9, "tracking_area_code"), u32(10, "num_mnc_digits"), u32(11, "sel_plmn_mcc"), u32(12, "sel_plmn_mnc"),
      u32(14, "tdd_sf_assignment"), u32(15, "tdd_ssf_patterns"),
  };
  return describe<KCellularLteScellInfo>("KCellularLteScellInfo", f);
}

const RecordDescriptor& KCellularLteRrcStateDescriptor() {
  static const FieldDescriptor f[] = {
      u64(1, "timestamp"),
      enumeration(2, "state", kRrcStateTable),
      enumeration(3, "prev_state", kRrcStateTable),
      u32(4, "prev_state_dur_ms"),
      enumeration(5, "cause", kRrcCauseTable),
  };
  return describe<KCellularLteRrcState>("KCellularLteRrcState", f);
}

const RecordDescriptor& KCellularLteCdrxConfigDescriptor() {
  static const FieldDescriptor f[] = {
      u64(1, "timestamp"),           u32(2, "cell_status"),          u32(3, "on_duration_ms"),
      u32(4, "drx_inactivity_ms"),   u32(5, "drx_retx_timer_ms"),    u32(7, "long_drx_cycle_ms"),
      u32(10, "short_drx_cycle_ms"), u32(11, "drx_short_cycle_num"), enumeration(12, "rrc_state", kRrcStateTable),
      u32(13, "cdrx_config_status"), u32(14, "transmission_mode"),
  };
  return describe<KCellularLteCdrxConfig>("KCellularLteCdrxConfig", f);
}

// ---- Measurements and power ------------------------------------------------------------------

const RecordDescriptor& RsrpRsrqSinrDescriptor() {
  static const FieldDescriptor f[] = {
      u32(1, "phy_cell_id"), s32(4, "rsrp0"), s32(5, "rsrp1"), s32(7, "rsrq0"),
      s32(8, "rsrq1"),       s32(10, "sinr0"), s32(11, "sinr1"),
  };
  return describe<RsrpRsrqSinr>("RsrpRsrqSinr", f);
}

const RecordDescriptor& KCellularLteRsrpRsrqSinrDescriptor() {
  static const FieldDescriptor f[] = {
      u64(1, "timestamp"),
      text(3, "call_id"),
      u32(6, "last_x_seconds"),
      u32(7, "last_y_samples"),
      u32(8, "sample_period_ms"),
      u32(10, "duration_ms"),
      u32(11, "num_samples"),
      message(14, "avg_values", RsrpRsrqSinrDescriptor()),
      repeated(15, "inst_values", RsrpRsrqSinrDescriptor()),
  };
  return describe<KCellularLteRsrpRsrqSinr>("KCellularLteRsrpRsrqSinr", f);
}

const RecordDescriptor& RxInfoDescriptor() {
  static const FieldDescriptor f[] = {s32(1, "rssi"), u32(2, "rsrp_range"), u32(3, "rsrq_range"), s32(4, "snr")};
  return describe<RxInfo>("RxInfo", f);
}

const RecordDescriptor& KCellularLteServingCellMeasurementDescriptor() {
  static const FieldDescriptor f[] = {u64(1, "timestamp"), boolean(2, "is_connected_mode"),
                                      repeated(3, "rx_info", RxInfoDescriptor())};
  return describe<KCellularLteServingCellMeasurement>("KCellularLteServingCellMeasurement", f);
}

const RecordDescriptor& TxPowerInfoDescriptor() {
  static const FieldDescriptor f[] = {s32(1, "pucch_tx_power"), s32(2, "pusch_tx_power"), u32(3, "subframe_index")};
  return describe<TxPowerInfo>("TxPowerInfo", f);
}

const RecordDescriptor& KCellularLteTxPowerDescriptor() {
  static const FieldDescriptor f[] = {u64(1, "timestamp"), repeated(2, "tx_power_info", TxPowerInfoDescriptor())};
  return describe<KCellularLteTxPower>("KCellularLteTxPower", f);
}

// The two secondary-cell readers keep 32-bit field numbers and never look at metric tags.
const RecordDescriptor& SccRxMeasurementDescriptor() {
  static const FieldDescriptor f[] = {u32(1, "index"), s32(2, "rsrp"), s32(3, "rsrq"), s32(4, "snr"), s32(5, "rssi")};
  return describe<SccRxMeasurement>("SccRxMeasurement", f, false);
}

const RecordDescriptor& KCellularLteSecondaryCellMeasurementsDescriptor() {
  static const FieldDescriptor f[] = {u64(1, "timestamp"),
                                      repeated(2, "scc_rx_measurement", SccRxMeasurementDescriptor())};
  return describe<KCellularLteSecondaryCellMeasurements>("KCellularLteSecondaryCellMeasurements", f, false);
}

// ---- Carrier aggregation ----------------------------------------------------------------------

const RecordDescriptor& KCellularLteComponentCarrierInfoDescriptor() {
  static const FieldDescriptor f[] = {
      u64(1, "timestamp"),     u32(2, "pcc_earfcn"),    u32(3, "scc0_earfcn"),   u32(4, "scc1_earfcn"),
      u32(5, "pcc_bandwidth"), u32(6, "scc0_bandwidth"), u32(7, "scc1_bandwidth"),
  };
  return describe<KCellularLteComponentCarrierInfo>("KCellularLteComponentCarrierInfo", f);
}

const RecordDescriptor& SecondaryComponentCarrierDescriptor() {
  static const FieldDescriptor f[] = {
      u32(1, "index"),        enumeration(2, "state", kSccStateTable), u32(3, "pci"),         u32(4, "dl_earfcn"),
      u32(5, "dl_rf_band"),   u32(6, "dl_bandwidth"),                  boolean(7, "has_uplink"), u32(8, "ul_earfcn"),
      u32(9, "ul_rf_band"),   u32(10, "ul_bandwidth"),                 s32(11, "rsrp"),       s32(12, "rsrq"),
      s32(13, "snr"),         s32(14, "rssi"),
  };
  return describe<SecondaryComponentCarrier>("SecondaryComponentCarrier", f);
}

const RecordDescriptor& KCellularLteCarrierAggregationStatusDescriptor() {
  static const FieldDescriptor f[] = {u64(1, "timestamp"), repeated(2, "scc_list", SecondaryComponentCarrierDescriptor())};
  return describe<KCellularLteCarrierAggregationStatus>("KCellularLteCarrierAggregationStatus", f);
}

// ---- Reselection ---------------------------------------------------------------------------

const RecordDescriptor& NbrEutraDescriptor() {
  static const FieldDescriptor f[] = {
      u32(1, "earfcn"),         s32(2, "Q_rxlev_min"),    s32(3, "Q_qual_min"),   s32(4, "Q_offset"),
      s32(5, "Pmax"),           u32(6, "dl_bw"),          u32(7, "Thres_X_highP"), u32(8, "Thres_X_lowP"),
      u32(9, "Thres_X_highQ"),  u32(10, "Thres_X_lowQ"),  u32(11, "priority"),
      enumeration(12, "frame_type", kFrameTypeTable),     u32(13, "band"),
  };
  return describe<NbrEutra>("NbrEutra", f);
}

const RecordDescriptor& KCellularLteSelReselCellInfoDescriptor() {
  static const FieldDescriptor f[] = {
      u64(1, "timestamp"),
      packedU32(2, "multi_band_info"),
      u32(3, "ims_emergency_support"),
      u32(4, "ac_barring_for_emergency"),
      u32(5, "mo_signalling_ac_barring_factor"),
      u32(6, "mo_signalling_ac_barring_time"),
      u32(7, "mo_signalling_ac_barring_for_special_ac"),
      u32(8, "mo_data_ac_barring_factor"),
      u32(9, "mo_data_ac_barring_time"),
      u32(10, "mo_data_ac_barring_for_special_ac"),
      s32(11, "QRxLevMin"),
      s32(12, "QQualMin"),
      u32(13, "Q_hyst"),
      u32(14, "S_non_intra_search_P"),
      u32(15, "S_non_intra_search_Q"),
      u32(16, "S_intra_search_P"),
      u32(17, "S_intra_search_Q"),
      u32(18, "Thresh_serving_lowP"),
      u32(19, "Thresh_serving_lowQ"),
      u32(20, "priority_operating_freq"),
      repeated(21, "nbr_eutra", NbrEutraDescriptor()),
  };
  return describe<KCellularLteSelReselCellInfo>("KCellularLteSelReselCellInfo", f);
}

// ---- Neighbour measurements --------------------------------------------------------------

const RecordDescriptor& EgwErrcNbrEutraMeasDescriptor() {
  static const FieldDescriptor f[] = {u32(1, "nbr_earfcn"), u32(2, "nbr_phys_cell_id"), u32(3, "freq_band_ind"),
                                      s32(4, "nbr_rsrp"), s32(5, "nbr_rsrq")};
  return describe<EgwErrcNbrEutraMeas>("EgwErrcNbrEutraMeas", f);
}

const RecordDescriptor& KCellularLteNbrEutraCellMeasDescriptor() {
  static const FieldDescriptor f[] = {u64(1, "timestamp"), repeated(2, "meas_nbr_eutra", EgwErrcNbrEutraMeasDescriptor())};
  return describe<KCellularLteNbrEutraCellMeas>("KCellularLteNbrEutraCellMeas", f);
}

const RecordDescriptor& EgwErrcNbrUtraMeasDescriptor() {
  static const FieldDescriptor f[] = {u32(1, "uarfcn"), u32(2, "psc"), s32(3, "rscp"), u32(4, "ecno")};
  return describe<EgwErrcNbrUtraMeas>("EgwErrcNbrUtraMeas", f);
}

const RecordDescriptor& EgwErrcNbrGeranMeasDescriptor() {
  static const FieldDescriptor f[] = {u32(1, "arfcn"), u32(2, "bsic"), u32(3, "rxlev")};
  return describe<EgwErrcNbrGeranMeas>("EgwErrcNbrGeranMeas", f);
}

const RecordDescriptor& KCellularLteNbrInterRatCellMeasDescriptor() {
  static const FieldDescriptor f[] = {u64(1, "timestamp"), repeated(2, "meas_nbr_utra", EgwErrcNbrUtraMeasDescriptor()),
                                      repeated(3, "meas_nbr_geran", EgwErrcNbrGeranMeasDescriptor())};
  return describe<KCellularLteNbrInterRatCellMeas>("KCellularLteNbrInterRatCellMeas", f);
}

// ---- SIM files ------------------------------------------------------------------------------

const RecordDescriptor& ElementaryFileDescriptor() {
  static const FieldDescriptor f[] = {u32(1, "ef_id"), bytes(2, "content")};
  return describe<ElementaryFile>("ElementaryFile", f);
}

const RecordDescriptor& KCellularSimCardFilesDescriptor() {
  static const FieldDescriptor f[] = {u64(1, "timestamp"), repeated(2, "ef_list", ElementaryFileDescriptor())};
  return describe<KCellularSimCardFiles>("KCellularSimCardFiles", f);
}

const RecordDescriptor* lteOrSimRecordForMetric(std::int64_t metricID) {
  switch (metricID) {
    case 0x3C0013: return &KCellularSimCardFilesDescriptor();
    case 0x3C40C2: return &KCellularLteScellInfoDescriptor();
    case 0x3C4E04: return &KCellularLteRrcStateDescriptor();
    case 0x3C4E18: return &KCellularLteCdrxConfigDescriptor();
    case 0x3C4F6A: return &KCellularLteRsrpRsrqSinrDescriptor();
    case 0x3CD301: return &KCellularLteServingCellMeasurementDescriptor();
    case 0x3CD302: return &KCellularLteTxPowerDescriptor();
    case 0x3CD30B: return &KCellularLteComponentCarrierInfoDescriptor();
    case 0x3CD30E: return &KCellularLteSelReselCellInfoDescriptor();
    case 0x3CD30F: return &KCellularLteNbrEutraCellMeasDescriptor();
    case 0x3CD310: return &KCellularLteNbrInterRatCellMeasDescriptor();
    case 0x3CD313: return &KCellularLteCarrierAggregationStatusDescriptor();
    case 0x3CD317: return &KCellularLteSecondaryCellMeasurementsDescriptor();
    default: return nullptr;
  }
}

}  // namespace morquist::records
