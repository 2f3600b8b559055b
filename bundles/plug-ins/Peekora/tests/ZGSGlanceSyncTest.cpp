/*
 * Checks how a workspace's glances are turned into a sorted snapshot and handed to the assistant
 * one at a time. The snapshot tests compare answers for hand-written anchors, where an anchor is
 * the position, as text, of the last glance already received. The handler tests run a whole
 * exchange in the order it needs: beginSync, repeated changeAfterAnchor calls that feed each
 * postAnchor back in, then syncDidEnd. The helpers build glances whose texts all derive from one
 * id, so an expected value can be read off that id.
 */
#include <gtest/gtest.h>

#include "bundles/plug-ins/Peekora/ZGSGlanceSyncHandler.h"
#include "bundles/plug-ins/Peekora/ZGSGlanceSyncSnapshot.h"

namespace peekora {
namespace {

using platform::appcatalog::ZARGlance;
using platform::appcatalog::ZARWorkspaceInfo;

ZARGlance glance(const std::string& id) {
  ZARGlance g;
  g.glanceID = id;
  g.appID = "com.example.wrist." + id;
  g.displayName = "Glance " + id;
  g.localizedDisplayNameMap = std::map<std::string, std::string>{{"fr", "Coup d'oeil " + id}};
  return g;
}

// The default UUID is written in lower case on purpose of comparison: the snapshot's validity is
// expected in upper case. The ids are stored in the order given, so any sorting seen later is the
// snapshot's work.
ZARWorkspaceInfo workspace(std::vector<std::string> ids, const char* uuid = "6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b") {
  ZARWorkspaceInfo info;
  info.UUID = platform::Uuid::parse(uuid);
  for (const auto& id : ids) info.standaloneGlances.push_back(glance(id));
  return info;
}

TEST(ZGSGlanceSyncSnapshotTest, SortsGlancesAndServesThemByPosition) {
  // The ids go in as b, a, c and must be served as a, b, c, at positions 0, 1 and 2.
  const ZGSGlanceSyncSnapshot snapshot(workspace({"b", "a", "c"}));
  EXPECT_EQ(snapshot.validity(), "6F1D2C3B-4A59-4E6F-8A7B-9C0D1E2F3A4B");
  struct Case {
    std::optional<std::string> anchor;
    bool valid;
    std::optional<std::string> glance, post;
  };
  // Anchor "0" means that a was received, so b follows with post anchor "1". Validity and lookup
  // are separate answers: "-1" and "abc" are invalid yet look up the first glance, while "7" is
  // invalid and finds nothing. "2" is valid although nothing follows it.
  const Case cases[] = {
      {std::nullopt, true, "a", "0"}, {"0", true, "b", "1"},       {"1", true, "c", "2"},
      {"2", true, std::nullopt, std::nullopt},  // after the last: the list is complete
      {"-1", false, "a", "0"},  {"7", false, std::nullopt, std::nullopt},
      {"abc", false, "a", "0"},  // garbage never skips the first glance
      {"1x", false, "a", "0"},   {"", false, "a", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.anchor.value_or("none"));
    EXPECT_EQ(snapshot.isSyncAnchorValid(c.anchor), c.valid);
    // Starts with a value no case expects, so the lookup has to overwrite it, even with nullopt
    // when no glance is left.
    std::optional<std::string> post = "unset";
    auto found = snapshot.glanceAfterAnchor(c.anchor, &post);
    EXPECT_EQ(found ? found->glanceID : std::nullopt, c.glance);
    EXPECT_EQ(post, c.post);
  }
  // Without a workspace the validity is the all-zero UUID and there are no positions, so starting
  // without an anchor is the one valid case tried here and "0" is refused.
  const ZGSGlanceSyncSnapshot empty(std::nullopt);
  EXPECT_EQ(empty.validity(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(empty.glanceCount(), 0u);
  EXPECT_TRUE(empty.isSyncAnchorValid(std::nullopt));
  EXPECT_FALSE(empty.isSyncAnchorValid("0"));
}

TEST(ZGSGlanceSyncSnapshotTest, ConvertsAGlanceForTheAssistant) {
  auto converted = VAGlanceForZARGlance(glance("weather.now"));
  ASSERT_TRUE(converted);
  EXPECT_EQ((*converted)["appId"].stringValue(), "com.example.wrist.weather.now");
  EXPECT_EQ((*converted)["glanceDisplayName"].stringValue(), "Glance weather.now");
  EXPECT_EQ((*converted)["glanceId"].stringValue(), "weather.now");
  EXPECT_EQ((*converted)["identifier"].stringValue(), "x-orvek-vocca-glance://weather.now");
  EXPECT_FALSE(VAGlanceForZARGlance(std::nullopt));
}

class ZGSGlanceSyncHandlerTest : public ::testing::Test {
 protected:
  // Both callbacks capture the fixture, so the handler gets info_ as it stands when it asks, not a
  // copy made at construction.
  ZGSGlanceSyncHandler handler_{[this] { return platform::Result<ZARWorkspaceInfo>(info_); },
                                [this](const std::string& line) { log_.push_back(line); }};
  ZARWorkspaceInfo info_ = workspace({"b", "a", "c"});
  std::vector<std::string> log_;
  std::string validity() { return ZGSGlanceSyncSnapshot(info_).validity(); }
};

TEST_F(ZGSGlanceSyncHandlerTest, BeginResetsOnlyForAnotherStateOrAnUnknownAnchor) {
  struct Case {
    bool sameValidity;
    std::optional<std::string> anchor;
    bool reset;
  };
  // With three glances "2" is the last valid position and "7" lies past the end. The last case has
  // a usable anchor, but it belongs to another state, so the sync must still start over.
  const Case cases[] = {{true, std::nullopt, false}, {true, "2", false}, {true, "7", true},
                        {true, "abc", true},          {false, std::nullopt, true}, {false, "1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sameValidity << " " << c.anchor.value_or("none"));
    assistantsync::AFSyncBeginInfo info{kZGSGlanceServiceKey, c.sameValidity ? validity() : "old-state", c.anchor, std::nullopt};
    EXPECT_FALSE(handler_.beginSync(info, {}));
    EXPECT_EQ(info.resetValidity.has_value(), c.reset);
    if (c.reset) {
      EXPECT_EQ(*info.resetValidity, validity());
    }
    // Ends the sync so that the next case begins from an idle handler.
    handler_.syncDidEnd();
  }
}

TEST_F(ZGSGlanceSyncHandlerTest, StepsThroughTheGlancesAndRefusesAnotherKey) {
  assistantsync::AFSyncChange change;
  // Asked before any beginSync, the handler must leave the change empty.
  handler_.changeAfterAnchor(std::nullopt, change);
  EXPECT_FALSE(change.postAnchor) << "no begin, no glance";
  EXPECT_FALSE(change.object);

  assistantsync::AFSyncBeginInfo info{kZGSGlanceServiceKey, validity(), std::nullopt, std::nullopt};
  ASSERT_FALSE(handler_.beginSync(info, {}));
  std::vector<std::string> served;
  std::optional<std::string> anchor;
  // Three glances need four steps: the fourth brings no postAnchor and breaks before anchor is
  // assigned, which leaves it at "2". The bound of 10 keeps a handler that never finishes from
  // hanging the test.
  for (int i = 0; i < 10; ++i) {
    assistantsync::AFSyncChange step;
    handler_.changeAfterAnchor(anchor, step);
    if (!step.postAnchor) break;
    EXPECT_FALSE(step.deleted);
    served.push_back((*step.object)["glanceId"].stringValue());
    anchor = step.postAnchor;
  }
  EXPECT_EQ(served, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(anchor, std::optional<std::string>("2"));
  handler_.syncDidEnd();

  assistantsync::AFSyncBeginInfo wrong{"com.orvek.vocca.contacts", validity(), std::nullopt, std::nullopt};
  auto refused = handler_.beginSync(wrong, {});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->localizedDescription(), "wrong syncKey: expecting com.orvek.vocca.glances; got com.orvek.vocca.contacts");
  // A refused key is reported by the returned error alone; no reset is asked for.
  EXPECT_FALSE(wrong.resetValidity);
}

}  // namespace
}  // namespace peekora
