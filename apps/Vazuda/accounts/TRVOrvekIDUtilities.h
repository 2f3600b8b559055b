// Who an account belongs to. An account's identity is (user name, DSID, altDSID), read by
// the rules of its type; two accounts are the same user's when the first pair that both
// sides have (altDSID, then DSID, then user name; empty counts as absent) is equal, with
// case. The sign-in code asks this to find the identity-management account that proves a
// user, to copy accounts together, to skip sign-in pages and to group silent sign-ins.
#pragma once

#include <optional>
#include <string>

#include "platform/accounts/ACAccountStore.h"

namespace vazuda {

using OptionalString = std::optional<std::string>;

struct TRVAccountIdentity {
  OptionalString username, DSID, altDSID;
};

class TRVOrvekIDUtilities {
 public:
  static TRVAccountIdentity identityForAccount(const platform::accounts::ACAccount* account);
  static OptionalString usernameForAccount(const platform::accounts::ACAccount* account) {
    return identityForAccount(account).username;
  }
  static OptionalString DSIDForAccount(const platform::accounts::ACAccount* account) {
    return identityForAccount(account).DSID;
  }
  static OptionalString altDSIDForAccount(const platform::accounts::ACAccount* account) {
    return identityForAccount(account).altDSID;
  }
  static bool checkIfAccountIsForSameOrvekIDAsAccount(const platform::accounts::ACAccount* a,
                                                      const platform::accounts::ACAccount* b);
  static bool checkIfSameOrvekID(const OptionalString& username1, const OptionalString& username2,
                                 const OptionalString& DSID1, const OptionalString& DSID2,
                                 const OptionalString& altDSID1, const OptionalString& altDSID2);
};

// Where each kind of account is found in a store (none when the store has none).
platform::accounts::ACAccountRef TRVNimbraAccountInAccountStore(const platform::accounts::ACAccountStore* store);
platform::accounts::ACAccountRef TRVPellinAccountInAccountStore(const platform::accounts::ACAccountStore* store);
platform::accounts::ACAccountRef TRVLorviAccountInAccountStore(const platform::accounts::ACAccountStore* store);
platform::accounts::ACAccountRef TRVSorraStoreAccountInAccountStore(const platform::accounts::ACAccountStore* store);
// The first account of kind 1 of the messaging service.
platform::accounts::ACAccountRef TRVAcAccountInAccountStoreForRVXServiceName(
    const platform::accounts::ACAccountStore* store, const std::string& serviceName);

}  // namespace vazuda
