// The pairing support services' nearby-watch bulletin provider, and the bulletin board it
// posts to: a wrist device near the phone becomes a bulletin of the companion app's section
// on the notification centre's board.
//
// Contract:
// - A ZSKBulletinBoardDataProviderConnection is the provider's link to the board, opened on
//   a queue (the board's answers arrive there). The board keeps its bulletins in one file
//   under the device root (kZSKBulletinBoardPath), a property-list array of dictionaries
//   (section, recordID, title, message, date), replaced atomically on each insertion, so a
//   reader sees every bulletin inserted before it read; a board file that cannot be read
//   is an error, never taken as empty.
// - A section cleared (the user cleared it on the board) is posted as
//   kZSKBulletinBoardSectionClearedNotification once the board is written, so that each
//   provider of the section can forget what it posted there (observeClears).
// - The provider inserts through the connection applied to it (none applied: an error) and
//   tells its delegate when the board's bulletins of its section are cleared.
// - Its strings come from its own "Localizable" table (localizedString), keys without an
//   entry giving the default value.
#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::pairingsupport {

inline constexpr const char* kZSKNearbyWatchBulletinServiceName = "com.orvek.pairingsupport.nearbywatch";
inline constexpr const char* kZSKCompanionAppSection = "com.orvek.Vazuda";
inline constexpr const char* kZSKBulletinBoardPath = "/var/mobile/Library/BulletinBoard/Bulletins.plist";
inline constexpr const char* kZSKBulletinBoardSectionClearedNotification = "com.orvek.bulletinboard.section-cleared";

struct ZSKBulletin {
  std::string section;
  std::string recordID;
  std::string title;
  std::string message;
  double date = 0;
};

// What the board holds now, oldest first.
Result<std::vector<ZSKBulletin>> ZSKBulletinBoardBulletins();
// Removes the section's bulletins (the user cleared them), then posts
// kZSKBulletinBoardSectionClearedNotification.
Status ZSKBulletinBoardClearSection(const std::string& section);
// Removes the section's bulletin of that record ID, when the board holds it (its provider
// withdrew it).
Status ZSKBulletinBoardWithdraw(const std::string& section, const std::string& recordID);

class ZSKBulletinBoardDataProviderConnection {
 public:
  ZSKBulletinBoardDataProviderConnection(std::string serviceName, std::shared_ptr<dispatch::Queue> queue);
  ~ZSKBulletinBoardDataProviderConnection();
  const std::string& serviceName() const { return serviceName_; }
  Status insert(ZSKBulletin bulletin);
  // Calls `cleared` on the connection's queue after each clear of a section of the board,
  // for as long as the connection lives (one observer; a second call replaces it).
  Status observeClears(std::function<void()> cleared);

 private:
  std::string serviceName_;
  std::shared_ptr<dispatch::Queue> queue_;
  std::mutex mutex_;
  std::int32_t clearToken_ = -1;
};

class ZSKNearbyWatchBulletinProvider;
class ZSKNearbyWatchBulletinProviderDelegate {
 public:
  virtual ~ZSKNearbyWatchBulletinProviderDelegate() = default;
  virtual void bulletinProviderDidClearBulletins(ZSKNearbyWatchBulletinProvider& provider) = 0;
};

class ZSKNearbyWatchBulletinProvider {
 public:
  explicit ZSKNearbyWatchBulletinProvider(std::weak_ptr<ZSKNearbyWatchBulletinProviderDelegate> delegate)
      : delegate_(std::move(delegate)) {}
  void applyConnection(std::shared_ptr<ZSKBulletinBoardDataProviderConnection> connection) { connection_ = std::move(connection); }
  static std::string localizedString(const std::string& key, const std::string& value = {}, const std::string& table = "Localizable");
  Status insertCompanionAppBulletin(const std::string& title, const std::string& message);
  // The user cleared the section's bulletins: removes them and tells the delegate.
  Status clearBulletins();
  std::string description() const { return "<ZSKNearbyWatchBulletinProvider section=" + std::string(kZSKCompanionAppSection) + ">"; }

 private:
  std::weak_ptr<ZSKNearbyWatchBulletinProviderDelegate> delegate_;
  std::shared_ptr<ZSKBulletinBoardDataProviderConnection> connection_;
};

}  // namespace platform::pairingsupport
