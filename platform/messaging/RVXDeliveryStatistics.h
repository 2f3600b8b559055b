// The link service's delivery counters since it started, per channel and service: a
// message counts as queued when it waits for a device and as delivered when the device
// took it (by its acknowledgement, or when written for fire-and-forget). The channels are
// the priority classes: urgent (priority kUrgentPriority and above), sync (kSyncPriority
// and below) and default.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/messaging/RVXLocalPairing.h"

namespace platform::messaging {

inline constexpr std::int64_t kUrgentPriority = 300;
inline constexpr std::int64_t kSyncPriority = 100;
inline constexpr const char* kUrgentMessagesStats = "urgentMessagesStats";
inline constexpr const char* kDefaultMessagesStats = "defaultMessagesStats";
inline constexpr const char* kSyncMessagesStats = "syncMessagesStats";
inline constexpr const char* kLocalDeliveryQueueStatBytes = "localDeliveryQueueStatBytes";
inline constexpr const char* kLocalDeliveryQueueStatMessageCount = "localDeliveryQueueStatMessageCount";
inline constexpr const char* kLocalDeliveryQueueStatDeliveredBytes = "localDeliveryQueueStatDeliveredBytes";
inline constexpr const char* kLocalDeliveryQueueStatDeliveredMessageCount = "localDeliveryQueueStatDeliveredMessageCount";

// Read with LinkControl::kDeliveryStatistics: {channel: {service: {the four counter keys}}}.

// {channel: {service: {counter key: number}}}; empty with the error when the link service
// cannot be asked.
using RVXDeliveryStatisticsCompletion = std::function<void(const Dictionary& statistics, const std::optional<Error>& error)>;
void RVXGetDeliveryStatisticsWithCompletionBlock(RVXDeliveryStatisticsCompletion completion, QueuePtr queue);

}  // namespace platform::messaging
