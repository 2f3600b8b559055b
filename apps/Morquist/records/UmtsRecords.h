// The UMTS records (serving cell, RRC state and configuration, serving-cell measurement and
// transmit power, reselection with its frequency priorities, neighbour cells of every
// technology) over the engine of CellularRecord.h. The measurement and power lists hold
// the LTE records' RxInfo and TxPowerInfo; the band is the GSM serving cell's table.
#pragma once

#include "apps/Morquist/records/GsmRecords.h"
#include "apps/Morquist/records/LteRecords.h"

namespace morquist::records {

MORQUIST_RECORD_CLASS(KCellularWcdmaCellInfo,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_ENUM(wcdmaBand, WcdmaBand, 8)
                      MORQUIST_SCALAR(std::uint32_t, psc, Psc, 10)
                      MORQUIST_ENUM(hspa, Hspa, 14));
MORQUIST_RECORD_CLASS(KCellularWcdmaRrcConnectionState,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_ENUM(state, State, 2)
                      MORQUIST_ENUM(establishmentCause, EstablishmentCause, 3)
                      MORQUIST_ENUM(releaseCause, ReleaseCause, 4));
MORQUIST_RECORD_CLASS(KCellularWcdmaRrcConfiguration,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_BOOL(isMimoConfigured, IsMimoConfigured, 3));
MORQUIST_RECORD_CLASS(KCellularWcdmaScellMeasurement,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_BOOL(connectedMode, ConnectedMode, 2)
                      MORQUIST_LIST(RxInfo, rxInfo, rxInfos, 3));
MORQUIST_RECORD_CLASS(KCellularWcdmaTxPower,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_LIST(TxPowerInfo, txPowerInfo, txPowerInfos, 2));
MORQUIST_RECORD_CLASS(KCellularWcdmaSelReselCellInfo,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_SCALAR(std::int32_t, sQual, SQual, 10)
                      MORQUIST_LIST(EutraPrioInfo, eutraPrioInfo, eutraPrioInfos, 22)
                      MORQUIST_LIST(UtraPrioInfo, utraPrioInfo, utraPrioInfos, 23)
                      MORQUIST_LIST(GsmPrioInfo, gsmPrioInfo, gsmPrioInfos, 24)
                      void addMultiBandInfo(std::uint32_t v) { addPacked(5, v); }
                      std::uint32_t multiBandInfoAtIndex(std::size_t i) const { return packedAt(5, i); }
                      std::size_t multiBandInfosCount() const { return count(5); }
                      void clearMultiBandInfos() { clearPacked(5); });
MORQUIST_RECORD_CLASS(KCellularWcdmaNbrCellMeas,
                      MORQUIST_SCALAR(std::uint64_t, timestamp, Timestamp, 1)
                      MORQUIST_LIST(MeasUtraResult, measUtraResult, measUtraResults, 2)
                      MORQUIST_LIST(MeasGsmResult, measGsmResult, measGsmResults, 3)
                      MORQUIST_LIST(MeasLteResult, measLteResult, measLteResults, 4));

// Nested records.
MORQUIST_RECORD_CLASS(EutraFreqInfo);
MORQUIST_RECORD_CLASS(UtraFreqInfo);
MORQUIST_RECORD_CLASS(GsmFreqInfo);
MORQUIST_RECORD_CLASS(UtraCellMeasResult,
                      MORQUIST_SCALAR(std::uint32_t, ecno, Ecno, 4)
                      MORQUIST_SCALAR(std::int32_t, rscp, Rscp, 5));
MORQUIST_RECORD_CLASS(GsmCellMeasResult);
MORQUIST_RECORD_CLASS(LteCellMeasResult);

// Every top-level record class of this file, by metric ID; null for another ID.
const RecordDescriptor* umtsRecordForMetric(std::int64_t metricID);

}  // namespace morquist::records
