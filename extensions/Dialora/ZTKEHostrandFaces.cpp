/*
 * Adds a watch face to hostrand's library from a worker thread and waits for the answer.
 * ZTKEHostrandAddFace returns a function that gives the face a fresh UUID and passes it to
 * addToHostrand, which registers for the active watch, then sends the face, its picture folder and
 * a flush. The reply arrives on the connection's callbacks and reaches the waiting thread through
 * a shared Flush. The callbacks must be set before the connection resumes, and the flush must go
 * last, since its answer stands for what was sent before it.
 */
#include "extensions/Dialora/ZTKEHostrandFaces.h"

#include <condition_variable>
#include <mutex>

#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/watchface/ZTKCollectionService.h"
#include "platform/watchface/ZTKNames.h"

namespace dialora {

namespace ipc = platform::ipc;
namespace wf = platform::watchface;
using platform::Dictionary;
using platform::Uuid;

namespace {

// Tells an unreachable registry from a missing watch through `why`, which is written only when
// nothing is returned.
std::optional<Uuid> activeWatch(std::string* why) {
  auto registry = platform::registry::ZRPairedDeviceRegistry::create();
  auto snapshot = registry->getDeviceCollection();
  if (!snapshot.ok()) {
    *why = "the registry cannot be reached: " + snapshot.error().description();
    return std::nullopt;
  }
  if (auto active = snapshot.value().collection->activeDeviceID()) return active;
  *why = "no watch is paired and active";
  return std::nullopt;
}

// hostrand's answer to one flush: none yet, done, or why not.
struct Flush {
  std::mutex mutex;
  std::condition_variable answered;
  // The outer optional is empty until hostrand answers; the inner one is empty for success and
  // holds the reason for a failure.
  std::optional<std::optional<std::string>> outcome;
};

// One add: register for the library, send the face and its pictures, flush, wait.
std::optional<std::string> addToHostrand(const wf::ZTKFace& face, std::chrono::seconds limit, Uuid uuid) {
  std::string why;
  auto device = activeWatch(&why);
  if (!device) return why;
  auto connection = ipc::Connection::create(wf::ZTKCollectionMachService);
  ipc::Client<wf::ZTKCollectionServerInterface> server(connection);
  using C = wf::ZTKCollectionClientInterface;
  using S = wf::ZTKCollectionServerInterface;
  // Shared with the callbacks, because one of them may still run after a timeout has ended this
  // function.
  auto flush = std::make_shared<Flush>();
  const std::string id = Uuid::random().string();
  // Answers are matched by the flush's random identifier, and the first one to match stands.
  auto answer = [flush, id](const std::string& identifier, std::optional<std::string> failure) {
    if (identifier != id) return;
    {
      std::lock_guard lock(flush->mutex);
      if (!flush->outcome) flush->outcome = std::move(failure);
    }
    flush->answered.notify_all();
  };
  // The library's changes are of no interest here; what the peer must answer, it answers.
  auto callbacks = std::make_shared<ipc::Service<C>>();
  callbacks->on(C::kLoadFullCollection, [](ipc::RequestFor<C::kLoadFullCollection> request, std::vector<Uuid>,
                                           std::optional<Uuid>, Dictionary, std::uint64_t) { request.reply(); });
  callbacks->on(C::kUpdateSelectedFaceUUID, [](std::optional<Uuid>, std::uint64_t) {});
  callbacks->on(C::kUpdateOrderedFaceUUIDs, [](std::vector<Uuid>, std::uint64_t) {});
  callbacks->on(C::kUpdateFaceConfiguration, [](Uuid, Dictionary, std::uint64_t) {});
  callbacks->on(C::kUpdateFaceResourceDirectory,
                [](ipc::RequestFor<C::kUpdateFaceResourceDirectory> request, Uuid, std::optional<std::string>,
                   std::uint64_t) { request.reply(); });
  callbacks->on(C::kUpgradeFace, [](Dictionary, Uuid, std::uint64_t) {});
  callbacks->on(C::kAddFace, [](Dictionary, Uuid, std::uint64_t) {});
  callbacks->on(C::kRemoveFace, [](ipc::RequestFor<C::kRemoveFace> request, Uuid, std::uint64_t) { request.reply(); });
  callbacks->on(C::kResetClientCollection, [] {});
  callbacks->on(C::kFlushComplete, [answer](std::string identifier) { answer(identifier, std::nullopt); });
  callbacks->on(C::kFlushFailed, [answer](std::string identifier, std::string failure) {
    answer(identifier, "hostrand did not keep the face: " + failure);
  });
  // Exported before the connection resumes, so no message can arrive without a handler.
  ipc::Service<C>::exportOn(*connection, callbacks);
  connection->resume();
  server.send(S::kRegister, std::string(wf::ZTKCollectionIdentifierLibraryFaces), std::optional<Uuid>(device),
              std::optional<std::uint64_t>());
  // A copy, so the caller's face keeps its folder; the path travels in a message of its own below.
  wf::ZTKFace plain = face;
  plain.setResourceDirectory(std::nullopt);
  server.send(S::kAddFace, *plain.JSONObjectRepresentation().asDictionary(), uuid);
  if (face.resourceDirectory()) {
    server.send(S::kUpdateFaceResourceDirectory, uuid, std::optional<std::string>(face.resourceDirectory()->string()));
  }
  server.send(S::kFlushUpdates, id);
  std::optional<std::string> result;
  {
    std::unique_lock lock(flush->mutex);
    // The predicate is tested before the wait as well, so an answer that came early is not missed,
    // and a spurious wakeup does not end the wait.
    if (!flush->answered.wait_for(lock, limit, [&] { return flush->outcome.has_value(); })) {
      result = "hostrand did not answer in time";
      // The add may still be queued at hostrand's end: what it takes later, it takes
      // back, so a share reported as failed leaves no face behind.
      server.send(S::kRemoveFace, uuid);
    } else {
      result = *flush->outcome;
    }
  }
  connection->invalidate();
  return result;
}

}  // namespace

ZTKEAddFace ZTKEHostrandAddFace(std::chrono::seconds limit, std::function<void(Uuid)> added) {
  return [limit, added](const wf::ZTKFace& face, std::function<void(std::optional<std::string>)> done) {
    platform::dispatch::Queue::global(platform::dispatch::QoS::UserInitiated)->async([face, limit, added, done] {
      // Chosen here so that the removal after a timeout and the `added` callback name the very
      // face that was sent.
      const Uuid uuid = Uuid::random();
      auto why = addToHostrand(face, limit, uuid);
      // `added` is skipped on failure, while `done` hears either outcome; both run on this worker
      // thread.
      if (!why && added) added(uuid);
      done(why);
    });
  };
}

}  // namespace dialora
