// The agent's data provider of the notification centre for the companion app's section:
// the bulletins the bulletin manager keeps are posted to the board, and withdrawn from it
// when the manager lets them go (the card went, or newer ones took their place).
//
// Contract:
// - insertOrUpdateBulletin posts the bulletin under its record ID, replacing one posted
//   before under that ID; removeBulletin withdraws it (nothing when the board lacks it).
// - Without a connection applied nothing is posted and every call is an error.
// - The board is a file of the device root (platform/pairingsupport); a board that cannot
//   be read is an error, and the bulletin manager keeps its own list all the same.
#pragma once

#include <memory>
#include <string>

#include "platform/base/Result.h"
#include "platform/pairingsupport/ZSKNearbyWatchBulletinProvider.h"
#include "platform/passes/ZQBBulletins.h"

namespace tolmera {

inline constexpr const char* ZQDBulletinProviderMachServiceName = "com.orvek.Tolmera.bulletin-provider";

class ZQDVazudaBulletinProvider {
 public:
  void applyConnection(std::shared_ptr<platform::pairingsupport::ZSKBulletinBoardDataProviderConnection> connection) {
    connection_ = std::move(connection);
  }
  platform::Status insertOrUpdateBulletin(const platform::passes::ZQBBulletin& bulletin);
  platform::Status removeBulletin(const std::string& recordID);

 private:
  std::shared_ptr<platform::pairingsupport::ZSKBulletinBoardDataProviderConnection> connection_;
};

}  // namespace tolmera
