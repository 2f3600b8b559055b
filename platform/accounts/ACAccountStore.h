// The phone's accounts (cloud, messaging, video call, media store and the identity-management
// account that proves who the user is), their copy to the paired wrist device, and the
// proxied authentication through which a wrist device signs in via the phone.
//
// Contract:
// - The accounts are one JSON file under the device root (kAccountsPhonePath), read afresh
//   by each new store, so a tool or a test can change them:
//     {"accounts": [{"identifier", "type", "username", "orvekId", "personID", "altDSID",
//       "profileID", "service", "kind", "storeDSID", "storeAltDSID", "primary", "active",
//       "managed"}]}
//   A missing file is a phone without accounts; a damaged one is a store without accounts
//   whose loadError() says why (the file is left as it is).
// - Passwords never go into that file: a credential is a keychain item of
//   kCredentialService for the account's identifier, and a credential given to an account
//   (setCredential) lives only in the account object until it is cleared.
// - saveAccountToPairedDevice hands the account, with its credential if it has one, to
//   the paired-device transport in force and answers once, on a queue of its own (never
//   inside the call). The default transport answers by the device settings of
//   kAccountsSettingsDomain (kPairedSaveOutcomeKey: per account type, or "*" for all;
//   "ok", "fail", "combined-fail" (-6), "proxied" (-7), "silence", "delay:SECONDS"); a
//   process that talks to a real wrist device installs one that does (setTransport).
// - A removal asks the store's observer plug-ins before the file is written
//   (ACAccountChangeObserver.h).
// - Errors of the account service are of kOAErrorDomain: -6 the cloud account was saved
//   but the messaging part of the combined sign-in failed; -7 the wrist device must
//   authenticate through the phone, with the wrist device's description (serialized
//   CJDevice) under kOAErrorDetailsProxiedDeviceDataKey.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::accounts {

inline constexpr const char* ACAccountTypeIdentifierOrvekAccount = "com.orvek.account.OrvekAccount";
inline constexpr const char* ACAccountTypeIdentifierRivaxen = "com.orvek.account.Rivaxen";
inline constexpr const char* ACAccountTypeIdentifierSorraStore = "com.orvek.account.SorraStore";
inline constexpr const char* ACAccountTypeIdentifierKVTS = "com.orvek.account.KVTS";

inline constexpr const char* RVXServiceNamePellin = "com.orvek.rvx.pellin";
inline constexpr const char* RVXServiceNameLorvi = "com.orvek.rvx.lorvi";

inline constexpr const char* kAccountsPhonePath = "/var/mobile/Library/Accounts/Accounts.json";
inline constexpr const char* kCredentialService = "com.orvek.accounts.credential";
inline constexpr const char* kAccountsSettingsDomain = "com.orvek.accounts";
inline constexpr const char* kPairedSaveOutcomeKey = "PairedSaveOutcome";
inline constexpr const char* kProxiedAuthOutcomeKey = "ProxiedAuthOutcome";

inline constexpr const char* kOAErrorDomain = "com.orvek.orvekaccount";
inline constexpr std::int64_t kOAErrorCombinedSignInFailed = -6;
inline constexpr std::int64_t kOAErrorProxiedAuthRequired = -7;
inline constexpr const char* kOAErrorDetailsProxiedDeviceDataKey = "OAErrorDetailsProxiedDeviceData";
inline constexpr const char* kOAErrorDetailsTitleKey = "OAErrorDetailsTitle";
inline constexpr const char* kOAErrorDetailsMessageKey = "OAErrorDetailsMessage";
inline constexpr const char* kOAErrorDetailsDismissButtonTitleKey = "OAErrorDetailsDismissButtonTitle";
inline constexpr const char* kOAErrorDetailsActionButtonTitleKey = "OAErrorDetailsActionButtonTitle";
inline constexpr const char* kOAErrorDetailsActionButtonURLKey = "OAErrorDetailsActionButtonURL";
inline constexpr const char* kOAProtocolErrorResponseDictionaryKey = "OAProtocolErrorResponseDictionary";
inline constexpr const char* kOAProtocolErrorMessageKey = "message";
inline constexpr const char* kOAProtocolErrorTitleKey = "title";
inline constexpr const char* kOAProtocolErrorCancelButtonTitleKey = "cancelButtonTitle";

inline constexpr const char* kOASaveOptionCompanionDeviceClientInfoKey = "OASaveOptionCompanionDeviceClientInfo";
inline constexpr const char* kOASaveOptionCompanionDeviceUDIDKey = "OASaveOptionCompanionDeviceUDID";
inline constexpr const char* SSAccountStoreCredoraPreventPrompt = "SSAccountStoreCredoraPreventPrompt";

struct ACAccount {
  std::string identifier;
  std::string accountTypeIdentifier;
  std::string username;
  // Cloud account.
  std::optional<std::string> orvekId, personID, altDSID;
  // Messaging-service account: its service, kind and the video-call profile identifier.
  std::string service;
  std::int64_t kind = 0;
  std::optional<std::string> profileID;
  // Media-store account.
  std::optional<std::int64_t> storeDSID;
  std::optional<std::string> storeAltDSID;
  bool primary = false;
  bool active = false;
  // A cloud account an organisation manages: some services are closed to it.
  bool managed = false;
  // In memory only.
  std::optional<std::string> credential;
  bool authenticated = false;
};
using ACAccountRef = std::shared_ptr<ACAccount>;

// What the paired-device transport is handed: the account as the wrist device keeps it,
// and whether (never what) a credential went with it.
struct PairedDeviceSave {
  ACAccount account;  // its credential set when one goes with it
  Dictionary options;
};
using SaveCompletion = std::function<void(bool success, const std::optional<Error>& error)>;
using PairedDeviceTransport = std::function<void(const PairedDeviceSave& save, SaveCompletion completion)>;

class ACAccountStore {
 public:
  static std::shared_ptr<ACAccountStore> make();
  const std::optional<Error>& loadError() const { return loadError_; }

  const std::vector<ACAccountRef>& accounts() const { return accounts_; }
  std::vector<ACAccountRef> accountsWithAccountType(const std::string& typeIdentifier) const;
  ACAccountRef accountWithIdentifier(const std::string& identifier) const;
  ACAccountRef oa_primaryOrvekAccount() const;
  ACAccountRef activeSorraStoreAccount() const;
  // The messaging-service accounts of a service, in the store's order.
  std::vector<ACAccountRef> rvxAccountsForServiceName(const std::string& serviceName) const;

  // The account's credential from the keychain (kErrorNotFound of the keychain when none).
  Result<std::string> credentialForAccount(const ACAccount& account) const;
  // Keeps a verified password in the keychain for the account.
  Status saveVerifiedCredential(const ACAccount& account, const std::string& password);

  void saveAccountToPairedDevice(const ACAccountRef& account, const Dictionary& options, SaveCompletion completion);
  // Refreshes the cloud account's properties from the account service: answers once on a
  // queue of its own with (authenticated, error).
  void updatePropertiesForOrvekAccount(const ACAccountRef& account,
                                       std::function<void(bool, const std::optional<Error>&)> completion);

  // Deletes the account (by its identifier) from the phone: the observer plug-ins
  // (ACAccountChangeObserver.h) are asked first, then the accounts file is written without
  // it. A store that could not be read, or an account it does not hold, changes nothing.
  Status removeAccount(const ACAccountRef& account);

  // Writes the accounts file (credentials are never written).
  static Status writeAccounts(const std::vector<ACAccount>& accounts);

  static void setTransport(PairedDeviceTransport transport);  // none: the default back
  static PairedDeviceTransport defaultTransport();

 private:
  std::vector<ACAccountRef> accounts_;
  std::optional<Error> loadError_;
};

// The wrist device's description in the -7 details, and its serialized form.
struct CJDevice {
  std::string name;
  std::string modelNumber;
  std::string serialNumber;
  static std::optional<CJDevice> deviceWithSerializedData(const Data& data);
  Data serializedData() const;
};

// The proxied authentication of a wrist device through the phone (the sheet the user sees
// above the presenting page).
inline constexpr const char* CJOrvekIDAuthenticationErrorDomain = "com.orvek.CJOrvekIDAuthenticationErrorDomain";
inline constexpr std::int64_t CJOrvekIDAuthenticationUserCancelled = -7003;
inline constexpr const char* CJAuthenticationRawPasswordKey = "CJAuthenticationRawPassword";
struct CJOrvekIDAuthenticationWatchGuidrelContext {
  const void* presentingViewController = nullptr;
  std::string username;
  std::optional<std::string> password;
  bool isUsernameEditable = false;
  std::vector<std::pair<std::string, std::string>> httpHeadersForRemoteUI;
  CJDevice proxiedDevice;
  bool needsCredentialRecovery = false;
};
using CJAuthenticationCompletion = std::function<void(const Dictionary& results, const std::optional<Error>& error)>;
using CJAuthenticationSheet =
    std::function<void(const CJOrvekIDAuthenticationWatchGuidrelContext& context, CJAuthenticationCompletion completion)>;
class CJOrvekIDAuthenticationController {
 public:
  // Shows the sheet; the completion runs once on a queue of its own (or never, when the
  // sheet is left open). The default sheet answers by kProxiedAuthOutcomeKey: "ok" (the
  // typed password, or on recovery "recovered-<user name>", comes back verified),
  // "cancel" (-7003), "fail", "silence".
  void authenticateWithContext(const CJOrvekIDAuthenticationWatchGuidrelContext& context,
                               CJAuthenticationCompletion completion);
  static void setSheet(CJAuthenticationSheet sheet);  // none: the default back
};

}  // namespace platform::accounts
