/*
 * Installs the closures that carry account saves, terms questions and the accounts list over the
 * set-up channel and turn the watch's records back into the app's own types. Each question follows
 * one path: fill a record, ask, decode the answer, then call the caller's completion with a value
 * or a failure. The closures capture nothing from this function, so `companion` is used only while
 * it runs.
 */
#include "apps/Vazuda/accounts/TRVSetupChannelAccounts.h"

#include "apps/Vazuda/accounts/TRVOrvekIDUtilities.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/accounts/ACAccountStore.h"
#include "platform/accounts/ZSSManager.h"
#include "platform/setupchannel/SetupChannel.h"

namespace vazuda {

using namespace platform::setupchannel;
using namespace platform::accounts;

void TRVConnectAccountsToSetupChannel(MGBVazudaCompanionController& companion) {
  ACAccountStore::setTransport([](const PairedDeviceSave& save, SaveCompletion completion) {
    // The identity is read by account type, so the watch receives the same three values that the
    // sign-in code compares.
    const TRVAccountIdentity identity = TRVOrvekIDUtilities::identityForAccount(&save.account);
    AccountSaveRecord record;
    record.accountType = save.account.accountTypeIdentifier;
    // A type that identityForAccount does not know gives no user name, so the account's own is
    // sent. A missing DSID or altDSID travels as an empty string, which the identity comparison
    // treats as absent.
    record.username = identity.username.value_or(save.account.username);
    record.DSID = identity.DSID.value_or("");
    record.altDSID = identity.altDSID.value_or("");
    // The watch is told whether a credential goes with the account, never what it is.
    record.hasCredential = save.account.credential && !save.account.credential->empty();
    SetupChannelClient::shared().requestAnswer(
        SetupChannel::kSaveAccount, record, [completion](const platform::Result<platform::Data>& answer) {
          // decoded is empty both when no answer came and when the answer cannot be read, so
          // answer.ok() is tested again below to give the two cases different errors.
          auto decoded = answer.ok() ? decodeAccountSaveAnswerRecord(*answer) : std::nullopt;
          if (!answer.ok()) {
            // Why the watch could not be asked goes with the failure, for the log.
            platform::Dictionary details{
                {platform::kLocalizedDescriptionKey,
                 platform::Value("The wrist device did not answer: " + answer.error().description())},
                {platform::kUnderlyingErrorKey, answer.error().toValue()}};
            completion(false, platform::Error(kOAErrorDomain, -1, std::move(details)));
          } else if (!decoded) {
            completion(false, platform::Error::withDescription(kOAErrorDomain, -1, "The wrist device's answer is unreadable."));
          } else if (decoded->code == 0) {
            // Code 0 is the only success. Any other code from the watch becomes the error's code
            // unchanged, so the caller can tell the watch's own refusals by number.
            completion(true, std::nullopt);
          } else {
            platform::Dictionary details;
            // The key is set only when there is data, so a reader of the error can take its
            // presence to mean that the watch sent some.
            if (!decoded->proxiedDeviceData.empty()) {
              details.set(kOAErrorDetailsProxiedDeviceDataKey, platform::Value(decoded->proxiedDeviceData));
            }
            completion(false, platform::Error(kOAErrorDomain, decoded->code, std::move(details)));
          }
        });
  });
  // Three closures in a fixed order: the warranty marker question, the offline terms question, and
  // the order to delete the marker. The last one is sent without waiting for an answer.
  companion.setTermsRequesters(
      [](const std::string& restoreDeviceName,
         std::function<void(const std::optional<MGBVazudaCompanionController::WarrantySentinelAnswer>&)> done) {
        WarrantySentinelRecord question;
        question.restoreDeviceName = restoreDeviceName;
        SetupChannelClient::shared().requestAnswer(
            SetupChannel::kWarrantySentinel, question, [done](const platform::Result<platform::Data>& answer) {
              auto decoded = answer.ok() ? decodeWarrantySentinelRecord(*answer) : std::nullopt;
              // No answer and an unreadable one both reach the caller as nullopt. The terms step
              // reads that as no marker and goes on.
              if (!decoded) {
                done(std::nullopt);
                return;
              }
              MGBVazudaCompanionController::WarrantySentinelAnswer result;
              result.exists = decoded->exists;
              result.languages = decoded->languages;
              // An empty locale is left unset rather than passed on as "", so that the terms
              // step's value_or can put its default in place.
              if (!decoded->locale.empty()) result.locale = decoded->locale;
              done(result);
            });
      },
      [](std::function<void(const std::optional<MGBVazudaCompanionController::OfflineTermsAnswer>&)> done) {
        SetupChannelClient::shared().requestAnswer(
            SetupChannel::kOfflineTerms, OfflineTermsRecord{}, [done](const platform::Result<platform::Data>& answer) {
              auto decoded = answer.ok() ? decodeOfflineTermsRecord(*answer) : std::nullopt;
              // Here too nullopt covers both failures; a readable answer whose texts are empty
              // still counts as an answer.
              if (!decoded) {
                done(std::nullopt);
                return;
              }
              done(MGBVazudaCompanionController::OfflineTermsAnswer{platform::stringFromData(decoded->license),
                                                                     platform::stringFromData(decoded->multiterms),
                                                                     platform::stringFromData(decoded->warranty)});
            });
      },
      [] { SetupChannelClient::shared().send(SetupChannel::kDeleteWarrantySentinel, {}); });
  // The account settings list asks which accounts the paired watch is signed in to.
  ZSSManager::setAccountsInfoTransport([](ZSSAccountsInfoHandler answer) {
    SetupChannelClient::shared().requestAnswer(
        SetupChannel::kAccountsInfo, AccountsInfoRecord{}, [answer](const platform::Result<platform::Data>& data) {
          auto decoded = data.ok() ? decodeAccountsInfoRecord(*data) : std::nullopt;
          // The handler gets either a dictionary or an error, not both. A watch signed in to
          // nothing is no failure: it yields a dictionary with an empty accounts array.
          if (!decoded) {
            answer(std::nullopt,
                   platform::Error::withDescription(kZSSErrorDomain, kZSSErrorNoAnswer, "The wrist device did not answer."));
            return;
          }
          platform::Array accounts;
          for (const auto& entry : decoded->accounts) {
            platform::Dictionary account{{kZSSAccountTypeKey, platform::Value(entry.accountType)},
                                         {kZSSAccountUsernameKey, platform::Value(entry.username)},
                                         {kZSSAccountDSIDKey, platform::Value(entry.DSID)},
                                         {kZSSAccountAltDSIDKey, platform::Value(entry.altDSID)}};
            // The watch may leave this unsaid. The key is then omitted, which keeps "unknown"
            // apart from "not signed in".
            if (entry.authenticated) account.set(kZSSAccountIsAuthenticatedKey, platform::Value(*entry.authenticated));
            accounts.push_back(platform::Value(std::move(account)));
          }
          answer(platform::Dictionary{{kZSSAccountsKey, platform::Value(std::move(accounts))}}, std::nullopt);
        });
  });
}

}  // namespace vazuda
