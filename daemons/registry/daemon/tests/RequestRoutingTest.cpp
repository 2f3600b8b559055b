// Every request of both services reaches the handler of its component in a fully wired
// daemon: none falls back to the "not available" answer.
#include <set>

#include "daemons/registry/daemon/tests/Fixture.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind::testing {
namespace {

using platform::Array;
using platform::Value;
using platform::ValueType;
namespace reg = platform::registry;

// A value of the first type the argument may have.
Value sampleOf(const platform::ipc::ArgumentSpec& spec) {
  switch (spec.types.empty() ? ValueType::Null : spec.types.front()) {
    case ValueType::Bool: return Value(false);
    case ValueType::Int: return Value(std::int64_t{0});
    case ValueType::UInt: return Value(std::uint64_t{0});
    case ValueType::Double: return Value(0.0);
    case ValueType::String: return Value("sample");
    case ValueType::Data: return Value(platform::Data{1});
    case ValueType::Uuid: return Value(platform::Uuid::random());
    case ValueType::Array: return Value(Array{});
    case ValueType::Dictionary: return Value(platform::Dictionary{});
    default: return Value::null();
  }
}

class RequestRoutingTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    dialogsEnv_.emplace();
    dialogsEnv_->defaults = &defaults_;
    configure_ = [](ZRRegistryDaemonEnvironment& env) {
      env.seams.switcher = nullptr;  // the daemon's own switcher
      env.seams.links = nullptr;
    };
  }

  platform::testing::TemporaryDeviceRoot root_{"request-routing"};
  platform::UserDefaults defaults_;
};

TEST_F(RequestRoutingTest, EveryRequestOfBothServicesReachesItsHandler) {
  startAndSettle();
  EXPECT_EQ(daemon_->serviceTable().unbound(), std::vector<std::string>{});

  for (const auto* methods : {&ZRPublicServiceMethods(), &ZRPrivateServiceMethods()}) {
    for (const auto& method : *methods) {
      SCOPED_TRACE(method.name);
      Array arguments;
      for (const auto& spec : method.arguments) arguments.push_back(sampleOf(spec));
      onQueue([&] { daemon_->serve(method.name, arguments, [](Array) {}); });
      clock_.runUntilIdle();
    }
  }
  EXPECT_EQ(fallbacks(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quellind::testing
