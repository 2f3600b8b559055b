#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/LinkControl.h"
#include "platform/messaging/LinkEngine.h"
#include "platform/messaging/RVXTypes.h"

namespace platform::messaging {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDeviceText = "5E1F0A2B-3C4D-4E5F-8A9B-0C1D2E3F4A5B";

// The far end of a local channel: keeps the control frames it receives, in order.
class FarEnd {
 public:
  explicit FarEnd(std::shared_ptr<FrameChannel> channel) : channel_(std::move(channel)) {
    channel_->start(
        dispatch::Queue::serial("test.far-end"),
        [this](wire::Frame&& frame) {
          // Events (the device list, say) are not what these tests look at.
          if (auto* c = std::get_if<wire::ControlFrame>(&frame); c && c->kind != wire::FrameKind::Event) {
            std::lock_guard lock(mutex_);
            frames_.push_back(std::move(*c));
            arrived_.notify_all();
          }
        },
        [] {});
  }
  ~FarEnd() { channel_->close(); }

  // The next frame, or none within a second.
  std::optional<wire::ControlFrame> next() {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, 1s, [&] { return taken_ < frames_.size(); })) return std::nullopt;
    return frames_[taken_++];
  }
  // Whether nothing more arrives within a short while.
  bool quiet() {
    std::unique_lock lock(mutex_);
    return !arrived_.wait_for(lock, 100ms, [&] { return taken_ < frames_.size(); });
  }
  void send(wire::ControlFrame frame) { channel_->send(wire::Frame(std::move(frame))); }

 private:
  std::shared_ptr<FrameChannel> channel_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<wire::ControlFrame> frames_;
  std::size_t taken_ = 0;
};

template <class R>
struct Awaited {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<R> value;
  auto callback() {
    return [this](R result) {
      std::lock_guard lock(mutex);
      value.emplace(std::move(result));
      ready.notify_all();
    };
  }
  std::optional<R> get() {
    std::unique_lock lock(mutex);
    ready.wait_for(lock, 1s, [&] { return value.has_value(); });
    return value;
  }
};

// What a process's typed calls put on its link: each method's name, a request number
// only where an answer is awaited, and the body keys the link service has always read.
TEST(LinkControlTest, TypedCallsPutTheLinkServicesControlFramesOnTheLink) {
  auto [near, far] = makeLocalChannelPair();
  auto connection = LinkConnection::create(near);
  FarEnd end(far);
  const Data key{0x4b, 0x59};
  const auto& control = connection->control();

  struct Case {
    std::function<void()> call;
    const char* name;
    bool awaitsAnswer;
    Dictionary body;
  };
  const Case cases[] = {
      {[&] { control.call(LinkControl::kAdd, kDeviceText, Value(key), [](Status) {}); }, "pairing.add", true,
       Dictionary{{"uuid", Value(kDeviceText)}, {"key", Value(key)}}},
      {[&] { control.call(LinkControl::kAdd, kDeviceText, std::nullopt, [](Status) {}); }, "pairing.add", true,
       Dictionary{{"uuid", Value(kDeviceText)}}},
      {[&] { control.call(LinkControl::kSwitch, std::nullopt, [](Status) {}); }, "pairing.switch", true, Dictionary{}},
      {[&] { control.send(LinkControl::kSwitchAck, SwitchNumber{7}, "com.example.chime"); }, "pairing.switch-ack",
       false, Dictionary{{"switch", Value(std::uint64_t{7})}, {"service", Value("com.example.chime")}}},
      {[&] { control.call(LinkControl::kOpen, "com.example.chime", true, [](Result<Array>) {}); }, "open", true,
       Dictionary{{"service", Value("com.example.chime")}, {"acknowledges", Value(true)}}},
      {[&] { control.send(LinkControl::kInitialSyncStarted, std::nullopt); }, "sync.initial-started", false,
       Dictionary{}},
      {[&] { control.send(LinkControl::kSubServices, "com.example.chime", Array{Value("bells")}); }, "subservices",
       false, Dictionary{{"service", Value("com.example.chime")}, {"subServices", Value(Array{Value("bells")})}}},
  };
  for (const auto& c : cases) {
    c.call();
    auto frame = end.next();
    ASSERT_TRUE(frame) << c.name;
    EXPECT_EQ(frame->kind, wire::FrameKind::Control) << c.name;
    EXPECT_EQ(frame->name, c.name);
    EXPECT_EQ(frame->request != 0, c.awaitsAnswer) << c.name;
    EXPECT_EQ(frame->body, c.body) << c.name << ": " << Value(frame->body).description();
  }
}

// Replies come back as the method's typed values; an error body is the call's error, and
// a reply that does not fit the method fails the call rather than reading as empty.
TEST(LinkControlTest, RepliesReadAsTheMethodsValuesOrItsError) {
  auto [near, far] = makeLocalChannelPair();
  auto connection = LinkConnection::create(near);
  FarEnd end(far);
  const auto& control = connection->control();

  Awaited<Result<std::vector<std::string>>> paired;
  control.call(LinkControl::kGetPaired, paired.callback());
  auto asked = end.next();
  ASSERT_TRUE(asked);
  end.send({wire::FrameKind::Reply, asked->request, asked->name,
            Dictionary{{"uuids", Value(Array{Value(kDeviceText)})}}});
  auto uuids = paired.get();
  ASSERT_TRUE(uuids && *uuids);
  EXPECT_EQ(**uuids, std::vector<std::string>{kDeviceText});

  Awaited<Status> deleted;
  control.call(LinkControl::kDelete, kDeviceText, deleted.callback());
  asked = end.next();
  ASSERT_TRUE(asked);
  Dictionary refusal;
  refusal.set("error", makeRVXError(kRVXErrorNotPaired, "No such paired device").toValue());
  end.send({wire::FrameKind::Reply, asked->request, asked->name, refusal});
  auto status = deleted.get();
  ASSERT_TRUE(status && !*status);
  EXPECT_TRUE(status->error().is(kRVXErrorDomain, kRVXErrorNotPaired));

  Awaited<Result<std::tuple<bool, bool, LinkControl::Names, LinkControl::Names>>> state;
  control.call(LinkControl::kLocalSyncState, state.callback());
  asked = end.next();
  ASSERT_TRUE(asked);
  end.send({wire::FrameKind::Reply, asked->request, asked->name,
            Dictionary{{"initial", Value(true)}, {"reunion", Value(false)},
                       {"reunionServices", Value(Array{Value("com.example.chime")})}}});
  auto syncs = state.get();
  ASSERT_TRUE(syncs && *syncs);
  EXPECT_TRUE(std::get<0>(**syncs));
  EXPECT_FALSE(std::get<2>(**syncs).has_value());
  EXPECT_EQ(std::get<3>(**syncs), Array{Value("com.example.chime")});

  Awaited<Result<std::vector<std::string>>> garbled;
  control.call(LinkControl::kKeyless, garbled.callback());
  asked = end.next();
  ASSERT_TRUE(asked);
  end.send({wire::FrameKind::Reply, asked->request, asked->name, Dictionary{{"uuids", Value("not a list")}}});
  auto unreadable = garbled.get();
  ASSERT_TRUE(unreadable);
  EXPECT_FALSE(*unreadable);
}

// A switch's number comes back as the frame codec read it: a small one as a plain integer.
TEST(LinkControlTest, ASwitchNumberReadsFromEitherIntegerForm) {
  using Codec = ipc::Codec<SwitchNumber>;
  const std::pair<Value, std::optional<std::uint64_t>> cases[] = {
      {Value(std::uint64_t{7}), 7},
      {Value(std::int64_t{7}), 7},
      {Value(std::int64_t{-1}), std::nullopt},
      {Value("7"), std::nullopt},
      {Value(true), std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    auto read = Codec::decode(value);
    EXPECT_EQ(read ? std::optional<std::uint64_t>(read->value) : std::nullopt, expected) << value.description();
  }
}

struct EngineCase {
  const char* what;
  LinkEngine::ClientRights rights;
  wire::ControlFrame request;
  std::optional<std::int64_t> refusedWith;  // none: answered with no error
};

// Requests the engine's table refuses, each with its error, while the process's link
// keeps being served; one-way requests are never answered.
TEST(LinkControlTest, TheEngineRefusesWhatItCannotServeAndKeepsServing) {
  const Data emptyKey;
  const EngineCase cases[] = {
      {"an unknown request", LinkEngine::ClientRights::MayChangePairing,
       {wire::FrameKind::Control, 1, "pairing.nonsense", {}}, kRVXErrorInvalidArgument},
      {"a device that is not text", LinkEngine::ClientRights::MayChangePairing,
       {wire::FrameKind::Control, 2, "pairing.add", Dictionary{{"uuid", Value(std::int64_t{5})}}},
       kRVXErrorInvalidArgument},
      {"no device", LinkEngine::ClientRights::MayChangePairing,
       {wire::FrameKind::Control, 3, "pairing.connect", {}}, kRVXErrorInvalidArgument},
      {"an empty link key", LinkEngine::ClientRights::MayChangePairing,
       {wire::FrameKind::Control, 4, "pairing.add", Dictionary{{"uuid", Value(kDeviceText)}, {"key", Value(emptyKey)}}},
       kRVXErrorInvalidArgument},
      {"a device not paired", LinkEngine::ClientRights::MayChangePairing,
       {wire::FrameKind::Control, 5, "classifiers.get", Dictionary{{"uuid", Value(kDeviceText)}}}, kRVXErrorNotPaired},
      {"a pairing change without the right", LinkEngine::ClientRights::NoPairingChanges,
       {wire::FrameKind::Control, 6, "pairing.add", Dictionary{{"uuid", Value(kDeviceText)}}}, kRVXErrorNotEntitled},
      {"a pairing change with it", LinkEngine::ClientRights::MayChangePairing,
       {wire::FrameKind::Control, 7, "pairing.add", Dictionary{{"uuid", Value(kDeviceText)}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto engine = LinkEngine::create({});
    auto [near, far] = makeLocalChannelPair();
    engine->addClient(near, c.rights);
    FarEnd end(far);
    // A one-way request with a number and a malformed one first: neither is answered.
    end.send({wire::FrameKind::Control, 90, "close", Dictionary{{"service", Value("com.example.chime")}}});
    end.send({wire::FrameKind::Control, 91, "pairing.switch-ack", Dictionary{{"switch", Value("seven")}}});
    end.send(c.request);
    auto answer = end.next();
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->kind, wire::FrameKind::Reply) << c.what;
    EXPECT_EQ(answer->request, c.request.request) << c.what;
    EXPECT_EQ(answer->name, c.request.name) << c.what;
    auto error = Error::fromValue(answer->body.get("error"));
    if (c.refusedWith) {
      ASSERT_TRUE(error) << c.what;
      EXPECT_TRUE(error->is(kRVXErrorDomain, *c.refusedWith)) << c.what << ": " << error->localizedDescription();
    } else {
      EXPECT_FALSE(answer->body.contains("error")) << c.what;
    }
    end.send({wire::FrameKind::Control, 100, "pairing.paired-ids", {}});
    auto ids = end.next();
    ASSERT_TRUE(ids) << c.what << ": the link stopped serving";
    EXPECT_EQ(ids->request, 100u) << c.what;
    EXPECT_EQ(ids->body.get("ids").asArray()->size(), c.refusedWith ? 0u : 1u) << c.what;
    EXPECT_TRUE(end.quiet()) << c.what;
    engine->shutdown();
  }
}

}  // namespace
}  // namespace platform::messaging
