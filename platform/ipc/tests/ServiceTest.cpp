// The typed service definition: the wire interface it derives, its handlers reached in
// process (the fake) and over the bus (a listener of this process), and the fallbacks.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/ipc/BusUse.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/base/testing/WaitUntil.h"

namespace platform::ipc {
namespace {

struct Counter {
  static constexpr const char* kInterfaceName = "platform.ipc.test.Counter";
  static constexpr Method<Returns<std::uint64_t>, std::string> kCount{"count"};
  static constexpr Method<Returns<std::int64_t, std::string>, std::int64_t, std::optional<std::string>> kPair{"pair"};
  static constexpr Method<ErrorFirst<std::vector<std::string>>, bool> kNames{"names"};
  static constexpr Method<ErrorFirst<>, Uuid> kRemove{"remove"};
  static constexpr Method<OneWay, std::string> kNote{"note"};
  static constexpr Method<Returns<>, std::vector<std::vector<std::string>>> kNested{"nested"};
  static constexpr Method<Returns<Dictionary>, Dictionary> kGuarded{"guarded", "platform.ipc.test.guarded", 7};
  static constexpr Method<Returns<>> kUnserved{"unserved"};
  static constexpr auto kMethods = std::tuple(kCount, kPair, kNames, kRemove, kNote, kNested, kGuarded, kUnserved);
};

struct Other {
  static constexpr const char* kInterfaceName = "platform.ipc.test.Other";
  static constexpr Method<Returns<std::uint64_t>, std::string> kCount{"count"};
  static constexpr auto kMethods = std::tuple(kCount);
};

using CountRequest = RequestFor<Counter::kCount>;
using NoteRequest = RequestFor<Counter::kNote>;

// The handler's types are the method's, exactly: a conversion would hide a mismatch.
static_assert(HandlerFor<void (*)(CountRequest, std::string), decltype(Counter::kCount)>);
static_assert(HandlerFor<void (*)(const CountRequest&, const std::string&), decltype(Counter::kCount)>);
static_assert(!HandlerFor<void (*)(CountRequest, std::int64_t), decltype(Counter::kCount)>);
static_assert(!HandlerFor<void (*)(CountRequest), decltype(Counter::kCount)>);
static_assert(!HandlerFor<void (*)(CountRequest, std::string, bool), decltype(Counter::kCount)>);
static_assert(!HandlerFor<void (*)(std::string), decltype(Counter::kCount)>);
static_assert(!HandlerFor<void (*)(RequestFor<Counter::kPair>, std::string), decltype(Counter::kCount)>);
static_assert(HandlerFor<void (*)(CountRequest, std::string) noexcept, decltype(Counter::kCount)>);
// A one-way handler may leave out the request that it cannot answer.
static_assert(HandlerFor<void (*)(std::string), decltype(Counter::kNote)>);
static_assert(HandlerFor<void (*)(NoteRequest, std::string), decltype(Counter::kNote)>);

std::string specOf(const std::vector<ArgumentSpec>& specs) {
  std::string out;
  for (const auto& spec : specs) out += (out.empty() ? "" : ", ") + spec.description();
  return out;
}

TEST(ServiceDefinitionTest, TheWireInterfaceComesFromTheTypes) {
  const Interface& i = Definition<Counter>::interface();
  EXPECT_EQ(i.name(), "platform.ipc.test.Counter");
  struct Case {
    const char* method;
    std::string arguments;
    std::optional<std::string> reply;
    Delivery delivery;
  } cases[] = {
      {"count", "string", "unsigned integer", Delivery::WithReply},
      {"pair", "integer, string|null", "integer, string", Delivery::WithReply},
      {"names", "bool", "dictionary|null, array of string", Delivery::WithReply},
      {"remove", "uuid", "dictionary|null", Delivery::WithReply},
      {"note", "string", std::nullopt, Delivery::OneWay},
      // Nothing on success, one error value on failure: either answer passes the connection.
      {"nested", "array of array", std::nullopt, Delivery::WithReply},
      {"guarded", "dictionary", "dictionary", Delivery::WithReply},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const MethodSpec* spec = i.find(c.method);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(specOf(spec->arguments), c.arguments);
    ASSERT_EQ(spec->reply.has_value(), c.reply.has_value());
    if (c.reply) {
      EXPECT_EQ(specOf(*spec->reply), *c.reply);
    }
    EXPECT_EQ(spec->delivery, c.delivery);
  }
  EXPECT_EQ(i.find("guarded")->entitlement, "platform.ipc.test.guarded");
  EXPECT_TRUE(i.find("count")->entitlement.empty());
  EXPECT_EQ(i.find("remove")->slot, 3u);
  EXPECT_EQ(Definition<Counter>::methods()[6].grant, 7);
}

// Binds every method but kUnserved, as a service of the test would.
void bindCounter(Service<Counter>& service) {
  service.on(Counter::kCount, [](CountRequest request, const std::string& text) { request.reply(text.size()); });
  service.on(Counter::kPair, [](RequestFor<Counter::kPair> request, std::int64_t n, std::optional<std::string> s) {
    request.reply(n * 2, s.value_or("none"));
  });
  service.on(Counter::kNames, [](RequestFor<Counter::kNames> request, bool fail) {
    if (fail) return request.fail(Error::withDescription("test", 3, "no names"));
    request.reply({"a", "b"});
  });
  service.on(Counter::kRemove, [](RequestFor<Counter::kRemove> request, Uuid) { request.reply(); });
  service.on(Counter::kNote, [](std::string) {});
  service.on(Counter::kNested, [](RequestFor<Counter::kNested> request, std::vector<std::vector<std::string>>) {
    request.reply();
  });
  service.on(Counter::kGuarded, [](RequestFor<Counter::kGuarded> request, Dictionary d) {
    if (request.method().grant != 7) return request.refuse("wrong grant");
    request.reply(std::move(d));
  });
}

TEST(ServiceDefinitionTest, UnboundListsTheMethodsNobodyServes) {
  Service<Counter> service;
  EXPECT_EQ(service.unbound().size(), 8u);
  bindCounter(service);
  EXPECT_EQ(service.unbound(), std::vector<std::string>{"unserved"});
  EXPECT_TRUE(service.isBound("count"));
  EXPECT_FALSE(service.isBound("unserved"));
  EXPECT_FALSE(service.isBound("nothing"));
}

TEST(ServiceDefinitionDeathTest, BindingTwiceIsAProgrammingError) {
  Service<Counter> service;
  service.on(Counter::kNote, [](std::string) {});
  EXPECT_DEATH(service.on(Counter::kNote, [](std::string) {}), "two handlers");
}

class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { bindCounter(fake_.service()); }
  testing::FakeService<Counter> fake_;
  Client<Counter> client_ = fake_.client(std::chrono::seconds(10));
};

TEST_F(FakeServiceTest, TypedCallsAnswerTypedResults) {
  Result<std::uint64_t> count = client_.call(Counter::kCount, "four");
  ASSERT_TRUE(count.ok()) << count.error().description();
  EXPECT_EQ(*count, 4u);

  auto pair = client_.call(Counter::kPair, std::int64_t{21}, std::nullopt);
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(*pair, std::make_tuple(std::int64_t{42}, std::string("none")));

  auto names = client_.call(Counter::kNames, false);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(client_.call(Counter::kRemove, Uuid::random()).ok());

  Dictionary d{{"k", Value(1)}};
  auto guarded = client_.call(Counter::kGuarded, d);
  ASSERT_TRUE(guarded.ok());
  EXPECT_EQ(*guarded, d);
  EXPECT_TRUE(fake_.fallbacks().empty());
}

TEST_F(FakeServiceTest, AnErrorFirstReplyAnswersItsErrorAsTheResultsError) {
  auto names = client_.call(Counter::kNames, true);
  ASSERT_FALSE(names.ok());
  EXPECT_TRUE(names.error().is("test", 3)) << names.error().description();
}

TEST_F(FakeServiceTest, AsynchronousCallsAnswerOnceOnTheServicesQueue) {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<std::uint64_t>> answer;
  bool onQueue = false;
  client_.call(Counter::kCount, std::string("three"), [&](Result<std::uint64_t> result) {
    std::lock_guard lock(mutex);
    onQueue = fake_.queue()->isCurrent();
    answer.emplace(std::move(result));
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return answer.has_value(); }));
  ASSERT_TRUE(answer->ok());
  EXPECT_EQ(**answer, 5u);
  EXPECT_TRUE(onQueue);
}

TEST_F(FakeServiceTest, AMethodNobodyServesIsRecordedAndAnsweredAsUnknown) {
  Status answered = client_.call(Counter::kUnserved);
  ASSERT_FALSE(answered.ok());
  EXPECT_TRUE(isError(answered.error(), ErrorCode::UnknownMethod)) << answered.error().description();
  ASSERT_EQ(fake_.fallbacks().size(), 1u);
  EXPECT_EQ(fake_.fallbacks()[0].method, "unserved");
}

TEST_F(FakeServiceTest, ValuesThatDoNotDecodeReachNoHandlerAndAreRecorded) {
  // The outer types fit the interface; an inner element does not fit the handler's type.
  std::optional<Result<Array>> answer;
  bool served = fake_.service().serve("nested", {Value(Array{Value(Array{Value(3)})})},
                                      Answer(Answer::Sink([&](Result<Array> r) { answer.emplace(std::move(r)); })));
  EXPECT_TRUE(served);
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  EXPECT_TRUE(isError(answer->error(), ErrorCode::RequestRefused));
  ASSERT_EQ(fake_.fallbacks().size(), 1u);
  EXPECT_EQ(fake_.fallbacks()[0].method, "nested");
  EXPECT_EQ(fake_.fallbacks()[0].reason, "the values do not fit the handler");
}

TEST_F(FakeServiceTest, AFallbackHandlerAnswersWhatReachesNoHandler) {
  std::vector<std::string> seen;
  fake_.service().setFallbackHandler([&](const MethodInfo& method, const Answer& answer) {
    seen.emplace_back(method.name);
    answer({});
  });
  EXPECT_TRUE(client_.call(Counter::kUnserved).ok());
  EXPECT_EQ(seen, std::vector<std::string>{"unserved"});
}

TEST(FakeServiceAnswerTest, ADroppedRequestAnswersNoReplyAndASecondAnswerIsIgnored) {
  testing::FakeService<Other> fake;
  fake.on(Other::kCount, [&](RequestFor<Other::kCount> request, std::string text) {
    if (text == "drop") return;
    request.reply(1);
    request.reply(2);
  });
  auto client = fake.client(std::chrono::seconds(10));
  auto dropped = client.call(Other::kCount, "drop");
  ASSERT_FALSE(dropped.ok());
  EXPECT_TRUE(isError(dropped.error(), ErrorCode::NoReply)) << dropped.error().description();
  auto once = client.call(Other::kCount, "twice");
  ASSERT_TRUE(once.ok());
  EXPECT_EQ(*once, 1u);
}

// A method whose success carries nothing reports a failure as one error value: the client
// reads it as that error, an empty answer as success, and anything else as malformed.
TEST(FakeServiceAnswerTest, AnEmptyReplysSingleErrorValueIsTheCallsError) {
  testing::FakeService<Counter> fake;
  fake.on(Counter::kNested, [](RequestFor<Counter::kNested> request, std::vector<std::vector<std::string>> rows) {
    if (rows.empty()) return request.reply();
    if (rows.size() == 1) return request.answer()(Array{Error("test.domain", 28).toValue()});
    request.answer()(Array{Value("not an error")});
  });
  auto client = fake.client();
  EXPECT_TRUE(client.call(Counter::kNested, std::vector<std::vector<std::string>>{}).ok());
  auto failed = client.call(Counter::kNested, std::vector<std::vector<std::string>>{{"a"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().domain(), "test.domain");
  EXPECT_EQ(failed.error().code(), 28);
  auto odd = client.call(Counter::kNested, std::vector<std::vector<std::string>>{{"a"}, {"b"}});
  ASSERT_FALSE(odd.ok());
  EXPECT_TRUE(isError(odd.error(), ErrorCode::ArgumentsRefused)) << odd.error().description();
}

TEST(FakeServiceAnswerTest, ARefusalReachesTheClientAsTheServicesError) {
  testing::FakeService<Other> fake;
  fake.on(Other::kCount, [](RequestFor<Other::kCount> request, std::string) { request.refuse("not now"); });
  auto refused = fake.client().call(Other::kCount, "x");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(isError(refused.error(), ErrorCode::RequestRefused));
  EXPECT_TRUE(isRefusal(refused.error()));
}

// ---- a context per connection ------------------------------------------------------

// Who called, as a service with a context keeps it: what it may do and what it did.
struct Caller {
  std::string name;
  bool guardedKey = false;
  bool allowed = true;
  std::vector<std::string> notes;
  std::uint64_t counted = 0;
};

std::shared_ptr<Caller> makeCaller(std::string name, bool guardedKey = false, bool allowed = true) {
  auto caller = std::make_shared<Caller>();
  caller->name = std::move(name);
  caller->guardedKey = guardedKey;
  caller->allowed = allowed;
  return caller;
}

// Refuses kGuarded to a caller without the key and kPair to one not allowed; answers a
// refused kCount with zero instead of an error, the way a method with empty values would.
class CallerPolicy final : public RefusalPolicy<Caller> {
 public:
  std::optional<Refusal> check(const MethodInfo& method, Caller& caller) const override {
    if (method.slot == Definition<Counter>::slotOf(Counter::kGuarded) && !caller.guardedKey) {
      return Refusal{RefusalKind::MissingEntitlement, "platform.ipc.test.guarded"};
    }
    if (method.slot == Definition<Counter>::slotOf(Counter::kPair) && !caller.allowed) {
      return Refusal{RefusalKind::NotAllowed, "pair comes only from an allowed caller"};
    }
    return std::nullopt;
  }
  void answer(const MethodInfo& method, const Refusal& refusal, const Answer& answer) const override {
    if (method.slot == Definition<Counter>::slotOf(Counter::kCount)) return answer(Array{Value(std::uint64_t{0})});
    RefusalPolicy<Caller>::answer(method, refusal, answer);
  }
};

using CallerService = Service<Counter, Caller>;

// A handler object held weakly by the service.
struct Tally {
  std::uint64_t total = 0;
  void count(ContextRequestFor<Counter::kCount, Caller> request, std::string text) {
    total += text.size();
    request.context().counted += text.size();
    request.reply(request.context().counted);
  }
};

std::shared_ptr<CallerService> makeCallerService(const std::shared_ptr<Tally>& tally) {
  auto service = std::make_shared<CallerService>(std::make_shared<CallerPolicy>());
  service->on(Counter::kCount, weakly(tally, &Tally::count));
  service->on(Counter::kPair,
              [](ContextRequestFor<Counter::kPair, Caller> request, std::int64_t n, std::optional<std::string> s) {
                request.reply(n, s.value_or(request.context().name));
              });
  service->on(Counter::kGuarded, [](ContextRequestFor<Counter::kGuarded, Caller> request, Dictionary d) {
    request.reply(std::move(d));
  });
  service->on(Counter::kNote, [](ContextRequestFor<Counter::kNote, Caller> request, std::string text) {
    request.context().notes.push_back(std::move(text));
  });
  service->on(Counter::kRemove, [](ContextRequestFor<Counter::kRemove, Caller> request, Uuid) {
    request.refuseWith({RefusalKind::NotAllowed, "nothing to remove"});
  });
  return service;
}

static_assert(ContextHandlerFor<void (*)(ContextRequestFor<Counter::kCount, Caller>, std::string),
                                decltype(Counter::kCount), Caller>);
static_assert(!ContextHandlerFor<void (*)(CountRequest, std::string), decltype(Counter::kCount), Caller>);
static_assert(!ContextHandlerFor<void (*)(ContextRequestFor<Counter::kCount, Caller>, std::int64_t),
                                 decltype(Counter::kCount), Caller>);
static_assert(ContextHandlerFor<Weakly<Tally, decltype(&Tally::count)>, decltype(Counter::kCount), Caller>);
static_assert(!ContextHandlerFor<Weakly<Tally, decltype(&Tally::count)>, decltype(Counter::kNames), Caller>);

Result<Array> serveIn(CallerService& service, std::string_view method, const Array& values,
                      std::shared_ptr<Caller> caller) {
  std::optional<Result<Array>> out;
  EXPECT_TRUE(service.serve(method, values, std::move(caller), Answer([&](Result<Array> r) { out.emplace(r); })));
  if (!out) return makeError(ErrorCode::NoReply, "no answer");
  return *out;
}

TEST(ContextServiceTest, EachRequestCarriesItsCallersContextAndThePolicyRefusesBeforeDecoding) {
  auto tally = std::make_shared<Tally>();
  auto service = makeCallerService(tally);
  auto keyed = makeCaller("keyed", true, true);
  auto plain = makeCaller("plain", false, false);
  const Dictionary dictionary{{"a", Value("b")}};
  struct Case {
    const char* what;
    std::shared_ptr<Caller> caller;
    const char* method;
    Array values;
    std::optional<ErrorCode> error;  // none: the values below
    Array answer;
    bool recorded = false;
  } cases[] = {
      {"the handler reads the caller", keyed, "pair", {Value(std::int64_t{4}), Value()}, {}, {Value(std::int64_t{4}), Value("keyed")}},
      {"a caller not allowed", plain, "pair", {Value(std::int64_t{4}), Value()}, ErrorCode::RequestRefused, {}},
      // The policy refuses before decoding: even values that do not fit answer the refusal.
      {"not allowed, malformed", plain, "pair", {Value("x")}, ErrorCode::RequestRefused, {}},
      {"with the key", keyed, "guarded", {Value(dictionary)}, {}, {Value(dictionary)}},
      {"without the key", plain, "guarded", {Value(dictionary)}, ErrorCode::NotEntitled, {}},
      {"malformed", keyed, "guarded", {Value("x")}, ErrorCode::RequestRefused, {}, true},
      {"nobody serves it", keyed, "unserved", {}, ErrorCode::RequestRefused, {}, true},
      {"no caller", nullptr, "pair", {Value(std::int64_t{4}), Value()}, ErrorCode::RequestRefused, {}, true},
      {"the handler refuses", keyed, "remove", {Value(Uuid())}, ErrorCode::RequestRefused, {}},
      // The policy's own answer for a method: zero, not an error.
      {"malformed, answered as the policy says", keyed, "count", {Value(std::int64_t{1})}, {}, {Value(std::uint64_t{0})}, true},
  };
  std::size_t recorded = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = serveIn(*service, c.method, c.values, c.caller);
    if (c.error) {
      ASSERT_FALSE(answer.ok());
      EXPECT_TRUE(isError(answer.error(), *c.error)) << answer.error().description();
    } else {
      ASSERT_TRUE(answer.ok()) << answer.error().description();
      EXPECT_EQ(*answer, c.answer);
    }
    if (c.recorded) ++recorded;
    ASSERT_EQ(service->fallbacks().size(), recorded);
    if (c.recorded) {
      EXPECT_EQ(service->fallbacks().back().method, c.method);
    }
  }
  EXPECT_FALSE(service->serve("nothing", {}, keyed, Answer([](Result<Array>) {})));

  // The process vouches for its own requests: the policy does not see them.
  std::optional<Result<Array>> vouched;
  service->serve("guarded", {Value(dictionary)}, plain, Answer([&](Result<Array> r) { vouched.emplace(r); }),
                 CallerService::Vetting::Vouched);
  ASSERT_TRUE(vouched && vouched->ok());
  EXPECT_EQ(**vouched, Array{Value(dictionary)});
  // An in-process answer with a refuser gets the refusal itself, as a connection's reply does.
  std::vector<std::pair<bool, std::string>> refusals;
  auto refuser = [&](bool missing, std::string text) { refusals.emplace_back(missing, std::move(text)); };
  service->serve("guarded", {Value(dictionary)}, plain, Answer([](Result<Array>) { FAIL(); }, refuser));
  service->serve("pair", {Value(std::int64_t{1}), Value()}, plain, Answer([](Result<Array>) { FAIL(); }, refuser));
  EXPECT_EQ(refusals, (std::vector<std::pair<bool, std::string>>{
                          {true, "platform.ipc.test.guarded"}, {false, "pair comes only from an allowed caller"}}));
  EXPECT_EQ(service->unbound(), (std::vector<std::string>{"names", "nested", "unserved"}));
}

TEST(ContextServiceTest, AWeaklyHeldHandlerServesWhileItsObjectLivesThenAnswersUnavailable) {
  auto tally = std::make_shared<Tally>();
  auto service = makeCallerService(tally);
  auto one = makeCaller("one");
  auto two = makeCaller("two");
  EXPECT_EQ(*serveIn(*service, "count", {Value("abc")}, one), Array{Value(std::uint64_t{3})});
  EXPECT_EQ(*serveIn(*service, "count", {Value("de")}, two), Array{Value(std::uint64_t{2})});
  EXPECT_EQ(*serveIn(*service, "count", {Value("f")}, one), Array{Value(std::uint64_t{4})});
  EXPECT_EQ(tally->total, 6u);
  std::weak_ptr<Tally> gone = tally;
  tally.reset();
  EXPECT_TRUE(gone.expired()) << "the service must not keep the handler's object";
  // The policy answers kCount's refusals with zero.
  EXPECT_EQ(*serveIn(*service, "count", {Value("abc")}, one), Array{Value(std::uint64_t{0})});
  EXPECT_EQ(one->counted, 4u);

  // A service without a context refuses the requests of a gone object.
  Service<Other> plain;
  struct Member {
    void count(RequestFor<Other::kCount> request, std::string text) { request.reply(text.size()); }
  };
  auto member = std::make_shared<Member>();
  plain.on(Other::kCount, weakly(member, &Member::count));
  auto call = [&] {
    std::optional<Result<Array>> out;
    plain.serve("count", {Value("xy")}, Answer([&](Result<Array> r) { out.emplace(r); }));
    return *out;
  };
  EXPECT_EQ(*call(), Array{Value(std::uint64_t{2})});
  member.reset();
  auto refused = call();
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(isError(refused.error(), ErrorCode::RequestRefused)) << refused.error().description();
}

// ---- over the bus ------------------------------------------------------------------

class BusServiceTest : public testing::PrivateBusTest {};

class CounterListener : public ListenerDelegate {
 public:
  bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override {
    auto service = std::make_shared<Service<Counter>>();
    bindCounter(*service);
    {
      std::lock_guard lock(mutex);
      services.push_back(service);
    }
    Service<Counter>::exportOn(*connection, service);
    connection->resume();
    return true;
  }
  std::vector<std::shared_ptr<Service<Counter>>> accepted() {
    std::lock_guard lock(mutex);
    return services;
  }

 private:
  std::mutex mutex;
  std::vector<std::shared_ptr<Service<Counter>>> services;
};

// A test that must run without a bus asks the record: a fake's client never opens one,
// while each listener and client connection is noted by its name, reached or not.
TEST_F(BusServiceTest, TheBusUseRecordNamesEveryOpeningAndAFakeMakesNone) {
  (void)takeSessionBusUse();
  testing::FakeService<Counter> fake;
  bindCounter(fake.service());
  auto counted = fake.client(std::chrono::seconds(20)).call(Counter::kCount, std::string("abc"));
  ASSERT_TRUE(counted.ok()) << counted.error().description();
  EXPECT_TRUE(takeSessionBusUse().empty());

  auto delegate = std::make_shared<CounterListener>();
  auto listener = Listener::create("platform.ipc.test.Noted");
  listener->setDelegate(delegate);
  ASSERT_TRUE(listener->resumeOwningName().ok());
  std::vector<std::string> used = takeSessionBusUse();
  EXPECT_EQ(used, std::vector<std::string>{"platform.ipc.test.Noted"});
  // Taking the record cleared it; a client connection opens its bus on the loop, after
  // resume() returned.
  auto connection = Connection::create("platform.ipc.test.NobodyHere");
  connection->resume();
  platform::testing::waitUntil([&] { return !(used = takeSessionBusUse()).empty(); }, 10);
  EXPECT_EQ(used, std::vector<std::string>{"platform.ipc.test.NobodyHere"});
  connection->invalidate();
  listener->invalidate();
}

TEST_F(BusServiceTest, TheSameDefinitionServesAndCallsOverTheBus) {
  auto delegate = std::make_shared<CounterListener>();
  auto listener = Listener::create("platform.ipc.test.Typed");
  listener->setDelegate(delegate);
  listener->resume();

  auto connection = Connection::create("platform.ipc.test.Typed");
  Client<Counter> client(connection, std::chrono::seconds(20));
  connection->resume();

  auto count = client.call(Counter::kCount, "abc");
  ASSERT_TRUE(count.ok()) << count.error().description();
  EXPECT_EQ(*count, 3u);
  auto pair = client.call(Counter::kPair, std::int64_t{-4}, std::optional<std::string>("x"));
  ASSERT_TRUE(pair.ok()) << pair.error().description();
  EXPECT_EQ(*pair, std::make_tuple(std::int64_t{-8}, std::string("x")));
  auto names = client.call(Counter::kNames, true);
  ASSERT_FALSE(names.ok());
  EXPECT_TRUE(names.error().is("test", 3)) << names.error().description();
  // The tests are granted the key: the connection lets the request through.
  auto guarded = client.call(Counter::kGuarded, Dictionary{{"a", Value("b")}});
  ASSERT_TRUE(guarded.ok()) << guarded.error().description();

  Status unserved = client.call(Counter::kUnserved);
  ASSERT_FALSE(unserved.ok());
  EXPECT_TRUE(isError(unserved.error(), ErrorCode::UnknownMethod)) << unserved.error().description();

  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<std::uint64_t>> answer;
  client.send(Counter::kNote, "one way");
  client.call(Counter::kCount, "12345", [&](Result<std::uint64_t> result) {
    std::lock_guard lock(mutex);
    answer.emplace(std::move(result));
    done.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&] { return answer.has_value(); }));
  }
  ASSERT_TRUE(answer->ok());
  EXPECT_EQ(**answer, 5u);
  auto accepted = delegate->accepted();
  ASSERT_EQ(accepted.size(), 1u);
  auto fallbacks = accepted[0]->fallbacks();
  ASSERT_EQ(fallbacks.size(), 1u);
  EXPECT_EQ(fallbacks[0].method, "unserved");
  connection->invalidate();
  listener->invalidate();
}

// Each accepted connection gets a caller of its own, made by the service's context maker.
class CallerListener : public ListenerDelegate {
 public:
  CallerListener() : service(makeCallerService(tally)) {
    service->setContextMaker([this](Connection& connection) {
      auto caller = std::make_shared<Caller>();
      std::lock_guard lock(mutex);
      caller->name = "caller " + std::to_string(callers.size());
      caller->guardedKey = callers.empty();  // only the first may call kGuarded
      caller->allowed = connection.processIdentifier() != 0;
      callers.push_back(caller);
      return caller;
    });
  }
  bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override {
    CallerService::exportOn(*connection, service);
    connection->resume();
    return true;
  }
  std::shared_ptr<Tally> tally = std::make_shared<Tally>();
  std::shared_ptr<CallerService> service;
  std::mutex mutex;
  std::vector<std::shared_ptr<Caller>> callers;
};

TEST_F(BusServiceTest, EveryConnectionHasItsOwnContextAndTheClientSeesThePolicysRefusals) {
  auto delegate = std::make_shared<CallerListener>();
  auto listener = Listener::create("platform.ipc.test.Callers");
  listener->setDelegate(delegate);
  listener->resume();

  auto first = Connection::create("platform.ipc.test.Callers");
  Client<Counter> one(first, std::chrono::seconds(20));
  first->resume();
  auto counted = one.call(Counter::kCount, "abc");
  ASSERT_TRUE(counted.ok()) << counted.error().description();
  auto second = Connection::create("platform.ipc.test.Callers");
  Client<Counter> two(second, std::chrono::seconds(20));
  second->resume();

  EXPECT_EQ(*two.call(Counter::kCount, "de"), 2u);
  EXPECT_EQ(*one.call(Counter::kCount, "f"), 4u);
  auto named = two.call(Counter::kPair, std::int64_t{1}, std::optional<std::string>());
  ASSERT_TRUE(named.ok()) << named.error().description();
  EXPECT_EQ(std::get<1>(*named), "caller 1");
  // The connection grants this process the key; the policy refuses it to the second caller.
  EXPECT_TRUE(one.call(Counter::kGuarded, Dictionary{}).ok());
  auto refused = two.call(Counter::kGuarded, Dictionary{});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(isError(refused.error(), ErrorCode::NotEntitled)) << refused.error().description();
  auto unserved = one.call(Counter::kUnserved);
  ASSERT_FALSE(unserved.ok());
  EXPECT_TRUE(isError(unserved.error(), ErrorCode::RequestRefused)) << unserved.error().description();
  two.send(Counter::kNote, "kept by the second");
  ASSERT_TRUE(two.call(Counter::kCount, "").ok());  // after the note, on the same connection

  std::lock_guard lock(delegate->mutex);
  ASSERT_EQ(delegate->callers.size(), 2u);
  EXPECT_EQ(delegate->callers[0]->counted, 4u);
  EXPECT_EQ(delegate->callers[1]->counted, 2u);
  EXPECT_TRUE(delegate->callers[0]->notes.empty());
  EXPECT_EQ(delegate->callers[1]->notes, std::vector<std::string>{"kept by the second"});
  first->invalidate();
  second->invalidate();
  listener->invalidate();
}

}  // namespace
}  // namespace platform::ipc
