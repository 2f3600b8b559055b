// The migration services of the simulated device, in process, against the registry
// daemon's own class-A and cloud links: a WristDevice (radio off) joined to the loopback
// link service, all on the virtual clock.
#include "tools/wrist-sim/registry/MigrationHandlers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "daemons/registry/links/ZRRemoteObjectClassA.h"
#include "daemons/registry/links/ZRRemoteObjectCloud.h"
#include "daemons/registry/protocol/ZRPBMigration.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/CaptureSink.h"
#include "platform/messaging/Loopback.h"
#include "platform/messaging/RVXService.h"
#include "tools/wrist-sim/WristDevice.h"
#include "tools/wrist-sim/migration/MigrationSide.h"

namespace wristsim {
namespace {

using namespace platform;
using namespace platform::messaging;
using quellind::ZRRemoteObjectClassA;
using quellind::ZRRemoteObjectCloud;
using ::registry::protocol::ZRPBMigrationSetKeyResponse;

// The daemon's side of the cloud link: the migrated-away notices it was given.
class CloudOwner : public quellind::ZRRemoteObjectCloudDelegate {
 public:
  void remoteObjectReceivedMigrationRequestWithShouldCancel(const std::shared_ptr<ZRRemoteObjectCloud>&, bool,
                                                            MigrationResponseBlock) override {
    ADD_FAILURE() << "the cloud link has no incoming migration request";
  }
  void remoteObjectReceivedMigratedAwayWithAdvertisedName(const std::shared_ptr<ZRRemoteObjectCloud>&,
                                                          const std::optional<std::string>& name,
                                                          const std::optional<platform::Uuid>&) override {
    migratedAway.push_back(name);
  }
  std::vector<std::optional<std::string>> migratedAway;
};

struct Answer {
  std::optional<Error> error;
  std::int32_t errorCode = -1;
};

class MigrationHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("wrist-migration-" + Uuid::random().string().substr(0, 8));
    link_.engine()->addPairedDevice(uuid_, true, true);

    WristConfig config;
    config.stateDirectory = dir_;
    config.radio = false;
    config.identity.bluetoothUUID = uuid_;
    config.identity.name = "Test Watch";
    config.advertisedName = "TW-1234";
    config.dialer = [engine = link_.engine()]() -> Result<std::shared_ptr<FrameChannel>> {
      auto [wrist, engineSide] = makeLocalChannelPair();
      engine->addPeer(engineSide);
      return wrist;
    };
    auto handlers = std::make_shared<HandlerRegistry>();
    registerDefaultHandlers(*handlers);
    auto side = std::dynamic_pointer_cast<MigrationSide>(handlers->find(kRegistryClassAService));
    ASSERT_NE(side, nullptr);
    ASSERT_EQ(side, handlers->find(kRegistryCloudService));
    classAHandler_ = side->classA();
    cloudHandler_ = side->cloud();
    device_ = WristDevice::create(config, handlers);
    bool ready = false;
    ASSERT_TRUE(device_->start([&ready](const DeviceState& state) { ready = state.paired; }).ok());
    run();
    ASSERT_TRUE(ready);

    classA_ = ZRRemoteObjectClassA::create(classAOwner_, client_);
    cloud_ = ZRRemoteObjectCloud::create(cloudOwner_, client_);
    run();
  }

  void TearDown() override {
    if (classA_) classA_->invalidate();
    if (cloud_) cloud_->invalidate();
    if (device_) device_->stop();
    run();
    std::filesystem::remove_all(dir_);
  }

  void run() { clock_.runUntilIdle(); }

  std::string command(const std::string& line) {
    std::string answer = device_->command(line);
    run();
    return answer;
  }

  std::vector<Answer> setKey(const Data& key, std::int32_t revision, double wait = 0) {
    std::vector<Answer> answers;
    classA_->sendMigrationSetKeyRequestToBTUUID(uuid_, key, revision,
                                                [&answers](const std::optional<Error>& error, std::int32_t code) {
                                                  answers.push_back({error, code});
                                                });
    run();
    if (wait > 0) clock_.advance(wait);
    return answers;
  }

  std::vector<Answer> migrate(bool cancel, double wait = 0) {
    std::vector<Answer> answers;
    cloud_->sendMigrationRequestToDestinations(
        {device_->state().identity.uniqueIDOverride()}, cancel,
        [](const std::optional<Error>& error) { EXPECT_FALSE(error) << error->description(); },
        [&answers](const std::optional<Error>& error, std::int32_t code) { answers.push_back({error, code}); });
    run();
    if (wait > 0) clock_.advance(wait);
    return answers;
  }

  static void expectAnswered(const std::vector<Answer>& answers, std::int32_t code) {
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].error) << answers[0].error->description();
    EXPECT_EQ(answers[0].errorCode, code);
  }
  static void expectFailure(const std::vector<Answer>& answers, const char* domain) {
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].error);
    EXPECT_TRUE(answers[0].error->is(domain, 1)) << answers[0].error->description();
    EXPECT_EQ(answers[0].errorCode, 0);
  }

  dispatch::testing::ManualClock clock_{1'700'000'000.0};
  std::shared_ptr<dispatch::Queue> client_ = dispatch::Queue::serial("test.registry");
  LoopbackLink link_;
  Uuid uuid_ = Uuid::random();
  std::filesystem::path dir_;
  std::shared_ptr<WristDevice> device_;
  std::shared_ptr<ClassAHandler> classAHandler_;
  std::shared_ptr<CloudHandler> cloudHandler_;
  std::shared_ptr<quellind::ZRRemoteObjectClassADelegate> classAOwner_ =
      std::make_shared<quellind::ZRRemoteObjectClassADelegate>();
  std::shared_ptr<CloudOwner> cloudOwner_ = std::make_shared<CloudOwner>();
  std::shared_ptr<ZRRemoteObjectClassA> classA_;
  std::shared_ptr<ZRRemoteObjectCloud> cloud_;
};

TEST_F(MigrationHandlerTest, ASetKeyRequestIsAnsweredWithTheConfiguredCodeAndOnlyItsRevisionIsKept) {
  log::CaptureSink capture;
  log::setShowPrivate(true);
  const Data key = dataFromString("K3y-M4teri4l");

  expectAnswered(setKey(key, 3), 0);
  EXPECT_EQ(command("set-key-error 12"), "ok set-key answers carry error 12");
  expectAnswered(setKey(key, 4), 12);
  EXPECT_EQ(command("set-key-error -1"), "ok set-key answers carry error -1");
  expectAnswered(setKey(Data{}, -7), -1);
  log::setShowPrivate(false);

  EXPECT_EQ(classAHandler_->setKeyRequests(),
            (std::vector<ClassAHandler::SetKeyRequest>{{true, 3}, {true, 4}, {true, -7}}));
  ASSERT_FALSE(capture.messages().empty());
  const std::string forms[] = {"K3y-M4teri4l", hexString(key), Value(key).description()};
  for (const auto& message : capture.messages()) {
    for (const auto& form : forms) EXPECT_EQ(message.find(form), std::string::npos) << message;
  }
}

TEST_F(MigrationHandlerTest, AMigrationRequestIsAnsweredWithTheConfiguredCode) {
  expectAnswered(migrate(false), 0);
  EXPECT_EQ(command("migration-error 7"), "ok migration answers carry error 7");
  expectAnswered(migrate(true), 7);
  EXPECT_EQ(cloudHandler_->migrationRequests(), (std::vector<bool>{false, true}));
  // Each handler keeps to its own code.
  expectAnswered(setKey(dataFromString("k"), 1), 0);
}

TEST_F(MigrationHandlerTest, TheMigratedAwayNoticeReachesThePhoneWithTheNameAskedFor) {
  EXPECT_EQ(command("migrated-away").rfind("ok sent migrated-away notice ", 0), 0u);
  EXPECT_EQ(command("migrated-away  Other  Watch ").rfind("ok sent", 0), 0u);
  EXPECT_EQ(command("migrated-away --no-name").rfind("ok sent", 0), 0u);
  EXPECT_EQ(cloudOwner_->migratedAway,
            (std::vector<std::optional<std::string>>{"TW-1234", "Other  Watch", std::nullopt}));

  command("disconnect");
  EXPECT_EQ(command("migrated-away"), "error the link is down");
}

TEST_F(MigrationHandlerTest, MisbehavingAnswersFailOnThePhoneAsTheLinksPromise) {
  struct Case {
    const char* service;
    const char* action;
  };
  for (const Case& c : {Case{kRegistryClassAService, "garbage"}, Case{kRegistryClassAService, "wrong-type"},
                        Case{kRegistryClassAService, "silent"}, Case{kRegistryCloudService, "garbage"},
                        Case{kRegistryCloudService, "wrong-type"}, Case{kRegistryCloudService, "silent"}}) {
    SCOPED_TRACE(std::string(c.service) + " " + c.action);
    ASSERT_EQ(command(std::string("answer ") + c.action + " " + c.service).rfind("ok", 0), 0u);
    if (c.service == std::string(kRegistryClassAService)) {
      expectFailure(setKey(dataFromString("k"), 1, quellind::kZRMigrationSetKeyTimeout + 1),
                    quellind::kZRRemoteObjectClassAErrorDomain);
      expectAnswered(migrate(false), 0);  // the other service answers normally
    } else {
      expectFailure(migrate(false, quellind::kZRMigrationRequestTimeout + 1), quellind::kZRRemoteObjectCloudErrorDomain);
      expectAnswered(setKey(dataFromString("k"), 1), 0);
    }
    command("answer normal");
  }
  // Back to normal, both answer again.
  expectAnswered(setKey(dataFromString("k"), 2), 0);
  expectAnswered(migrate(false), 0);
}

TEST_F(MigrationHandlerTest, UndecodableRequestsAreCountedAndStillAnswered) {
  // The daemon's links send only records that decode; the phone's side here is a bare
  // service of each name, alone on it.
  classA_->invalidate();
  cloud_->invalidate();
  classA_.reset();
  cloud_.reset();
  run();
  const Data garbage = kGarbageAnswer;
  std::vector<std::shared_ptr<RVXProtobuf>> answers;
  auto listener = std::make_shared<RVXServiceDelegate>();
  std::vector<std::shared_ptr<RVXService>> services;
  for (const char* name : {kRegistryClassAService, kRegistryCloudService}) {
    auto service = services.emplace_back(std::make_shared<RVXService>(name));
    service->addDelegate(listener, client_);
    service->setProtobufActionForIncomingResponsesOfType(
        [&answers](const std::shared_ptr<RVXProtobuf>& p) { answers.push_back(p); }, 0);
    run();
    Dictionary options{{RVXSendMessageOptionTimeoutKey, Value(30.0)},
                       {RVXSendMessageOptionExpectsPeerResponseKey, Value(true)}};
    ASSERT_TRUE(service->sendProtobuf(RVXProtobuf(garbage, 0, false), {RVXDefaultPairedDevice}, 300, options).ok());
    // An unknown type is only logged.
    ASSERT_TRUE(service->sendProtobuf(RVXProtobuf(Data{1, 2}, 9, false), {RVXDefaultPairedDevice}, 300, {}).ok());
    run();
  }
  EXPECT_EQ(classAHandler_->undecodable(), 1u);
  EXPECT_EQ(cloudHandler_->undecodable(), 1u);
  ASSERT_EQ(answers.size(), 2u);
  ZRPBMigrationSetKeyResponse setKeyAnswer;
  EXPECT_TRUE(setKeyAnswer.readFromData(answers[0]->data()));
  EXPECT_TRUE(setKeyAnswer.hasErrorCode());
  EXPECT_EQ(classAHandler_->setKeyRequests(), std::vector<ClassAHandler::SetKeyRequest>{{}});
}

}  // namespace
}  // namespace wristsim
