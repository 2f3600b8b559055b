/*
 * Plays the wrist's end of app installation over two paths: messages on the link and a raw stream
 * socket on which the phone sends each app. handleMessage turns a link message into an envelope
 * and gives it to one of two endpoints, whose handlers, registered in the constructor, answer at
 * once or change the directories under the root. A socket set-up from either end leads to
 * converse(), which runs on a thread of its own, unpacks the zip and moves the app into place.
 * control() serves the "apps" commands: it sets faults, sends the wrist's own requests and reads
 * back what the other paths left behind. The link's messages, the commands and the stream threads
 * share state under mutex_, so a lock is held for short copies and updates, not across stream
 * reads.
 */
#include "tools/wrist-sim/app-install/AppInstallSide.h"
#include "tools/wrist-sim/app-install/InstalledApps.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "daemons/app-install/Shared/BXLSocket.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/zip/SZStreamZip.h"
#include "tools/wrist-sim/PeerSide.h"

namespace wristsim {

using platform::Data;
using platform::Dictionary;
using platform::Value;
namespace fs = std::filesystem;
namespace peer = platform::messaging::peer;

namespace {

const platform::log::Logger& appLog() {
  static const auto& log = platform::log::Logger::get("com.orvek.wristsim", "apps");
  return log;
}

// Shares its name with the socket call, so raw bytes in converse() have to go out through ::send.
// False means the dictionary was not written; converse() takes that as the end of the stream at
// the steps where the phone must have the answer before it can go on.
bool send(int fd, Dictionary message) { return braxil::BXLWriteDictionary(fd, message).ok(); }

// Builds the stream answers that carry nothing but a type and an error. Error 0 accepts the step:
// reply(2, 0) lets the zip come, while reply(2, 15) turns the same hello down.
Dictionary reply(std::uint64_t type, std::int64_t error) {
  return {{"T", Value(type)}, {"ER", Value(error)}};
}

// The wrist's own reading of the phone's compatible-app archive: it needs only each
// record's identifier.
struct CompatibleRecord : platform::archive::Codable {
  // This has to be the name the phone archives its records under, since the archive is read by
  // class name; the struct's own name does not matter.
  static constexpr const char* kClassName = "BXLApplication";
  std::string bundleIdentifier;
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override {
    coder.encodeString("bundleIdentifier", bundleIdentifier);
  }
  static std::shared_ptr<CompatibleRecord> initWithCoder(platform::archive::KeyedUnarchiver& coder) {
    auto record = std::make_shared<CompatibleRecord>();
    auto id = coder.decodeStringForKey("bundleIdentifier");
    // A record without an identifier is given up as null rather than kept with an empty name, so
    // compatibleSummary can use each record's identifier without a check.
    if (!id) return nullptr;
    record->bundleIdentifier = *id;
    return record;
  }
};

struct CompatibleTable : platform::archive::Codable {
  static constexpr const char* kClassName = "BXLApplicationTable";
  platform::archive::ObjectDictionary<CompatibleRecord> entries;
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override {
    coder.encodeDictionaryOfObjects("entries", entries);
  }
  static std::shared_ptr<CompatibleTable> initWithCoder(platform::archive::KeyedUnarchiver& coder) {
    // The class set limits what may stand in the dictionary to the one record type. The table's
    // own class is named separately, in compatibleSummary's call.
    auto entries = coder.decodeDictionaryOfObjectsOfClasses<CompatibleRecord>(
        "entries", platform::archive::ClassSet::of<CompatibleRecord>());
    if (!entries) return nullptr;
    auto table = std::make_shared<CompatibleTable>();
    table->entries = std::move(*entries);
    return table;
  }
};

// "ok count=N EXTENSION=WRIST..." from a type 18 answer, or "ok error=CODE".
std::string compatibleSummary(const Dictionary& answer) {
  // The error code is looked at first, so an answer that has both a code and an archive counts as
  // an error. The line starts with "ok" even then, because the command that reads it succeeded: a
  // code of 5 gives "ok error=5".
  if (auto code = answer["E"].asInt64()) return "ok error=" + std::to_string(*code);
  const Data* archive = answer["IO"].asData();
  if (!archive) return "ok error=no-archive";
  auto table = platform::archive::KeyedUnarchiver::unarchiveObject<CompatibleTable>(
      *archive, platform::archive::ClassSet::of<CompatibleTable, CompatibleRecord>());
  if (!table.ok()) return "ok error=" + table.error().description();
  std::string text = "ok count=" + std::to_string(table.value()->entries.size());
  // Each pair is the dictionary's key and the record's identifier. One entry "a.ext" for "a.wrist"
  // gives "ok count=1 a.ext=a.wrist".
  for (const auto& [extension, record] : table.value()->entries) text += " " + extension + "=" + record->bundleIdentifier;
  return text;
}

// A profile's identifier: its text up to the first line break.
std::string profileID(const Data& profile) {
  std::string text(profile.begin(), profile.end());
  // Without a line break find() returns npos and substr() takes the whole text, so a one-line
  // profile is its own identifier. "com.a.p\nrest" gives "com.a.p".
  return text.substr(0, text.find('\n'));
}

// The app sync's dictionaries leave as data under the link's type 0: their "T" is their type.
class AppSyncTransport final : public peer::Transport {
 public:
  // The outbox is held weakly, so a transport still set on the endpoint does not keep the outbox
  // alive after the device has let go of it.
  explicit AppSyncTransport(std::weak_ptr<Outbox> outbox) : outbox_(std::move(outbox)) {}

  platform::Result<std::string> send(std::uint16_t, Data payload, const peer::SendOptions& options) override {
    auto outbox = outbox_.lock();
    SendParameters parameters;
    parameters.payloadKind = platform::messaging::wire::PayloadKind::Data;
    parameters.expectsResponse = options.expectsResponse;
    // An outbox that is gone and one that could not send both come out as an empty identifier, and
    // so as the same NotSent error. The identifier of a message that did leave goes back to the
    // endpoint, which needs it to match the answer.
    std::string identifier = outbox ? outbox->send(kAppSyncService, 0, std::move(payload), parameters) : std::string();
    if (identifier.empty()) return peer::peerError(peer::PeerError::NotSent, "the link is down");
    return identifier;
  }
  platform::Result<std::string> respond(const peer::Envelope& request, Data payload, std::int64_t, double) override {
    // The answer is tied to its request by the request's identifier; the two unnamed parameters
    // are not passed on.
    return respondWithData(outbox_, kAppSyncService, request.identifier, std::move(payload));
  }

 private:
  std::weak_ptr<Outbox> outbox_;
};

}  // namespace

// Both endpoints start without a transport. The app sync endpoint gets one from handleMessage or
// control before it has anything to send. The socket endpoint is used for receiving here:
// requestSetUp writes the wrist's own request straight to the outbox.
AppInstallSide::AppInstallSide()
    : endpoint_(std::make_shared<peer::Endpoint<P>>(peer::Side::Device, nullptr)),
      socketEndpoint_(std::make_shared<peer::Endpoint<braxil::BXLSocketProtocol>>(peer::Side::Device, nullptr)) {
  socketEndpoint_->on(braxil::BXLSocketProtocol::kSetUp,
                      [this](peer::RequestFor<braxil::BXLSocketProtocol::kSetUp>, const braxil::BXLSocketRecord& record) {
                        joinSetUp(record.values);
                      });
  endpoint_->on(P::kReunionRequest, [this](peer::RequestFor<P::kReunionRequest> request, const braxil::BXLAppSyncRecord&) {
    std::string fault;
    {
      // The fault is copied and the lock released before the answer is built, because
      // appsDirectory() in the next step takes mutex_ itself.
      std::lock_guard lock(mutex_);
      fault = reunionFault_;
    }
    auto response = reunionResponse(appsDirectory(), fault);
    if (!response) return appLog().log("Reunion: leaving the request unanswered (fault %{public}@)", fault);
    (void)request.respond(braxil::BXLAppSyncRecord{*response});
    // Read back from the finished answer for the log line; an answer without an "IA" array counts
    // as zero apps.
    const platform::Array* installed = (*response)["IA"].asArray();
    appLog().log("Reunion: told the phone of %zu apps", installed ? installed->size() : std::size_t{0});
  });
  endpoint_->on(P::kDeletionList, [this](peer::RequestFor<P::kDeletionList>, const braxil::BXLAppSyncRecord& record) {
    removeApps(record.values);
  });
  endpoint_->on(P::kInstallOnWrist,
                [this](peer::RequestFor<P::kInstallOnWrist> request, const braxil::BXLAppSyncRecord& record) {
                  installBuiltIns(std::move(request), record.values);
                });
  // Profiles and preferences are answered at once, when the phone waits for the answer.
  auto answering = [this](std::uint64_t type) {
    // The inner lambda takes its request as auto because each message kind has its own RequestFor
    // type, and one body serves the four kinds registered below.
    return [this, type](auto request, const braxil::BXLAppSyncRecord& record) {
      // Done before looking at expectsResponse, so a profile or preference is stored or removed
      // even when the phone wants no answer.
      Dictionary answer = answerProfiles(type, record.values);
      if (request.envelope().expectsResponse) (void)request.respond(braxil::BXLAppSyncRecord{std::move(answer)});
    };
  };
  endpoint_->on(P::kInstallProfile, answering(P::kInstallProfile.type));
  endpoint_->on(P::kListProfiles, answering(P::kListProfiles.type));
  endpoint_->on(P::kUpdatePreferences, answering(P::kUpdatePreferences.type));
  endpoint_->on(P::kRemoveProfile, answering(P::kRemoveProfile.type));
  // What the phone answers to an install request, one answer for each app it recorded (16),
  // and any late answer no request of the device waits for any longer.
  endpoint_->onAnswer(P::kInstallRequest, [this](const peer::Envelope&,
                                                 platform::Result<std::shared_ptr<braxil::BXLAppSyncRecord>> answer) {
    if (!answer.ok()) return appLog().error("Ignoring an app sync answer that does not decode");
    const Dictionary& values = (*answer)->values;
    // Answers to the device's other requests go to the callback given with the request. What
    // arrives here is therefore told apart by its own "T": 16 is taken, and the rest is logged and
    // dropped.
    if (values["T"].uint64Value() != 16) {
      return appLog().error("Ignoring an app sync answer of type %llu that nothing waits for",
                            static_cast<unsigned long long>(values["T"].uint64Value()));
    }
    std::lock_guard lock(mutex_);
    // The list grows across requests and keeps duplicates: two "request" commands recorded for the
    // same app show it twice under "recorded".
    recorded_.push_back(values["B"].stringValue());
  });
}

// Takes mutex_ itself, so callers in this code call it with the lock released. The default root is
// worked out on first use and then kept, unless "root DIR" sets another. Since callers ask anew
// for each operation, a new root takes effect from the next one; an install that already has its
// paths finishes under the old root.
fs::path AppInstallSide::appsDirectory() {
  std::lock_guard lock(mutex_);
  if (!root_) root_ = platform::files::devicePath("/wrist-sim/app-daemon");
  return *root_ / "apps";
}

// Returns a copy, so converse() can act on one value through a whole install without holding the
// lock while it blocks on the stream.
std::string AppInstallSide::fault() {
  std::lock_guard lock(mutex_);
  return fault_;
}

// Checks the message in steps, each logging and dropping what does not fit: payload kind, binary
// header, then a dictionary at the top. What passes goes to the app sync endpoint or, for any
// other service, is read as a socket request.
void AppInstallSide::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  if (message.payloadKind != platform::messaging::wire::PayloadKind::Data) {
    appLog().error("Ignoring a message of kind %d on %{public}@", static_cast<int>(message.payloadKind), message.service);
    return;
  }
  static const char kBinary[] = "bplist00";
  // The length is tested first so that memcmp does not read past a short payload. Only the eight
  // visible characters are compared, not the array's closing zero. A property list in XML form
  // stops here, before the decoder sees it.
  if (message.payload.size() < 8 || std::memcmp(message.payload.data(), kBinary, 8) != 0) {
    appLog().error("Ignoring a message on %{public}@ that is no binary property list", message.service);
    return;
  }
  auto parsed = platform::plist::decode(message.payload);
  const Dictionary* request = parsed ? parsed->asDictionary() : nullptr;
  if (!request) return appLog().error("Ignoring a message on %{public}@ that is no dictionary", message.service);
  {
    // Remembered before dispatch, since joinSetUp and report look the outbox up in outbox_ while
    // or after the message is handled.
    std::lock_guard lock(mutex_);
    outbox_ = outbox;
  }
  // The reports of an install this message starts leave through the same outbox.
  endpoint_->setTransport(std::make_shared<AppSyncTransport>(outbox));
  if (message.service == kAppSyncService) {
    // The endpoint gets the undecoded payload and decodes it into a record itself; the dictionary
    // parsed above serves to check the form and to find the type.
    peer::Envelope envelope;
    envelope.payload = message.payload;
    envelope.identifier = message.identifier;
    envelope.expectsResponse = message.expectsResponse;
    if (message.isResponse) {
      // Matched by the request's identifier alone, whatever its "T".
      envelope.isResponse = true;
      envelope.type = braxil::kBXLAppSyncReplyType;
      envelope.inReplyTo = message.inReplyTo;
    } else {
      auto type = braxil::BXLAppSyncTypeOf(*request);
      if (!type) return appLog().error("Ignoring an app sync message without a type");
      envelope.type = *type;
    }
    (void)endpoint_->receive(envelope);
    return;
  }
  auto type = braxil::BXLSocketTypeOf(*request);
  peer::Envelope envelope;
  // Zero merely fills the field when there is no type: the test of type below comes first and
  // keeps such an envelope from being delivered.
  envelope.type = type.value_or(0);
  envelope.identifier = message.identifier;
  // The dictionary is already decoded, so it is handed over as a finished record with deliver(),
  // unlike the app sync branch, which passes bytes to receive().
  if (!type || !socketEndpoint_->deliver(envelope, std::make_shared<const braxil::BXLSocketRecord>(
                                                       braxil::BXLSocketRecord{*request}))) {
    return appLog().error("Ignoring an unknown socket request");
  }
}

// The phone's socket set-up: the device joins the stream it names.
void AppInstallSide::joinSetUp(const Dictionary& request) {
  // A missing UUID, or one that is not a string, ends the set-up here, because without it there is
  // no stream to join.
  const std::string* uuid = request["UUID"].asString();
  if (!uuid) return appLog().error("Ignoring an unknown socket request");
  std::shared_ptr<Outbox> outbox;
  {
    std::lock_guard lock(mutex_);
    outbox = outbox_.lock();
  }
  if (!outbox) return;
  appLog().log("Socket set-up %{public}@ from the phone", *uuid);
  // The stream may open long after this call, so the callback must not keep the side alive. If the
  // side is gone by then, nobody else will take the descriptor and the callback closes it.
  std::weak_ptr<AppInstallSide> weak = weak_from_this();
  outbox->openStream(*uuid, 30, [weak](int fd, const std::optional<platform::Error>& error) {
    if (error) return appLog().error("The install stream did not join: %@", *error);
    auto self = weak.lock();
    if (!self) return (void)::close(fd);
    // The conversation blocks on the stream, off the device's queue.
    std::thread([self, fd] { self->converse(fd); }).detach();
  });
}

// A deletion list: each app it names, when its identifier is safe, is removed, and the
// list of those removed reported (5).
void AppInstallSide::removeApps(const Dictionary& request) {
  // An identifier goes on this list once it passes the check, even if no such app was there, since
  // remove_all treats a missing path as nothing to do. The report is sent with an empty list too.
  platform::Array removed;
  if (const platform::Array* removals = request["BL"].asArray()) {
    for (const Value& id : *removals) {
      std::string identifier = id.stringValue();
      // The identifier becomes a path component that is removed recursively, so this check has to
      // stay ahead of both remove_all calls.
      if (!platform::appcatalog::isSafeBundleIdentifier(identifier)) continue;
      std::error_code ec;
      fs::remove_all(appsDirectory() / identifier, ec);
      // The placeholder and the record kept about the app go with it; otherwise a deleted app
      // could still show as coming, or still have its install information.
      fs::remove_all(placeholdersDirectory(appsDirectory()) / identifier, ec);
      forgetInstalledApp(appsDirectory(), identifier);
      removed.push_back(Value(identifier));
      appLog().log("Removed %{public}@", identifier);
    }
  }
  report(P::kAppsDeleted, Dictionary{{"T", Value(std::uint64_t{5})}, {"BL", Value(removed)}});
}

template <class M>
void AppInstallSide::report(const M& kind, Dictionary message) {
  std::shared_ptr<Outbox> outbox;
  {
    std::lock_guard lock(mutex_);
    outbox = outbox_.lock();
  }
  // The outbox is looked up just to skip the report when the link's side is gone. The message
  // itself leaves through the transport last set on endpoint_.
  if (!outbox) return;
  // Sent from a queue rather than the conversation's own thread, which ends with the
  // stream: the link's per-thread state then stays with threads that live on.
  platform::dispatch::Queue::global(platform::dispatch::QoS::Utility)->async(
      [endpoint = endpoint_, &kind, record = braxil::BXLAppSyncRecord{std::move(message)}] {
        (void)endpoint->send(kind, record);
      });
}

// Profiles and app preferences the phone hands over: kept in memory and answered at once
// (install 7, removal 13, list 9 with "PX", preferences 11); the fault "refuse-profile"
// answers an install with error 5 and code-signing code 16.
Dictionary AppInstallSide::answerProfiles(std::uint64_t type, const Dictionary& request) {
  // The type picks the answer, which is always one above it: 6 is answered with 7, 12 with 13, 8
  // with 9. The remaining registered kind, the preferences, takes the last branch.
  Dictionary answer;
  {
    std::lock_guard lock(mutex_);
    if (type == 6) {
      answer = {{"T", Value(std::uint64_t{7})}};
      const Data* profile = request["PD"].asData();
      // Install data that is missing gets the same error pair as the commanded refusal, and
      // nothing is stored in either case.
      if (fault_ == "refuse-profile" || !profile) {
        answer.set("E", Value(std::int64_t{5}));
        answer.set("MISE", Value(std::int64_t{16}));
      } else {
        // Keyed by the profile's first line, so a second profile with the same first line replaces
        // the earlier one.
        profiles_[profileID(*profile)] = *profile;
        appLog().log("Installed profile %{public}@", profileID(*profile));
      }
    } else if (type == 12) {
      answer = {{"T", Value(std::uint64_t{13})}};
      // erase() returns how many entries it removed, so removing an unknown profile is answered
      // with error 19.
      if (!profiles_.erase(request["PI"].stringValue())) answer.set("E", Value(std::int64_t{19}));
    } else if (type == 8) {
      Dictionary listed;
      for (const auto& [id, profile] : profiles_) listed.set(id, Value(Dictionary{{"size", Value(std::uint64_t{profile.size()})}}));
      answer = {{"T", Value(std::uint64_t{9})}, {"PX", Value(std::move(listed))}};
    } else {
      answer = {{"T", Value(std::uint64_t{11})}};
      const Dictionary* preferences = request["PF"].asDictionary();
      std::string app = request["BI"].stringValue();
      if (!preferences || !platform::appcatalog::isSafeBundleIdentifier(app)) {
        answer.set("E", Value(std::int64_t{15}));
      } else {
        // The new dictionary replaces the app's earlier one as a whole; keys missing from it are
        // gone rather than kept.
        preferences_[app] = *preferences;
      }
    }
  }
  return answer;
}

// Built-in apps come with the wrist's own system (<root>/system/<identifier>): an
// install-on-wrist list copies each one it has into place, answers with those it is
// installing and reports them installed.
void AppInstallSide::installBuiltIns(peer::RequestFor<P::kInstallOnWrist> asked, const Dictionary& request) {
  // "system" lies beside "apps" under the same root, so a new root changes where built-ins are
  // taken from as well.
  fs::path system = appsDirectory().parent_path() / "system";
  platform::Array installing;
  if (const platform::Array* ids = request["BL"].asArray()) {
    for (const Value& id : *ids) {
      std::string identifier = id.stringValue();
      std::error_code ec;
      // An app the wrist does not have is left out of the answer and is not an error. Asked for A
      // and B with only A under "system", the answer lists A and the report names A.
      if (!platform::appcatalog::isSafeBundleIdentifier(identifier) || !fs::is_directory(system / identifier, ec)) continue;
      fs::create_directories(appsDirectory(), ec);
      // The old copy goes first because fs::copy without an overwrite option fails on files that
      // already exist. The apps directory is created above because copy makes the target directory
      // but not its parents.
      fs::remove_all(appsDirectory() / identifier, ec);
      fs::copy(system / identifier, appsDirectory() / identifier, fs::copy_options::recursive, ec);
      if (ec) {
        appLog().error("Could not install the built-in %{public}@: %{public}@", identifier, ec.message());
        continue;
      }
      installing.push_back(Value(identifier));
      appLog().log("Installing the built-in %{public}@", identifier);
    }
  }
  // The answer is sent with an empty list too, so a waiting phone is not left hanging. The report
  // below is skipped when nothing was installed.
  if (asked.envelope().expectsResponse) {
    (void)asked.respond(braxil::BXLAppSyncRecord{Dictionary{{"T", Value(std::uint64_t{21})}, {"BL", Value(installing)}}});
  }
  platform::Array installed;
  for (const Value& id : installing) installed.push_back(Value(Dictionary{{"B", id}}));
  if (!installed.empty()) report(P::kAppsInstalled, Dictionary{{"T", Value(std::uint64_t{4})}, {"IA", Value(installed)}});
}

// The wrist's own socket set-up: the request the phone answers by joining the stream it
// names. The phone joins only for its active device, so from any other the stream's wait
// runs out.
std::string AppInstallSide::requestSetUp(const std::shared_ptr<Outbox>& outbox) {
  std::string uuid = platform::Uuid::random().string();
  auto bytes = platform::plist::encode(Value(Dictionary{{"type", Value(std::uint64_t{1})}, {"UUID", Value(uuid)}}),
                                       platform::plist::Format::Binary);
  if (!bytes) return "error cannot encode the request";
  {
    // Set before the request leaves, so that "waiting" cannot overwrite the result the stream's
    // callback stores later.
    std::lock_guard lock(mutex_);
    setUp_ = "waiting";
  }
  SendParameters parameters;
  parameters.payloadKind = platform::messaging::wire::PayloadKind::Data;
  if (outbox->send(kAppInstallService, 0, *bytes, parameters).empty()) {
    std::lock_guard lock(mutex_);
    setUp_ = "failed the link is down";
    return "error the link is down";
  }
  appLog().log("Socket set-up %{public}@ asked of the phone", uuid);
  std::weak_ptr<AppInstallSide> weak = weak_from_this();
  outbox->openStream(uuid, 10, [weak](int fd, const std::optional<platform::Error>& error) {
    // The side may be gone when the phone joins or the wait ends. The descriptor is closed only
    // when there is one, since this branch is also reached with an error.
    auto self = weak.lock();
    if (!self) {
      if (fd >= 0) ::close(fd);
      return;
    }
    {
      std::lock_guard lock(self->mutex_);
      self->setUp_ = error ? "failed " + error->description() : std::string("joined");
    }
    if (error) return appLog().error("The phone did not join the set-up: %@", *error);
    appLog().log("The phone joined the set-up");
    // The thread's copy of self keeps the side alive until the conversation ends, and converse()
    // takes over the descriptor.
    std::thread([self, fd] { self->converse(fd); }).detach();
  });
  return "ok requested";
}

// Owns fd and closes it at the end. One stream carries any number of installs: hello (1), its
// answer (2), the zip packets, their answer (3), the start (4), progress (5) and the end (6). In
// the loop, continue gives up or finishes one install and waits for the next hello, while break
// ends the stream.
void AppInstallSide::converse(int fd) {
  for (;;) {
    auto hello = braxil::BXLReadDataOrDictionary(fd);
    if (!hello) {
      appLog().log("The install stream ended: %@", hello.error());
      break;
    }
    if ((*hello)["T"].uint64Value() != 1) continue;  // resets and pings between installs
    std::string watch = (*hello)["WI"].stringValue();
    std::string companion = (*hello)["CI"].stringValue();
    bool placeholder = (*hello)["P"].boolValue(false);
    // Read once per hello, so a "fault" command given during an install applies from the next one.
    // The modes below are tried before the identifier is checked and so act on any hello; "none"
    // and "refuse-profile" match none of them and the install runs normally.
    std::string mode = fault();
    appLog().log("Hello for %{public}@%{public}@ (fault %{public}@)", watch, std::string(placeholder ? " (placeholder)" : ""),
                 mode);
    // The hello stays unanswered but the stream stays open, so the phone is left to its own
    // timeout.
    if (mode == "stall") continue;
    if (mode == "refuse-hello") {
      send(fd, reply(2, 13));
      continue;
    }
    if (mode == "reset") {
      send(fd, reply(9, 0));
      continue;
    }
    if (mode == "oversize") {
      // A packet header is one kind byte and four length bytes, lowest first. This one announces
      // 4294967295 bytes, and the stream is closed without any of them.
      const std::uint8_t header[5] = {1, 0xFF, 0xFF, 0xFF, 0xFF};
      (void)::send(fd, header, sizeof header, MSG_NOSIGNAL);
      break;
    }
    if (mode == "xml") {
      auto xml = platform::plist::encode(Value(reply(2, 0)), platform::plist::Format::Xml);
      if (xml) {
        // The header is built by hand because the normal writer is given no choice of format. A
        // text of 300 bytes (0x012C) gives 1, 0x2C, 0x01, 0, 0; with the upper two bytes fixed at
        // zero, lengths up to 65535 can be expressed.
        const std::uint8_t header[5] = {1, static_cast<std::uint8_t>(xml->size()), static_cast<std::uint8_t>(xml->size() >> 8), 0, 0};
        (void)::send(fd, header, sizeof header, MSG_NOSIGNAL);
        (void)::send(fd, xml->data(), xml->size(), MSG_NOSIGNAL);
      }
      continue;
    }
    // The identifier names directories that are deleted and renamed below, so this comes before
    // any path is built from it.
    if (!platform::appcatalog::isSafeBundleIdentifier(watch)) {
      appLog().error("Refusing the wrist-app identifier %{public}@", watch);
      send(fd, reply(2, 15));
      continue;
    }
    fs::path apps = appsDirectory();
    // Unpacking happens beside "apps", not in it, so a half-received app does not show up in the
    // list. With the root /r, the app a.b is unpacked in /r/incoming/a.b and then moved to
    // /r/apps/a.b.
    fs::path partial = apps.parent_path() / "incoming" / watch;
    std::error_code ec;
    // Leftovers of an earlier attempt are cleared before the hello is accepted, or files of two
    // streams could mix in one app.
    fs::remove_all(partial, ec);
    if (!send(fd, reply(2, 0))) break;
    std::uint64_t received = 0;
    bool dropped = false;
    // The extractor pulls packets through this callback as it needs bytes. A dictionary in place
    // of data is the phone calling the stream off; it is returned as an error and ends in the same
    // answer as a broken zip.
    platform::Status unpacked = platform::zip::extractStreamingZip(partial, [&]() -> platform::Result<Data> {
      auto packet = braxil::BXLReadDataOrDictionary(fd);
      if (!packet) return packet.error();
      if (!packet->isData()) return platform::Error::withDescription("wristsim.apps", 7, "Cancelled during the stream");
      received += packet->asData()->size();
      // received already includes the current packet, so the stream is dropped at the first packet
      // that is not empty, before any of it is unpacked.
      if (mode == "drop-stream" && received > 0) {
        dropped = true;
        return platform::Error::withDescription("wristsim.apps", 4, "Dropping the stream on command");
      }
      return *packet->asData();
    });
    // An app's zip is the stream's load: what it carried is tallied as one unit, read whole or not.
    if (received > 0) {
      std::shared_ptr<Outbox> outbox;
      {
        std::lock_guard lock(mutex_);
        outbox = outbox_.lock();
      }
      if (outbox) outbox->tallyStream(kAppInstallService, received);
    }
    // Tested ahead of the general failure, since a commanded drop also leaves unpacked failed. It
    // must close the stream without an answer, where a bad zip is answered with 3 and error 9 and
    // the stream lives on.
    if (dropped) {
      fs::remove_all(partial, ec);
      break;
    }
    if (!unpacked) {
      appLog().error("The zip stream of %{public}@ failed: %@", watch, unpacked.error());
      fs::remove_all(partial, ec);
      send(fd, reply(3, 9));
      continue;
    }
    if (!send(fd, reply(3, 0))) break;
    auto start = braxil::BXLReadDataOrDictionary(fd);
    // A read failure and a wrong message both discard the unpacked files, but only the failure
    // ends the stream; after a wrong message the loop waits for another hello.
    if (!start || (*start)["T"].uint64Value() != 4) {
      appLog().error("No install start for %{public}@", watch);
      fs::remove_all(partial, ec);
      if (!start) break;
      continue;
    }
    // The result is not looked at: the files are complete by now, so the install goes on, and a
    // broken stream shows at the next read.
    send(fd, Dictionary{{"T", Value(std::uint64_t{5})}, {"ER", Value(0)}, {"PG", Value(0.5)}});
    if (placeholder) {
      // The app shows as coming; the actual install replaces it, and it is no app the
      // wrist reports installed.
      fs::path placeholders = placeholdersDirectory(apps);
      fs::create_directories(placeholders, ec);
      // rename() cannot replace a directory that has files in it, so an older placeholder is
      // removed first. ec then holds the outcome of the rename alone, as each call overwrites it.
      fs::remove_all(placeholders / watch, ec);
      fs::rename(partial, placeholders / watch, ec);
      if (ec) {
        send(fd, Dictionary{{"T", Value(std::uint64_t{6})}, {"ER", Value(13)}, {"ME", Value("MoveFailed")},
                            {"MEX", Value(std::uint64_t{1})}, {"MED", Value(ec.message())}});
        continue;
      }
      appLog().log("Installed the placeholder of %{public}@", watch);
      {
        std::lock_guard lock(mutex_);
        // The suffix tells placeholders from real installs in the "history" answer, for example
        // "ok a.b:placeholder a.b".
        history_.push_back(watch + ":placeholder");
      }
      send(fd, reply(6, 0));
      continue;
    }
    fs::create_directories(apps, ec);
    fs::remove_all(apps / watch, ec);
    fs::rename(partial, apps / watch, ec);
    // The app is recorded only once it is in place, so a failed move leaves no new record.
    // Settings and profiles come with the start message; when either is missing or no dictionary,
    // an empty one is recorded.
    if (!ec) {
      const Dictionary* settings = (*start)["SE"].asDictionary();
      const Dictionary* profiles = (*start)["PD"].asDictionary();
      recordInstalledApp(apps, watch, companion, settings ? *settings : Dictionary{}, profiles ? *profiles : Dictionary{});
    }
    if (ec) {
      send(fd, Dictionary{{"T", Value(std::uint64_t{6})}, {"ER", Value(13)}, {"ME", Value("MoveFailed")},
                          {"MEX", Value(std::uint64_t{1})}, {"MED", Value(ec.message())}});
      continue;
    }
    // The placeholder goes after the real app has been moved, so a failed move leaves it standing.
    // ec is not read again for this install.
    fs::remove_all(placeholdersDirectory(apps) / watch, ec);
    appLog().log("Installed %{public}@ after %llu bytes of stream", watch, static_cast<unsigned long long>(received));
    {
      std::lock_guard lock(mutex_);
      // Added before the final answer is sent, so whoever has seen type 6 finds the app under
      // "history". Built-ins copied by installBuiltIns are not added.
      history_.push_back(watch);
    }
    send(fd, reply(6, 0));
    // The stream's answer tells the phone that this conversation succeeded; the report goes over
    // the link as its own message, with a list of one app.
    report(P::kAppsInstalled, Dictionary{{"T", Value(std::uint64_t{4})},
                                         {"IA", Value(platform::Array{Value(Dictionary{{"B", Value(watch)}})})}});
  }
  ::close(fd);
}

// Returns nothing for any other verb, which lets the device offer the command to its other
// handlers. Commands that need the phone come back at once, and a second command reads the result
// later.
std::optional<std::string> AppInstallSide::control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) {
  if (command.verb != ControlCommand::Verb::Apps) return std::nullopt;
  // The device's outbox, the same the phone's messages come with: reports made before the
  // phone's first message to this wrist (its own requests first) have a way out too.
  if (outbox) {
    std::lock_guard lock(mutex_);
    outbox_ = outbox;
  }
  const auto& words = command.arguments;
  if (words.size() == 1 && words[0] == "setup") {
    if (!outbox) return "error no link";
    return requestSetUp(outbox);
  }
  if (words.size() == 2 && words[0] == "reunion-fault") {
    if (!isReunionFault(words[1])) return "error no such reunion fault";
    std::lock_guard lock(mutex_);
    reunionFault_ = words[1];
    return "ok";
  }
  if (words.size() == 2 && words[0] == "install-info") return installInfoAnswer(appsDirectory(), words[1]);
  if (words.size() == 1 && words[0] == "placeholders") return placeholdersAnswer(appsDirectory());
  if (words.size() == 1 && words[0] == "history") {
    std::lock_guard lock(mutex_);
    std::string answer = "ok";
    for (const auto& install : history_) answer += " " + install;
    return answer;
  }
  if (words.size() == 1 && words[0] == "setup-status") {
    std::lock_guard lock(mutex_);
    return "ok " + setUp_;
  }
  if (words.size() == 2 && words[0] == "root") {
    std::lock_guard lock(mutex_);
    // Neither checked nor created here: directories appear when an install needs them, and until
    // then the list is empty.
    root_ = fs::path(words[1]);
    return "ok";
  }
  // Requests of the wrist's own, answered by the phone later: "ok requested" now, the
  // answer (to compatible and icon) under compatible-answer / icon-answer ("ok none" until
  // it came).
  if (outbox) endpoint_->setTransport(std::make_shared<AppSyncTransport>(outbox));
  auto asked = [&](const platform::Result<std::string>& sent) -> std::string {
    return sent.ok() ? "ok requested" : "error no link";
  };
  if (words.size() >= 2 && words[0] == "request") {
    // The user picked apps on the wrist: the phone is asked to install them. It answers
    // each app it recorded on its own, so the answers come to the endpoint's onAnswer.
    if (!outbox) return "error no link";
    platform::Array ids;
    for (std::size_t i = 1; i < words.size(); ++i) ids.push_back(Value(words[i]));
    // Posted rather than sent as a request with a callback, because one message can bring several
    // answers; they are collected in recorded_.
    return asked(endpoint_->post(P::kInstallRequest,
                                 braxil::BXLAppSyncRecord{{{"T", Value(std::uint64_t{15})}, {"BL", Value(ids)}}}, true));
  }
  if (words.size() == 1 && words[0] == "profiles") {
    std::lock_guard lock(mutex_);
    std::string answer = "ok count=" + std::to_string(profiles_.size());
    for (const auto& [id, profile] : profiles_) answer += " " + id;
    return answer;
  }
  if (words.size() == 2 && words[0] == "prefs") {
    std::lock_guard lock(mutex_);
    auto it = preferences_.find(words[1]);
    if (it == preferences_.end()) return "ok none";
    std::string answer = "ok";
    // A string value is printed as it is, any other kind through its integer reading: a number 3
    // under "size" gives "size=3".
    for (const auto& [key, value] : it->second) answer += " " + key + "=" + value.stringValue(std::to_string(value.int64Value()));
    return answer;
  }
  if (words.size() == 1 && words[0] == "profiles-changed") {
    if (!outbox) return "error no link";
    if (!endpoint_->send(P::kProfilesChanged, braxil::BXLAppSyncRecord{{{"T", Value(std::uint64_t{14})}}}).ok()) {
      return "error no link";
    }
    return "ok sent";
  }
  if (words.size() == 1 && words[0] == "compatible") {
    if (!outbox) return "error no link";
    {
      std::lock_guard lock(mutex_);
      // Cleared before asking, so an answer to an earlier request is not taken for the new one. If
      // the request fails, the callback logs it and "ok none" stays.
      compatible_ = "ok none";
    }
    return asked(endpoint_->request(P::kCompatibleApps, braxil::BXLAppSyncRecord{{{"T", Value(std::uint64_t{17})}}},
                                    [this](platform::Result<std::shared_ptr<braxil::BXLAppSyncRecord>> answer) {
                                      if (!answer.ok()) return appLog().error("No compatible apps: %@", answer.error());
                                      std::lock_guard lock(mutex_);
                                      compatible_ = compatibleSummary((*answer)->values);
                                    }));
  }
  if (words.size() == 3 && words[0] == "icon") {
    char* end = nullptr;
    unsigned long long variant = std::strtoull(words[2].c_str(), &end, 10);
    // strtoull stops at the first character that is no digit, so "12" ends at the closing zero and
    // is taken, while "12x" is refused.
    if (!end || *end) return "error icon takes ID VARIANT";
    if (!outbox) return "error no link";
    {
      std::lock_guard lock(mutex_);
      icon_ = "ok none";
    }
    braxil::BXLAppSyncRecord request{
        {{"T", Value(std::uint64_t{19})}, {"BI", Value(words[1])}, {"IV", Value(std::uint64_t{variant})}}};
    return asked(endpoint_->request(P::kIcon, request, [this](platform::Result<std::shared_ptr<braxil::BXLAppSyncRecord>> answer) {
      if (!answer.ok()) return appLog().error("No icon: %@", answer.error());
      std::lock_guard lock(mutex_);
      if (const Data* png = (*answer)->values["ID"].asData()) {
        // The variant is read back from the last byte of the image data, not from the request:
        // three bytes ending in 2 give "ok bytes=3 variant=2". Empty data is given variant 0, as
        // back() must not be called on it.
        icon_ = "ok bytes=" + std::to_string(png->size()) + " variant=" + std::to_string(png->empty() ? 0 : png->back());
      } else {
        icon_ = "ok error=" + std::to_string((*answer)->values["E"].int64Value());
      }
    }));
  }
  if (words.size() == 1 && (words[0] == "compatible-answer" || words[0] == "icon-answer")) {
    std::lock_guard lock(mutex_);
    return words[0] == "compatible-answer" ? compatible_ : icon_;
  }
  if (words.size() == 1 && words[0] == "recorded") {
    std::lock_guard lock(mutex_);
    std::string answer = "ok count=" + std::to_string(recorded_.size());
    for (const auto& id : recorded_) answer += " " + id;
    return answer;
  }
  if (words.size() == 2 && words[0] == "fault") {
    static const std::set<std::string> kinds = {"none", "refuse-hello", "stall", "reset", "drop-stream", "oversize", "xml",
                                                "refuse-profile"};
    if (!kinds.count(words[1])) return "error no such apps fault";
    std::lock_guard lock(mutex_);
    // One setting serves both paths: converse() reads it at each hello, answerProfiles at each
    // profile install. It holds until another is given, so "none" has to be set to end it.
    fault_ = words[1];
    return "ok";
  }
  // Reached by an unknown word and by a known one with the wrong number of arguments, such as
  // "root" without a directory.
  if (!words.empty()) {
    return "error apps takes nothing, root DIR, fault KIND, setup, setup-status, request ID..., recorded, placeholders, "
           "history, profiles, prefs ID, profiles-changed, compatible, compatible-answer, icon ID VARIANT or icon-answer";
  }
  std::vector<std::string> names;
  std::error_code ec;
  // A directory that does not exist yet sets ec, the loop does not run and the answer is "ok
  // count=0". Using increment(ec) keeps a read error from throwing.
  for (auto it = fs::directory_iterator(appsDirectory(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted to give the same answer for the same
  // apps.
  std::sort(names.begin(), names.end());
  std::string answer = "ok count=" + std::to_string(names.size());
  for (const auto& name : names) answer += " " + name;
  return answer;
}

}  // namespace wristsim
