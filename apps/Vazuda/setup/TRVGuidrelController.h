// The contract between the set-up pages and the flow engine that shows them.
//
// A page adopts TRVGuidrelController (the companion host's BPSGuidrelController with a
// few more optional operations). Optional operations answer std::nullopt, or do nothing,
// when the page does not implement them; the engine treats a missing answer as the
// contract says (a missing "may go back" counts as yes, a missing run test runs).
//
// The engine is the page's delegate (TRVGuidrelControllerDelegate). Pages never push,
// pop or present set-up pages themselves: they report done, name the page that follows,
// or end a hold they asked for. Everything here runs on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/registry/TRVAppServices.h"
#include "platform/settings/companion/BPSGuidrel.h"
#include "platform/ui/Controllers.h"

namespace vazuda {

class TRVGuidrelController;
class TRVGuidrelNavigationController;

class TRVGuidrelControllerDelegate : public platform::settings::BPSGuidrelControllerDelegate {
 public:
  // The page is done and names the class of the page to show next.
  virtual void guidrelControllerDone(platform::settings::BPSGuidrelController& page,
                                     const std::string& nextControllerClass) = 0;
  using BPSGuidrelControllerDelegate::guidrelControllerDone;
  // Answers nothing: pages do not choose where the flow goes back to.
  virtual std::shared_ptr<platform::settings::BPSGuidrelController> popToGuidrelControllerWithClass(
      const std::string& className, bool animated) = 0;
  virtual std::shared_ptr<platform::settings::BPSGuidrelController> topGuidrelController() const = 0;
  virtual std::shared_ptr<platform::settings::BPSGuidrelController> nextControllerAfterHold() const = 0;
  virtual bool guidrelControllerIsBeingHeldOff(const platform::settings::BPSGuidrelController& page) const = 0;
  virtual void guidrelControllerCancelAnyHold() = 0;
  virtual void guidrelControllerDone(platform::settings::BPSGuidrelController& page, unsigned transitionToMode) = 0;
  virtual void displayCompanionTooOldPairingFailureAlertWithDismissalHandler(std::function<void()> handler) = 0;
  virtual void displayUpdateControllerAnimated(bool animated, std::function<void()> completion) = 0;

  // The flow's record of what this set-up did.
  virtual bool hasAddedPasscode() const = 0;
  virtual void setHasAddedPasscode(bool value) = 0;
  virtual bool hasSignedInToNimbra() const = 0;
  virtual void setHasSignedInToNimbra(bool value) = 0;
  virtual bool hasSignedInToPellin() const = 0;
  virtual void setHasSignedInToPellin(bool value) = 0;
  virtual bool hasSignedInToLorvi() const = 0;
  virtual void setHasSignedInToLorvi(bool value) = 0;
  virtual bool hasSignedInToSorraStore() const = 0;
  virtual void setHasSignedInToSorraStore(bool value) = 0;
  virtual bool hasCombinedRVXSignInFailed() const = 0;
  virtual void setHasCombinedRVXSignInFailed(bool value) = 0;
  virtual bool waitingForSilentNimbraSignInToComplete() const = 0;
  virtual bool waitingForSilentPellinSignInToComplete() const = 0;
  virtual bool waitingForSilentLorviSignInToComplete() const = 0;
  virtual bool waitingForSilentSorraStoreSignInToComplete() const = 0;
  virtual bool silentNimbraSignInWasSuccessful() const = 0;
  virtual bool silentPellinSignInWasSuccessful() const = 0;
  virtual bool silentLorviSignInWasSuccessful() const = 0;
  virtual bool silentSorraStoreSignInWasSuccessful() const = 0;

  // The app's services the engine was handed, for its pages (none outside the app).
  virtual TRVAppServices appServices() const { return {}; }
};

class TRVGuidrelController : public platform::settings::BPSGuidrelController {
 public:
  // The engine, when the page's delegate is one.
  std::shared_ptr<TRVGuidrelControllerDelegate> delegate() const {
    return std::dynamic_pointer_cast<TRVGuidrelControllerDelegate>(BPSGuidrelController::delegate());
  }
  // The app's services, as the page's engine hands them on (none without an engine).
  // Kept from the last engine: a page's late callback, after its engine went, still reaches
  // the app.
  TRVAppServices appServices() const {
    if (auto engine = delegate()) services_ = engine->appServices();
    return services_;
  }
  // Implemented (true) by a page that leaves the navigation stack once the next page is
  // shown; it is then never returned to with the back button.
  virtual bool removeFromNavHierarchyOf(platform::ui::UINavigationController&) { return false; }
  virtual void didEstablishHold() {}
  // The page classes this page's class derives from, nearest first, for the lookups
  // that match a class or its subclasses.
  virtual std::vector<std::string> guidrelSuperclassNames() const { return {}; }

 private:
  mutable TRVAppServices services_;
};

// Whether the object (a page, a view controller or both) is of the named class or a
// subclass of it.
bool TRVGuidrelIsKindOfClass(const platform::settings::BPSGuidrelController* page,
                             const platform::ui::UIViewController* viewController, const std::string& name);

// A page whose hold may show a wait page once it has lasted its grace period.
class TRVWaitScreenGuidrelController : public TRVGuidrelController {
 public:
  virtual bool holdWithWaitScreen() = 0;
  virtual double waitScreenPushGracePeriod() = 0;
  virtual std::string localizedDescription() = 0;
};

// The usual page: a view controller that is its own page.
class TRVGuidrelPage : public platform::ui::UIViewController, public TRVGuidrelController {
 public:
  // Reports done to the engine (nothing when the page has none).
  void reportDone();
  void reportDone(const std::string& nextControllerClass);
};

// The class-level questions a page class may answer before any page of it exists.
struct TRVGuidrelClassTraits {
  std::function<std::optional<bool>(TRVGuidrelControllerDelegate&)> controllerNeedsToRunForGuidrelControllerDelegate;
  std::function<std::optional<bool>()> controllerNeedsToRun;
};
// The traits of a page class whose run rule asks the registry's active watch: the engine
// asks it with the registry of its services.
inline TRVGuidrelClassTraits TRVGuidrelTraitsOfFlowRegistry(
    std::optional<bool> (*rule)(const std::shared_ptr<ZRAppRegistryInterface>& registry)) {
  return {.controllerNeedsToRunForGuidrelControllerDelegate =
              [rule](TRVGuidrelControllerDelegate& flow) { return rule(flow.appServices().registry()); },
          .controllerNeedsToRun = {}};
}

// Registers a built-in page class under its name: the flow table and the named next
// pages reach it only through this registration (an unregistered class is not built and
// is absent from the walk).
template <class Page>
void TRVRegisterGuidrelClass(const std::string& name, TRVGuidrelClassTraits traits = {});
void TRVRegisterGuidrelClassTraits(const std::string& name, TRVGuidrelClassTraits traits);
const TRVGuidrelClassTraits* TRVGuidrelClassTraitsForName(const std::string& name);
// Each unlock page class answers whether unlocking with the phone is required (no answer:
// no); the first registration for a class holds.
void TRVRegisterUnlockIsMandatory(const std::string& className, std::function<bool()> isMandatory);
bool TRVGuidrelUnlockIsMandatory(const std::string& className);

}  // namespace vazuda

#include "platform/bundle/ClassRegistry.h"

namespace vazuda {

template <class Page>
void TRVRegisterGuidrelClass(const std::string& name, TRVGuidrelClassTraits traits) {
  platform::bundle::ClassRegistry::shared().registerClass<Page, platform::settings::BPSGuidrelController>(name);
  TRVRegisterGuidrelClassTraits(name, std::move(traits));
}

}  // namespace vazuda
