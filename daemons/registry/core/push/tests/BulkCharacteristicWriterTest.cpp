// The bulk characteristic writer against wrist devices on the in-process radio.
#include "daemons/registry/core/push/KXBulkCharacteristicWriter.h"

#include <gtest/gtest.h>

#include "daemons/registry/core/push/tests/PushRadio.h"

namespace quellind::testing {
namespace {

class BulkCharacteristicWriterTest : public PushRadioTest {
 protected:
  std::shared_ptr<KXBulkCharacteristicWriter> makeWriter() {
    auto writer = KXBulkCharacteristicWriter::create(
        kPushCharacteristic,
        [this](const std::string& name) {
          asked.push_back(name);
          return name.rfind("yes", 0) == 0;
        },
        bytes("push"), queue, phone);
    run();
    return writer;
  }

  std::vector<std::string> asked;
};

TEST_F(BulkCharacteristicWriterTest, WritesOnceToEveryAcceptedDeviceAndToNoOther) {
  addWrist("yes-1");
  addWrist("no-2");
  auto writer = makeWriter();
  // A device that comes near later is written to as well.
  addWrist("yes-3");
  run();

  EXPECT_EQ(written("yes-1"), std::vector<platform::Data>{bytes("push")});
  EXPECT_EQ(written("yes-3"), std::vector<platform::Data>{bytes("push")});
  EXPECT_TRUE(written("no-2").empty());
  EXPECT_EQ(writer->writtenDevices(),
            (std::set<platform::Uuid>{wrists.at("yes-1").host->identifier(), wrists.at("yes-3").host->identifier()}));
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()), (std::set<std::string>{"yes-1", "no-2", "yes-3"}));
  // The writer hangs up after its write.
  EXPECT_EQ(phone->linkRole(wrists.at("yes-1").host->identifier()), bt::SJPeerRole::Unknown);

  // A stack restart scans anew; devices written to are not written again.
  phone->restartStack();
  run();
  EXPECT_EQ(written("yes-1").size(), 1u);
  EXPECT_EQ(written("yes-3").size(), 1u);
}

TEST_F(BulkCharacteristicWriterTest, ADeviceThatFailsIsTriedAgainOnTheNextScanAndOthersAreNotHeldUp) {
  addWrist("yes-refusing").recorder->writeResult = bt::kSJATTWriteNotPermitted;
  addWrist("yes-lacking", /*characteristic=*/false);
  addWrist("yes-fine");
  auto writer = makeWriter();

  EXPECT_EQ(written("yes-fine").size(), 1u);
  EXPECT_EQ(written("yes-refusing").size(), 1u);  // it got the write and refused it
  EXPECT_TRUE(written("yes-lacking").empty());
  EXPECT_EQ(writer->writtenDevices(), std::set<platform::Uuid>{wrists.at("yes-fine").host->identifier()});

  wrists.at("yes-refusing").recorder->writeResult = bt::kSJATTSuccess;
  phone->restartStack();
  run();
  EXPECT_EQ(written("yes-refusing").size(), 2u);
  EXPECT_EQ(written("yes-fine").size(), 1u);
  EXPECT_EQ(writer->writtenDevices().size(), 2u);
}

TEST_F(BulkCharacteristicWriterTest, NothingIsWrittenAfterInvalidation) {
  auto writer = makeWriter();
  writer->invalidate();
  EXPECT_TRUE(writer->isInvalidated());
  addWrist("yes-late");
  run();
  EXPECT_TRUE(written("yes-late").empty());
  EXPECT_TRUE(asked.empty());

  // Invalidated halfway: the connection under way is dropped before anything is written.
  auto second = KXBulkCharacteristicWriter::create(kPushCharacteristic, [](const std::string&) { return true; },
                                                   bytes("push"), queue, phone);
  while (phone->linkRole(wrists.at("yes-late").host->identifier()) != bt::SJPeerRole::Peripheral) {
    ASSERT_TRUE(clock.runOne()) << "the writer never connected";
  }
  second->invalidate();
  run();
  EXPECT_TRUE(written("yes-late").empty());
  EXPECT_EQ(phone->linkRole(wrists.at("yes-late").host->identifier()), bt::SJPeerRole::Unknown);
}

}  // namespace
}  // namespace quellind::testing
