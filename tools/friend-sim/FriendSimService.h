// friend-sim's side of the activity sharing service: the friends of the phone's cloud
// account kept in one property list under the device root, and the device settings
// (`friend-sim ctl`) that make it fail, lag, stay silent, answer garbage, die mid-answer or
// turn the account off. Each request reads both afresh, so the tool's changes apply at once.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/activitysharing/ASActivitySharing.h"
#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Service.h"

namespace friendsim {

inline constexpr const char* kFriendSimSettingsDomain = "com.orvek.friend-sim";
inline constexpr const char* kFriendSimStatePath = "/var/mobile/Library/FriendSim/friends.plist";

// The friends as stored; none stored yet is an empty list, a file that does not read an error.
platform::Result<std::vector<platform::activitysharing::ASFriend>> loadFriends();
// The identifier an invitation to this address (a mail address or a phone number) makes.
std::optional<std::string> identifierForAddress(const std::string& address);
// How an address is reached: "both", "cloud", "messaging" or "none" (`friend-sim reachable`).
std::string reachabilityRule(const std::string& address);
platform::Status setReachabilityRule(const std::string& address, const std::string& rule);
platform::Status saveFriends(const std::vector<platform::activitysharing::ASFriend>& friends);

std::shared_ptr<platform::ipc::Service<platform::activitysharing::ASFriendServiceInterface>> makeService(
    std::shared_ptr<platform::dispatch::Queue> queue);

}  // namespace friendsim
