// The agent's bulletins in the companion app's section: kept, at most 10 at a time, in the
// archive "BulletinManager.archive" so they survive restarts and a tool can read them.
//
//   auto manager = ZQDBulletinManager::archive(path, mainQueue);
//   manager->insertVazudaBulletin(title, message, std::nullopt, std::nullopt, url, std::nullopt);
//
// Contract (every call on the manager's queue):
// - An insert adds a bulletin dated now with a fresh record ID, then keeps only the 10
//   newest (the earlier of two with the same date goes first), then asks for a write.
// - Writes are coalesced: the first request schedules one write a second later, which
//   takes the state as it is then; requests before it runs add nothing. The file is
//   replaced in one rename (a kill leaves the old list or the new one).
// - With a provider set, each bulletin kept is posted to the notification centre and each
//   one let go is withdrawn from it; a failure there is logged and the list kept as it is.
//   Bulletins the user cleared from the centre are forgotten (and the list written).
// - An archive that does not read is logged, deleted and replaced by an empty list; a
//   missing one is an empty list.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "daemons/payment-passes/agent/ZQDVazudaBulletinProvider.h"
#include "platform/passes/ZQBBulletins.h"

namespace tolmera {

class ZQDBulletinManager : public ZQDBulletinProviderDelegate, public std::enable_shared_from_this<ZQDBulletinManager> {
 public:
  static constexpr std::size_t kMaximumBulletins = 10;

  static std::shared_ptr<ZQDBulletinManager> archive(std::filesystem::path path,
                                                     std::shared_ptr<platform::dispatch::Queue> queue,
                                                     std::function<double()> clock = nullptr);

  void insertVazudaBulletin(const std::string& title, const std::string& message,
                            const std::optional<std::string>& defaultButtonTitle,
                            const std::optional<std::string>& dismissButtonTitle,
                            const std::optional<std::string>& actionURL, const std::optional<std::string>& passUniqueID);
  void removeVazudaBulletinsForPassWithUniqueID(const std::string& uniqueID);
  void setBulletinProvider(std::shared_ptr<ZQDVazudaBulletinProvider> provider) { provider_ = std::move(provider); }
  void bulletinProviderDidClearBulletins(const std::set<std::string>& stillShown) override;

  const std::vector<platform::passes::ZQBBulletin>& bulletins() const { return bulletins_; }
  std::size_t archiveWrites() const { return writes_; }

  struct Private {};
  ZQDBulletinManager(Private, std::filesystem::path path, std::shared_ptr<platform::dispatch::Queue> queue,
                     std::function<double()> clock);

 private:
  void requestArchiveToDisk();
  void writeArchive();
  void withdraw(const platform::passes::ZQBBulletin& bulletin);

  std::shared_ptr<ZQDVazudaBulletinProvider> provider_;

  std::filesystem::path path_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::function<double()> clock_;
  std::vector<platform::passes::ZQBBulletin> bulletins_;  // in the order they came
  bool writeScheduled_ = false;
  std::size_t writes_ = 0;
};

}  // namespace tolmera
