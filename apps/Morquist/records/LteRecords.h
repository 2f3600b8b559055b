// The LTE records (serving cell, RRC and DRX; measurements and power; carrier
// aggregation; reselection; neighbour measurements) and the SIM's files: the record
// classes over the engine of CellularRecord.h. Their fields go by number
// (CellularRecord's access by field number); the constants below name the numbers the
// conversions and pages use.
#pragma once

#include "apps/Morquist/records/CellularRecord.h"

namespace morquist::records {

// Top-level records, one per metric.
MORQUIST_RECORD_CLASS(KCellularLteScellInfo,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_SCALAR(std::uint32_t, phyCellId, PhyCellId, 2)
                      MORQUIST_SCALAR(std::uint32_t, dlBw, DlBw, 5)
                      MORQUIST_SCALAR(std::uint32_t, ulBw, UlBw, 6)
                      MORQUIST_SCALAR(std::uint32_t, cellId, CellId, 7));
MORQUIST_RECORD_CLASS(KCellularLteRrcState,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_ENUM(state, State, 2)
                      MORQUIST_ENUM(prevState, PrevState, 3)
                      MORQUIST_SCALAR(std::uint32_t, prevStateDurMs, PrevStateDurMs, 4)
                      MORQUIST_ENUM(cause, Cause, 5));
MORQUIST_RECORD_CLASS(KCellularLteCdrxConfig);
MORQUIST_RECORD_CLASS(KCellularLteRsrpRsrqSinr);
MORQUIST_RECORD_CLASS(KCellularLteServingCellMeasurement);
MORQUIST_RECORD_CLASS(KCellularLteTxPower);
MORQUIST_RECORD_CLASS(KCellularLteSecondaryCellMeasurements);
MORQUIST_RECORD_CLASS(KCellularLteComponentCarrierInfo);
MORQUIST_RECORD_CLASS(KCellularLteCarrierAggregationStatus,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_LIST(SccList, sccList, sccLists, 2));
MORQUIST_RECORD_CLASS(KCellularLteSelReselCellInfo,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_SCALAR(std::int32_t, qRxLevMin, QRxLevMin, 11)
                      MORQUIST_SCALAR(std::uint32_t, threshServingLowP, ThreshServingLowP, 18)
                      MORQUIST_SCALAR(std::uint32_t, threshServingLowQ, ThreshServingLowQ, 19)
                      MORQUIST_LIST(NbrEutra, nbrEutra, nbrEutras, 21)
                      void addMultiBandInfo(std::uint32_t v) { addPacked(2, v); }
                      std::uint32_t multiBandInfoAtIndex(std::size_t i) const { return packedAt(2, i); }
                      std::size_t multiBandInfosCount() const { return count(2); }
                      void clearMultiBandInfos() { clearPacked(2); }
                      void setMultiBandInfos(const std::uint32_t* values, std::size_t n) {
                        clearPacked(2);
                        for (std::size_t i = 0; i < n; ++i) addPacked(2, values[i]);
                      });
MORQUIST_RECORD_CLASS(KCellularLteNbrEutraCellMeas);
MORQUIST_RECORD_CLASS(KCellularLteNbrInterRatCellMeas);
MORQUIST_RECORD_CLASS(KCellularSimCardFiles,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_LIST(EfList, efList, efLists, 2));

// Nested records.
MORQUIST_RECORD_CLASS(RsrpRsrqSinr);
MORQUIST_RECORD_CLASS(RxInfo);
MORQUIST_RECORD_CLASS(TxPowerInfo);
MORQUIST_RECORD_CLASS(SccRxMeasurement);
// Its bool field is itself named hasUplink, so the presence accessors double the word.
MORQUIST_RECORD_CLASS(SecondaryComponentCarrier,
                      MORQUIST_SCALAR(std::uint32_t, index, Index, 1)
                      MORQUIST_ENUM(state, State, 2)
                      MORQUIST_SCALAR(std::uint32_t, dlBandwidth, DlBandwidth, 6)
                      MORQUIST_BOOL(hasUplink, HasUplink, 7)
                      MORQUIST_SCALAR(std::int32_t, rsrp, Rsrp, 11));
MORQUIST_RECORD_CLASS(NbrEutra);
MORQUIST_RECORD_CLASS(EgwErrcNbrEutraMeas);
MORQUIST_RECORD_CLASS(EgwErrcNbrUtraMeas);
MORQUIST_RECORD_CLASS(EgwErrcNbrGeranMeas);
MORQUIST_RECORD_CLASS(ElementaryFile,
                      MORQUIST_SCALAR(std::uint32_t, efId, EfId, 1)
                      const platform::Data* content() const { return bytes(2); }
                      void setContent(platform::Data d) { setBytes(2, std::move(d)); }
                      bool hasContent() const { return has(2); });

// The class answering sccRxMeasurementType.
inline const RecordDescriptor& sccRxMeasurementType() { return SccRxMeasurementDescriptor(); }

// Every top-level record class of this file, by metric ID; null for another ID.
const RecordDescriptor* lteOrSimRecordForMetric(std::int64_t metricID);

}  // namespace morquist::records
