#include "daemons/payment-passes/agent/ZQDVazudaBulletinProvider.h"

#include "platform/log/Log.h"

namespace tolmera {

namespace pp = platform::passes;
namespace board = platform::pairingsupport;

namespace {

const platform::log::Logger& providerLog() { return platform::log::Logger::get("com.orvek.Tolmera", "Bulletins"); }

platform::Error noConnection() {
  return platform::Error::withDescription("com.orvek.Tolmera.bulletins", 1, "No notification centre connection");
}

}  // namespace

void ZQDVazudaBulletinProvider::applyConnection(std::shared_ptr<board::ZSKBulletinBoardDataProviderConnection> connection) {
  connection_ = std::move(connection);
  if (!connection_) return;
  std::weak_ptr<ZQDVazudaBulletinProvider> weak = weak_from_this();
  if (auto observed = connection_->observeClears([weak] {
        if (auto self = weak.lock()) self->clearedInfoForBulletins();
      });
      !observed.ok()) {
    providerLog().error("Error: The user's clears of the bulletins will not be heard: %@", observed.error());
  }
}

void ZQDVazudaBulletinProvider::clearedInfoForBulletins() {
  auto shown = board::ZSKBulletinBoardBulletins();
  if (!shown.ok()) {
    // Unread is not empty: nothing is forgotten on a board that did not answer.
    providerLog().error("Error: The bulletin board does not read after a clear: %@", shown.error());
    return;
  }
  std::set<std::string> stillShown;
  for (const auto& bulletin : *shown) {
    if (bulletin.section == pp::kZQBBulletinSectionIdentifier) stillShown.insert(bulletin.recordID);
  }
  if (auto delegate = delegate_.lock()) delegate->bulletinProviderDidClearBulletins(stillShown);
}

platform::Status ZQDVazudaBulletinProvider::insertOrUpdateBulletin(const pp::ZQBBulletin& bulletin) {
  if (!connection_) return noConnection();
  if (auto withdrawn = board::ZSKBulletinBoardWithdraw(pp::kZQBBulletinSectionIdentifier, bulletin.recordID); !withdrawn.ok()) {
    return withdrawn;
  }
  return connection_->insert(board::ZSKBulletin{pp::kZQBBulletinSectionIdentifier, bulletin.recordID, bulletin.title,
                                             bulletin.message, bulletin.date});
}

platform::Status ZQDVazudaBulletinProvider::removeBulletin(const std::string& recordID) {
  if (!connection_) return noConnection();
  return board::ZSKBulletinBoardWithdraw(pp::kZQBBulletinSectionIdentifier, recordID);
}

}  // namespace tolmera
