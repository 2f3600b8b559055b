/*
 * Drives the pairing agent through fake links and checks whom it tells, and when. Tests set a
 * link's version, then call serviceAvailable(), since changing a version alone triggers nothing.
 * The observers write their names to one shared journal, which shows both the count and the order
 * of notices.
 */
#include <gtest/gtest.h>

#include "daemons/registry/rvxpairing/KXRVXDevicePairingAgent.h"

namespace quellind {
namespace rvx_device_pairing_agent_test {
namespace {

// A link whose version the test sets directly and which logs each setDisconnected() call, so that
// repeated calls show up.
class FakeLink final : public KXRVXPairingLink {
 public:
  std::optional<std::uint64_t> defaultPairedDeviceMaxCompatibilityVersion() const override { return version; }
  void setDisconnected(bool disconnected) override { disconnects.push_back(disconnected); }
  void addConnectivityObserver(std::weak_ptr<ZRRemoteObjectConnectivityObserver> observer) override {
    observers.push_back(std::move(observer));
  }
  std::optional<std::uint64_t> version;
  std::vector<bool> disconnects;
  std::vector<std::weak_ptr<ZRRemoteObjectConnectivityObserver>> observers;
};

class Observer final : public KXRVXDevicePairingAgentObserver {
 public:
  explicit Observer(std::vector<std::string>& journal, std::string name) : journal_(journal), name_(std::move(name)) {}
  void rvxPairingAgentRVXDidPair(KXRVXDevicePairingAgent&) override { journal_.push_back(name_); }

 private:
  std::vector<std::string>& journal_;
  std::string name_;
};

// Owns the links, the agent and two registered observers. The agent holds the observers weakly, so
// first and second are what keep them alive.
struct Agent {
  explicit Agent(std::size_t links) {
    for (std::size_t i = 0; i < links; ++i) this->links.push_back(std::make_shared<FakeLink>());
    // The iterator pair builds a new vector, converting each pointer to the interface type while
    // the test keeps the concrete links.
    agent = KXRVXDevicePairingAgent::initWithRemoteObjects({this->links.begin(), this->links.end()});
    first = std::make_shared<Observer>(told, "first");
    second = std::make_shared<Observer>(told, "second");
    agent->addRVXPairingAgentObserver(first);
    agent->addRVXPairingAgentObserver(second);
  }
  // Null arguments will do, because the agent reads neither.
  void serviceAvailable() { agent->remoteObjectRVXServiceAvailable(nullptr, nullptr); }
  std::vector<std::shared_ptr<FakeLink>> links;
  std::shared_ptr<KXRVXDevicePairingAgent> agent;
  std::vector<std::string> told;
  std::shared_ptr<Observer> first, second;
};

TEST(RVXDevicePairingAgent, TellsObserversOnceWhenEveryLinkKnowsItsDevice) {
  Agent a(2);
  ASSERT_EQ(a.links[0]->observers.size(), 1u);
  EXPECT_EQ(a.links[0]->observers[0].lock(), a.agent);

  struct Case {
    std::optional<std::uint64_t> first, second;
    bool paired;
  };
  const Case cases[] = {
      {std::nullopt, 5, false},                   // a link without a device has not paired
      {kKXUnknownCompatibilityVersion, 5, false},  // nor one whose device does not know its version
      {0, 5, true},
  };
  // All cases share one agent and isPaired_ stays set once true, so the pairing case has to come
  // last.
  for (const auto& c : cases) {
    a.links[0]->version = c.first;
    a.links[1]->version = c.second;
    a.serviceAvailable();
    EXPECT_EQ(a.agent->isPaired(), c.paired);
  }
  // Exactly two entries also prove that the first two cases told nobody.
  EXPECT_EQ(a.told, (std::vector<std::string>{"first", "second"}));
  a.serviceAvailable();
  EXPECT_EQ(a.told.size(), 2u);
}

TEST(RVXDevicePairingAgent, NoLinksNeverPair) {
  // With no links the loop in update() would find nothing unready, so only its check for an empty
  // list prevents a pairing.
  Agent a(0);
  a.serviceAvailable();
  EXPECT_FALSE(a.agent->isPaired());
  EXPECT_TRUE(a.told.empty());
}

TEST(RVXDevicePairingAgent, DisablingHoldsLinksDisconnectedAndWatchesAnewAfterwards) {
  Agent a(1);
  a.links[0]->version = 7;
  a.serviceAvailable();
  a.agent->disablePairingCheck(true);
  // The second call changes nothing, hence the single true in the log.
  a.agent->disablePairingCheck(true);
  EXPECT_EQ(a.links[0]->disconnects, (std::vector<bool>{true}));
  EXPECT_FALSE(a.agent->isPaired());
  // The version is still 7 and isPaired_ is false again, so only the disabled flag holds the
  // notice back.
  a.serviceAvailable();
  EXPECT_EQ(a.told.size(), 2u);  // nothing new while disabled
  a.agent->disablePairingCheck(false);
  EXPECT_EQ(a.links[0]->disconnects, (std::vector<bool>{true, false}));
  a.serviceAvailable();
  EXPECT_EQ(a.told, (std::vector<std::string>{"first", "second", "first", "second"}));
}

TEST(RVXDevicePairingAgent, ReleasedAndRemovedObserversAreSkipped) {
  Agent a(1);
  // Drops the only strong reference; the expired entry stays listed until third is added, which
  // purges it.
  a.first.reset();
  auto stranger = std::make_shared<Observer>(a.told, "stranger");
  a.agent->removeRVXPairingAgentObserver(stranger.get());  // unknown: ignored
  auto third = std::make_shared<Observer>(a.told, "third");
  a.agent->addRVXPairingAgentObserver(third);
  // This leaves third as the sole entry.
  a.agent->removeRVXPairingAgentObserver(a.second.get());
  a.links[0]->version = 3;
  a.serviceAvailable();
  EXPECT_EQ(a.told, (std::vector<std::string>{"third"}));
}

}  // namespace
}  // namespace rvx_device_pairing_agent_test
}  // namespace quellind
