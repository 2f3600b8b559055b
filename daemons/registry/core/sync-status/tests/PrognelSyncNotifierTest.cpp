#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemons/registry/core/sync-status/ZRPrognelSyncNotifier.h"
#include "daemons/registry/core/sync-status/tests/SyncStatusFakes.h"

namespace quellind::testing {
namespace {

using Notices = std::vector<std::string>;

TEST(PrognelSyncNotifier, SendsOnlyChangesAndHoldsTheDaemonWhileASyncRuns) {
  auto sink = std::make_shared<RecordingSink>();
  ZRPrognelSyncNotifier notifier(sink);
  notifier.pairedSyncAdvisorNeedsSync(true);
  notifier.pairedSyncAdvisorNeedsSync(true);
  EXPECT_EQ(sink->notices, Notices{"initialStarted"});
  EXPECT_TRUE(notifier.holdsKeepAlive());

  notifier.pairedSyncAdvisorNeedsSync(false);
  EXPECT_EQ(sink->notices, (Notices{"initialStarted", "reunionStarted"}));

  notifier.pairedSyncAdvisorSyncCompleted();
  EXPECT_EQ(sink->notices, (Notices{"initialStarted", "reunionStarted", "reunionCompleted", "initialCompleted"}));
  EXPECT_FALSE(notifier.holdsKeepAlive());

  sink->notices.clear();
  notifier.refreshPrognelState();
  EXPECT_EQ(sink->notices, (Notices{"reunionCompleted", "initialCompleted"}));
}

TEST(PrognelSyncNotifier, AFirstCompletionSendsBothEndNotices) {
  auto sink = std::make_shared<RecordingSink>();
  ZRPrognelSyncNotifier notifier(sink);
  notifier.pairedSyncAdvisorSyncCompleted();
  EXPECT_EQ(sink->notices, (Notices{"reunionCompleted", "initialCompleted"}));
  EXPECT_FALSE(notifier.holdsKeepAlive());
  notifier.pairedSyncAdvisorSyncCompleted();
  EXPECT_EQ(sink->notices.size(), 2u);
}

}  // namespace
}  // namespace quellind::testing
