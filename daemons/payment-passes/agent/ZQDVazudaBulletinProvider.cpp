#include "daemons/payment-passes/agent/ZQDVazudaBulletinProvider.h"

namespace tolmera {

namespace pp = platform::passes;
namespace board = platform::pairingsupport;

namespace {

platform::Error noConnection() {
  return platform::Error::withDescription("com.orvek.Tolmera.bulletins", 1, "No notification centre connection");
}

}  // namespace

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
