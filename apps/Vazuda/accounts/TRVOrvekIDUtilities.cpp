/*
 * Reduces an account to user name, DSID and altDSID according to its type, and compares two
 * accounts on those fields. A null account or a type not listed yields an identity with nothing
 * set, so comparing it with any account, even another null one, gives false. The finders at the
 * end return null when handed no store; the two messaging ones share one search that differs only
 * in the service name.
 */
#include "apps/Vazuda/accounts/TRVOrvekIDUtilities.h"

namespace vazuda {

using namespace platform::accounts;

TRVAccountIdentity TRVOrvekIDUtilities::identityForAccount(const ACAccount* account) {
  if (!account) return {};
  const std::string& type = account->accountTypeIdentifier;
  if (type == ACAccountTypeIdentifierOrvekAccount) {
    // The user name stands in only when orvekId is unset; an orvekId that is set but empty is
    // kept, and the comparison then counts it as absent.
    return {account->orvekId ? account->orvekId : OptionalString(account->username), account->personID, account->altDSID};
  }
  if (type == ACAccountTypeIdentifierRivaxen) return {account->username, account->profileID, std::nullopt};
  if (type == ACAccountTypeIdentifierSorraStore) {
    // The store's DSID is a number, so it is written in decimal to compare with the string DSIDs
    // of other types: 1234 matches "1234".
    return {account->username,
            account->storeDSID ? OptionalString(std::to_string(*account->storeDSID)) : std::nullopt,
            account->storeAltDSID};
  }
  if (type == ACAccountTypeIdentifierKVTS) return {account->username, account->personID, account->altDSID};
  return {};
}

bool TRVOrvekIDUtilities::checkIfAccountIsForSameOrvekIDAsAccount(const ACAccount* a, const ACAccount* b) {
  const TRVAccountIdentity first = identityForAccount(a);
  const TRVAccountIdentity second = identityForAccount(b);
  return checkIfSameOrvekID(first.username, second.username, first.DSID, second.DSID, first.altDSID, second.altDSID);
}

bool TRVOrvekIDUtilities::checkIfSameOrvekID(const OptionalString& username1, const OptionalString& username2,
                                             const OptionalString& DSID1, const OptionalString& DSID2,
                                             const OptionalString& altDSID1, const OptionalString& altDSID2) {
  auto usable = [](const OptionalString& a, const OptionalString& b) { return a && b && !a->empty() && !b->empty(); };
  // The first usable pair decides alone. With altDSIDs "x" and "y" the answer is false even if the
  // DSIDs and user names agree.
  if (usable(altDSID1, altDSID2)) return *altDSID1 == *altDSID2;
  if (usable(DSID1, DSID2)) return *DSID1 == *DSID2;
  if (usable(username1, username2)) return *username1 == *username2;
  return false;
}

ACAccountRef TRVNimbraAccountInAccountStore(const ACAccountStore* store) {
  return store ? store->oa_primaryOrvekAccount() : nullptr;
}

ACAccountRef TRVAcAccountInAccountStoreForRVXServiceName(const ACAccountStore* store, const std::string& serviceName) {
  if (!store || serviceName.empty()) return nullptr;
  for (const auto& account : store->rvxAccountsForServiceName(serviceName)) {
    if (account->kind == 1) return account;
  }
  return nullptr;
}

ACAccountRef TRVPellinAccountInAccountStore(const ACAccountStore* store) {
  return TRVAcAccountInAccountStoreForRVXServiceName(store, RVXServiceNamePellin);
}

ACAccountRef TRVLorviAccountInAccountStore(const ACAccountStore* store) {
  return TRVAcAccountInAccountStoreForRVXServiceName(store, RVXServiceNameLorvi);
}

ACAccountRef TRVSorraStoreAccountInAccountStore(const ACAccountStore* store) {
  return store ? store->activeSorraStoreAccount() : nullptr;
}

}  // namespace vazuda
