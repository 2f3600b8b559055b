#include "daemons/registry/core/seams/ZRServiceTable.h"

#include <gtest/gtest.h>

#include "platform/ipc/Errors.h"

namespace quellind {
namespace {

using platform::Array;
using platform::Uuid;
using platform::Value;
namespace reg = platform::registry;
namespace m = reg::method;

Array served(const ZRServiceTable& table, const std::string& method, Array values,
             std::shared_ptr<ZRCaller> caller = nullptr) {
  Array answer{Value("no answer")};
  EXPECT_TRUE(table.serve(method, values, std::move(caller), [&](Array v) { answer = std::move(v); })) << method;
  return answer;
}

std::optional<platform::Error> errorOf(const Array& answer) {
  return answer.empty() ? std::nullopt : reg::decodeError(answer[0]);
}

TEST(ServiceTableTest, HandlersGetTheirArgumentsDecodedAndTheirCaller) {
  ZRServiceTable table;
  std::optional<Uuid> seenID;
  bool seenFlag = false;
  table.on<std::optional<Uuid>, bool>(m::kSwitchActiveDevice,
                                      [&](const ZRRequest& request, std::optional<Uuid> id, bool flag) {
                                        seenID = id;
                                        seenFlag = flag;
                                        request.caller().setPairing(true);
                                        request.replyError(std::nullopt);
                                      });
  auto caller = std::make_shared<ZRCaller>("/usr/bin/tool", 7, std::set<std::string>{});
  Uuid id = Uuid::random();
  EXPECT_EQ(served(table, m::kSwitchActiveDevice, {Value(id), Value(true)}, caller), Array{Value::null()});
  EXPECT_EQ(seenID, id);
  EXPECT_TRUE(seenFlag);
  EXPECT_TRUE(caller->isPairing());
  // None travels as null.
  served(table, m::kSwitchActiveDevice, {Value::null(), Value(false)});
  EXPECT_EQ(seenID, std::nullopt);
}

TEST(ServiceTableTest, ValuesThatDoNotFitNeverReachTheHandler) {
  ZRServiceTable table;
  int calls = 0;
  table.on<std::optional<Uuid>, bool>(m::kSwitchActiveDevice, [&](const ZRRequest&, std::optional<Uuid>, bool) { ++calls; });
  table.on<bool>(m::kTriggerRecovery, [&](const ZRRequest&, bool) { ++calls; });
  for (const Array& values : {Array{Value("not a uuid"), Value(true)}, Array{Value::null()}, Array{}}) {
    auto answer = served(table, m::kSwitchActiveDevice, values);
    ASSERT_TRUE(errorOf(answer));
    EXPECT_TRUE(errorOf(answer)->is(reg::ZRPairingErrorDomain, reg::kZRPairingErrorInternal));
  }
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(table.fallbacks().empty());
}

TEST(ServiceTableTest, AnUnboundMethodAnswersNotAvailableAndCountsAsAFallback) {
  ZRServiceTable table;
  EXPECT_EQ(table.unbound().size(), reg::ZRPublicServiceMethods().size() + reg::ZRPrivateServiceMethods().size());
  // Error first: pairing error 5; values: the empty answer; an empty reply: an error value.
  auto pairing = served(table, m::kKivraOOBAdvertiseAndPair, {Value("name")});
  ASSERT_TRUE(errorOf(pairing));
  EXPECT_TRUE(errorOf(pairing)->is(reg::ZRPairingErrorDomain, reg::kZRPairingErrorInternal));
  EXPECT_EQ(served(table, m::kSwitchIndex, {}), Array{Value(std::uint64_t{0})});
  auto empty = served(table, m::kTriggerRecovery, {});
  ASSERT_TRUE(errorOf(empty));
  EXPECT_EQ(errorOf(empty)->domain(), platform::ipc::kErrorDomain);
  EXPECT_EQ(table.fallbacks(),
            (std::vector<std::string>{m::kKivraOOBAdvertiseAndPair, m::kSwitchIndex, m::kTriggerRecovery}));
  // A name neither service declares is not served at all.
  EXPECT_FALSE(table.serve("hlnNoSuchRequest", {}, nullptr, [](Array) {}));
}

TEST(ServiceTableTest, AReplyIsSentOnceWhateverTheHandlerDoes) {
  ZRServiceTable table;
  ZRReply later;
  table.on<>(m::kTriggerRecovery, [&](const ZRRequest& request) {
    later = request.replier();
    request.reply();
    request.refuse();
  });
  int answers = 0;
  table.serve(m::kTriggerRecovery, {}, nullptr, [&](Array) { ++answers; });
  later({});
  EXPECT_EQ(answers, 1);
}

// A method whose reply has no values of its own is refused through the reply: over a
// connection as the service's refusal, inside the process as that refusal's error, and
// never as an empty success. One that declares refused values answers them.
TEST(ServiceTableTest, RefusalsGoThroughTheReplyUnlessTheMethodDeclaresItsValues) {
  ZRServiceTable table;
  table.on<>(m::kTriggerRecovery, [](const ZRRequest& request) { request.refuse(); });
  table.on<>(m::kStartWatchSetupPush, [](const ZRRequest& request) { request.refuseMissingEntitlement("some.key"); });
  table.on<std::optional<Uuid>, bool>(m::kSwitchActiveDevice, [](const ZRRequest& request, std::optional<Uuid>, bool) {
    request.refuseMissingEntitlement("some.key");
  });

  struct Seen {
    std::optional<Array> values;
    std::optional<ZRReply::Refusal> refusal;
  };
  auto overConnection = [&](const std::string& method, Array args) {
    Seen seen;
    table.serve(method, args, nullptr,
                ZRReply([&](Array v) { seen.values = std::move(v); },
                        [&](const ZRReply::Refusal& refusal) { seen.refusal = refusal; }));
    return seen;
  };
  auto recovery = overConnection(m::kTriggerRecovery, {});
  ASSERT_TRUE(recovery.refusal);
  EXPECT_FALSE(recovery.refusal->missingEntitlement);
  EXPECT_FALSE(recovery.values);
  auto diff = overConnection(m::kStartWatchSetupPush, {});
  ASSERT_TRUE(diff.refusal);
  EXPECT_TRUE(diff.refusal->missingEntitlement);
  EXPECT_EQ(diff.refusal->text, "some.key");
  auto declared = overConnection(m::kSwitchActiveDevice, {Value(Uuid::random()), Value(true)});
  EXPECT_FALSE(declared.refusal);
  ASSERT_TRUE(declared.values);
  EXPECT_EQ(*declared.values, reg::ZRRefusedAnswer(*reg::ZRFindServiceMethod(m::kSwitchActiveDevice)));

  auto refused = errorOf(served(table, m::kTriggerRecovery, {}));
  ASSERT_TRUE(refused);
  EXPECT_TRUE(platform::ipc::isError(*refused, platform::ipc::ErrorCode::RequestRefused)) << refused->description();
  auto notEntitled = errorOf(served(table, m::kStartWatchSetupPush, {}));
  ASSERT_TRUE(notEntitled);
  EXPECT_TRUE(platform::ipc::isError(*notEntitled, platform::ipc::ErrorCode::NotEntitled)) << notEntitled->description();
}

TEST(ServiceTableTest, BindingAnUndeclaredOrAlreadyBoundMethodAborts) {
  EXPECT_DEATH(
      {
        ZRServiceTable table;
        table.on<>("hlnNoSuchRequest", [](const ZRRequest&) {});
      },
      "");
  EXPECT_DEATH(
      {
        ZRServiceTable table;
        table.on<>(m::kTriggerRecovery, [](const ZRRequest&) {});
        table.on<>(m::kTriggerRecovery, [](const ZRRequest&) {});
      },
      "");
}

}  // namespace
}  // namespace quellind
