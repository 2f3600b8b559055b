// Deleting any stored health object without knowing its kind: a correlation goes together
// with the samples it groups, in one request (its samples first, the correlation last), so
// no reading is left behind without its measurement or the other way round.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/base/Error.h"
#include "platform/health/SMHealthStore.h"

namespace viduva {

// The UUIDs one deletion asks for, in order.
std::vector<platform::Uuid> QMObjectsToDelete(const platform::health::SMSample& object);

// The options are the store's, passed through; the completion is called once, on the
// store's queue, with success and the store's error.
void QMDeleteObjectWithHealthStore(const platform::health::SMSample& object, platform::health::SMHealthStore& store,
                                   std::uint64_t options, std::function<void(bool, std::optional<platform::Error>)> completion);

}  // namespace viduva
