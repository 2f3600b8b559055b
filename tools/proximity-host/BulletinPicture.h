// A picture of the notification centre's banner for a bulletin, as the home screen shows
// it at the top of the phone's screen, for the user's run to keep.
#pragma once

#include <filesystem>

#include "platform/base/Result.h"
#include "platform/pairingsupport/ZSKNearbyWatchBulletinProvider.h"

namespace proximityhost {

platform::Status writeBulletinPicture(const platform::pairingsupport::ZSKBulletin& bulletin,
                                      const std::filesystem::path& path);

}  // namespace proximityhost
