// faces: edits the face library the phone keeps for the active paired watch, through
// hostrand's collection service (the bus starts hostrand), as the face gallery would.
//
//   faces add STYLE...        adds a new face of each style; prints one line per face:
//                             UUID STYLE DESCRIPTION
//   faces order UUID...       the library's order
//   faces select UUID         the selected face
//   faces list                "order=UUID,... selected=UUID|none faces=N" then a line per face
//   faces styles              the styles the library knows: STYLE DESCRIPTION
//   faces color UUID OPTION   the face's colour option
//   faces system-update BUILD the system build the watch-face library runs on from now on,
//                             as a system update leaves it (hostrand takes it at its next
//                             start)
//   faces snapshots           once hostrand has drawn what it was asked to (it waits a
//                             while after it starts): "pictures=N fresh=F stale=S
//                             build=B" (F and S: daily pictures drawn under the running
//                             build and locale, or not), then a line per face of the
//                             library: UUID daily=yes|no unadorned=yes|no|none
//
// Each edit returns once hostrand has taken it (a flush answered). Exit status 0 on
// success, 1 on an error (said on stderr).
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/watchface/ZTKCollectionService.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/watchface/ZTKFace.h"
#include "platform/watchface/ZTKFaceSnapshotContext.h"
#include "platform/watchface/ZTKFaceSnapshotService.h"
#include "platform/watchface/ZTKFaceSnapshotter.h"
#include "platform/watchface/ZTKNames.h"

namespace {

namespace wf = platform::watchface;
namespace ipc = platform::ipc;
using platform::Dictionary;
using platform::Uuid;

constexpr auto kWait = std::chrono::seconds(20);

int fail(const std::string& why) {
  std::fprintf(stderr, "faces: %s\n", why.c_str());
  return 1;
}

// The collection as hostrand hands it to its peer, and the flushes it answered.
struct Library {
  std::mutex mutex;
  std::condition_variable changed;
  bool loaded = false;
  std::vector<Uuid> order;
  std::optional<Uuid> selected;
  Dictionary faces;
  std::vector<std::string> flushed;
  // Flushes hostrand answered with a failure: identifier -> why.
  std::map<std::string, std::string> failed;
};

std::optional<Uuid> activePairingID(std::string* why) {
  auto registry = platform::registry::ZRPairedDeviceRegistry::create();
  auto snapshot = registry->getDeviceCollection();
  if (!snapshot.ok()) {
    *why = "the registry cannot be reached: " + snapshot.error().description();
    return std::nullopt;
  }
  const auto& collection = *snapshot.value().collection;
  for (const auto& pairingID : collection) {
    if (collection[pairingID]->isActive()) return pairingID;
  }
  *why = "no watch is paired and active";
  return std::nullopt;
}

class Session {
 public:
  bool open(const Uuid& device, std::string* why) {
    connection_ = ipc::Connection::create(wf::ZTKCollectionMachService);
    server_ = ipc::Client<wf::ZTKCollectionServerInterface>(connection_);
    using C = wf::ZTKCollectionClientInterface;
    auto callbacks = std::make_shared<ipc::Service<C>>();
    auto library = library_;
    auto update = [library](auto&& change) {
      {
        std::lock_guard lock(library->mutex);
        change(*library);
      }
      library->changed.notify_all();
    };
    callbacks->on(C::kLoadFullCollection, [update](ipc::RequestFor<C::kLoadFullCollection> request, std::vector<Uuid> order,
                                                   std::optional<Uuid> selected, Dictionary faces, std::uint64_t) {
      update([&](Library& l) {
        l.order = std::move(order);
        l.selected = selected;
        l.faces = std::move(faces);
        l.loaded = true;
      });
      request.reply();
    });
    callbacks->on(C::kUpdateSelectedFaceUUID,
                  [update](std::optional<Uuid> selected, std::uint64_t) { update([&](Library& l) { l.selected = selected; }); });
    callbacks->on(C::kUpdateOrderedFaceUUIDs,
                  [update](std::vector<Uuid> order, std::uint64_t) { update([&](Library& l) { l.order = std::move(order); }); });
    callbacks->on(C::kUpdateFaceConfiguration, [](Uuid, Dictionary, std::uint64_t) {});
    callbacks->on(C::kUpdateFaceResourceDirectory,
                  [](ipc::RequestFor<C::kUpdateFaceResourceDirectory> request, Uuid, std::optional<std::string>,
                     std::uint64_t) { request.reply(); });
    callbacks->on(C::kUpgradeFace, [](Dictionary, Uuid, std::uint64_t) {});
    callbacks->on(C::kAddFace, [update](Dictionary json, Uuid uuid, std::uint64_t) {
      update([&](Library& l) { l.faces.set(uuid.string(), platform::Value(std::move(json))); });
    });
    callbacks->on(C::kRemoveFace,
                  [](ipc::RequestFor<C::kRemoveFace> request, Uuid, std::uint64_t) { request.reply(); });
    callbacks->on(C::kResetClientCollection, [] {});
    callbacks->on(C::kFlushComplete,
                  [update](std::string identifier) { update([&](Library& l) { l.flushed.push_back(std::move(identifier)); }); });
    callbacks->on(C::kFlushFailed, [update](std::string identifier, std::string why) {
      update([&](Library& l) { l.failed[std::move(identifier)] = std::move(why); });
    });
    ipc::Service<C>::exportOn(*connection_, callbacks);
    connection_->resume();
    server_.send(wf::ZTKCollectionServerInterface::kRegister, std::string(wf::ZTKCollectionIdentifierLibraryFaces),
                 std::optional<Uuid>(device), std::optional<std::uint64_t>());
    if (!flush(why)) {
      if (why->empty()) *why = "hostrand did not answer (is it allowed to serve this program?)";
      return false;
    }
    return true;
  }

  // Returns true once every change sent before is on hostrand's disk; false, with why
  // when hostrand said, when it is not.
  bool flush(std::string* why) {
    const std::string id = Uuid::random().string();
    server_.send(wf::ZTKCollectionServerInterface::kFlushUpdates, id);
    std::unique_lock lock(library_->mutex);
    bool answered = library_->changed.wait_for(lock, kWait, [&] {
      if (library_->failed.count(id)) return true;
      for (const auto& f : library_->flushed) {
        if (f == id) return true;
      }
      return false;
    });
    if (auto failed = library_->failed.find(id); failed != library_->failed.end()) {
      *why = "hostrand did not keep the change: " + failed->second;
      return false;
    }
    return answered;
  }

  ipc::Client<wf::ZTKCollectionServerInterface>& server() { return server_; }
  std::shared_ptr<Library> library() const { return library_; }

  ~Session() {
    if (connection_) connection_->invalidate();
  }

 private:
  std::shared_ptr<ipc::Connection> connection_;
  ipc::Client<wf::ZTKCollectionServerInterface> server_;
  std::shared_ptr<Library> library_ = std::make_shared<Library>();
};

std::optional<std::int64_t> parseStyle(const std::string& text) {
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<std::vector<Uuid>> parseUuids(const std::vector<std::string>& words, std::size_t from) {
  std::vector<Uuid> uuids;
  for (std::size_t i = from; i < words.size(); ++i) {
    auto uuid = Uuid::parse(words[i]);
    if (!uuid) return std::nullopt;
    uuids.push_back(*uuid);
  }
  return uuids;
}

std::string joined(const std::vector<Uuid>& uuids) {
  std::string text;
  for (const auto& u : uuids) text += (text.empty() ? "" : ",") + u.string();
  return text;
}

// Waits for hostrand's snapshot work asked for so far; the service starts drawing a while
// after hostrand starts, so this waits longer than an edit.
bool awaitSnapshots(std::string* why) {
  auto connection = ipc::Connection::create(wf::ZTKFaceSnapshotMachService);
  ipc::Client<wf::ZTKFaceSnapshotServerInterface> snapshots(connection, std::chrono::seconds(120));
  auto callbacks = std::make_shared<ipc::Service<wf::ZTKFaceSnapshotClientInterface>>();
  callbacks->on(wf::ZTKFaceSnapshotClientInterface::kFaceSnapshotChangedForKey, [](std::string) {});
  ipc::Service<wf::ZTKFaceSnapshotClientInterface>::exportOn(*connection, callbacks);
  connection->resume();
  auto done = snapshots.call(wf::ZTKFaceSnapshotServerInterface::kPerformAfterCompletingCurrentlyPendingSnapshots);
  connection->invalidate();
  if (!done.ok()) *why = "hostrand's snapshot service did not answer: " + done.error().description();
  return done.ok();
}

// The command's work: main ends the queues' work once it has returned.
int runCommand(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty()) {
    return fail(
        "usage: faces add STYLE... | order UUID... | select UUID | color UUID OPTION | list | snapshots | styles |"
        " system-update BUILD");
  }
  const std::string& verb = words[0];
  if (verb == "system-update") {
    if (words.size() != 2 || words[1].empty() || !wf::ZTKIsSafePathComponent(words[1])) {
      return fail("system-update needs a build (\"25C1\")");
    }
    auto& defaults = platform::UserDefaults::shared();
    if (auto set = defaults.setAppValue("ZTKBuildVersion", platform::Value(words[1]), wf::ZTKFacePreferencesDomain); !set.ok()) {
      return fail("the build cannot be kept: " + set.error().description());
    }
    std::printf("build=%s\n", wf::ZTKBuildVersion().c_str());
    return 0;
  }
  if (verb == "styles") {
    for (const auto& info : wf::ZTKFaceStyles()) {
      std::printf("%lld %s\n", static_cast<long long>(info.style), info.description);
    }
    return 0;
  }
  if (verb != "add" && verb != "order" && verb != "select" && verb != "list" && verb != "color" && verb != "snapshots") {
    return fail("unknown command \"" + verb + "\"");
  }

  // What each command asks is checked before anything is sent.
  std::vector<wf::ZTKFace> added;
  std::vector<Uuid> uuids;
  if (verb == "add") {
    if (words.size() < 2) return fail("add needs at least one style");
    for (std::size_t i = 1; i < words.size(); ++i) {
      auto style = parseStyle(words[i]);
      auto face = style ? wf::ZTKFace::defaultFaceOfStyle(*style) : std::nullopt;
      if (!face) return fail("\"" + words[i] + "\" is no style the library knows (see: faces styles)");
      added.push_back(*face);
    }
  } else if (verb == "order" || verb == "select") {
    auto parsed = parseUuids(words, 1);
    if (!parsed || parsed->empty() || (verb == "select" && parsed->size() != 1)) {
      return fail(verb == "select" ? "select needs one face UUID" : "order needs the face UUIDs");
    }
    uuids = *parsed;
  }
  std::int64_t color = 0;
  if (verb == "color") {
    auto uuid = words.size() == 3 ? Uuid::parse(words[1]) : std::nullopt;
    auto option = words.size() == 3 ? parseStyle(words[2]) : std::nullopt;
    if (!uuid || !option || *option < 0) return fail("color needs a face UUID and an option (0 or more)");
    uuids = {*uuid};
    color = *option;
  }

  std::string why;
  auto device = activePairingID(&why);
  if (!device) return fail(why);
  Session session;
  if (!session.open(*device, &why)) return fail(why);
  using S = wf::ZTKCollectionServerInterface;
  if (verb == "add") {
    for (const auto& face : added) {
      const Uuid uuid = Uuid::random();
      session.server().send(S::kAddFace, *face.JSONObjectRepresentation().asDictionary(), uuid);
      std::printf("%s %lld %s\n", uuid.string().c_str(), static_cast<long long>(face.faceStyle()),
                  wf::ZTKFaceStyleDescription(face.faceStyle()).c_str());
    }
  } else if (verb == "order") {
    session.server().send(S::kSetOrderedFaceUUIDs, uuids);
  } else if (verb == "select") {
    session.server().send(S::kSetSelectedFaceUUID, std::optional<Uuid>(uuids.front()));
  } else if (verb == "color") {
    auto library = session.library();
    platform::Value json;
    {
      std::lock_guard lock(library->mutex);
      json = library->faces.get(uuids.front().string());
    }
    auto face = wf::ZTKFace::faceWithJSONObjectRepresentation(json);
    if (!face.ok()) return fail("the library holds no face " + uuids.front().string());
    auto configuration = face->configuration();
    configuration.options[wf::kZTKEditModeColor] = color;
    session.server().send(S::kUpdateFaceConfiguration, uuids.front(), *configuration.toValue().asDictionary());
  }
  why.clear();
  if (!session.flush(&why)) return fail(why.empty() ? std::string("hostrand did not take the change in time") : why);
  if (verb == "snapshots") {
    if (!awaitSnapshots(&why)) return fail(why);
    const wf::ZTKSnapshotMappedImageCache cache(wf::ZTKCacheDirectory() / "FaceSnapshots");
    std::map<std::string, wf::ZTKFaceSnapshotContext> contexts;
    if (auto bytes = platform::files::readFile(wf::ZTKCacheDirectory() / "SnapshotContexts.archive"); bytes.ok()) {
      auto read = wf::ZTKUnarchiveSnapshotContexts(*bytes);
      if (!read.ok()) return fail("hostrand's snapshot contexts cannot be read: " + read.error().description());
      contexts = std::move(read).value();
    }
    const std::string build = wf::ZTKBuildVersion(), locale = wf::ZTKCurrentLocaleIdentifier();
    std::size_t fresh = 0, stale = 0;
    for (const auto& key : cache.allKeys()) {
      auto context = contexts.find(key);
      if (context == contexts.end()) continue;
      (context->second.buildVersion == build && context->second.locale == locale ? fresh : stale) += 1;
    }
    std::printf("pictures=%zu fresh=%zu stale=%zu build=%s\n", cache.allKeys().size(), fresh, stale, build.c_str());
    auto library = session.library();
    std::lock_guard lock(library->mutex);
    for (const auto& uuid : library->order) {
      auto face = wf::ZTKFace::faceWithJSONObjectRepresentation(library->faces.get(uuid.string()));
      if (!face.ok()) continue;
      std::printf("%s daily=%s unadorned=%s\n", uuid.string().c_str(), cache.hasImageForKey(face->dailySnapshotKey()) ? "yes" : "no",
                  !face->wantsUnadornedSnapshot()              ? "none"
                  : cache.hasImageForKey(face->unadornedSnapshotKey()) ? "yes"
                                                                       : "no");
    }
  }
  if (verb == "list") {
    auto library = session.library();
    std::lock_guard lock(library->mutex);
    std::printf("order=%s selected=%s faces=%zu\n", joined(library->order).c_str(),
                library->selected ? library->selected->string().c_str() : "none", library->order.size());
    for (const auto& uuid : library->order) {
      auto json = library->faces.get(uuid.string());
      auto face = wf::ZTKFace::faceWithJSONObjectRepresentation(json);
      std::printf("%s %s\n", uuid.string().c_str(),
                  face.ok() ? wf::ZTKFaceStyleDescription(face->faceStyle()).c_str() : "(unreadable)");
    }
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = runCommand(argc, argv);
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return status;
}
