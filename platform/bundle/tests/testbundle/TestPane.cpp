// A pane bundle: a principal class whose maker picks one of two implementations, a
// cell class, and a plain exported constant.
#include <cstdlib>

#include "platform/bundle/ClassRegistry.h"
#include "platform/bundle/tests/testbundle/TestPane.h"

namespace platform::bundle::testing {

class SyncedPane : public TestPane {
 public:
  std::string title() const override { return "synced"; }
};

class LegacyPane : public TestPane {
 public:
  std::string title() const override { return "legacy"; }
};

class DockCell : public TestCell {
 public:
  int rowHeight() const override { return 64; }
};

}  // namespace platform::bundle::testing

using namespace platform::bundle;
using namespace platform::bundle::testing;

extern "C" const char* const TestPaneSettingsDomain = "com.example.testpane";

extern "C" const Factory* PlatformBundleMain(ClassRegistry* registry) {
  registry->registerClass<DockCell, TestCell>("DockCell");
  return &registry->registerClass<TestPane>("MusicPane", []() -> std::shared_ptr<TestPane> {
    if (std::getenv("TEST_PANE_LEGACY")) return std::make_shared<LegacyPane>();
    return std::make_shared<SyncedPane>();
  });
}
