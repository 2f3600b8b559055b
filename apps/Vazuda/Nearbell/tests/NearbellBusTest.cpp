// Nearbell as the phone runs it: started on demand by its first caller on a private bus,
// answering each entitled call once its bulletin is on the board, refusing the others.
#include <gtest/gtest.h>

#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/pairingsupport/ZSKNearbell.h"
#include "platform/pairingsupport/ZSKNearbyWatchBulletinProvider.h"
#include "platform/testing/ChildProcess.h"

namespace {

namespace ps = platform::pairingsupport;

class NearbellBusTest : public platform::ipc::testing::PrivateBusTest {};

std::size_t bulletins() {
  auto board = ps::ZSKBulletinBoardBulletins();
  EXPECT_TRUE(board) << board.error().description();
  return board ? board->size() : 0;
}

TEST_F(NearbellBusTest, EachEntitledCallIsAnsweredWithItsBulletinAndOthersAreRefused) {
  auto connection = platform::ipc::Connection::create(ps::kNearbellServiceName);
  platform::ipc::Client<ps::Nearbell> client(connection);
  connection->resume();
  for (int i = 1; i <= 2; ++i) {
    platform::Status answer = client.call(ps::Nearbell::kNotifyOfNearbyDevice, platform::Dictionary{{"name", platform::Value("Wren")}});
    ASSERT_TRUE(answer) << answer.error().description();
    EXPECT_EQ(bulletins(), static_cast<std::size_t>(i));
  }
  auto board = ps::ZSKBulletinBoardBulletins();
  ASSERT_TRUE(board);
  EXPECT_EQ((*board)[0].section, "com.orvek.Vazuda");
  EXPECT_FALSE((*board)[0].title.empty());
  EXPECT_NE((*board)[0].recordID, (*board)[1].recordID);

  // A caller granted the key as the string "YES", or as false, is refused at admission.
  for (const char* probe : {PROBE_STRING_PATH, PROBE_FALSE_PATH}) {
    const std::string out = platform::testing::commandOutput(std::string("'") + probe + "' 2>/dev/null");
    EXPECT_EQ(out.rfind("error ", 0), 0u) << probe << ": " << out;
  }
  EXPECT_EQ(bulletins(), 2u);
  // And the service still serves.
  EXPECT_TRUE(client.call(ps::Nearbell::kNotifyOfNearbyDevice, platform::Dictionary{}));
  EXPECT_EQ(bulletins(), 3u);
}

}  // namespace
