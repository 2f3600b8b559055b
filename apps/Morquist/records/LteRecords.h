// The LTE records (serving cell, RRC and DRX; measurements and power; carrier
// aggregation; reselection; neighbour measurements) and the SIM's files: the record
// classes over the engine of CellularRecord.h. Their fields go by number
// (CellularRecord's access by field number); the constants below name the numbers the
// conversions and pages use.
#pragma once

#include "apps/Morquist/records/CellularRecord.h"

namespace morquist::records {

// Top-level records, one per metric.
MORQUIST_RECORD_CLASS(KCellularLteScellInfo);
MORQUIST_RECORD_CLASS(KCellularLteRrcState);
MORQUIST_RECORD_CLASS(KCellularLteCdrxConfig);
MORQUIST_RECORD_CLASS(KCellularLteRsrpRsrqSinr);
MORQUIST_RECORD_CLASS(KCellularLteServingCellMeasurement);
MORQUIST_RECORD_CLASS(KCellularLteTxPower);
MORQUIST_RECORD_CLASS(KCellularLteSecondaryCellMeasurements);
MORQUIST_RECORD_CLASS(KCellularLteComponentCarrierInfo);
MORQUIST_RECORD_CLASS(KCellularLteCarrierAggregationStatus);
MORQUIST_RECORD_CLASS(KCellularLteSelReselCellInfo);
MORQUIST_RECORD_CLASS(KCellularLteNbrEutraCellMeas);
MORQUIST_RECORD_CLASS(KCellularLteNbrInterRatCellMeas);
MORQUIST_RECORD_CLASS(KCellularSimCardFiles);

// Nested records.
MORQUIST_RECORD_CLASS(RsrpRsrqSinr);
MORQUIST_RECORD_CLASS(RxInfo);
MORQUIST_RECORD_CLASS(TxPowerInfo);
MORQUIST_RECORD_CLASS(SccRxMeasurement);
MORQUIST_RECORD_CLASS(SecondaryComponentCarrier);
MORQUIST_RECORD_CLASS(NbrEutra);
MORQUIST_RECORD_CLASS(EgwErrcNbrEutraMeas);
MORQUIST_RECORD_CLASS(EgwErrcNbrUtraMeas);
MORQUIST_RECORD_CLASS(EgwErrcNbrGeranMeas);
MORQUIST_RECORD_CLASS(ElementaryFile);

// The class answering sccRxMeasurementType.
inline const RecordDescriptor& sccRxMeasurementType() { return SccRxMeasurementDescriptor(); }

// Every top-level record class of this file, by metric ID; null for another ID.
const RecordDescriptor* lteOrSimRecordForMetric(std::int64_t metricID);

}  // namespace morquist::records
