// The field-test application Morquist: its application object (its own delegate) and the
// root navigation controller, which starts metric collection when its view loads.
//
// Start-up of the root navigation controller's view, in order: the old configuration is
// removed (its answer ignored), the resource "vok_test_lte.deviceconfig" of the main
// bundle is pushed ("pushing metric file"), the store's client listens again, and the SIM
// files are asked for once ("Querying SIM files"; query 9999, 0, 0x7F0013, 0, 0). A missing
// resource writes "Metric Log File path doesnt exist" and stops there; a refused push stops
// before the listen and the query.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "apps/Morquist/browser/Browser.h"
#include "apps/Morquist/metrics/MetricValidator.h"
#include "apps/Morquist/metrics/OBMWrapper.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"

namespace morquist {

inline constexpr const char* kMorquistApplicationClass = "Morquist_4.AppDelegate";
inline constexpr const char* kMorquistBundleIdentifier = "com.orvek.Morquist";

// Where a named resource of the application's bundle is, none when it is not there.
using ResourceLocator = std::function<std::optional<std::filesystem::path>(const std::string& name, const std::string& type)>;
ResourceLocator mainBundleResources();

class RootNavigationController : public platform::ui::UINavigationController {
 public:
  RootNavigationController(std::shared_ptr<OBMWrapper> wrapper, std::shared_ptr<MetricValidator> store,
                           ResourceLocator resources, std::ostream* out = nullptr);
  std::string className() const override { return "Morquist_4.RootNavigationController"; }

  const std::string myAppID = kOBMClientName;
  const std::string metricFileName = "vok_test_lte";
  const std::string metricFileType = "deviceconfig";
  const std::shared_ptr<OBMWrapper>& myOBMWrapper() const { return wrapper_; }
  const std::shared_ptr<MetricValidator>& myMetricValidator() const { return store_; }

  void viewDidLoad() override;

 private:
  std::shared_ptr<OBMWrapper> wrapper_;
  std::shared_ptr<MetricValidator> store_;
  ResourceLocator resources_;
  std::ostream* out_;
};

// The clients the application object is made with (registerClass(clients)). None from the
// runner, so the app runs on the process's: the wrapper over telephonyd's baseband manager
// and the store over it; a test that runs the app with no bus hands in-process ones.
struct MorquistClients {
  std::shared_ptr<OBMWrapper> wrapper;
  std::shared_ptr<MetricValidator> store;
};

class MorquistApplication : public platform::ui::UIApplication,
                            public platform::ui::UIApplicationDelegate,
                            public std::enable_shared_from_this<MorquistApplication> {
 public:
  static void registerClass(MorquistClients clients = {});
  static std::shared_ptr<MorquistApplication> shared();
  explicit MorquistApplication(MorquistClients clients = {}) : clients_(std::move(clients)) {}
  std::string className() const override { return kMorquistApplicationClass; }

  bool applicationWillFinishLaunchingWithOptions(platform::ui::UIApplication&, const platform::Dictionary&) override;
  std::shared_ptr<platform::ui::UIWindow> window() override { return window_; }
  std::shared_ptr<RootNavigationController> rootNavigationController() const { return root_; }

 private:
  MorquistClients clients_;
  std::shared_ptr<platform::ui::UIWindow> window_;
  std::shared_ptr<RootNavigationController> root_;
};

}  // namespace morquist
