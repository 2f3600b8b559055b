// The typed service definition: the wire interface it derives, its handlers reached in
// process (the fake) and over the bus (a listener of this process), and the fallbacks.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/ipc/Client.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/ipc/testing/PrivateBus.h"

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

}  // namespace
}  // namespace platform::ipc
