// Which pairing, which store: ZRPairingStoreOf against a stand-in registry service on a
// private bus that answers with one device record.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRPairingStore.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace platform::registry::pairing_store {
namespace {

const Uuid kDevice = *Uuid::parse("3B7E2A90-5C41-4D6F-8A12-9E0F1C2D3B4A");

std::optional<Data> dataOf(const Value& archive) {
  const Data* data = archive.asData();
  return data ? std::optional<Data>(*data) : std::nullopt;
}

// Answers the collection and diff requests at once with the record it was given.
class OneDeviceRegistry : public ipc::ListenerDelegate {
 public:
  explicit OneDeviceRegistry(ZRDevicePropertyDiffs properties) : properties_(std::move(properties)) {}

  bool shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) override {
    auto diff =
        ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs({{kDevice, ZRDeviceDiffType::set(properties_)}});
    auto service = std::make_shared<ipc::Service<ZRPublicService>>();
    service->on(ZRPublicService::kGetDeviceCollection,
                [diff](ipc::RequestFor<ZRPublicService::kGetDeviceCollection> request) {
                  auto collection = ZRMutableDeviceCollection::create();
                  collection->applyDiff(diff);
                  request.reply(dataOf(encodeCollection(*collection)), 1, true, std::nullopt);
                });
    service->on(ZRPublicService::kGetDiffSinceIndex,
                [diff](ipc::RequestFor<ZRPublicService::kGetDiffSinceIndex> request, ZRCount) {
                  request.reply(dataOf(encodeDiff(diff)), true, 1, true, false);
                });
    ipc::Service<ZRPublicService>::exportOn(*connection, service);
    connection->setRemoteObjectInterface(ZRPublicClientInterface());
    connection->resume();
    return true;
  }

 private:
  ZRDevicePropertyDiffs properties_;
};

struct StoreCase {
  const char* name;
  bool active;
  bool paired;
  bool withPairingID;
  const char* store;  // nullptr: no store property
  ZRPairingChoice choice;
  bool found;
};

void PrintTo(const StoreCase& c, std::ostream* out) { *out << c.name; }

class PairingStoreTest : public ipc::testing::PrivateBusTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(PairingStoreTest, TheChosenDeviceGivesItsPairingAndStoreOnlyWhenItHasBoth) {
  const StoreCase& c = GetParam();
  ZRDevicePropertyDiffs properties{{ZRDevicePropertyIsActive, ZRDevicePropertyDiffType::set(Value(c.active))},
                                   {ZRDevicePropertyIsPaired, ZRDevicePropertyDiffType::set(Value(c.paired))}};
  if (c.withPairingID) properties.emplace(ZRDevicePropertyPairingID, ZRDevicePropertyDiffType::set(Value(kDevice)));
  if (c.store) {
    properties.emplace(ZRDevicePropertyLocalPairingDataStorePath, ZRDevicePropertyDiffType::set(Value(c.store)));
  }
  auto service = std::make_shared<OneDeviceRegistry>(std::move(properties));
  auto listener = ipc::Listener::create(kZRPublicServiceName);
  listener->setDelegate(service);
  listener->resume();
  auto registry = ZRPairedDeviceRegistry::create();

  auto pairing = ZRPairingStoreOf(*registry, c.choice);
  ASSERT_EQ(pairing.has_value(), c.found);
  if (c.found) {
    EXPECT_EQ(pairing->pairingID, kDevice);
    EXPECT_EQ(pairing->path, std::filesystem::path(c.store));
  }
  // A daemon's kept function answers the same.
  auto kept = ZRPairingStoreSourceOf(registry, c.choice)();
  ASSERT_EQ(kept.has_value(), c.found);
  if (c.found) {
    EXPECT_EQ(kept->path, std::filesystem::path(c.store));
  }
  registry.reset();
  listener->invalidate();
}

constexpr auto kActive = ZRPairingChoice::Active;
constexpr auto kPaired = ZRPairingChoice::ActivePaired;

INSTANTIATE_TEST_SUITE_P(
    Records, PairingStoreTest,
    ::testing::Values(StoreCase{"ActivePaired", true, true, true, "/var/pairings/one", kActive, true},
                      // A device whose set-up still runs is the active one, not yet a paired one.
                      StoreCase{"ActiveInSetUp", true, false, true, "/var/pairings/one", kActive, true},
                      StoreCase{"ActiveInSetUpNotPaired", true, false, true, "/var/pairings/one", kPaired, false},
                      StoreCase{"PairedActive", true, true, true, "/var/pairings/one", kPaired, true},
                      StoreCase{"NotActive", false, true, true, "/var/pairings/one", kActive, false},
                      // A record without its folder, or with an empty one, names no store:
                      // a daemon would write beside its own working folder.
                      StoreCase{"NoStore", true, true, true, nullptr, kActive, false},
                      StoreCase{"EmptyStore", true, true, true, "", kActive, false},
                      StoreCase{"NoPairingID", true, true, false, "/var/pairings/one", kActive, false}),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::registry::pairing_store
