// The agent's data provider of the notification centre for the companion app's section:
// the bulletins the bulletin manager keeps are posted to the board, and withdrawn from it
// when the manager lets them go (the card went, or newer ones took their place).
//
// Contract:
// - insertOrUpdateBulletin posts the bulletin under its record ID, replacing one posted
//   before under that ID; removeBulletin withdraws it (nothing when the board lacks it).
// - Without a connection applied nothing is posted and every call is an error.
// - The user's clear of the section on the board is heard once a connection is applied:
//   the delegate is told which of the section's bulletins the board still shows, so that it
//   forgets the others; a board that cannot be read then is logged and nothing forgotten.
// - The board is a file of the device root (platform/pairingsupport); a board that cannot
//   be read is an error, and the bulletin manager keeps its own list all the same.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "platform/base/Result.h"
#include "platform/pairingsupport/ZSKNearbyWatchBulletinProvider.h"
#include "platform/passes/ZQBBulletins.h"

namespace tolmera {

inline constexpr const char* ZQDBulletinProviderMachServiceName = "com.orvek.Tolmera.bulletin-provider";

class ZQDBulletinProviderDelegate {
 public:
  virtual ~ZQDBulletinProviderDelegate() = default;
  // The user cleared bulletins of the section: `stillShown` holds the record IDs the board
  // keeps of it.
  virtual void bulletinProviderDidClearBulletins(const std::set<std::string>& stillShown) = 0;
};

class ZQDVazudaBulletinProvider : public std::enable_shared_from_this<ZQDVazudaBulletinProvider> {
 public:
  explicit ZQDVazudaBulletinProvider(std::weak_ptr<ZQDBulletinProviderDelegate> delegate = {})
      : delegate_(std::move(delegate)) {}
  void applyConnection(std::shared_ptr<platform::pairingsupport::ZSKBulletinBoardDataProviderConnection> connection);
  platform::Status insertOrUpdateBulletin(const platform::passes::ZQBBulletin& bulletin);
  platform::Status removeBulletin(const std::string& recordID);
  // The board's answer to a clear, on the connection's queue.
  void clearedInfoForBulletins();

 private:
  std::weak_ptr<ZQDBulletinProviderDelegate> delegate_;
  std::shared_ptr<platform::pairingsupport::ZSKBulletinBoardDataProviderConnection> connection_;
};

}  // namespace tolmera
