// The process's store of the latest cellular measurements: the delegate of OBMWrapper, it
// decodes every metric report by its metric ID into the ID's page dictionary and, for some
// IDs, rebuilds the lists of the model values the pages read.
//
// Contract:
// - Everything runs on the main queue: reports arrive there (OBMWrapper), the decoder runs
//   inside metricsDidUpdate, and the pages read from there. Nothing is locked.
// - A page dictionary holds the converted dictionary form of its ID's latest record and
//   is replaced whole by the next; a list is rebuilt only when the report's dictionary holds
//   its source key as a list of dictionaries, so a report without entries of one kind
//   leaves that list as the last report left it.
// - A payload that does not decode makes no record: the page keeps its values, and no
//   "Received Valid Metric" is written for it ("Could not decode the payload of metric
//   <ID>" instead). The identifiers whose records this build has no class for take the
//   unhandled path.
// - Diagnostic lines go to the given stream (standard output); subscriber identities and
//   the SIM's contents show there as "<private>", while the pages show them.
// - sharedInstance() is the store the composition root installed, else one made over
//   OBMWrapper::sharedInstance().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "apps/Morquist/metrics/Models.h"
#include "apps/Morquist/metrics/OBMWrapper.h"
#include "platform/base/Value.h"

namespace morquist {

using PageDictionary = std::optional<platform::Dictionary>;

class MetricValidator : public OBMWrapperDelegate, public std::enable_shared_from_this<MetricValidator> {
 public:
  static std::shared_ptr<MetricValidator> create(std::shared_ptr<OBMWrapper> wrapper, std::ostream* out = nullptr);
  static std::shared_ptr<MetricValidator> sharedInstance();
  static void installShared(std::shared_ptr<MetricValidator> store);

  // The metric identifiers.
  const std::int64_t K_LTE_CDRX_CONFIG = 0x3C4E18, K_LTE_RRC_STATE = 0x3C4E04, K_LTE_SCELL_INFO = 0x3C40C2,
                     K_LTE_RLF = 0x3C4E25, K_LTE_SEL_RESEL_INFO = 0x3CD30E, K_LTE_SCELL_MEAS = 0x3CD301,
                     K_LTE_TX_POWER = 0x3CD302, K_LTE_RSRP_RSRQ_SINR = 0x3C4F6A, K_LTE_COMPCARR_INFO = 0x3CD30B,
                     K_LTE_CA_STATUS = 0x3CD313, K_LTE_INTERRAT_MEAS = 0x3CD310, K_LTE_INTRARAT_MEAS = 0x3CD30F,
                     K_LTE_SECONDARYCELL_MEAS = 0x3CD317, K_CELLULAR_MM_INFO = 0x3CD509,
                     K_CELLULAR_ACTIVE_BEARER = 0x3CD50D, K_LTE_EMM_CTXT = 0x3CD50C, K_CELLULAR_MM_CTXT = 0x3CD50A,
                     K_CELLULAR_GMM_CTXT = 0x3CD50B, K_UMTS_RRC_STATE = 0x3CD112, K_UMTS_RRC_CONFIG = 0x3CD113,
                     K_UMTS_SCELL_INFO = 0x3C300C, K_UMTS_SCELL_MEAS = 0x3CD102, K_UMTS_TX_POWER = 0x3CD103,
                     K_UMTS_SEL_RESEL_INFO = 0x3CD104, K_UMTS_NCELL_MEAS = 0x3CD105, K_GSM_SCELL_INFO = 0x3C2E0C,
                     K_GSM_IDLE_CONFIG = 0x3CD001, K_GSM_IDLE_SCELL_MEAS = 0x3CD002, K_GSM_CS_RF_MEAS = 0x3CD003,
                     K_GSM_NCELL_MEAS = 0x3CD009, K_GSM_GPRS_CONFIG = 0x3CD00C, K_SIM_FILE_INFO = 0x3C0013;

  std::shared_ptr<OBMWrapper> mySharedOBMInstance() const { return wrapper_; }
  const std::string metricIDKey = "kKeyMetricID", payloadKey = "kKeyPayload", profileIDKey = "kKeyProfileID";
  std::optional<std::int64_t> metricID;

  LTE myLTE;
  UMTS myUMTS;
  GSM myGSM;
  Common myCommon;

  PageDictionary myLTERRCStateDict, myLTECDRXConfigDict, myLTESCellInfoDict, myLTESCellMeasDict, myLTESelReselDict,
      myLTERsrpRsrqSinrDict, myLTECompCarrDict, myLTETxPowerDict, myLTEInterRatMeasDict, myLTEIntraRatMeasDict,
      myLTECAStatusDict, myLTESecondaryCellMeasDict, myLTEEMMContextDict, myCellularMMCommonInfoDict,
      myCellularActiveBearerDict, myGMMContextDict, myMMContextDict, myUMTSRRCStateDict, myUMTSRRCConfigDict,
      myUMTSCellInfoDict, myUMTSCellMeasDict, myUMTSTxPowerDict, myUMTSSelReselDict, myUMTSNbrMeasDict,
      myGSMScellInfoDict, myGSMIdleConfigInfoDict, myGSMIdleScellMeasDict, myGSMConnRfMeasDict, myGSMNbrMeasDict,
      myGSMGPRSConfigDict, mySIMFileInfoDict;

  const std::map<std::int32_t, float>& dlbwlookup() const { return dlbwlookup_; }

  void metricsDidUpdate(const platform::Dictionary& report) override;
  void eventsDidUpdate(const std::optional<platform::Dictionary>& event) override;
  bool isMetricIDValidWithMetricdict(const platform::Dictionary& report);

  // Milliseconds since 1970 as "yyyy-MM-dd HH:mm:ss zzz" in the device's zone and locale.
  static std::string convertTimestamp(double milliseconds);
  // A dictionary's text for the diagnostic lines, its private values hidden.
  static std::string logText(const platform::Dictionary& dictionary);
  // The NAS page's text of a GUTI's dictionary or of a list of tracking areas:
  // ["m_tmsi": 305], [:] when empty, [[...], [...]] for a list.
  static std::string nasText(const platform::Value& value);

  // How many reports each metric ID had decoded (for the app's status line and tests).
  const std::map<std::int64_t, std::int64_t>& decodedCounts() const { return decoded_; }

  struct Private {};
  MetricValidator(Private, std::shared_ptr<OBMWrapper> wrapper, std::ostream* out);

 private:
  struct Case;
  bool decode(const Case& c, const platform::Dictionary& report);
  void convertLTE(std::int64_t id);
  void convertGSMNeighbours();
  void convertUMTS(std::int64_t id);
  void convertBearers();
  void line(const std::string& text);

  std::shared_ptr<OBMWrapper> wrapper_;
  std::ostream* out_;
  std::map<std::int32_t, float> dlbwlookup_;
  std::map<std::int64_t, std::int64_t> decoded_;
};

}  // namespace morquist
