// The mobility-management records (the circuit- and packet-switched contexts, the layer's
// common information with its area lists, the area identities they nest) and the EMM
// context with its GUTI and the activated bearers, over the engine of CellularRecord.h.
// Identities, PLMNs and addresses are the modem's bytes, kept whole at any length and
// never parsed here.
#pragma once

#include "apps/Morquist/records/CellularRecord.h"

namespace morquist::records {

#define MORQUIST_BYTES(name, Name, number)                                        \
  const platform::Data* name() const { return bytes(number); }                    \
  void set##Name(platform::Data d) { setBytes(number, std::move(d)); }            \
  bool has##Name() const { return has(number); }
#define MORQUIST_MESSAGE(name, Name, number)                                                               \
  std::shared_ptr<::morquist::records::CellularRecord> name() const { return message(number); }           \
  void set##Name(std::shared_ptr<::morquist::records::CellularRecord> m) { setMessage(number, std::move(m)); } \
  bool has##Name() const { return has(number); }

// Top-level records, one per metric.
MORQUIST_RECORD_CLASS(KCellularMmCommonInfo,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_BYTES(imsi, Imsi, 2)
                      MORQUIST_LIST(EplmnList, eplmnList, eplmnLists, 3)
                      MORQUIST_LIST(RoamingFlaiList, roamingFlaiList, roamingFlaiLists, 4)
                      MORQUIST_LIST(RegProvFlaiList, regProvFlaiList, regProvFlaiLists, 5)
                      MORQUIST_LIST(RoamingFtaiList, roamingFtaiList, roamingFtaiLists, 6)
                      MORQUIST_LIST(RegProvFtaiList, regProvFtaiList, regProvFtaiLists, 7));
MORQUIST_RECORD_CLASS(KCellularMmContext,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_ENUM(regStatus, RegStatus, 2)
                      MORQUIST_ENUM(updateStatus, UpdateStatus, 3)
                      MORQUIST_MESSAGE(lai, Lai, 4)
                      MORQUIST_SCALAR(std::uint32_t, tmsi, Tmsi, 5)
                      MORQUIST_SCALAR(std::uint32_t, t3212DurS, T3212DurS, 6)
                      MORQUIST_ENUM(procFailureCause, ProcFailureCause, 7)
                      MORQUIST_ENUM(rejectCause, RejectCause, 8)
                      MORQUIST_BOOL(isCombinedProc, IsCombinedProc, 9));
MORQUIST_RECORD_CLASS(KCellularGmmContext,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_ENUM(regStatus, RegStatus, 2)
                      MORQUIST_ENUM(updateStatus, UpdateStatus, 3)
                      MORQUIST_MESSAGE(rai, Rai, 4)
                      MORQUIST_SCALAR(std::uint32_t, pTmsi, PTmsi, 5)
                      MORQUIST_SCALAR(std::uint32_t, t3312DurS, T3312DurS, 6)
                      MORQUIST_ENUM(procFailureCause, ProcFailureCause, 7)
                      MORQUIST_ENUM(rejectCause, RejectCause, 8)
                      MORQUIST_ENUM(regProc, RegProc, 9));
MORQUIST_RECORD_CLASS(KCellularEmmContext,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_ENUM(regStatus, RegStatus, 2)
                      MORQUIST_ENUM(updateStatus, UpdateStatus, 3)
                      MORQUIST_ENUM(ueOpMode, UeOpMode, 4)
                      MORQUIST_LIST(TaiList, taiList, taiLists, 5)
                      MORQUIST_MESSAGE(guti, Guti, 6)
                      MORQUIST_ENUM(rejectCause, RejectCause, 7)
                      MORQUIST_ENUM(regProc, RegProc, 8)
                      MORQUIST_SCALAR(std::uint32_t, t3412DurS, T3412DurS, 9)
                      MORQUIST_BOOL(isImsVoiceSupported, IsImsVoiceSupported, 10)
                      MORQUIST_BOOL(isEmergBearerSupported, IsEmergBearerSupported, 11));
// The list and its element share the name bearerContexts; the count beside it is the
// modem's own field, never derived from the list.
MORQUIST_RECORD_CLASS(KCellularActivatedBearerContexts,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_SCALAR(std::uint32_t, bearerContextCount, BearerContextCount, 2)
                      void addBearerContexts(std::shared_ptr<::morquist::records::CellularRecord> e) { addToList(3, std::move(e)); }
                      std::shared_ptr<::morquist::records::CellularRecord> bearerContextsAtIndex(std::size_t i) const { return listAt(3, i); }
                      std::size_t bearerContextsCount() const { return count(3); }
                      void clearBearerContexts() { clearList(3); });

// Nested records.
MORQUIST_RECORD_CLASS(Plmn, MORQUIST_BYTES(encodedPlmn, EncodedPlmn, 1));
MORQUIST_RECORD_CLASS(KCellularLocationAreaId,
                      MORQUIST_BYTES(encodedPlmn, EncodedPlmn, 1)
                      MORQUIST_SCALAR(std::uint32_t, lac, Lac, 2));
MORQUIST_RECORD_CLASS(KCellularTrackingAreaId,
                      MORQUIST_BYTES(encodedPlmn, EncodedPlmn, 1)
                      MORQUIST_SCALAR(std::uint32_t, tac, Tac, 2));
// The location area code is field 3 here; number 2 is not one of its fields.
MORQUIST_RECORD_CLASS(RoutingAreaId,
                      MORQUIST_BYTES(encodedPlmn, EncodedPlmn, 1)
                      MORQUIST_SCALAR(std::uint32_t, lac, Lac, 3)
                      MORQUIST_SCALAR(std::uint32_t, rac, Rac, 4));
MORQUIST_RECORD_CLASS(Guti,
                      MORQUIST_SCALAR(std::uint32_t, mmegi, Mmegi, 1)
                      MORQUIST_SCALAR(std::uint32_t, mmec, Mmec, 2)
                      MORQUIST_SCALAR(std::uint32_t, mTmsi, MTmsi, 3));
MORQUIST_RECORD_CLASS(BearerContext,
                      MORQUIST_SCALAR(std::uint32_t, cid, Cid, 1)
                      MORQUIST_SCALAR(std::uint32_t, nsapi, Nsapi, 2)
                      const std::string* apn() const { return text(3); }
                      void setApn(std::string a) { setText(3, std::move(a)); }
                      bool hasApn() const { return has(3); }
                      MORQUIST_ENUM(pdpType, PdpType, 4)
                      MORQUIST_BYTES(pdpAddr, PdpAddr, 5)
                      MORQUIST_ENUM(primaryDnsType, PrimaryDnsType, 6)
                      MORQUIST_BYTES(primaryDnsAddr, PrimaryDnsAddr, 7)
                      MORQUIST_ENUM(secondaryDnsType, SecondaryDnsType, 8)
                      MORQUIST_BYTES(secondaryDnsAddr, SecondaryDnsAddr, 9)
                      MORQUIST_BOOL(isAddrIratMobile, IsAddrIratMobile, 10));

#undef MORQUIST_BYTES
#undef MORQUIST_MESSAGE

// Every top-level record class of this file, by metric ID; null for another ID.
const RecordDescriptor* nasRecordForMetric(std::int64_t metricID);

}  // namespace morquist::records
