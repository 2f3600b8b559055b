// The pairing dates of a history's paired devices, filled in when a record lacks them
// (a record written before the date was kept, or with the date as a bare number).
//
// Contract:
// - findPairedDateForDeviceID: the date of the last entry still held in the history (in the
//   history's order) that set the device's paired flag to true; none when no held entry did.
// - createMissingDates: for each paired device, a paired date given as a number (seconds
//   since 1 January 2001) becomes a date; a missing or unusable one is taken from the
//   history's entries; a device that then has a paired date and no last-active date gets
//   the same date as its last-active date. The changes go to the history's collection in
//   one diff. Answers whether anything changed (the caller saves); never removes a value.
#pragma once

#include <optional>

#include "platform/base/Value.h"
#include "platform/registry/History.h"

namespace quellind {

std::optional<platform::Date> findPairedDateForDeviceID(const platform::Uuid& pairingID,
                                                        const platform::registry::ZRDeviceCollectionHistory& history);
bool createMissingDates(platform::registry::ZRDeviceCollectionHistory& history);

}  // namespace quellind
