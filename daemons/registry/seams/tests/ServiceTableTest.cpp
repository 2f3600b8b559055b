/*
 * Drives the service table the way its users do: a test binds handlers with on(), sends a method
 * name and an array of values through serve() or serveFromClient(), and looks at the array that
 * comes back. The cases follow a request from decoding, through the handler and its reply, to the
 * fallback answers given when values do not fit, no handler is bound or the component behind a
 * handler is gone. Handler signatures are checked at compile time by the static assertions in the
 * middle.
 */
#include "daemons/registry/seams/ZRServiceTable.h"

#include <gtest/gtest.h>

#include "platform/ipc/Errors.h"

namespace quellind {
namespace {

using platform::Array;
using platform::Uuid;
using platform::Value;
namespace reg = platform::registry;
namespace m = reg::method;
using P = reg::ZRPublicService;
using Private = reg::ZRPrivateService;

// Returns what the handler replied before serve() came back. If nothing was sent, the placeholder
// "no answer" is returned, which keeps a missing reply apart from an empty one. The sink refers to
// a local, so this helper does not suit a handler that keeps its request and replies later.
Array served(const ZRServiceTable& table, const std::string& method, Array values,
             std::shared_ptr<ZRCaller> caller = nullptr) {
  Array answer{Value("no answer")};
  EXPECT_TRUE(table.serve(method, values, std::move(caller), [&](Array v) { answer = std::move(v); })) << method;
  return answer;
}

// An error travels as the first value of an answer. An empty answer has no first value to decode
// and gives none.
std::optional<platform::Error> errorOf(const Array& answer) {
  return answer.empty() ? std::nullopt : reg::decodeError(answer[0]);
}

TEST(ServiceTableTest, HandlersGetTheirArgumentsDecodedAndTheirCaller) {
  ZRServiceTable table;
  std::optional<Uuid> seenID;
  bool seenFlag = false;
  table.on(P::kSwitchActiveDevice,
           [&](const ZRRequestFor<P::kSwitchActiveDevice>& request, std::optional<Uuid> id, bool flag) {
             seenID = id;
             seenFlag = flag;
             // Set through the request and read back from the caller below, which shows that the
             // context leads to the very caller passed to serve().
             request.context().setPairing(true);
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
  // seenID still held the first call's id, so an empty value here proves that the handler ran
  // again and got the null as none.
  EXPECT_EQ(seenID, std::nullopt);
}

TEST(ServiceTableTest, ValuesThatDoNotFitNeverReachTheHandlerAndCountAsFallbacks) {
  ZRServiceTable table;
  int calls = 0;
  table.on(P::kSwitchActiveDevice,
           [&](const ZRRequestFor<P::kSwitchActiveDevice>&, std::optional<Uuid>, bool) { ++calls; });
  // Three ways not to fit: a first value of the wrong type, a null that suits the optional id but
  // leaves the flag missing, and no values at all.
  for (const Array& values : {Array{Value("not a uuid"), Value(true)}, Array{Value::null()}, Array{}}) {
    auto answer = served(table, m::kSwitchActiveDevice, values);
    ASSERT_TRUE(errorOf(answer));
    EXPECT_TRUE(errorOf(answer)->is(reg::ZRPairingErrorDomain, reg::kZRPairingErrorInternal));
  }
  EXPECT_EQ(calls, 0);
  // The same name three times: every failed call adds an entry, repeats included.
  EXPECT_EQ(table.fallbacks(), std::vector<std::string>(3, m::kSwitchActiveDevice));
}

// The forms a client may send a count, a signed number or a passcode in all reach the
// handler as the one type it declares.
TEST(ServiceTableTest, NumbersSentInAnyOfTheirFormsReachTheHandlerAsTheDeclaredType) {
  ZRServiceTable table;
  std::vector<std::uint64_t> indexes;
  std::vector<std::int64_t> passcodes;
  table.on(P::kDeviceIDAtSwitchIndex, [&](const ZRRequestFor<P::kDeviceIDAtSwitchIndex>& request, reg::ZRCount index) {
    indexes.push_back(index.value);
    request.reply(std::nullopt, std::nullopt);
  });
  table.on(P::kNotifyPasscode, [&](const ZRRequestFor<P::kNotifyPasscode>&, reg::ZRPasscodeNumber passcode,
                                   std::optional<Uuid>) { passcodes.push_back(passcode.value); });
  served(table, m::kDeviceIDAtSwitchIndex, {Value(std::uint64_t{3})});
  served(table, m::kDeviceIDAtSwitchIndex, {Value(std::int64_t{4})});
  // One value for each form: the signed and unsigned numbers pass unchanged, 42.9 loses its
  // fraction and becomes 42, and true becomes 1.
  for (const Value& passcode : {Value(std::int64_t{123456}), Value(std::uint64_t{7}), Value(42.9), Value(true)}) {
    // This handler sends no reply, so the table is called directly, with neither a caller nor a
    // sink.
    table.serve(m::kNotifyPasscode, {passcode, Value::null()}, nullptr, nullptr);
  }
  EXPECT_EQ(indexes, (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(passcodes, (std::vector<std::int64_t>{123456, 7, 42, 1}));
}

// A handler must name its method's types exactly: no conversion hides a mismatch.
struct Component {};
// None of these lambdas is ever called; the assertions below look at their types alone.
auto switchIndexHandler = [](const ZRRequestFor<P::kSwitchIndex>&) {};
auto countAsSigned = [](const ZRRequestFor<P::kDeviceIDAtSwitchIndex>&, std::int64_t) {};
auto countAsCount = [](const ZRRequestFor<P::kDeviceIDAtSwitchIndex>&, reg::ZRCount) {};
auto extraArgument = [](const ZRRequestFor<P::kTriggerRecovery>&, bool) {};
auto otherMethodsRequest = [](const ZRRequestFor<P::kGetChangeHistory>&) {};
auto bodyRight = [](Component&, const ZRRequestFor<P::kSetObliterationEnabled>&, bool) {};
auto bodyWrong = [](Component&, const ZRRequestFor<P::kSetObliterationEnabled>&, int) {};
static_assert(ZRHandlerFor<decltype(switchIndexHandler), decltype(P::kSwitchIndex)>);
static_assert(ZRHandlerFor<decltype(countAsCount), decltype(P::kDeviceIDAtSwitchIndex)>);
// A plain std::int64_t is turned down although the value inside a count is a number too: the
// declared type is reg::ZRCount, and a handler has to say so.
static_assert(!ZRHandlerFor<decltype(countAsSigned), decltype(P::kDeviceIDAtSwitchIndex)>);
static_assert(!ZRHandlerFor<decltype(extraArgument), decltype(P::kTriggerRecovery)>);
static_assert(!ZRHandlerFor<decltype(otherMethodsRequest), decltype(P::kSwitchIndex)>);
// The component comes first in the body's parameters and is supplied by the wrapper, so the check
// applies to the request and the arguments after it.
static_assert(ZRHandlerFor<ZRComponentHandler<Component, decltype(bodyRight)>, decltype(P::kSetObliterationEnabled)>);
// A bool converts to int without a word from the language, so a check for mere callability would
// let this body pass. It has to compare the types themselves.
static_assert(!ZRHandlerFor<ZRComponentHandler<Component, decltype(bodyWrong)>, decltype(P::kSetObliterationEnabled)>);

TEST(ServiceTableTest, AnUnboundMethodAnswersNotAvailableAndCountsAsAFallback) {
  ZRServiceTable table;
  // With nothing bound, the list must hold the methods of both services, so its size is the sum of
  // the two tables.
  EXPECT_EQ(table.unbound().size(), ZRPublicServiceMethods().size() + ZRPrivateServiceMethods().size());
  // Error first: pairing error 5; values: the empty answer; an empty reply: an error value.
  auto pairing = served(table, m::kKivraOOBAdvertiseAndPair, {Value("name")});
  ASSERT_TRUE(errorOf(pairing));
  EXPECT_TRUE(errorOf(pairing)->is(reg::ZRPairingErrorDomain, reg::kZRPairingErrorInternal));
  // Zero is this method's declared empty answer, so the answer alone does not show that nobody
  // served the request; the list of fallbacks below does.
  EXPECT_EQ(served(table, m::kSwitchIndex, {}), Array{Value(std::uint64_t{0})});
  auto empty = served(table, m::kTriggerRecovery, {});
  ASSERT_TRUE(errorOf(empty));
  EXPECT_EQ(errorOf(empty)->domain(), platform::ipc::kErrorDomain);
  // The names stand in the order of the calls.
  EXPECT_EQ(table.fallbacks(),
            (std::vector<std::string>{m::kKivraOOBAdvertiseAndPair, m::kSwitchIndex, m::kTriggerRecovery}));
  // A name neither service declares is not served at all.
  EXPECT_FALSE(table.serve("hlnNoSuchRequest", {}, nullptr, [](Array) {}));
}

TEST(ServiceTableTest, AReplyIsSentOnceWhateverTheHandlerDoes) {
  ZRServiceTable table;
  // Keeps a copy of the request beyond the handler's return, as a component does that answers
  // later.
  std::optional<ZRRequestFor<P::kTriggerRecovery>> later;
  table.on(P::kTriggerRecovery, [&](const ZRRequestFor<P::kTriggerRecovery>& request) {
    later = request;
    request.reply();
    request.refuse();
  });
  int answers = 0;
  table.serve(m::kTriggerRecovery, {}, nullptr, [&](Array) { ++answers; });
  ASSERT_TRUE(later);
  later->reply();
  later->unavailable();
  // Four attempts were made, two in the handler and two on the copy kept afterwards. The first
  // reply() wins, and the copy shares that outcome instead of having a reply of its own.
  EXPECT_EQ(answers, 1);
}

// A method whose reply has no values of its own is refused through the reply: over a
// connection as the service's refusal, inside the process as that refusal's error, and
// never as an empty success. One that declares refused values answers them.
TEST(ServiceTableTest, RefusalsGoThroughTheReplyUnlessTheMethodDeclaresItsValues) {
  ZRServiceTable table;
  table.on(P::kTriggerRecovery, [](const ZRRequestFor<P::kTriggerRecovery>& request) { request.refuse(); });
  table.on(Private::kStartWatchSetupPush, [](const ZRRequestFor<Private::kStartWatchSetupPush>& request) {
    request.refuseMissingEntitlement("some.key");
  });
  table.on(P::kSwitchActiveDevice, [](const ZRRequestFor<P::kSwitchActiveDevice>& request, std::optional<Uuid>, bool) {
    request.refuseMissingEntitlement("some.key");
  });

  struct Seen {
    // Both members are optional so that a test can tell an answer that never came from one that
    // came with no values.
    std::optional<Array> values;
    struct Refusal {
      bool missingEntitlement = false;
      std::string text;
    };
    std::optional<Refusal> refusal;
  };
  // Stands in for a connection: the answer has one callback for values and another for refusals,
  // and Seen records which of them ran. A failed result leaves values unset, so it cannot pass for
  // an empty answer.
  auto overConnection = [&](const std::string& method, Array args) {
    Seen seen;
    table.serve(method, args, nullptr,
                platform::ipc::Answer(
                    [&](platform::Result<Array> v) {
                      if (v.ok()) seen.values = std::move(v.value());
                    },
                    [&](bool missingEntitlement, std::string text) {
                      seen.refusal = Seen::Refusal{missingEntitlement, std::move(text)};
                    }));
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
  // The entitlement is missing here as well, yet the refusal callback stays unused, because this
  // method declares values of its own for the case.
  EXPECT_FALSE(declared.refusal);
  ASSERT_TRUE(declared.values);
  EXPECT_EQ(*declared.values, ZRRefusedAnswer(*ZRFindServiceMethod(m::kSwitchActiveDevice)));

  // The same handlers again, now through a plain sink with no way to signal a refusal. It arrives
  // as an encoded error instead, and the error code keeps the two kinds apart: RequestRefused for
  // refuse(), NotEntitled for a missing entitlement.
  auto refused = errorOf(served(table, m::kTriggerRecovery, {}));
  ASSERT_TRUE(refused);
  EXPECT_TRUE(platform::ipc::isError(*refused, platform::ipc::ErrorCode::RequestRefused)) << refused->description();
  auto notEntitled = errorOf(served(table, m::kStartWatchSetupPush, {}));
  ASSERT_TRUE(notEntitled);
  EXPECT_TRUE(platform::ipc::isError(*notEntitled, platform::ipc::ErrorCode::NotEntitled)) << notEntitled->description();
}

// A request that outlives the component serving it reaches nothing and answers the
// method's "not available" answer, alike for a client and for the daemon itself; a one-way
// request answers nothing.
TEST(ServiceTableTest, ARequestOutlivingItsComponentAnswersNotAvailable) {
  ZRServiceTable table;
  table.setPairingUnderWay([] { return true; });
  auto component = std::make_shared<Component>();
  std::weak_ptr<Component> weak = component;
  int calls = 0;
  // The handler is tied to the component by a weak pointer, so binding it does not keep the
  // component alive. Each body counts its calls, which shows later whether any of them ran.
  table.on(P::kUnpair, ZRHandlerOf(weak, [&](Component&, const ZRRequestFor<P::kUnpair>& request,
                                             std::optional<Uuid>, reg::ZROptions) {
             ++calls;
             request.replyError(std::nullopt);
           }));
  table.on(P::kSwitchIndex, ZRHandlerOf(weak, [&](Component&, const ZRRequestFor<P::kSwitchIndex>& request) {
             ++calls;
             request.reply(std::uint64_t{9});
           }));
  table.on(P::kTriggerRecovery, ZRHandlerOf(weak, [&](Component&, const ZRRequestFor<P::kTriggerRecovery>& request) {
             ++calls;
             request.reply();
           }));
  table.on(P::kPairingShouldContinue,
           ZRHandlerOf(weak, [&](Component&, const ZRRequestFor<P::kPairingShouldContinue>&) { ++calls; }));
  // Drops the one strong reference. The handlers stay bound, so what follows tests a lost
  // component and not an unbound method.
  component.reset();

  // The client holds both entitlements and is marked as pairing, so that its answers can equal the
  // daemon's; a refusal for lack of either would hide what is tested here.
  auto client = std::make_shared<ZRCaller>(
      "/usr/bin/tool", 7, std::set<std::string>{reg::kZREntitlementPairing, reg::kZREntitlementInternal});
  client->setPairing(true);
  const auto notServed = reg::encodeError(
      platform::ipc::makeError(platform::ipc::ErrorCode::NoReply, std::string(m::kTriggerRecovery) + " is not served by this build"));
  struct Case {
    const char* method;
    Array args;
    std::optional<Array> answer;  // none: no answer
  };
  const std::vector<Case> cases = {
      {m::kUnpair, {Value(Uuid::random()), Value::null()},
       Array{reg::encodeError(reg::zrGetPairingError(reg::kZRPairingErrorInternal))}},
      {m::kSwitchIndex, {}, Array{Value(std::uint64_t{0})}},
      {m::kTriggerRecovery, {}, Array{notServed}},
      {m::kPairingShouldContinue, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    for (bool fromClient : {false, true}) {
      SCOPED_TRACE(std::string(c.method) + (fromClient ? " from a client" : " from the daemon"));
      // Fresh for each pass, so that it stays empty when a one-way request is served and an
      // earlier answer cannot be taken for this one.
      std::optional<Array> answer;
      auto sink = [&](Array values) { answer = std::move(values); };
      if (fromClient) {
        EXPECT_TRUE(table.serveFromClient(ZRServiceTable::Side::Public, c.method, c.args, client, ZRValuesAnswer(sink)));
      } else {
        EXPECT_TRUE(table.serve(c.method, c.args, sink));
      }
      // Compares optionals: for the one-way method an empty array would fail, since no answer at
      // all is expected.
      EXPECT_EQ(answer, c.answer);
    }
  }
  EXPECT_EQ(calls, 0);
}

// The table is made inside the statement, which gtest runs in a child process, so the abort ends
// that process and leaves the test program running.
TEST(ServiceTableTest, BindingAMethodTwiceAborts) {
  EXPECT_DEATH(
      {
        ZRServiceTable table;
        table.on(P::kTriggerRecovery, [](const ZRRequestFor<P::kTriggerRecovery>&) {});
        table.on(P::kTriggerRecovery, [](const ZRRequestFor<P::kTriggerRecovery>&) {});
      },
      "");
}

}  // namespace
}  // namespace quellind
