// The GSM records (idle configuration and measurement, serving cell, circuit-switched RF
// measurement, GPRS configuration, neighbour cells of every technology) over the engine of
// CellularRecord.h, and the system band table the GSM and UMTS serving cells share.
#pragma once

#include "apps/Morquist/records/CellularRecord.h"

namespace morquist::records {

// Top-level records, one per metric.
MORQUIST_RECORD_CLASS(KCellularGsmIdleConfig,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_SCALAR(std::uint32_t, arfcnBcch, ArfcnBcch, 2)
                      MORQUIST_SCALAR(std::uint32_t, crOffset, CrOffset, 19));
MORQUIST_RECORD_CLASS(KCellularGsmIdleScellMeasurement,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_SCALAR(std::uint32_t, scellArfcn, ScellArfcn, 2)
                      MORQUIST_SCALAR(std::int32_t, idleRxlevDBm, IdleRxlevDBm, 5));
MORQUIST_RECORD_CLASS(KCellularGsmScellInfo,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_ENUM(gsmBand, GsmBand, 8)
                      MORQUIST_SCALAR(std::uint32_t, arfcn, Arfcn, 9)
                      MORQUIST_ENUM(state, State, 11));
MORQUIST_RECORD_CLASS(KCellularGsmCsRfMeasurement,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      void addCsTxPwr(std::int32_t v) { addPacked(5, static_cast<std::uint32_t>(v)); }
                      std::int32_t csTxPwrAtIndex(std::size_t i) const { return static_cast<std::int32_t>(packedAt(5, i)); }
                      std::size_t csTxPwrsCount() const { return count(5); }
                      void clearCsTxPwrs() { clearPacked(5); }
                      void setCsTxPwrs(const std::int32_t* values, std::size_t n) {
                        clearPacked(5);
                        for (std::size_t i = 0; i < n; ++i) addPacked(5, static_cast<std::uint32_t>(values[i]));
                      });
MORQUIST_RECORD_CLASS(KCellularGsmGprsConfig,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_BOOL(gprsSup, GprsSup, 2)
                      MORQUIST_SCALAR(std::uint32_t, rac, Rac, 3));
// The element names are the list names, so the list operations are spelt out.
#define MORQUIST_SAME_NAME_LIST(Name, name, number)                                                          \
  void add##Name(std::shared_ptr<::morquist::records::CellularRecord> e) { addToList(number, std::move(e)); } \
  std::shared_ptr<::morquist::records::CellularRecord> name##AtIndex(std::size_t i) const { return listAt(number, i); } \
  std::size_t name##Count() const { return count(number); }                                                  \
  void clear##Name() { clearList(number); }
MORQUIST_RECORD_CLASS(KCellularGsmGrrEventMeasCr,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_SAME_NAME_LIST(GsmNcellMeas, gsmNcellMeas, 2)
                      MORQUIST_SAME_NAME_LIST(UmtsNcellMeas, umtsNcellMeas, 3)
                      MORQUIST_SAME_NAME_LIST(LteNcellMeas, lteNcellMeas, 4));

// Nested records.
MORQUIST_RECORD_CLASS(GsmNcellMeas,
                      MORQUIST_SCALAR(std::uint32_t, arfcn, Arfcn, 6)
                      MORQUIST_SCALAR(std::uint32_t, rxlev, Rxlev, 7));
MORQUIST_RECORD_CLASS(UmtsNcellMeas,
                      MORQUIST_SCALAR(std::uint32_t, cpichRscp, CpichRscp, 4)
                      MORQUIST_SCALAR(std::uint32_t, cpichEcn0, CpichEcn0, 5));
MORQUIST_RECORD_CLASS(LteNcellMeas,
                      MORQUIST_SCALAR(std::uint32_t, rsrp, Rsrp, 3)
                      MORQUIST_SCALAR(std::uint32_t, rsrq, Rsrq, 5));

// The band names of the GSM and UMTS serving cells: 78 named values between 0 and 168.
const EnumTable& systemBandTable();

// Every top-level record class of this file, by metric ID; null for another ID.
const RecordDescriptor* gsmRecordForMetric(std::int64_t metricID);

}  // namespace morquist::records
