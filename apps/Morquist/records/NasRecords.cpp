// The field tables of the mobility-management, EMM and bearer records, with their enum
// tables. The registration status table serves all three contexts; the MM update status
// starts at 1 and is what its getter answers while the field is absent.
#include "apps/Morquist/records/NasRecords.h"
#include "apps/Morquist/records/FieldTables.h"

namespace morquist::records {

using namespace tables;

namespace {

constexpr EnumName kRegStatuses[] = {
    {0, "KREG_STATUS_NORMAL_SERVICE"},
    {1, "KREG_STATUS_REGISTRATION_FAILURE"},
    {2, "KREG_STATUS_LIMITED_SERVICE"},
    {3, "KREG_STATUS_NO_SERVICE"},
    {4, "KREG_STATUS_AT_NOT_REGISTERED"},
    {5, "KREG_STATUS_REGISTRATION_SERVICE_DISABLED"},
    {6, "KREG_STATUS_SERVICE_DETACHED"},
    {7, "KREG_STATUS_SERVICE_ACTIVATED"},
    {8, "KREG_STATUS_EMERGENCY_SERVICE"},
    {9, "KREG_STATUS_EMERGENCY_LIMITED"},
    {10, "KREG_STATUS_REGISTERED_SMS_ONLY"},
    {11, "KREG_STATUS_REGISTRATION_IN_PROGRESS"},
    {12, "KREG_STATUS_POWER_OFF_NO_SERVICE"},
};
constexpr EnumName kMmUpdateStatuses[] = {
    {1, "STATUS_UPDATED"},
    {2, "STATUS_NOT_UPDATED"},
    {3, "STATUS_ROAMING_NOT_ALLOWED"},
    {4, "STATUS_UPDATE_DISABLED"},
};
constexpr EnumName kGprsUpdateStatuses[] = {
    {0, "GPRS_STATUS_UPDATED"},
    {1, "GPRS_STATUS_NOT_UPDATED"},
    {2, "GPRS_STATUS_ROAMING_NOT_ALLOWED"},
};
constexpr EnumName kProcFailureCauses[] = {
    {0, "KNAS_MM_PROC_FAILURE_CAUSE_NONE"},
    {1, "KNAS_MM_PROC_FAILURE_CAUSE_LOWER_LAYER_FAILURE"},
    {2, "KNAS_MM_PROC_FAILURE_CAUSE_ACCESS_BARRED"},
    {3, "KNAS_MM_PROC_FAILURE_CAUSE_LIMITED_SERVICE"},
    {4, "KNAS_MM_PROC_FAILURE_CAUSE_PAGE_NOT_EXPECTED"},
    {5, "KNAS_MM_PROC_FAILURE_CAUSE_T3210_EXPIRY"},
    {6, "KNAS_MM_PROC_FAILURE_CAUSE_T3240_EXPIRY"},
    {7, "KNAS_MM_PROC_FAILURE_CAUSE_DETACH_INITIATED"},
    {8, "KNAS_MM_PROC_FAILURE_CAUSE_PS_SUSPENDED"},
    {9, "KNAS_MM_PROC_FAILURE_CAUSE_SERV_REQ_THROTTLING"},
    {10, "KNAS_MM_PROC_FAILURE_CAUSE_T3317_EXPIRY"},
    {11, "KNAS_MM_PROC_FAILURE_CAUSE_REJECTED_BY_NW"},
    {12, "KNAS_MM_PROC_FAILURE_CAUSE_NW_AUTH_REJ"},
    {13, "KNAS_MM_PROC_FAILURE_CAUSE_INVALID_IE"},
    {14, "KNAS_MM_PROC_FAILURE_CAUSE_TIMEOUT"},
    {15, "KNAS_MM_PROC_FAILURE_CAUSE_OTHER"},
};
constexpr EnumName kMmRejectCauses[] = {
    {0, "KNAS_MM_REJ_CAUSE_NONE"},
    {2, "KNAS_MM_REJ_CAUSE_IMSI_UNKNOWN"},
    {3, "KNAS_MM_REJ_CAUSE_ILLEGAL_MS"},
    {4, "KNAS_MM_REJ_CAUSE_IMSI_UNKNOWN_IN_VLR"},
    {5, "KNAS_MM_REJ_CAUSE_IMEI_NOT_ACCEPTED"},
    {6, "KNAS_MM_REJ_CAUSE_ILLEGAL_ME"},
    {7, "KNAS_MM_REJ_CAUSE_GPRS_SERVICES_NOT_ALLOWED"},
    {8, "KNAS_MM_REJ_CAUSE_GPRS_AND_NON_GPRS_SERVICES_NOT_ALLOWED"},
    {9, "KNAS_MM_REJ_CAUSE_MS_IDENTITY_NOT_DERIVED_BY_NW"},
    {10, "KNAS_MM_REJ_CAUSE_IMPLICITLY_DET"},
    {11, "KNAS_MM_REJ_CAUSE_PLMN_NOT_ALLOWED"},
    {12, "KNAS_MM_REJ_CAUSE_LA_NOT_ALLOWED"},
    {13, "KNAS_MM_REJ_CAUSE_ROM_NOT_ALLOWED_IN_LA"},
    {14, "KNAS_MM_REJ_CAUSE_GPRS_NOT_ALLOWED_IN_PLMN"},
    {15, "KNAS_MM_REJ_CAUSE_NO_SUITABLE_CELL_IN_LA"},
    {16, "KNAS_MM_REJ_CAUSE_MSC_OUT_OF_REACH"},
    {17, "KNAS_MM_REJ_CAUSE_NW_FAILURE"},
    {20, "KNAS_MM_REJ_CAUSE_MAC_FAILURE"},
    {21, "KNAS_MM_REJ_CAUSE_SYNCH_FAILURE"},
    {22, "KNAS_MM_REJ_CAUSE_CONGESTION"},
    {23, "KNAS_MM_REJ_CAUSE_GSM_AUTH_UNACCEPTABLE"},
    {25, "KNAS_MM_REJ_CAUSE_CSG_NOT_AUTHORIZED"},
    {32, "KNAS_MM_REJ_CAUSE_SERVICE_OPTION_NOT_SUPPORTED"},
    {33, "KNAS_MM_REJ_CAUSE_REQ_SERVICE_OPTION_NOT_SUBSCRIBED"},
    {34, "KNAS_MM_REJ_CAUSE_SERVICE_OPTION_TEMPORARILY_OUT_OF_ORDER"},
    {38, "KNAS_MM_REJ_CAUSE_CALL_NOT_IDENTIFIED"},
    {40, "KNAS_MM_REJ_CAUSE_NO_PDP_CONTEXT_ACTIVATED"},
    {63, "KNAS_MM_REJ_CAUSE_RETRY_UPON_ENTRY_TO_NEW_CELL"},
    {95, "KNAS_MM_REJ_CAUSE_SEMANTICALLY_INCORRECT_MSG"},
    {96, "KNAS_MM_REJ_CAUSE_INVALID_MANDATORY_INFO"},
    {97, "KNAS_MM_REJ_CAUSE_MSG_TYPE_NOT_IMPL"},
    {98, "KNAS_MM_REJ_CAUSE_MSG_TYPE_NOT_COMPATIBLE"},
    {99, "KNAS_MM_REJ_CAUSE_INFO_ELEMENT_NOT_IMPL"},
    {100, "KNAS_MM_REJ_CAUSE_IE_ERROR"},
    {101, "KNAS_MM_REJ_CAUSE_MSG_NOT_COMPATIBLE"},
    {111, "KNAS_MM_REJ_CAUSE_PROTOCOL_ERROR_UNSPECIFIED"},
};
// No procedure is the last value here, where the EMM table has it first.
constexpr EnumName kGmmRegProcs[] = {
    {0, "KNAS_MM_REG_PROC_LOCATION_AREA_UPDATE"},
    {1, "KNAS_MM_REG_PROC_ATTACH"},
    {2, "KNAS_MM_REG_PROC_ROUTING_AREA_UPDATE"},
    {3, "KNAS_MM_REG_PROC_COMBINED_RAU"},
    {4, "KNAS_MM_REG_PROC_COMBINED_ATTACH"},
    {5, "KNAS_MM_REG_PROC_NW_DETACH"},
    {6, "KNAS_MM_REG_PROC_SERVICE_REQ"},
    {7, "KNAS_MM_REG_PROC_NW_ABORT"},
    {8, "KNAS_MM_REG_PROC_TRACKING_AREA_UPDATE"},
    {9, "KNAS_MM_REG_PROC_COMBINED_TAU"},
    {10, "KNAS_MM_REG_PROC_PROC_NONE"},
};
constexpr EnumName kEpsUpdateStatuses[] = {
    {0, "EPS_STATUS_UPDATED"},
    {1, "EPS_STATUS_NOT_UPDATED"},
    {2, "EPS_STATUS_ROAMING_NOT_ALLOWED"},
};
constexpr EnumName kUeOpModes[] = {
    {0, "EPS_UE_OP_MODE_PS_MODE_1"},
    {1, "EPS_UE_OP_MODE_PS_MODE_2"},
    {2, "EPS_UE_OP_MODE_CSPS_MODE_1"},
    {3, "EPS_UE_OP_MODE_CSPS_MODE_2"},
};
constexpr EnumName kEmmCauses[] = {
    {0, "EMM_CAUSE_NO_CAUSE"},
    {2, "EMM_CAUSE_IMSI_UNKNOWN_IN_HSS"},
    {3, "EMM_CAUSE_ILLEGAL_UE"},
    {5, "EMM_CAUSE_IMEI_NOT_ACCEPTED"},
    {6, "EMM_CAUSE_ILLEGAL_ME"},
    {7, "EMM_CAUSE_EPS_SERVICES_NOT_ALLOWED"},
    {8, "EMM_CAUSE_EPS_SERVICES_AND_NON_EPS_SERVICES_NOT_ALLOWED"},
    {9, "EMM_CAUSE_UE_IDENTITY_CANNOT_BE_DERIVED_BY_NETWORK"},
    {10, "EMM_CAUSE_IMPLICITLY_DETACHED"},
    {11, "EMM_CAUSE_PLMN_NOT_ALLOWED"},
    {12, "EMM_CAUSE_TRACKING_AREA_NOT_ALLOWED"},
    {13, "EMM_CAUSE_ROAMING_NOT_ALLOWED_IN_THIS_TRACKING_AREA"},
    {14, "EMM_CAUSE_EPS_SERVICES_NOT_ALLOWED_IN_THIS_PLMN"},
    {15, "EMM_CAUSE_NO_SUITABLE_CELLS_IN_TRACKING_AREA"},
    {16, "EMM_CAUSE_MSC_TEMPORARILY_NOT_REACHABLE"},
    {17, "EMM_CAUSE_NETWORK_FAILURE"},
    {18, "EMM_CAUSE_CS_DOMAIN_NOT_AVAILABLE"},
    {19, "EMM_CAUSE_ESM_FAILURE"},
    {20, "EMM_CAUSE_MAC_FAILURE"},
    {21, "EMM_CAUSE_SYNCH_FAILURE"},
    {22, "EMM_CAUSE_CONGESTION"},
    {23, "EMM_CAUSE_UE_SECURITY_CAPABILITY_MISMATCH"},
    {24, "EMM_CAUSE_SECURITY_MODE_REJECTED_UNSPECIFIED"},
    {25, "EMM_CAUSE_NOT_AUTHORIZED_FOR_THIS_CSG"},
    {26, "EMM_CAUSE_NON_EPS_AUTHENTICATION_UNACCEPTABLE"},
    {35, "EMM_CAUSE_REQUESTED_SERVICE_OPTION_NOT_AUTHORIZED_IN_THIS_PLMN"},
    {39, "EMM_CAUSE_CS_DOMAIN_TEMPORARILY_NOT_AVAILABLE"},
    {40, "EMM_CAUSE_NO_EPS_BEARER_CONTEXT_ACTIVATED"},
    {95, "EMM_CAUSE_SEMANTICALLY_INCORRECT_MESSAGE"},
    {96, "EMM_CAUSE_INVALID_MANDATORY_INFORMATION"},
    {97, "EMM_CAUSE_MESSAGE_TYPE_NON_EXISTENT_OR_NOT_IMPLEMENTED"},
    {98, "EMM_CAUSE_MESSAGE_TYPE_NOT_COMPATIBLE_WITH_PROTOCOL_STATE"},
    {99, "EMM_CAUSE_IE_NON_EXISTENT_OR_NOT_IMPLEMENTED"},
    {100, "EMM_CAUSE_CONDITIONAL_IE_ERROR"},
    {101, "EMM_CAUSE_MESSAGE_NOT_COMPATIBLE_WITH_PROTOCOL_STATE"},
    {111, "EMM_CAUSE_PROTOCOL_ERROR_UNSPECIFIED"},
};
constexpr EnumName kEmmProcs[] = {
    {0, "EMM_PROC_NO_PROC"},        {1, "EMM_PROC_ATTACH"}, {2, "EMM_PROC_ATTACH_COMB"},  {3, "EMM_PROC_EMERGENCY_ATTACH"},
    {4, "EMM_PROC_TAU"},            {5, "EMM_PROC_TAU_COMB"}, {6, "EMM_PROC_PERIODIC_TAU"}, {7, "EMM_PROC_SERV_REQ"},
};
constexpr EnumName kPdpTypes[] = {
    {0, "PDP_TYPE_IPv4"},     {1, "PDP_TYPE_IPv6"},     {2, "PDP_TYPE_IPv4v6"},     {3, "PDP_TYPE_IPv4_PDN"},
    {4, "PDP_TYPE_IPv6_PDN"}, {5, "PDP_TYPE_IPv4v6_PDN"}, {6, "PDP_TYPE_PPP"},        {7, "PDP_TYPE_NONE"},
};

const EnumTable kRegStatusTable{kRegStatuses};
const EnumTable kMmUpdateStatusTable{kMmUpdateStatuses};
const EnumTable kGprsUpdateStatusTable{kGprsUpdateStatuses};
const EnumTable kProcFailureCauseTable{kProcFailureCauses};
const EnumTable kMmRejectCauseTable{kMmRejectCauses};
const EnumTable kGmmRegProcTable{kGmmRegProcs};
const EnumTable kEpsUpdateStatusTable{kEpsUpdateStatuses};
const EnumTable kUeOpModeTable{kUeOpModes};
const EnumTable kEmmCauseTable{kEmmCauses};
const EnumTable kEmmProcTable{kEmmProcs};
const EnumTable kPdpTypeTable{kPdpTypes};

}  // namespace

// ---- Area identities ------------------------------------------------------------------------

const RecordDescriptor& PlmnDescriptor() {
  static const FieldDescriptor f[] = {bytes(1, "encoded_plmn")};
  return describe<Plmn>("Plmn", f);
}

const RecordDescriptor& KCellularLocationAreaIdDescriptor() {
  static const FieldDescriptor f[] = {bytes(1, "encoded_plmn"), u32(2, "lac")};
  return describe<KCellularLocationAreaId>("KCellularLocationAreaId", f);
}

const RecordDescriptor& KCellularTrackingAreaIdDescriptor() {
  static const FieldDescriptor f[] = {bytes(1, "encoded_plmn"), u32(2, "tac")};
  return describe<KCellularTrackingAreaId>("KCellularTrackingAreaId", f);
}

const RecordDescriptor& RoutingAreaIdDescriptor() {
  static const FieldDescriptor f[] = {bytes(1, "encoded_plmn"), u32(3, "lac"), u32(4, "rac")};
  return describe<RoutingAreaId>("RoutingAreaId", f);
}

// ---- Mobility management ---------------------------------------------------------------------

const RecordDescriptor& KCellularMmCommonInfoDescriptor() {
  static const FieldDescriptor f[] = {
      u64(1, "timestamp"),
      bytes(2, "imsi"),
      repeated(3, "eplmn_list", PlmnDescriptor()),
      repeated(4, "roaming_flai_list", KCellularLocationAreaIdDescriptor()),
      repeated(5, "reg_prov_flai_list", KCellularLocationAreaIdDescriptor()),
      repeated(6, "roaming_ftai_list", KCellularTrackingAreaIdDescriptor()),
      repeated(7, "reg_prov_ftai_list", KCellularTrackingAreaIdDescriptor()),
  };
  return describe<KCellularMmCommonInfo>("KCellularMmCommonInfo", f);
}

const RecordDescriptor& KCellularMmContextDescriptor() {
  static const FieldDescriptor f[] = {
      u64(1, "timestamp"),
      enumeration(2, "reg_status", kRegStatusTable),
      enumeration(3, "update_status", kMmUpdateStatusTable, 1),
      message(4, "lai", KCellularLocationAreaIdDescriptor()),
      u32(5, "tmsi"),
      u32(6, "t3212_dur_s"),
      enumeration(7, "proc_failure_cause", kProcFailureCauseTable),
      enumeration(8, "reject_cause", kMmRejectCauseTable),
      boolean(9, "is_combined_proc"),
  };
  return describe<KCellularMmContext>("KCellularMmContext", f);
}

const RecordDescriptor& KCellularGmmContextDescriptor() {
  static const FieldDescriptor f[] = {
      u64(1, "timestamp"),
      enumeration(2, "reg_status", kRegStatusTable),
      enumeration(3, "update_status", kGprsUpdateStatusTable),
      message(4, "rai", RoutingAreaIdDescriptor()),
      u32(5, "p_tmsi"),
      u32(6, "t3312_dur_s"),
      enumeration(7, "proc_failure_cause", kProcFailureCauseTable),
      enumeration(8, "reject_cause", kMmRejectCauseTable),
      enumeration(9, "reg_proc", kGmmRegProcTable),
  };
  return describe<KCellularGmmContext>("KCellularGmmContext", f);
}

// ---- EMM and bearers -------------------------------------------------------------------------

const RecordDescriptor& GutiDescriptor() {
  static const FieldDescriptor f[] = {u32(1, "mmegi"), u32(2, "mmec"), u32(3, "m_tmsi")};
  return describe<Guti>("Guti", f);
}

const RecordDescriptor& KCellularEmmContextDescriptor() {
  static const FieldDescriptor f[] = {
      u64(1, "timestamp"),
      enumeration(2, "reg_status", kRegStatusTable),
      enumeration(3, "update_status", kEpsUpdateStatusTable),
      enumeration(4, "ue_op_mode", kUeOpModeTable),
      repeated(5, "tai_list", KCellularTrackingAreaIdDescriptor()),
      message(6, "guti", GutiDescriptor()),
      enumeration(7, "reject_cause", kEmmCauseTable),
      enumeration(8, "reg_proc", kEmmProcTable),
      u32(9, "t3412_dur_s"),
      boolean(10, "is_ims_voice_supported"),
      boolean(11, "is_emerg_bearer_supported"),
  };
  return describe<KCellularEmmContext>("KCellularEmmContext", f);
}

const RecordDescriptor& BearerContextDescriptor() {
  static const FieldDescriptor f[] = {
      u32(1, "cid"),
      u32(2, "nsapi"),
      text(3, "apn"),
      enumeration(4, "pdp_type", kPdpTypeTable),
      bytes(5, "pdp_addr"),
      enumeration(6, "primary_dns_type", kPdpTypeTable),
      bytes(7, "primary_dns_addr"),
      enumeration(8, "secondary_dns_type", kPdpTypeTable),
      bytes(9, "secondary_dns_addr"),
      boolean(10, "is_addr_irat_mobile"),
  };
  return describe<BearerContext>("BearerContext", f);
}

const RecordDescriptor& KCellularActivatedBearerContextsDescriptor() {
  static const FieldDescriptor f[] = {u64(1, "timestamp"), u32(2, "bearer_context_count"),
                                      repeated(3, "bearer_contexts", BearerContextDescriptor())};
  return describe<KCellularActivatedBearerContexts>("KCellularActivatedBearerContexts", f);
}

const RecordDescriptor* nasRecordForMetric(std::int64_t metricID) {
  switch (metricID) {
    case 0x3CD509: return &KCellularMmCommonInfoDescriptor();
    case 0x3CD50A: return &KCellularMmContextDescriptor();
    case 0x3CD50B: return &KCellularGmmContextDescriptor();
    case 0x3CD50C: return &KCellularEmmContextDescriptor();
    case 0x3CD50D: return &KCellularActivatedBearerContextsDescriptor();
    default: return nullptr;
  }
}

}  // namespace morquist::records
