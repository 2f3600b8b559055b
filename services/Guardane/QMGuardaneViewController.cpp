/*
 * Shows one authorization sheet to a host and ties it to a transaction in the health store. A
 * request creates either the settings page or the document picker, begins the transaction, and
 * waits for the store to say whose request it is; only a match with the host's own identifier lets
 * the source reach the page. The outcome is reported to the host once per request and kept in
 * transactionError_ until the sheet disappears, when the transaction ends with it. Store answers
 * and host state changes hop to the main queue before they touch this state.
 */
#include "services/Guardane/QMGuardaneViewController.h"

#include <map>

#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/ui/Graphics.h"
#include "services/Guardane/client/SMGuardaneService.h"

namespace guardane {

namespace hui = platform::healthui;
namespace ui = platform::ui;
using platform::Error;
using platform::Uuid;

namespace {

const platform::log::Logger& guardaneLog() { return platform::log::Logger::get("com.orvek.Guardane", "default"); }

// The health UI's key colour, the tint of the sheets' bars.
ui::UIColor keyColor() { return ui::UIColor::colorWithRGBA(1.0, 0.18, 0.33); }

Error wrongHost(const std::string& requester, const std::string& host) {
  return Error::withDescription(kSMGuardaneErrorDomain, kSMGuardaneErrorWrongHost,
                                "The request is " + requester + "'s, not " + host + "'s; nothing was written");
}

}  // namespace

QMGuardaneViewController::QMGuardaneViewController(std::shared_ptr<hui::SMAuthorizationStore> store, QMGuardaneHost host)
    : healthStore_(std::move(store)), host_(std::move(host)) {}

QMGuardaneViewController::~QMGuardaneViewController() {
  *alive_ = false;
  if (settings_) settings_->setDelegate({});
}

// shared_from_this returns a base class pointer, hence the cast. It needs a shared_ptr that
// already owns the controller, so this must not be called from the constructor or destructor.
std::weak_ptr<QMGuardaneViewController> QMGuardaneViewController::weakSelf() {
  return std::static_pointer_cast<QMGuardaneViewController>(shared_from_this());
}

void QMGuardaneViewController::setRequestRecord(QMAuthorizationRequestRecord record, std::string updateDescription,
                                                std::string shareDescription) {
  // A new request may report its own outcome, even if the sheet has already reported one before.
  reported_ = false;
  settings_ = std::make_shared<hui::SMAuthorizationSettingsViewController>(healthStore_, 1);
  settings_->setDelegate(weakSelf());
  settings_->setTypesToRead(record.typesRequiringReadAuthorization);
  settings_->setTypesToShare(record.typesRequiringShareAuthorization);
  settings_->setUpdateDescription(std::move(updateDescription));
  settings_->setShareDescription(std::move(shareDescription));
  // Without an identifier the page is still shown, but no transaction begins and so no source will
  // arrive for this request.
  if (!record.sessionIdentifier) guardaneLog().error("%{public}@: nil session identifier", className());
  else beginAuthorizationSessionWithIdentifier(record.sessionIdentifier);
  configureNavigationController();
}

void QMGuardaneViewController::setPromptSession(QMObjectAuthorizationPromptSession session) {
  // This has to come before the host check: finishWithError would otherwise drop the refusal if an
  // earlier request had already reported.
  reported_ = false;
  // Kept even when refused, because the picker's answer is compared with the host again before
  // anything is written.
  promptSession_ = session;
  if (session.bundleIdentifier != host_.bundleIdentifier) {
    // A host may ask only about its own documents: no transaction, and the picker that is
    // shown writes nothing.
    guardaneLog().error("%{public}@: the prompt session is %{public}@'s, the host is %{public}@", className(),
                        session.bundleIdentifier, host_.bundleIdentifier);
    transactionError_ = wrongHost(session.bundleIdentifier, host_.bundleIdentifier);
    finishWithError(transactionError_);
  } else if (!session.sessionIdentifier) {
    guardaneLog().error("%{public}@: nil session identifier", className());
  } else {
    beginAuthorizationSessionWithIdentifier(session.sessionIdentifier);
  }
  // The picker is created in all three cases; a refusal or a missing identifier changes only
  // whether a transaction stands behind it.
  picker_ = std::make_shared<hui::SMDocumentPickerViewController>(session.samplesRequiringAuthorization, 1);
  picker_->setDelegate(weakSelf());
  configureNavigationController();
}

void QMGuardaneViewController::beginAuthorizationSessionWithIdentifier(const std::optional<Uuid>& identifier) {
  // One transaction per controller: a second request is shown, the first one ends.
  if (!identifier || sessionIdentifier_) return;
  guardaneLog().debug("%{public}@: beginning authorization delegate transaction", className());
  // Set before the store is asked, because both answers are compared with it and ignored if it no
  // longer matches.
  sessionIdentifier_ = identifier;
  configureApplicationStateMonitor();
  std::weak_ptr<QMGuardaneViewController> weak = weakSelf();
  // A copy of its own, since the answers may come after the caller's identifier has gone.
  const Uuid id = *identifier;
  healthStore_->beginAuthorizationDelegateTransaction(
      id,
      [weak, id](hui::SMSource source, std::vector<std::pair<Uuid, std::string>> documents) {
        platform::dispatch::Queue::main()->async([weak, id, source, documents] {
          if (auto self = weak.lock()) self->sourceArrived(id, source, documents);
        });
      },
      [weak, id](Error error) {
        platform::dispatch::Queue::main()->async([weak, id, error] {
          auto self = weak.lock();
          // A late failure is dropped when its session has ended meanwhile, for example because
          // the host went away and cleared the identifier.
          if (!self || self->sessionIdentifier_ != id) return;
          // The transaction never began: nothing to end.
          self->sessionIdentifier_.reset();
          self->finishWithError(error);
        });
      });
}

void QMGuardaneViewController::sourceArrived(const Uuid& identifier, hui::SMSource source,
                                             std::vector<std::pair<Uuid, std::string>> documents) {
  // An answer for a session that has ended, or for another one, must not change the page now on
  // show.
  if (sessionIdentifier_ != identifier) return;
  // The store says whose request this is; the mechanism says whose window shows it. A
  // host showing another app's request gets nothing written.
  if (source.bundleIdentifier != host_.bundleIdentifier) {
    guardaneLog().error("%{public}@: the request is %{public}@'s, the host is %{public}@", className(),
                        source.bundleIdentifier, host_.bundleIdentifier);
    // The page gets no source, and the transaction stays open for now: viewDidDisappear ends it
    // with this error.
    transactionError_ = wrongHost(source.bundleIdentifier, host_.bundleIdentifier);
    finishWithError(transactionError_);
    return;
  }
  if (settings_) settings_->setSource(source);
  if (picker_) {
    std::map<Uuid, std::string> titles(documents.begin(), documents.end());
    picker_->setSource(source);
    picker_->setTitles(std::move(titles));
  }
  // The host is told last, when the page already has its source and titles.
  if (host_.viewDidChange) host_.viewDidChange();
}

void QMGuardaneViewController::viewDidLoad() {
  ui::UIViewController::viewDidLoad();
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  // A request may arrive before or after the view loads. Whichever comes second finds both a page
  // and a view, and installs the navigation.
  configureNavigationController();
}

void QMGuardaneViewController::configureNavigationController() {
  std::shared_ptr<ui::UIViewController> root = settings_;
  // The settings page takes precedence; the picker is the root only when no settings page has been
  // created.
  if (!root) root = picker_;
  if (!root || !isViewLoaded()) return;
  // Nothing to do if this page is already the root. A new request creates a new page object, so it
  // passes this check and replaces the old navigation.
  if (navigation_ && !navigation_->viewControllers().empty() && navigation_->viewControllers().front() == root) return;
  if (navigation_) {
    navigation_->view()->removeFromSuperview();
    navigation_->removeFromParentViewController();
  }
  navigation_ = std::make_shared<ui::UINavigationController>(root);
  // The order follows UIKit's rules for containment: the child is added first, then its view, and
  // didMove comes last.
  addChildViewController(navigation_);
  navigation_->view()->setTintColor(keyColor());
  navigation_->view()->setFrame(view()->bounds());
  navigation_->view()->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  view()->addSubview(navigation_->view());
  navigation_->didMoveToParentViewController(this);
}

void QMGuardaneViewController::configureApplicationStateMonitor() {
  // One registration is enough, and a second would deliver each state twice. The flag is cleared
  // when the host terminates.
  if (monitoring_ || !host_.monitorApplicationState) return;
  monitoring_ = true;
  std::weak_ptr<QMGuardaneViewController> weak = weakSelf();
  // The host side may keep this handler longer than the sheet lives, so it holds the controller
  // weakly.
  host_.monitorApplicationState([weak](std::int64_t state) {
    if (auto self = weak.lock()) self->hostApplicationStateDidChange(state);
  });
}

void QMGuardaneViewController::hostApplicationStateDidChange(std::int64_t state) {
  // States above 3 leave the session alone: 4 returns here, while 3 or less ends the session.
  if (state > 3) return;
  guardaneLog().debug("Host application state changed to %ld, terminating authorization session.", state);
  std::weak_ptr<QMGuardaneViewController> weak = weakSelf();
  platform::dispatch::Queue::main()->async([weak] {
    if (auto self = weak.lock()) self->hostDidTerminate();
  });
}

void QMGuardaneViewController::hostDidTerminate() {
  monitoring_ = false;
  // Several low states may each queue a call. The first clears the identifier, and the later ones
  // stop here.
  if (!sessionIdentifier_) return;
  const Error error = Error::withDescription(kQMHealthErrorDomain, kQMHostGoneErrorCode, "The host application is gone");
  finishWithError(error);
  // The identifier is needed for this call and is cleared right after, so viewDidDisappear will
  // not end the same transaction again.
  healthStore_->endAuthorizationDelegateTransaction(*sessionIdentifier_, error);
  sessionIdentifier_.reset();
}

void QMGuardaneViewController::authorizationSettingsViewControllerDidFinish(hui::SMAuthorizationSettingsViewController&,
                                                                            const std::optional<Error>& error) {
  transactionError_ = error;
  finishWithError(error);
}

void QMGuardaneViewController::documentPickerViewControllerDidFinish(hui::SMDocumentPickerViewController& picker,
                                                                     const std::optional<Error>& error) {
  if (error) {
    guardaneLog().log("Document selection failed with error: %{public}@.", *error);
    transactionError_ = error;
    finishWithError(error);
    return;
  }
  guardaneLog().log("Successfully selected authorization for document picker.");
  // A refused prompt still shows its picker, so the owner is checked again here and the user's
  // choice is not written.
  if (!promptSession_ || promptSession_->bundleIdentifier != host_.bundleIdentifier) {
    transactionError_ = wrongHost(promptSession_ ? promptSession_->bundleIdentifier : std::string("nobody"),
                                  host_.bundleIdentifier);
    finishWithError(transactionError_);
    return;
  }
  std::map<Uuid, std::int64_t> statuses;
  // All samples start as 1 and the enabled ones are then overwritten with 2: for A, B and C with B
  // enabled, the result is 1, 2, 1. Reversing the loops would lose the choice.
  for (const Uuid& sample : picker.allSamples()) statuses[sample] = 1;
  for (const Uuid& sample : picker.enabledSamples()) statuses[sample] = 2;
  std::weak_ptr<QMGuardaneViewController> weak = weakSelf();
  // The outcome is reported from the store's answer, so the host hears of success only after the
  // write has finished.
  healthStore_->setObjectAuthorizationStatuses(
      statuses, promptSession_->bundleIdentifier, [weak](bool, std::optional<Error> finished) {
        platform::dispatch::Queue::main()->async([weak, finished] {
          auto self = weak.lock();
          if (!self) return;
          guardaneLog().log("Finished setting status with error: %{public}@.",
                            finished ? finished->description() : std::string("(null)"));
          self->transactionError_ = finished;
          self->finishWithError(finished);
        });
      });
}

void QMGuardaneViewController::finishWithError(const std::optional<Error>& error) {
  // Once per sheet: a refused request's sheet that the user still answers says nothing more.
  if (reported_) return;
  // Set before the host is called, so a call that comes back in from the callback cannot report
  // twice.
  reported_ = true;
  if (host_.didFinishWithError) host_.didFinishWithError(error);
}

void QMGuardaneViewController::viewDidDisappear(bool animated) {
  ui::UIViewController::viewDidDisappear(animated);
  // Nothing is left to end if no transaction began, if it failed to begin, or if the host's
  // termination has already ended it.
  if (!sessionIdentifier_) return;
  std::optional<Error> error = std::move(transactionError_);
  // A moved-from optional still holds a value, so it is cleared explicitly to keep this error out
  // of a later transaction.
  transactionError_.reset();
  guardaneLog().debug("%{public}@: finishing authorization delegate transaction", className());
  healthStore_->endAuthorizationDelegateTransaction(*sessionIdentifier_, error);
  sessionIdentifier_.reset();
}

}  // namespace guardane
