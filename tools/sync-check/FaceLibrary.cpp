#include "tools/sync-check/FaceLibrary.h"

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"
#include "platform/watchface/ZTKCollectionService.h"
#include "platform/watchface/ZTKNames.h"

namespace syncholdings {

namespace wf = platform::watchface;
namespace ipc = platform::ipc;
using platform::Dictionary;
using platform::Uuid;

namespace {

constexpr const char* kErrorDomain = "face-library";
constexpr auto kWait = std::chrono::seconds(30);

}  // namespace

struct FaceLibraryClient::State {
  std::mutex mutex;
  std::condition_variable changed;
  FaceLibrary library;
  std::set<std::string> flushed;
  std::map<std::string, std::string> failed;
  std::shared_ptr<ipc::Connection> connection;
  ipc::Client<wf::ZTKCollectionServerInterface> server;

  template <typename Change>
  void update(Change&& change) {
    {
      std::lock_guard lock(mutex);
      change(library);
    }
    changed.notify_all();
  }
};

FaceLibraryClient::FaceLibraryClient() : state_(std::make_shared<State>()) {}

FaceLibraryClient::~FaceLibraryClient() {
  if (state_->connection) state_->connection->invalidate();
}

platform::Result<std::unique_ptr<FaceLibraryClient>> FaceLibraryClient::open(const Uuid& device) {
  std::unique_ptr<FaceLibraryClient> client(new FaceLibraryClient());
  auto& s = *client->state_;
  s.connection = ipc::Connection::create(wf::ZTKCollectionMachService);
  s.server = ipc::Client<wf::ZTKCollectionServerInterface>(s.connection);
  using C = wf::ZTKCollectionClientInterface;
  auto callbacks = std::make_shared<ipc::Service<C>>();
  std::weak_ptr<State> weak = client->state_;
  auto update = [weak](auto&& change) {
    if (auto state = weak.lock()) state->update(change);
  };
  auto face = [](const Dictionary& json) { return wf::ZTKFace::faceWithJSONObjectRepresentation(platform::Value(json)); };
  callbacks->on(C::kLoadFullCollection, [update, face](ipc::RequestFor<C::kLoadFullCollection> request, std::vector<Uuid> order,
                                                       std::optional<Uuid> selected, Dictionary faces, std::uint64_t) {
    update([&](FaceLibrary& l) {
      l.order = std::move(order);
      l.selected = selected;
      l.faces.clear();
      for (const auto& [key, json] : faces) {
        auto uuid = Uuid::parse(key);
        auto made = json.asDictionary() ? face(*json.asDictionary())
                                        : platform::Result<wf::ZTKFace>(platform::Error::withDescription(kErrorDomain, 1, "no face"));
        if (uuid && made.ok()) l.faces.insert_or_assign(*uuid, *made);
      }
    });
    request.reply();
  });
  callbacks->on(C::kUpdateSelectedFaceUUID,
                [update](std::optional<Uuid> selected, std::uint64_t) { update([&](FaceLibrary& l) { l.selected = selected; }); });
  callbacks->on(C::kUpdateOrderedFaceUUIDs,
                [update](std::vector<Uuid> order, std::uint64_t) { update([&](FaceLibrary& l) { l.order = std::move(order); }); });
  callbacks->on(C::kUpdateFaceConfiguration, [update](Uuid uuid, Dictionary configuration, std::uint64_t) {
    auto read = wf::ZTKFaceConfiguration::fromValue(platform::Value(std::move(configuration)));
    if (!read) return;
    update([&](FaceLibrary& l) {
      if (auto it = l.faces.find(uuid); it != l.faces.end()) it->second.applyConfiguration(*read);
    });
  });
  callbacks->on(C::kUpdateFaceResourceDirectory,
                [](ipc::RequestFor<C::kUpdateFaceResourceDirectory> request, Uuid, std::optional<std::string>,
                   std::uint64_t) { request.reply(); });
  callbacks->on(C::kUpgradeFace, [update, face](Dictionary json, Uuid uuid, std::uint64_t) {
    auto made = face(json);
    if (made.ok()) update([&](FaceLibrary& l) { l.faces.insert_or_assign(uuid, *made); });
  });
  callbacks->on(C::kAddFace, [update, face](Dictionary json, Uuid uuid, std::uint64_t) {
    auto made = face(json);
    if (!made.ok()) return;
    update([&](FaceLibrary& l) {
      l.faces.insert_or_assign(uuid, *made);
      if (std::find(l.order.begin(), l.order.end(), uuid) == l.order.end()) l.order.push_back(uuid);
    });
  });
  callbacks->on(C::kRemoveFace, [update](ipc::RequestFor<C::kRemoveFace> request, Uuid uuid, std::uint64_t) {
    update([&](FaceLibrary& l) {
      l.faces.erase(uuid);
      l.order.erase(std::remove(l.order.begin(), l.order.end(), uuid), l.order.end());
    });
    request.reply();
  });
  callbacks->on(C::kResetClientCollection, [update] { update([](FaceLibrary& l) { l = FaceLibrary{}; }); });
  callbacks->on(C::kFlushComplete, [weak](std::string identifier) {
    auto state = weak.lock();
    if (!state) return;
    {
      std::lock_guard lock(state->mutex);
      state->flushed.insert(std::move(identifier));
    }
    state->changed.notify_all();
  });
  callbacks->on(C::kFlushFailed, [weak](std::string identifier, std::string why) {
    auto state = weak.lock();
    if (!state) return;
    {
      std::lock_guard lock(state->mutex);
      state->failed[std::move(identifier)] = std::move(why);
    }
    state->changed.notify_all();
  });
  ipc::Service<C>::exportOn(*s.connection, callbacks);
  s.connection->resume();
  s.server.send(wf::ZTKCollectionServerInterface::kRegister, std::string(wf::ZTKCollectionIdentifierLibraryFaces),
                std::optional<Uuid>(device), std::optional<std::uint64_t>());
  if (auto first = client->flush(); !first.ok()) return first.error();
  return client;
}

void FaceLibraryClient::addFace(const wf::ZTKFace& face, const Uuid& uuid) {
  state_->server.send(wf::ZTKCollectionServerInterface::kAddFace, *face.JSONObjectRepresentation().asDictionary(), uuid);
}

void FaceLibraryClient::select(const Uuid& uuid) {
  state_->server.send(wf::ZTKCollectionServerInterface::kSetSelectedFaceUUID, std::optional<Uuid>(uuid));
}

platform::Result<FaceLibrary> FaceLibraryClient::flush() {
  auto& s = *state_;
  const std::string id = Uuid::random().string();
  s.server.send(wf::ZTKCollectionServerInterface::kFlushUpdates, id);
  std::unique_lock lock(s.mutex);
  const bool answered = s.changed.wait_for(lock, kWait, [&] { return s.flushed.count(id) || s.failed.count(id); });
  if (auto failed = s.failed.find(id); failed != s.failed.end()) {
    return platform::Error::withDescription(kErrorDomain, 2, "hostrand did not keep the faces: " + failed->second);
  }
  if (!answered) {
    return platform::Error::withDescription(kErrorDomain, 3,
                                            "hostrand did not answer (is it allowed to serve this program?)");
  }
  return s.library;
}

}  // namespace syncholdings
