// The settings page of the paired watch's accounts, outside the set-up: it compares the
// phone's cloud, messaging, video-call and store accounts with those the watch reports as
// signed in, and for each the watch lacks offers a Sign In button, a password row when a
// password-less sign-in cannot work, and a Forgot link that starts credential recovery.
// The sign-in, the recovery and the copy to the watch are TRVOrvekIDAuthController's; the
// page offers no sign-out.
//
// Main queue only. The watch's report comes back to the main queue and holds the page
// weakly; one sign-in or recovery runs at a time, with the buttons off and the view
// taking no touches until it reports. Typed passwords live only in the text fields.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "apps/Vazuda/accounts/TRVOrvekIDAuthController.h"
#include "apps/Vazuda/registry/TRVAppServices.h"
#include "apps/Vazuda/common/TRVAppNames.h"
#include "apps/Vazuda/common/TRVDarkListController.h"
#include "platform/accounts/ACAccountStore.h"
#include "platform/accounts/ZSSManager.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/ui/UITextField.h"

namespace vazuda {

inline constexpr const char* kTRVOrvekIDHeaderGroupID = "nimbraHeader";
inline constexpr const char* kTRVOrvekIDSignInCompanionID = "SIGN_IN_COMPANION";
inline constexpr const char* kTRVOrvekIDSpinnerID = "accountsSpinner";
inline constexpr const char* kTRVOrvekIDAccountPaneURL = "prefs:root=ORVEK_ACCOUNT";

class TRVOrvekIDController : public TRVDarkListController,
                             public platform::ui::UITextFieldDelegate,
                             public TRVOrvekIDAuthControllerDelegate {
 public:
  // The four kinds of account, in the order every "first that" rule takes them.
  enum Kind : std::size_t { Nimbra = 0, Pellin = 1, Lorvi = 2, SorraStore = 3 };
  struct KindNames {
    const char* group;
    const char* login;
    const char* password;
    const char* signIn;
    const char* forgotAction;
    const char* signInAction;
  };
  static const KindNames& namesOf(Kind kind);

  // The page for `watch`; asks the watch for its accounts at once.
  static std::shared_ptr<TRVOrvekIDController> make(ZRDevice watch);
  // Registers the page by its class name, for General's row: made so, it is for the active
  // watch of the app's services that the list opening it holds, and asks the watch for its
  // accounts once it is in that list.
  static void registerClass();
  void setParentController(std::weak_ptr<platform::ui::UIViewController> parent) override;
  // The page's title, also the title of the row that opens it.
  static std::string pageTitle();
  ~TRVOrvekIDController() override;
  std::string className() const override { return kTRVOrvekIDControllerClass; }

  void queryWatchForAccountsInfo();
  void handleAccountsInfoReply(const std::optional<platform::Dictionary>& reply,
                               const std::optional<platform::Error>& error);

  void tappedSignIn(Kind kind);
  void tappedSignInToNimbra() { tappedSignIn(Nimbra); }
  void tappedSignInToPellin() { tappedSignIn(Pellin); }
  void tappedSignInToLorvi() { tappedSignIn(Lorvi); }
  void tappedSignInToSorraStore() { tappedSignIn(SorraStore); }
  void tappedForgot(Kind kind);
  void tappedForgotButton();
  void openNimbraPaneInSettingsApp();

  void enableSignInButtons(bool enabled);
  void startNetworkRequest();
  void stopNetworkRequest();
  void loggedInSuccessfullyToAccount(const platform::accounts::ACAccountRef& account);

  void orvekIDAuthControllerDidSignInWithSuccess(TRVOrvekIDAuthController& controller, bool success,
                                                const std::optional<platform::Error>& error) override;
  platform::ui::UIViewController* orvekIDAuthControllerRequestsPresentingViewController(TRVOrvekIDAuthController&) override {
    return this;
  }

  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                               platform::ui::NSIndexPath path) override;
  void textFieldValueDidChange(Kind kind);
  bool textFieldShouldReturn(platform::ui::UITextField& field) override;
  void viewWillDisappear(bool animated) override;
  void performAction(std::string_view name, platform::settings::PSSpecifier& specifier) override;

  // Whether any sign-in runs (only the cloud and messaging ones count).
  bool signingIn() const { return kinds_[Nimbra].signingIn || kinds_[Pellin].signingIn; }

  // The page's state, for its tests.
  bool hasFetchedAccountsInfo() const { return hasFetchedAccountsInfo_; }
  bool watchSupportsLorvi() const { return watchSupportsLorvi_; }
  bool watchSupportsSorraStore() const { return watchSupportsSorraStore_; }
  bool sameNimbraAndPellinOrvekID() const { return sameNimbraAndPellin_; }
  bool sameNimbraAndLorviOrvekID() const { return sameNimbraAndLorvi_; }
  bool sameNimbraAndSorraStoreOrvekID() const { return sameNimbraAndSorraStore_; }
  bool samePellinAndLorviOrvekID() const { return samePellinAndLorvi_; }
  bool watchIsSignedIn(Kind kind) const { return kinds_[kind].watchIsSignedIn; }
  bool isSigningIn(Kind kind) const { return kinds_[kind].signingIn; }
  bool isRecovering(Kind kind) const { return kinds_[kind].recovering; }
  bool displaysPasswordTextField(Kind kind) const { return kinds_[kind].displayPassword; }
  const platform::accounts::ACAccountRef& account(Kind kind) const { return kinds_[kind].account; }
  platform::ui::UITextField* passwordTextField(Kind kind) const;
  const std::shared_ptr<TRVOrvekIDAuthController>& authController() const { return authController_; }
  const ZRDevice& pairedWatch() const { return pairedWatch_; }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  explicit TRVOrvekIDController(ZRDevice watch);
  // The accounts and what the watch takes, for `watch`.
  void takeWatch(ZRDevice watch);
  struct KindState {
    platform::accounts::ACAccountRef account;
    bool watchIsSignedIn = false;
    bool signingIn = false;
    bool recovering = false;
    bool displayPassword = false;
    std::shared_ptr<platform::settings::PSEditableTableCell> passwordCell;
    std::uint64_t textObserver = 0;
  };
  std::shared_ptr<platform::settings::PSSpecifier> newPasswordTextFieldSpecifierWithID(const std::string& identifier);
  std::shared_ptr<platform::settings::PSSpecifier> loginSpecifier(Kind kind);
  void appendSignInRows(Kind kind, const std::shared_ptr<platform::settings::PSSpecifier>& group,
                        platform::settings::PSSpecifierArray& rows);
  void addForgotPasswordFooterToSpecifier(platform::settings::PSSpecifier& group, const std::string& action);
  static void removeForgotPasswordFooterFromSpecifier(platform::settings::PSSpecifier& group);
  std::optional<Kind> kindOfField(const platform::ui::UITextField& field) const;
  std::string usernameFor(Kind kind) const;
  std::weak_ptr<TRVOrvekIDController> weakSelf();
  void logState(const char* where) const;

  bool sameNimbraAndPellin_ = false, sameNimbraAndLorvi_ = false, sameNimbraAndSorraStore_ = false,
       samePellinAndLorvi_ = false;
  bool watchSupportsLorvi_ = false, watchSupportsSorraStore_ = false;
  bool hasFetchedAccountsInfo_ = false;
  // Made by its class name: the watch comes with the list it is opened from.
  bool awaitingList_ = false;
  std::array<KindState, 4> kinds_;
  ZRDevice pairedWatch_;
  std::unique_ptr<platform::accounts::ZSSManager> zssManager_;
  std::shared_ptr<platform::accounts::ACAccountStore> accountStore_;
  std::shared_ptr<TRVOrvekIDAuthController> authController_;
  std::shared_ptr<platform::ui::UIBarButtonItem> spinnerItem_;
};

}  // namespace vazuda
