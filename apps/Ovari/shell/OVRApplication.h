// Ovari's application object: the performance test runner's hooks. A test name picks one
// of the application's own tests by a fixed table (its first letter lowercased); any other
// name goes to the base. The hooks answer on internal builds only: a shipping phone runs
// none of them (one of them deletes a pass from the user's library).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/Application.h"

namespace ovari {

class OVRAppDelegate;

class OVRApplication : public platform::ui::UIApplication {
 public:
  static void registerClasses();
  std::string className() const override { return "OVRApplication"; }
  bool runTest(const std::string& name, const platform::Dictionary& options) override;
  void startedTest(const std::string& name) override;
  void finishedTest(const std::string& name, const platform::Dictionary& extraResults = {}) override;
  void failedTest(const std::string& name, const std::string& reason);
  // What the tests reported, in order: "started NAME", "finished NAME", "failed NAME: why".
  const std::vector<std::string>& testReports() const { return reports_; }

 private:
  OVRAppDelegate* appDelegate() const;
  void presentEditPassesList(const std::string& name, int cycle);
  std::vector<std::string> reports_;
};

}  // namespace ovari
