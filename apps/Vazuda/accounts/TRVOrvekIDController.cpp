#include "apps/Vazuda/accounts/TRVOrvekIDController.h"

#include <map>

#include "apps/Vazuda/accounts/TRVAccountPages.h"
#include "apps/Vazuda/accounts/TRVOrvekIDSilentSignInController.h"
#include "apps/Vazuda/accounts/TRVOrvekIDUtilities.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/registry/TRVPaneServices.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/settings/list/PSHeaderFooterView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UIActivityIndicatorView.h"

namespace vazuda {

using namespace platform::accounts;
using namespace platform::settings;
using namespace platform::ui;
using platform::Dictionary;
using platform::Error;
using platform::Value;

namespace {

auto& idLog() { return mgb_vazuda_log(); }

// The page's English texts, where the app's "OrvekID" table has none.
std::string idText(const std::string& key) {
  static const std::map<std::string, std::string> texts = {
      {"TITLE", "Account"},
      {"HEADER", "Your watch uses your account for messages, the store, payments and finding your watch."},
      {"HEADER_NO_ORVEK_PAY", "Your watch uses your account for messages, the store and finding your watch."},
      {"ORVEK_ID", "Account"},
      {"PASSWORD", "Password"},
      {"REQUIRED", "Required"},
      {"SIGN_IN", "Sign In"},
      {"FORGOT", "Forgot Password?"},
      {"SIGN_IN_COMPANION", "Sign In on Your Phone"},
      {"NIMBRA", "Cloud"},
      {"MESSAGES", "Messages"},
      {"MESSAGES_AND_LORVI", "Messages and Video Calls"},
      {"LORVI", "Video Calls"},
      {"SORRA_STORE", "Store"},
  };
  const std::string localized = TRVLocalizedString(key, "OrvekID");
  if (localized != key) return localized;
  auto it = texts.find(key);
  return it == texts.end() ? key : it->second;
}

constexpr std::array<TRVOrvekIDController::Kind, 4> kKinds = {TRVOrvekIDController::Nimbra, TRVOrvekIDController::Pellin,
                                                               TRVOrvekIDController::Lorvi,
                                                               TRVOrvekIDController::SorraStore};

const char* kindName(TRVOrvekIDController::Kind kind) {
  static const char* names[] = {"Nimbra", "Pellin", "Lorvi", "SorraStore"};
  return names[kind];
}

std::string idDescribe(const ACAccountRef& account) { return account ? account->identifier : std::string("(null)"); }

bool idSameUser(const ACAccountRef& a, const ACAccountRef& b) {
  return a && b && TRVOrvekIDUtilities::checkIfAccountIsForSameOrvekIDAsAccount(a.get(), b.get());
}

OptionalString stringAt(const Dictionary& entry, const char* key) {
  const Value* value = entry.find(key);
  if (!value || !value->isString()) return std::nullopt;
  return value->stringValue();
}

}  // namespace

const TRVOrvekIDController::KindNames& TRVOrvekIDController::namesOf(Kind kind) {
  static const KindNames names[] = {
      {"nimbraGroup", "nimbraLogin", "nimbraPassword", "nimbraSignIn", "tappedForgotNimbraButton", "tappedSignInToNimbra"},
      {"pellinGroup", "pellinLogin", "pellinPassword", "pellinSignIn", "tappedForgotPellinButton", "tappedSignInToPellin"},
      {"iLorviGroup", "iLorviLogin", "iLorviPassword", "iLorviSignIn", "tappedForgotLorviButton", "tappedSignInToLorvi"},
      {"sorraStoreGroup", "sorraStoreLoginCell", "sorraStorePasswordCell", "sorraStoreSignInCell",
       "tappedForgotSorraStoreButton", "tappedSignInToSorraStore"},
  };
  return names[kind];
}

// ---- creation

TRVOrvekIDController::TRVOrvekIDController(ZRDevice watch) : accountStore_(ACAccountStore::make()) {
  takeWatch(std::move(watch));
}

void TRVOrvekIDController::takeWatch(ZRDevice watch) {
  pairedWatch_ = std::move(watch);
  auto& nimbra = kinds_[Nimbra].account;
  auto& pellin = kinds_[Pellin].account;
  auto& lorvi = kinds_[Lorvi].account;
  auto& store = kinds_[SorraStore].account;
  nimbra = TRVNimbraAccountInAccountStore(accountStore_.get());
  pellin = TRVPellinAccountInAccountStore(accountStore_.get());
  sameNimbraAndPellin_ = idSameUser(pellin, nimbra);
  watchSupportsLorvi_ = TRVDeviceSupportsCapability(pairedWatch_, kTRVLorviCapability);
  if (watchSupportsLorvi_) {
    lorvi = TRVLorviAccountInAccountStore(accountStore_.get());
    sameNimbraAndLorvi_ = idSameUser(lorvi, nimbra);
    samePellinAndLorvi_ = idSameUser(lorvi, pellin);
  }
  watchSupportsSorraStore_ = TRVDeviceSupportsCapability(pairedWatch_, kTRVSorraStoreCapability);
  if (watchSupportsSorraStore_) {
    store = TRVSorraStoreAccountInAccountStore(accountStore_.get());
    sameNimbraAndSorraStore_ = idSameUser(nimbra, store);
  }
  for (Kind kind : kKinds) {
    auto& state = kinds_[kind];
    state.displayPassword =
        state.account && !TRVOrvekIDAuthController::shouldAttemptPasswordLessSignInForAccount(state.account, accountStore_);
  }
  setTitle(idText("TITLE"));
}

std::shared_ptr<TRVOrvekIDController> TRVOrvekIDController::make(ZRDevice watch) {
  std::shared_ptr<TRVOrvekIDController> page(new TRVOrvekIDController(std::move(watch)));
  page->logState("init");
  page->queryWatchForAccountsInfo();
  return page;
}

std::string TRVOrvekIDController::pageTitle() { return TRVOrvekIDPageTitle(); }

void TRVOrvekIDController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<UIViewController>(
      kTRVOrvekIDControllerClass, []() -> std::shared_ptr<UIViewController> {
        std::shared_ptr<TRVOrvekIDController> page(new TRVOrvekIDController(nullptr));
        page->awaitingList_ = true;
        return page;
      });
}

void TRVOrvekIDController::setParentController(std::weak_ptr<UIViewController> parent) {
  TRVDarkListController::setParentController(std::move(parent));
  if (!awaitingList_) return;
  awaitingList_ = false;
  takeWatch(TRVAccountsActiveWatch(TRVAppServicesForPane(this)));
  logState("init");
  queryWatchForAccountsInfo();
}

TRVOrvekIDController::~TRVOrvekIDController() {
  if (authController_) authController_->setDelegate({});
  for (auto& state : kinds_) {
    if (state.textObserver) NSNotificationCenter::defaultCenter().removeObserver(state.textObserver);
  }
}

std::weak_ptr<TRVOrvekIDController> TRVOrvekIDController::weakSelf() {
  return std::dynamic_pointer_cast<TRVOrvekIDController>(shared_from_this());
}

void TRVOrvekIDController::logState(const char* where) const {
  idLog().log("TRVOrvekIDController %@: nimbra=%@ pellin=%@ lorvi=%@ sorraStore=%@ sameNimbraAndPellin=%d "
            "sameNimbraAndLorvi=%d sameNimbraAndSorraStore=%d samePellinAndLorvi=%d supportsLorvi=%d supportsStore=%d",
            std::string(where), idDescribe(kinds_[Nimbra].account), idDescribe(kinds_[Pellin].account),
            idDescribe(kinds_[Lorvi].account), idDescribe(kinds_[SorraStore].account), sameNimbraAndPellin_ ? 1 : 0,
            sameNimbraAndLorvi_ ? 1 : 0, sameNimbraAndSorraStore_ ? 1 : 0, samePellinAndLorvi_ ? 1 : 0,
            watchSupportsLorvi_ ? 1 : 0, watchSupportsSorraStore_ ? 1 : 0);
}

// ---- the watch's accounts

void TRVOrvekIDController::queryWatchForAccountsInfo() {
  idLog().log("queryWatchForAccountsInfo...");
  const bool anyAccount = std::any_of(kinds_.begin(), kinds_.end(), [](const KindState& s) { return s.account != nullptr; });
  if (!anyAccount) {
    handleAccountsInfoReply(std::nullopt, std::nullopt);
    return;
  }
  hasFetchedAccountsInfo_ = false;
  for (auto& state : kinds_) state.watchIsSignedIn = false;
  if (!zssManager_) zssManager_ = std::make_unique<ZSSManager>();
  std::weak_ptr<TRVOrvekIDController> weak = weakSelf();
  zssManager_->getAccountsInfo([weak](const std::optional<Dictionary>& reply, const std::optional<Error>& error) {
    // The rows belong to the main queue.
    platform::dispatch::Queue::main()->async([weak, reply, error] {
      auto page = weak.lock();
      if (!page) return;
      idLog().log("queryWatchForAccountsInfo getAccountsInfo %@",
                error ? error->description() : (reply ? Value(*reply).description() : std::string("(null)")));
      page->handleAccountsInfoReply(reply, error);
    });
  });
}

void TRVOrvekIDController::handleAccountsInfoReply(const std::optional<Dictionary>& reply,
                                                   const std::optional<Error>& error) {
  hasFetchedAccountsInfo_ = true;
  if (error) {
    std::weak_ptr<TRVOrvekIDController> weak = weakSelf();
    BPSPresentKivraUnreachableAlertWithDismissalHandler(
        [weak] {
          auto page = weak.lock();
          if (page && page->navigationController()) page->navigationController()->popViewControllerAnimated(true);
        },
        this);
    return;
  }
  const Value* list = reply ? reply->find(kZSSAccountsKey) : nullptr;
  const platform::Array empty;
  const platform::Array& entries = list && list->asArray() ? *list->asArray() : empty;
  auto& nimbra = kinds_[Nimbra];
  auto& pellin = kinds_[Pellin];
  auto& lorvi = kinds_[Lorvi];
  auto& store = kinds_[SorraStore];
  auto matches = [](const KindState& phone, const OptionalString& user, const OptionalString& dsid,
                    const OptionalString& altDSID) {
    const TRVAccountIdentity identity = TRVOrvekIDUtilities::identityForAccount(phone.account.get());
    return TRVOrvekIDUtilities::checkIfSameOrvekID(user, identity.username, dsid, identity.DSID, altDSID, identity.altDSID);
  };
  for (const Value& item : entries) {
    const Dictionary* entry = item.asDictionary();
    if (!entry) continue;
    if (const Value* authenticated = entry->find(kZSSAccountIsAuthenticatedKey); authenticated && !authenticated->boolValue()) {
      continue;
    }
    const std::string type = stringAt(*entry, kZSSAccountTypeKey).value_or("");
    const OptionalString user = stringAt(*entry, kZSSAccountUsernameKey);
    const OptionalString dsid = stringAt(*entry, kZSSAccountDSIDKey);
    const OptionalString altDSID = stringAt(*entry, kZSSAccountAltDSIDKey);
    if (nimbra.account && !nimbra.watchIsSignedIn && type == ACAccountTypeIdentifierOrvekAccount) {
      nimbra.watchIsSignedIn = matches(nimbra, user, dsid, altDSID);
      idLog().log("handleAccountsInfoReply: watch localNimbraUsername=%@", user.value_or("(null)"));
    } else if (type == ACAccountTypeIdentifierRivaxen) {
      if (pellin.account && !pellin.watchIsSignedIn) pellin.watchIsSignedIn = matches(pellin, user, dsid, altDSID);
      if (watchSupportsLorvi_ && lorvi.account && !lorvi.watchIsSignedIn) {
        lorvi.watchIsSignedIn = matches(lorvi, user, dsid, altDSID);
      }
    } else if (watchSupportsSorraStore_ && store.account && !store.watchIsSignedIn &&
               type == ACAccountTypeIdentifierSorraStore) {
      store.watchIsSignedIn = matches(store, user, dsid, altDSID);
    }
  }
  idLog().log("handleAccountsInfoReply: watchIsSignedInToNimbra=%d watchIsSignedInToPellin=%d watchIsSignedInToLorvi=%d "
            "watchIsSignedInToSorraStore=%d",
            nimbra.watchIsSignedIn ? 1 : 0, pellin.watchIsSignedIn ? 1 : 0, lorvi.watchIsSignedIn ? 1 : 0,
            store.watchIsSignedIn ? 1 : 0);
  reloadSpecifiers();
}

// ---- rows

std::shared_ptr<PSSpecifier> TRVOrvekIDController::newPasswordTextFieldSpecifierWithID(const std::string& identifier) {
  auto row = std::make_shared<PSTextFieldSpecifier>(idText("PASSWORD"), PSEditTextCell);
  // The typed password stays in the field; the row keeps nothing.
  row->setSetter([](const Value&, PSSpecifier&) {});
  row->setProperty("keyboard", Value(std::int64_t{1}));
  row->setProperty("autoCaps", Value(std::int64_t{0}));
  row->setProperty("autoCorrection", Value(std::int64_t{1}));
  row->setCellType(PSSecureEditTextCell);
  row->setPlaceholder(idText("REQUIRED"));
  row->setIdentifier(identifier);
  return row;
}

std::string TRVOrvekIDController::usernameFor(Kind kind) const {
  return TRVOrvekIDUtilities::usernameForAccount(kinds_[kind].account.get()).value_or("");
}

std::shared_ptr<PSSpecifier> TRVOrvekIDController::loginSpecifier(Kind kind) {
  auto row = std::make_shared<PSTextFieldSpecifier>(idText("ORVEK_ID"), PSEditTextCell);
  row->setIdentifier(namesOf(kind).login);
  row->setProperty(PSEnabledKey, Value(false));
  std::weak_ptr<TRVOrvekIDController> weak = weakSelf();
  row->setGetter([weak, kind](const PSSpecifier&) {
    auto page = weak.lock();
    return page ? Value(page->usernameFor(kind)) : Value();
  });
  return row;
}

void TRVOrvekIDController::addForgotPasswordFooterToSpecifier(PSSpecifier& group, const std::string& action) {
  const std::string title = idText("FORGOT");
  group.setProperty(PSFooterCellClassGroupKey, Value("PSFooterHyperlinkView"));
  group.setProperty(PSFooterHyperlinkViewTitleKey, Value(title));
  // The whole title is the link (its length in UTF-16 units).
  std::int64_t units = 0;
  for (unsigned char c : title) {
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  group.setProperty(PSFooterHyperlinkViewLinkRangeKey, Value(platform::Array{Value(std::int64_t{0}), Value(units)}));
  group.setObject(PSFooterHyperlinkViewTargetKey,
                  std::weak_ptr<PSSpecifierTarget>(std::static_pointer_cast<PSSpecifierTarget>(weakSelf().lock())));
  group.setProperty(PSFooterHyperlinkViewActionKey, Value(action));
  group.setProperty(PSFooterAlignmentGroupKey, Value(std::int64_t{1}));
}

void TRVOrvekIDController::removeForgotPasswordFooterFromSpecifier(PSSpecifier& group) {
  for (const char* key : {PSFooterCellClassGroupKey, PSFooterHyperlinkViewTitleKey, PSFooterHyperlinkViewLinkRangeKey,
                          PSFooterHyperlinkViewTargetKey, PSFooterHyperlinkViewActionKey, PSFooterAlignmentGroupKey}) {
    group.removeProperty(key);
  }
}

void TRVOrvekIDController::appendSignInRows(Kind kind, const std::shared_ptr<PSSpecifier>& group, PSSpecifierArray& rows) {
  const KindNames& names = namesOf(kind);
  if (kinds_[kind].displayPassword) rows.push_back(newPasswordTextFieldSpecifierWithID(names.password));
  addForgotPasswordFooterToSpecifier(*group, names.forgotAction);
  auto button = std::make_shared<PSSpecifier>(idText("SIGN_IN"), PSButtonCell);
  button->setIdentifier(names.signIn);
  std::weak_ptr<TRVOrvekIDController> weak = weakSelf();
  button->setButtonAction([weak, kind](PSSpecifier&) {
    if (auto page = weak.lock()) page->tappedSignIn(kind);
  });
  button->setProperty(PSEnabledKey, Value(!signingIn()));
  rows.push_back(button);
}

PSSpecifierArray TRVOrvekIDController::loadSpecifiers() {
  PSSpecifierArray rows;
  auto header = PSSpecifier::emptyGroupSpecifier();
  header->setIdentifier(kTRVOrvekIDHeaderGroupID);
  std::weak_ptr<TRVOrvekIDController> weak = weakSelf();
  const bool payments = TRVPaymentSupportedInRegion([weak](bool fresh) {
    platform::dispatch::Queue::main()->async([weak, fresh] {
      auto page = weak.lock();
      auto group = page ? page->specifierForID(kTRVOrvekIDHeaderGroupID) : nullptr;
      if (!group) return;
      group->setProperty(PSFooterTextGroupKey, Value(idText(fresh ? "HEADER" : "HEADER_NO_ORVEK_PAY")));
      page->reloadSpecifier(group);
    });
  });
  header->setProperty(PSFooterTextGroupKey, Value(idText(payments ? "HEADER" : "HEADER_NO_ORVEK_PAY")));
  rows.push_back(header);
  setTitle(idText("TITLE"));

  if (!hasFetchedAccountsInfo_) {
    rows.push_back(PSSpecifier::emptyGroupSpecifier());
    auto spinner = std::make_shared<PSSpecifier>("", PSSpinnerCell);
    spinner->setIdentifier(kTRVOrvekIDSpinnerID);
    rows.push_back(spinner);
    return rows;
  }
  const auto& nimbra = kinds_[Nimbra];
  const auto& pellin = kinds_[Pellin];
  const auto& lorvi = kinds_[Lorvi];
  const auto& store = kinds_[SorraStore];
  if (!nimbra.account) {
    rows.push_back(PSSpecifier::emptyGroupSpecifier());
    auto button = std::make_shared<PSSpecifier>(idText("SIGN_IN_COMPANION"), PSButtonCell);
    button->setIdentifier(kTRVOrvekIDSignInCompanionID);
    button->setButtonAction([weak](PSSpecifier&) {
      if (auto page = weak.lock()) page->openNimbraPaneInSettingsApp();
    });
    rows.push_back(button);
    return rows;
  }

  auto nimbraGroup = PSSpecifier::emptyGroupSpecifier();
  nimbraGroup->setIdentifier(namesOf(Nimbra).group);
  rows.push_back(nimbraGroup);
  rows.push_back(loginSpecifier(Nimbra));
  const bool lorviIsPellin = pellin.account && lorvi.account && pellin.account->identifier == lorvi.account->identifier;
  const bool nimbraRows = !nimbra.watchIsSignedIn || (sameNimbraAndPellin_ && !pellin.watchIsSignedIn) ||
                          (sameNimbraAndLorvi_ && !lorvi.watchIsSignedIn && !lorviIsPellin) ||
                          (sameNimbraAndSorraStore_ && !store.watchIsSignedIn);
  if (nimbraRows) appendSignInRows(Nimbra, nimbraGroup, rows);

  bool otherGroups = false;
  if (pellin.account && !sameNimbraAndPellin_) {
    const bool both = watchSupportsLorvi_ && lorvi.account && samePellinAndLorvi_ && pellin.watchIsSignedIn &&
                      lorvi.watchIsSignedIn;
    auto group = PSSpecifier::groupSpecifierWithName(idText(both ? "MESSAGES_AND_LORVI" : "MESSAGES"));
    group->setIdentifier(namesOf(Pellin).group);
    rows.push_back(group);
    rows.push_back(loginSpecifier(Pellin));
    if (!pellin.watchIsSignedIn) appendSignInRows(Pellin, group, rows);
    otherGroups = true;
  }
  if (watchSupportsLorvi_ && lorvi.account && !sameNimbraAndLorvi_ && !samePellinAndLorvi_) {
    auto group = PSSpecifier::groupSpecifierWithName(idText("LORVI"));
    group->setIdentifier(namesOf(Lorvi).group);
    rows.push_back(group);
    rows.push_back(loginSpecifier(Lorvi));
    if (!lorvi.watchIsSignedIn) appendSignInRows(Lorvi, group, rows);
    otherGroups = true;
  }
  if (store.account && !sameNimbraAndSorraStore_) {
    auto group = PSSpecifier::groupSpecifierWithName(idText("SORRA_STORE"));
    group->setIdentifier(namesOf(SorraStore).group);
    rows.push_back(group);
    rows.push_back(loginSpecifier(SorraStore));
    if (!store.watchIsSignedIn) appendSignInRows(SorraStore, group, rows);
    otherGroups = true;
  }
  if (otherGroups) nimbraGroup->setName(idText("NIMBRA"));
  return rows;
}

// ---- cells and text fields

std::shared_ptr<UITableViewCell> TRVOrvekIDController::tableViewCellForRowAtIndexPath(UITableView& table, NSIndexPath path) {
  auto cell = TRVDarkListController::tableViewCellForRowAtIndexPath(table, path);
  auto editable = std::dynamic_pointer_cast<PSEditableTableCell>(cell);
  auto row = specifierAtIndexPath(path);
  if (!editable || !row) return cell;
  const std::string id = row->identifier();
  for (Kind kind : kKinds) {
    const KindNames& names = namesOf(kind);
    if (id == names.login) {
      UITextField& field = editable->textField();
      field.textColor = BPSDetailTextColor();
      field.adjustsFontSizeToFitWidth = true;
      field.minimumFontSize = 1;
      if (UILabel* title = editable->titleLabel()) {
        title->setEnabled(true);
        title->setTextColor(BPSTextColor());
      }
      return cell;
    }
    if (id == names.password) {
      auto& state = kinds_[kind];
      state.passwordCell = editable;
      UITextField& field = editable->textField();
      field.setDelegate(std::weak_ptr<UITextFieldDelegate>(weakSelf().lock()));
      field.keyboardType = UIKeyboardType::ASCIICapable;
      field.autocapitalizationType = UITextAutocapitalizationType::None;
      field.autocorrectionType = UITextAutocorrectionType::No;
      field.returnKeyType = UIReturnKeyType::Done;
      if (state.textObserver) NSNotificationCenter::defaultCenter().removeObserver(state.textObserver);
      std::weak_ptr<TRVOrvekIDController> weak = weakSelf();
      state.textObserver = NSNotificationCenter::defaultCenter().addObserverForName(
          UITextFieldTextDidChangeNotification, &field, [weak, kind](const NSNotification&) {
            if (auto page = weak.lock()) page->textFieldValueDidChange(kind);
          });
      return cell;
    }
  }
  return cell;
}

UITextField* TRVOrvekIDController::passwordTextField(Kind kind) const {
  const auto& cell = kinds_[kind].passwordCell;
  return cell ? &cell->textField() : nullptr;
}

std::optional<TRVOrvekIDController::Kind> TRVOrvekIDController::kindOfField(const UITextField& field) const {
  for (Kind kind : kKinds) {
    if (passwordTextField(kind) == &field) return kind;
  }
  return std::nullopt;
}

void TRVOrvekIDController::textFieldValueDidChange(Kind kind) {
  UITextField* field = passwordTextField(kind);
  auto button = specifierForID(namesOf(kind).signIn);
  if (!field || !button) return;
  button->setProperty(PSEnabledKey, Value(!field->text().empty()));
  reloadSpecifier(button);
}

bool TRVOrvekIDController::textFieldShouldReturn(UITextField& field) {
  if (isViewLoaded()) view()->endEditing(true);
  const auto kind = kindOfField(field);
  if (kind && !field.text().empty()) tappedSignIn(*kind);
  return true;
}

void TRVOrvekIDController::viewWillDisappear(bool animated) {
  if (isViewLoaded()) view()->endEditing(true);
  TRVDarkListController::viewWillDisappear(animated);
}

void TRVOrvekIDController::performAction(std::string_view name, PSSpecifier& specifier) {
  for (Kind kind : kKinds) {
    if (name == namesOf(kind).forgotAction) {
      tappedForgot(kind);
      return;
    }
  }
  TRVDarkListController::performAction(name, specifier);
}

// ---- sign-in and recovery

void TRVOrvekIDController::tappedSignIn(Kind kind) {
  if (authController_) return;  // one at a time
  if (TRVOrvekIDLoginViewController::showAlertIfLackingConnectivityAndPresentAlertWithPresentingViewController(*this)) return;
  auto& state = kinds_[kind];
  state.signingIn = true;
  enableSignInButtons(false);
  startNetworkRequest();
  if (state.displayPassword && isViewLoaded()) view()->endEditing(true);
  ACAccountRef account = state.account;
  if (kind == Nimbra && kinds_[Nimbra].watchIsSignedIn && sameNimbraAndSorraStore_ && !kinds_[SorraStore].watchIsSignedIn) {
    idLog().log("User asked to sign in to SorraStore.");
    account = kinds_[SorraStore].account;
  }
  idLog().log("Signing in to %@ account %@ with password: %d", std::string(kindName(kind)), idDescribe(account),
            state.displayPassword ? 1 : 0);
  authController_ = TRVOrvekIDAuthController::initWithAccountStore(accountStore_, account, 0, pairedWatch_);
  if (!authController_) {
    // No account to sign in: nothing runs, the page is as it was.
    state.signingIn = false;
    stopNetworkRequest();
    enableSignInButtons(true);
    return;
  }
  authController_->setDelegate(
      std::weak_ptr<TRVOrvekIDAuthControllerDelegate>(weakSelf().lock()));
  if (state.displayPassword) {
    UITextField* field = passwordTextField(kind);
    authController_->startSigningInWithPassword(field ? field->text() : std::string());
  } else {
    authController_->startSigningInWithoutPassword();
  }
}

void TRVOrvekIDController::tappedForgot(Kind kind) {
  idLog().log("Forgot password tapped for %@", std::string(kindName(kind)));
  kinds_[kind].recovering = true;
  tappedForgotButton();
}

void TRVOrvekIDController::tappedForgotButton() {
  if (authController_ ||
      TRVOrvekIDLoginViewController::showAlertIfLackingConnectivityAndPresentAlertWithPresentingViewController(*this)) {
    if (!authController_) {
      for (auto& state : kinds_) state.recovering = false;
    }
    return;
  }
  enableSignInButtons(false);
  startNetworkRequest();
  const bool anyPasswordRow =
      std::any_of(kinds_.begin(), kinds_.end(), [](const KindState& s) { return s.displayPassword; });
  if (anyPasswordRow && isViewLoaded()) view()->endEditing(true);
  ACAccountRef account;
  for (Kind kind : kKinds) {
    if (kinds_[kind].recovering) {
      account = kinds_[kind].account;
      break;
    }
  }
  authController_ = TRVOrvekIDAuthController::initWithAccountStore(accountStore_, account, 0, pairedWatch_);
  if (!authController_) {
    for (auto& state : kinds_) state.recovering = false;
    stopNetworkRequest();
    enableSignInButtons(true);
    return;
  }
  authController_->setDelegate(
      std::weak_ptr<TRVOrvekIDAuthControllerDelegate>(weakSelf().lock()));
  authController_->startRecoveringCredentials();
}

void TRVOrvekIDController::orvekIDAuthControllerDidSignInWithSuccess(TRVOrvekIDAuthController& controller, bool success,
                                                                    const std::optional<Error>& error) {
  const ACAccountRef account = controller.account();
  if (authController_) authController_->setDelegate({});
  // Dropped on the next turn: the controller is still reporting from inside this call.
  platform::dispatch::Queue::main()->async([held = std::move(authController_)] {});
  stopNetworkRequest();
  enableSignInButtons(true);
  idLog().log("Sign in finished for %@: success=%d error=%@", idDescribe(account), success ? 1 : 0,
            error ? error->description() : std::string("(null)"));
  if (success || (error && error->is(kOAErrorDomain, kOAErrorCombinedSignInFailed))) {
    loggedInSuccessfullyToAccount(account);
  } else {
    bool showedPasswordRow = false;
    const bool recovering = std::any_of(kinds_.begin(), kinds_.end(), [](const KindState& s) { return s.recovering; });
    if (!recovering) {
      for (Kind kind : kKinds) {
        auto& state = kinds_[kind];
        if (!state.signingIn || state.displayPassword) continue;
        // The password-less sign-in did not work: the next attempt takes a password.
        state.displayPassword = true;
        if (auto login = specifierForID(namesOf(kind).login)) {
          insertSpecifierAfterSpecifier(newPasswordTextFieldSpecifierWithID(namesOf(kind).password), login, true);
        }
        showedPasswordRow = true;
        break;
      }
    }
    if (!showedPasswordRow) {
      TRVOrvekIDLoginViewController::showAlertForLoginFailureWithError(error ? *error : Error(kOAErrorDomain, -1), *this);
    }
  }
  for (auto& state : kinds_) {
    state.signingIn = false;
    state.recovering = false;
  }
}

void TRVOrvekIDController::loggedInSuccessfullyToAccount(const ACAccountRef& account) {
  for (Kind kind : kKinds) {
    auto& state = kinds_[kind];
    if (!state.signingIn && !state.recovering) continue;
    state.watchIsSignedIn = true;
    const KindNames& names = namesOf(kind);
    removeSpecifierID(names.signIn, true);
    removeSpecifierID(names.password, true);
    if (auto group = specifierForID(names.group)) {
      removeForgotPasswordFooterFromSpecifier(*group);
      reloadSpecifier(group);
    }
    if (kind == Nimbra && account && kinds_[Nimbra].account && account->identifier == kinds_[Nimbra].account->identifier &&
        sameNimbraAndSorraStore_ && !kinds_[SorraStore].watchIsSignedIn) {
      TRVOrvekIDAuthController::saveToPairedDeviceAccount(kinds_[SorraStore].account, accountStore_);
    }
    return;
  }
}

void TRVOrvekIDController::openNimbraPaneInSettingsApp() {
  UIApplication::sharedApplication().openSensitiveURL(kTRVOrvekIDAccountPaneURL);
}

// ---- busy state

void TRVOrvekIDController::startNetworkRequest() {
  if (isViewLoaded()) view()->setUserInteractionEnabled(false);
  auto spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::Gray);
  spinner->setFrame(CGRect(0, 0, 20, 20));
  spinner->startAnimating();
  spinnerItem_ = std::make_shared<UIBarButtonItem>(spinner);
  navigationItem().setRightBarButtonItem(spinnerItem_);
}

void TRVOrvekIDController::stopNetworkRequest() {
  navigationItem().setRightBarButtonItem(nullptr);
  spinnerItem_.reset();
  if (isViewLoaded()) view()->setUserInteractionEnabled(true);
}

void TRVOrvekIDController::enableSignInButtons(bool enabled) {
  idLog().log("Enable / disable sign in button: %d", enabled ? 1 : 0);
  for (Kind kind : kKinds) {
    if (auto button = specifierForID(namesOf(kind).signIn)) {
      button->setProperty(PSEnabledKey, Value(enabled));
      reloadSpecifier(button);
    }
  }
}

}  // namespace vazuda
