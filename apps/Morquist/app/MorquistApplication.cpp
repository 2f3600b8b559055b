/*
 * Wires the application together and starts metric collection once. The registered factory makes
 * the application object its own delegate; at launch that object settles on a wrapper and a store,
 * hands both to the root controller and shows the window. Collection begins in the root's
 * viewDidLoad and not in the launch method, so it waits until that view loads.
 */
#include "apps/Morquist/app/MorquistApplication.h"

#include <iostream>

#include "platform/bundle/Bundle.h"

namespace morquist {

namespace ui = platform::ui;

ResourceLocator mainBundleResources() {
  // The bundle is looked up at each call of the locator; having no main bundle gives the same
  // empty answer as having no path.
  return [](const std::string& name, const std::string& type) -> std::optional<std::filesystem::path> {
    auto bundle = platform::bundle::Bundle::mainBundle();
    if (!bundle) return std::nullopt;
    return bundle->pathForResource(name, type);
  };
}

// The base class is initialised before the members, so the launch list copies store while it is
// still set; store_ moves from it afterwards.
RootNavigationController::RootNavigationController(std::shared_ptr<OBMWrapper> wrapper, std::shared_ptr<MetricValidator> store,
                                                   ResourceLocator resources, std::ostream* out)
    : UINavigationController(std::make_shared<FTMViewController>(store)),
      wrapper_(std::move(wrapper)),
      store_(std::move(store)),
      resources_(std::move(resources)),
      out_(out ? out : &std::cout) {}

void RootNavigationController::viewDidLoad() {
  UINavigationController::viewDidLoad();
  if (wrapper_) (void)wrapper_->removeOWDConfigForAppid(myAppID);
  // Calling an empty std::function would throw, so an empty locator is treated as a missing
  // resource.
  const auto path = resources_ ? resources_(metricFileName, metricFileType) : std::nullopt;
  if (!path) {
    *out_ << "Metric Log File path doesnt exist" << std::endl;
    return;
  }
  *out_ << "pushing metric file" << std::endl;
  if (!wrapper_ || !wrapper_->addOWDConfigForAppId(myAppID, path->string())) return;
  if (store_ && store_->mySharedOBMInstance()) store_->mySharedOBMInstance()->listen();
  *out_ << "Querying SIM files" << std::endl;
  (void)wrapper_->querySpecificMetric(kOBMClientName, 9999, 0, 0x7F0013, 0, 0);
}

void MorquistApplication::registerClass(MorquistClients clients) {
  ui::UIClassRegistry::registerApplicationClass(kMorquistApplicationClass, [clients] {
    auto app = std::make_shared<MorquistApplication>(clients);
    // The object is its own delegate, so a strong reference here would be a cycle that keeps it
    // alive for good.
    app->setWeakDelegate(app);
    return app;
  });
}

std::shared_ptr<MorquistApplication> MorquistApplication::shared() {
  // Null when the delegate is unset or of another class.
  return std::dynamic_pointer_cast<MorquistApplication>(ui::UIApplication::sharedApplication().delegate());
}

bool MorquistApplication::applicationWillFinishLaunchingWithOptions(ui::UIApplication&, const platform::Dictionary&) {
  window_ = std::make_shared<ui::UIWindow>(ui::UIScreen::mainScreen().bounds());
  // The composition root: the wrapper and the store it was handed, else the process's (the
  // store made now starts listening); the pages are handed the store.
  auto wrapper = clients_.wrapper ? clients_.wrapper : OBMWrapper::sharedInstance();
  // The two clients fall back separately, so handing over just one pairs it with the process's
  // other one.
  auto store = clients_.store ? clients_.store : MetricValidator::sharedInstance();
  root_ = std::make_shared<RootNavigationController>(std::move(wrapper), std::move(store), mainBundleResources());
  window_->setRootViewController(root_);
  window_->makeKeyAndVisible();
  return true;
}

}  // namespace morquist
