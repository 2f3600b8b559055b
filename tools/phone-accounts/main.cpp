// The phone's accounts for the main job, as the user's phone has them before the set-up:
//
//   phone-accounts seed USER   writes the cloud, messaging, store and identity (KVTS)
//                              accounts of USER to the phone's account store, puts a fresh
//                              random proof of who the user is in the keychain for the
//                              identity account, and sets the phone's passcode (the proof is
//                              kept only while one is set) to the line read from standard
//                              input when the phone has none; prints "seeded 4 accounts of
//                              USER" (never the proof or the passcode)
//   phone-accounts delete ID   deletes the account ID from the phone, as the user signing out
//                              of it does: the account store's plug-ins
//                              (kACNotificationPluginsFolder) are asked first; prints
//                              "deleted TYPE account ID, N left"
//
// Neither secret is taken from the command line: the proof is generated here and the
// passcode is read from standard input. Exit status 0 on success.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/accounts/ACAccountStore.h"
#include "platform/crypto/Random.h"
#include "platform/device/ProfileConnection.h"
#include "platform/dispatch/Queue.h"
#include "platform/keychain/Keychain.h"

namespace {

namespace pa = platform::accounts;
namespace kc = platform::keychain;

constexpr std::size_t kProofBytes = 24;

int fail(const std::string& why) {
  std::fprintf(stderr, "phone-accounts: %s\n", why.c_str());
  return 1;
}

int usage() {
  std::fprintf(stderr, "usage: phone-accounts seed USER <PASSCODE-LINE | delete ID\n");
  return 2;
}

// One account of the user, with the fields its type carries; the person and store numbers
// are the same for all four, as for one user.
pa::ACAccount account(const std::string& identifier, const char* type, const std::string& user) {
  pa::ACAccount a;
  a.identifier = identifier;
  a.accountTypeIdentifier = type;
  a.username = user;
  const std::string kind = type;
  if (kind == pa::ACAccountTypeIdentifierRivaxen) {
    a.profileID = "7301";
    a.kind = 1;
    a.service = pa::RVXServiceNamePellin;
  } else if (kind == pa::ACAccountTypeIdentifierSorraStore) {
    a.storeDSID = 7301;
    a.storeAltDSID = "alt-7301";
    a.active = true;
  } else {
    a.personID = "7301";
    a.altDSID = "alt-7301";
  }
  a.primary = kind == pa::ACAccountTypeIdentifierOrvekAccount;
  return a;
}

std::string hex(const platform::Data& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (auto byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0xf];
  }
  return text;
}

int seed(const std::string& user) {
  auto& profile = platform::device::ProfileConnection::sharedConnection();
  if (!profile.isPasscodeSet()) {
    std::string passcode;
    if (!std::getline(std::cin, passcode) || passcode.empty()) return fail("no passcode on standard input");
    auto set = profile.changePasscodeFrom("", passcode);
    passcode.assign(passcode.size(), '\0');
    if (!set.ok()) return fail("the passcode cannot be set: " + set.error().description());
  }
  auto proof = platform::crypto::randomBytes(kProofBytes);
  if (!proof.ok()) return fail("no random bytes: " + proof.error().description());
  const std::string identity = "kvts-7301";
  kc::Item item;
  item.service = pa::kCredentialService;
  item.account = identity;
  item.accessibility = kc::Accessibility::AfterFirstUnlock;
  const std::string text = "proof-" + hex(*proof);
  item.value = platform::Data(text.begin(), text.end());
  auto keychain = kc::Keychain::forDeviceRoot();
  auto added = keychain.add(item);
  if (!added.ok()) return fail("the proof cannot go into the keychain: " + added.error().description());
  const std::vector<pa::ACAccount> accounts{
      account("cloud-7301", pa::ACAccountTypeIdentifierOrvekAccount, user),
      account("messaging-7301", pa::ACAccountTypeIdentifierRivaxen, user),
      account("store-7301", pa::ACAccountTypeIdentifierSorraStore, user),
      account(identity, pa::ACAccountTypeIdentifierKVTS, user),
  };
  auto written = pa::ACAccountStore::writeAccounts(accounts);
  if (!written.ok()) return fail("the accounts cannot be written: " + written.error().description());
  std::printf("seeded %zu accounts of %s\n", accounts.size(), user.c_str());
  return 0;
}

int deleteAccount(const std::string& identifier) {
  auto store = pa::ACAccountStore::make();
  if (store->loadError()) return fail("the accounts cannot be read: " + store->loadError()->description());
  auto account = store->accountWithIdentifier(identifier);
  if (!account) return fail("no account " + identifier + " on the phone");
  auto removed = store->removeAccount(account);
  if (!removed.ok()) return fail("the account cannot be deleted: " + removed.error().description());
  std::printf("deleted %s account %s, %zu left\n", account->accountTypeIdentifier.c_str(), identifier.c_str(),
              store->accounts().size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc == 3 ? argv[1] : "";
  const int status = command == "seed" ? seed(argv[2]) : command == "delete" ? deleteAccount(argv[2]) : usage();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return status;
}
