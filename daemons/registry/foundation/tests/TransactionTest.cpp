#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "daemons/registry/foundation/tests/Fixture.h"
#include "daemons/registry/foundation/transactions/ZROSTransaction.h"
#include "platform/base/Files.h"
#include "platform/launch/Transaction.h"
#include "platform/log/CaptureSink.h"

namespace quellind {
namespace {

namespace files = platform::files;

std::size_t masterCount() {
  auto names = platform::launch::liveTransactionNames();
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), "com.orvek.quellind"));
}

class TransactionTest : public testing::FoundationTest {
 protected:
  ZROSTransactionLogger& logger_ = ZROSTransactionLogger::sharedInstance();
  platform::log::CaptureSink capture_;
};

TEST_F(TransactionTest, MasterTransactionAndMarkerFollowTheOutstandingTransactions) {
  auto marker = ZRDataFilePaths::pathToKeepAliveFile();
  ASSERT_EQ(masterCount(), 0u);
  auto first = ZROSTransaction::transactionWithName("pairing");
  auto second = ZROSTransaction::transactionWithName("pairing");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->uuid(), second->uuid());
  EXPECT_EQ(logger_.outstandingTransactionNames(), (std::vector<std::string>{"pairing", "pairing"}));
  EXPECT_EQ(masterCount(), 1u) << "one master transaction for any number of transactions";
  EXPECT_TRUE(files::fileExists(marker));
  EXPECT_EQ(capture_.countFormat("ZROSTransaction master os_transaction created"), 1u);

  first.reset();
  clock_.runUntilIdle();
  EXPECT_EQ(logger_.outstandingTransactionNames(), (std::vector<std::string>{"pairing"}));
  EXPECT_TRUE(logger_.holdsMasterTransaction());
  EXPECT_TRUE(files::fileExists(marker));

  second.reset();
  clock_.runUntilIdle();
  EXPECT_TRUE(logger_.outstandingTransactionNames().empty());
  EXPECT_FALSE(logger_.holdsMasterTransaction());
  EXPECT_EQ(masterCount(), 0u);
  EXPECT_FALSE(files::fileExists(marker));
  EXPECT_TRUE(capture_.containsFormat("ZROSTransaction master os_transaction dropped"));

  auto again = ZROSTransaction::transactionWithName("init");
  EXPECT_TRUE(files::fileExists(marker));
  EXPECT_EQ(masterCount(), 1u);
  again.reset();
  clock_.runUntilIdle();
  EXPECT_EQ(masterCount(), 0u);
}

// A keep-alive is listed and kept in the marker, but holds only the platform keep-alive,
// which a SIGTERM does not wait for; the master comes and goes with the work beside it.
TEST_F(TransactionTest, KeepAlivesHoldNoMasterTransaction) {
  auto marker = ZRDataFilePaths::pathToKeepAliveFile();
  auto keepAlives = [] {
    auto names = platform::launch::liveTransactionNames();
    return std::count(names.begin(), names.end(), "com.orvek.quellind.keepAlive");
  };
  auto keepAlive = ZROSTransaction::keepAliveTransactionWithName("syncAdvisor");
  ASSERT_TRUE(keepAlive);
  EXPECT_EQ(logger_.outstandingTransactionNames(), (std::vector<std::string>{"syncAdvisor"}));
  EXPECT_EQ(masterCount(), 0u);
  EXPECT_FALSE(logger_.holdsMasterTransaction());
  EXPECT_EQ(keepAlives(), 1);
  EXPECT_TRUE(files::fileExists(marker));

  auto work = ZROSTransaction::transactionWithName("unsavedhistory");
  EXPECT_EQ(masterCount(), 1u);
  work.reset();
  clock_.runUntilIdle();
  EXPECT_EQ(masterCount(), 0u);
  EXPECT_TRUE(files::fileExists(marker)) << "the keep-alive is still outstanding";

  keepAlive.reset();
  clock_.runUntilIdle();
  EXPECT_TRUE(logger_.outstandingTransactionNames().empty());
  EXPECT_EQ(keepAlives(), 0);
  EXPECT_FALSE(files::fileExists(marker));
}

TEST_F(TransactionTest, DumpLinesMarkTheChangedTransaction) {
  auto init = ZROSTransaction::transactionWithName("init");
  auto pairing = ZROSTransaction::transactionWithName("pairing");
  pairing.reset();
  clock_.runUntilIdle();
  init.reset();
  clock_.runUntilIdle();
  std::vector<std::string> dumps;
  for (const auto& message : capture_.messages()) {
    if (message.rfind("ZROSTransaction transactions: ", 0) == 0) dumps.push_back(message);
  }
  EXPECT_EQ(dumps, (std::vector<std::string>{
                       "ZROSTransaction transactions: +init",
                       "ZROSTransaction transactions: init, +pairing",
                       "ZROSTransaction transactions: init, -pairing",
                       "ZROSTransaction transactions: -init",
                   }));
}

TEST_F(TransactionTest, LeftoverMarkerIsKeptAndDeletedAtTheNextIdle) {
  auto marker = ZRDataFilePaths::pathToKeepAliveFile();
  ASSERT_TRUE(files::createDirectory(marker.parent_path(), files::Intermediates::Create).ok());
  ASSERT_TRUE(files::writeAtomically(marker, platform::dataFromString("left"), files::DataProtection::None).ok());

  auto transaction = ZROSTransaction::transactionWithName("init");
  auto content = files::readFile(marker);
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(platform::stringFromData(*content), "left") << "an existing marker is not rewritten";
  transaction.reset();
  clock_.runUntilIdle();
  EXPECT_FALSE(files::fileExists(marker));
  for (const auto& record : capture_.records()) {
    EXPECT_NE(record.level, platform::log::Level::Error) << record.message;
  }
}

TEST_F(TransactionTest, UnknownUuidIsIgnored) {
  auto transaction = ZROSTransaction::transactionWithName("init");
  logger_.removeTransactionWithUUID(platform::Uuid::random());
  logger_.removeTransactionWithUUID(std::nullopt);
  clock_.runUntilIdle();
  EXPECT_EQ(logger_.outstandingTransactionNames(), (std::vector<std::string>{"init"}));
  transaction.reset();
  clock_.runUntilIdle();
}

}  // namespace
}  // namespace quellind
