/*
 * Sends messages and files for one named service and passes what the link service reports or
 * delivers to the service's delegates. RVXService is a thin shell; its Core holds the state and is
 * the endpoint the connection calls on its own queue. A send is registered first and written
 * second, and a report, a response, a time-out or the loss of the link then ends it. Incoming
 * messages wait until there is a delegate, and files are gathered in a private directory until
 * they are whole. Delegates are called on their own queues, with the Core's mutex released.
 */
#include "platform/messaging/RVXService.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <deque>
#include <map>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/Source.h"
#include "platform/log/Log.h"
#include "platform/messaging/LinkEngine.h"
#include "platform/messaging/SocketFile.h"

namespace platform::messaging {
namespace {

const log::Logger& serviceLog() { return log::Logger::get("com.orvek.rvx", "service"); }

// With no delegate to take them, messages wait up to this number; beyond it the oldest goes first.
constexpr std::size_t kMaxWaitingIncoming = 1024;
// How many timed-out sends are remembered so that their late responses can be recognised and
// dropped.
constexpr std::size_t kMaxRememberedTimeOuts = 1024;
// The longest the RVXService constructor blocks while the link service answers the opening.
constexpr double kOpenWaitSeconds = 5.0;

// The defaults here are what a send gets for each option key its dictionary lacks, since the
// readers below leave a field untouched when its key is absent.
struct SendOptions {
  double timeout = RVXMaxMessageTimeout;
  bool fireAndForget = false;
  bool enforceRemoteTimeouts = false;
  bool expectsPeerResponse = false;
  std::string queueOneIdentifier;
  std::optional<std::string> peerResponseIdentifier;
  bool forceLocal = false;
  bool wantsClientAck = false;
  bool bypassPrediction = false;
  bool encryptPayload = false;
  bool allowCloud = false;
  std::string subService;
  std::optional<std::string> messageIdentifier;
};

// Where a process keeps the files it receives: a directory of its own, not a shared
// temporary folder, under the device root; its files take names made here.
constexpr const char* kIncomingDirectory = "/var/mobile/Library/Messaging/Incoming";

Error invalid(std::string why) { return makeRVXError(kRVXErrorInvalidArgument, std::move(why)); }

// The return value is the error, so nothing returned means success, including the case of an
// absent key. Numbers are accepted beside booleans.
std::optional<Error> readFlag(const Dictionary& options, const char* key, bool& out) {
  const Value* v = options.find(key);
  if (!v) return std::nullopt;
  if (!v->isBool() && !v->isNumber()) return invalid(std::string(key) + " must be a boolean");
  out = v->boolValue();
  return std::nullopt;
}

// As readFlag(), but strict on type. An empty string is a value and differs from an absent key,
// which leaves the optional empty.
std::optional<Error> readText(const Dictionary& options, const char* key, std::optional<std::string>& out) {
  const Value* v = options.find(key);
  if (!v) return std::nullopt;
  const std::string* s = v->asString();
  if (!s) return invalid(std::string(key) + " must be a string");
  out = *s;
  return std::nullopt;
}

// Stops at the first option that is malformed, so a send with a bad option fails before anything
// is registered or written. Keys not looked up here are ignored.
Result<SendOptions> parseOptions(const Dictionary& options) {
  SendOptions o;
  if (const Value* v = options.find(RVXSendMessageOptionTimeoutKey)) {
    auto seconds = v->isNumber() ? v->asDouble() : std::nullopt;
    // NaN needs its own test, because NaN <= 0 is false and would pass as a positive time-out.
    if (!seconds || std::isnan(*seconds) || *seconds <= 0) return invalid("The time-out must be a positive number");
    // A longer wish is cut to the maximum without an error; infinity ends up there too.
    o.timeout = std::min(*seconds, RVXMaxMessageTimeout);
  }
  if (auto e = readFlag(options, RVXSendMessageOptionFireAndForgetKey, o.fireAndForget)) return *e;
  if (auto e = readFlag(options, RVXSendMessageOptionEnforceRemoteTimeoutsKey, o.enforceRemoteTimeouts)) return *e;
  if (auto e = readFlag(options, RVXSendMessageOptionExpectsPeerResponseKey, o.expectsPeerResponse)) return *e;
  std::optional<std::string> queueOne;
  if (auto e = readText(options, RVXSendMessageOptionQueueOneIdentifierKey, queueOne)) return *e;
  if (queueOne) o.queueOneIdentifier = *queueOne;
  if (auto e = readText(options, RVXSendMessageOptionPeerResponseIdentifierKey, o.peerResponseIdentifier)) return *e;
  if (auto e = readFlag(options, RVXSendMessageOptionForceLocalDeliveryKey, o.forceLocal)) return *e;
  if (auto e = readFlag(options, RVXSendMessageOptionWantsClientAcknowledgementKey, o.wantsClientAck)) return *e;
  if (auto e = readFlag(options, RVXSendMessageOptionBypassPrognelKey, o.bypassPrediction)) return *e;
  if (auto e = readFlag(options, RVXSendMessageOptionEncryptPayloadKey, o.encryptPayload)) return *e;
  if (const Value* v = options.find(RVXSendMessageOptionPrognelIdentifiersOverrideKey)) {
    const Array* list = v->asArray();
    // A value that is no array makes this false at once, which also keeps the loop from using the
    // null list.
    bool texts = list != nullptr;
    for (std::size_t i = 0; texts && i < list->size(); ++i) texts = (*list)[i].asString() != nullptr;
    if (!texts) return invalid("The usage-prediction identifiers must be a list of strings");
  }
  if (auto e = readFlag(options, RVXSendMessageOptionAllowCloudDeliveryKey, o.allowCloud)) return *e;
  std::optional<std::string> subService;
  if (auto e = readText(options, RVXSendMessageOptionSubServiceKey, subService)) return *e;
  if (subService) o.subService = *subService;
  if (const Value* v = options.find(RVXSendMessageOptionMessageIdentifierKey)) {
    // The 16 bytes of a UUID; the send then goes by that UUID's text.
    const Data* bytes = v->asData();
    // A value that is not data and data that does not make a UUID both end as nothing, so the one
    // test below covers both.
    auto uuid = bytes ? Uuid::fromBytes(bytes->data(), bytes->size()) : std::nullopt;
    if (!uuid) return invalid("The message identifier must be the 16 bytes of a UUID");
    o.messageIdentifier = uuid->string();
  }
  if (o.forceLocal && o.allowCloud) return invalid("Local delivery and cloud delivery exclude each other");
  return o;
}

// Calls the group's completion once every token made for it has been called or dropped.
class AckToken {
 public:
  explicit AckToken(std::shared_ptr<std::function<void()>> arrive) : arrive_(std::move(arrive)) {}
  // A delegate that drops its block without calling it still counts as having answered; otherwise
  // the acknowledgement of a switch would wait for it forever.
  ~AckToken() { fire(); }
  void fire() {
    // The exchange lets the first caller through and no other, so calling the block twice and then
    // destroying it counts once.
    if (!fired_.exchange(true)) (*arrive_)();
  }

 private:
  std::shared_ptr<std::function<void()>> arrive_;
  std::atomic<bool> fired_{false};
};

// This process's directory for incoming files, made once (0700). Directories that
// processes no longer running left behind (a kill in the middle of a transfer) go.
Result<std::filesystem::path> incomingDirectory() {
  static std::mutex mutex;
  // Keyed by the directory's full path, so a process whose device root changes gets a directory
  // under each root.
  static std::map<std::filesystem::path, std::filesystem::path> made;  // by device root
  std::lock_guard lock(mutex);
  const auto parent = files::devicePath(kIncomingDirectory);
  // Looked at again on disk: if the directory was removed meanwhile, a new one is made and the
  // entry replaced.
  if (auto it = made.find(parent); it != made.end() && files::isDirectory(it->second)) return it->second;
  auto created = files::createDirectory(parent, files::Intermediates::Create);
  if (!created.ok()) return created.error();
  ::chmod(parent.c_str(), 0700);
  std::error_code ec;
  // With the error code given, a directory that cannot be read yields an empty walk, and only the
  // tidying is lost.
  for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    const auto dash = name.find('-');
    // Names begin with the owner's process id: "1234-AbCdEf" gives 1234. A name without a dash, or
    // without a number before it, gives 0 and is removed.
    long pid = dash == std::string::npos ? 0 : std::strtol(name.substr(0, dash).c_str(), nullptr, 10);
    // Signal 0 tests for existence without sending anything. ESRCH alone proves the process is
    // gone; EPERM, for one, means it runs under another user, and its directory must stay.
    if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
    std::filesystem::remove_all(entry.path(), ec);
  }
  // mkdtemp() replaces the X characters in this string with a unique ending and creates the
  // directory for the owner alone, so the string holds the real path afterwards.
  std::string pattern = (parent / (std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    return makeRVXError(kRVXErrorLinkUnavailable, "Cannot make the directory for incoming files: " +
                                                      std::system_category().message(errno));
  made[parent] = std::filesystem::path(pattern);
  return made[parent];
}

// A file on its way out: read as it goes; `stop` ends the sending between chunks.
struct OutgoingFile {
  // The socket the bytes go on, once the link service gave one; stopping shuts it down
  // so that a sender blocked on a device that takes nothing returns.
  struct Socket {
    std::mutex mutex;
    std::shared_ptr<wire::Descriptor> descriptor;
    void shutdown() {
      // Held during the shutdown so that the sender cannot let go of the descriptor in between;
      // the sender sets and clears it under the same mutex.
      std::lock_guard lock(mutex);
      if (descriptor) ::shutdown(descriptor->fd(), SHUT_RDWR);
    }
  };
  std::shared_ptr<wire::Descriptor> file;
  std::uint64_t length = 0;
  // The flag and the socket holder are shared pointers, so copies of this struct share them. That
  // is how halt() on the copy in the Core's map reaches the copy a running sender works with.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Socket> socket = std::make_shared<Socket>();
  void halt() const {
    // Set before the shutdown: the sender that the shutdown wakes then finds the flag and ends
    // without sending an End.
    stop->store(true);
    socket->shutdown();
  }
};

// A received file: removed once every delegate call that got it has returned.
class IncomingFile {
 public:
  IncomingFile(std::filesystem::path path, std::function<void()> taken) : path_(std::move(path)), taken_(std::move(taken)) {}
  // The file is removed first and the callback runs second. A failed removal is ignored, since the
  // delegate may have moved the file away, and destructors must not throw.
  ~IncomingFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    if (taken_) taken_();
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::function<void()> taken_;
};

// Runs the block once the last holder lets go: after every delegate call has returned.
class WhenTaken {
 public:
  explicit WhenTaken(std::function<void()> block) : block_(std::move(block)) {}
  ~WhenTaken() {
    if (block_) block_();
  }

 private:
  std::function<void()> block_;
};

}  // namespace

// Kept by shared pointer apart from RVXService, so that queued blocks and timers can still reach
// valid state while the service object is going away. The link... overrides and the receiving side
// run on the connection's queue; sends and setters may come from other threads, which is why the
// shared members are under mutex_.
class RVXService::Core final : public ServiceEndpoint, public std::enable_shared_from_this<RVXService::Core> {
 public:
  Core(std::string name, std::shared_ptr<LinkConnection> connection, RVXService* owner)
      : name_(std::move(name)),
        connection_(std::move(connection)),
        account_(std::make_shared<RVXAccount>("local")),
        owner_(owner) {}

  const std::string& serviceName() const override { return name_; }

  // Called from the owner's destructor. With owner_ null, forEachDelegate() returns at once and no
  // deadline timer is armed again, so nothing reaches a delegate from here on except through
  // blocks already queued, and those check the owner too.
  void detachOwner() {
    std::lock_guard lock(mutex_);
    owner_ = nullptr;
    if (deadlineTimer_) deadlineTimer_->cancel();
    responseWaits_.clear();
    deadlines_.clear();
    pendingReports_.clear();
  }

  const std::shared_ptr<LinkConnection>& connection() const { return connection_; }

  // ---- delegates and actions ------------------------------------------------------------

  void addDelegate(std::weak_ptr<RVXServiceDelegate> delegate, std::shared_ptr<dispatch::Queue> queue) {
    if (!queue) queue = dispatch::Queue::global(dispatch::QoS::Default);
    {
      std::lock_guard lock(mutex_);
      // Expired entries are swept whenever the list is touched, as nothing tells this object that
      // a delegate died.
      std::erase_if(delegates_, [](const DelegateEntry& d) { return d.delegate.expired(); });
      // The strong reference is needed for the address, which removeDelegate() compares later. A
      // delegate that is already gone is not added.
      auto raw = delegate.lock();
      if (!raw) return;
      delegates_.push_back({delegate, raw.get(), std::move(queue)});
      if (waitingIncoming_.empty()) return;
    }
    // Handed over on the connection's queue, where later messages come: until this runs
    // they join the waiting ones, so none overtakes an earlier one.
    auto self = shared_from_this();
    connection_->queue()->async([self] {
      std::deque<wire::MessageFrame> waiting;
      {
        // Taken out under the lock and delivered after it is released, because deliver() locks
        // mutex_ itself and the mutex is not recursive.
        std::lock_guard lock(self->mutex_);
        waiting.swap(self->waitingIncoming_);
      }
      for (auto& frame : waiting) self->deliver(std::move(frame));
    });
  }

  void removeDelegate(const RVXServiceDelegate* delegate) {
    std::lock_guard lock(mutex_);
    // Compares addresses without using the object, so this can be called from the delegate's own
    // destructor. Calls already queued for the delegate are not withdrawn; they run if it is still
    // alive.
    std::erase_if(delegates_, [&](const DelegateEntry& d) { return d.raw == delegate || d.delegate.expired(); });
  }

  void setAction(ProtobufAction action, std::uint32_t key) {
    std::lock_guard lock(mutex_);
    // An empty action clears the one set for the key. The key is the message type, with 0x10000
    // added for responses.
    if (action)
      actions_[key] = std::move(action);
    else
      actions_.erase(key);
  }

  // ---- snapshots ------------------------------------------------------------------------

  RVXDeviceList devices() const {
    // Returns a copy of the list, so a caller can walk it while an update replaces the stored one.
    // The device objects themselves are shared.
    std::lock_guard lock(mutex_);
    return devices_;
  }

  RVXAccountList accounts() const {
    std::lock_guard lock(mutex_);
    return accounts_;
  }

  // ---- sending --------------------------------------------------------------------------

  Result<std::string> send(wire::PayloadKind kind, Data payload, std::uint16_t type, bool isResponse,
                           const std::set<std::string>& destinations, std::int64_t priority,
                           const Dictionary& options, std::optional<wire::ResourceFrame> resource = std::nullopt,
                           OutgoingFile file = OutgoingFile(), const Data* borrowed = nullptr) {
    // Everything that can be refused is checked before the send is registered below, so these
    // early returns leave nothing to undo. The identifier returned is the one that later reports,
    // responses and time-outs carry.
    auto parsed = parseOptions(options);
    if (!parsed.ok()) return parsed.error();
    const SendOptions& o = *parsed;
    if (destinations.empty()) return invalid("No destination");
    std::string joined;
    for (const auto& d : destinations) {
      // Destinations travel as one text with commas between them, {"a", "b"} as "a,b". A comma
      // inside a name would therefore read as two destinations.
      if (d.empty() || d.find(',') != std::string::npos) return invalid("Bad destination " + d);
      if (!joined.empty()) joined += ',';
      joined += d;
    }
    // A caller's bytes are written from where they lie (the send ends before this returns).
    if ((borrowed ? borrowed->size() : payload.size()) > wire::kMaxPayloadLength)
      return invalid("The payload is too large");
    // 65535 bytes is the longest text accepted for each of these. The joined destinations count as
    // one text, commas included.
    if (joined.size() > 0xFFFF || name_.size() > 0xFFFF || o.queueOneIdentifier.size() > 0xFFFF ||
        (o.peerResponseIdentifier && o.peerResponseIdentifier->size() > 0xFFFF))
      return invalid("A name or identifier is too long");

    wire::MessageFrame frame;
    frame.service = name_;
    frame.type = type;
    frame.payloadKind = kind;
    // Naming the message being answered makes the send a response even if the caller did not mark
    // it as one.
    frame.isResponse = isResponse || o.peerResponseIdentifier.has_value();
    if (o.peerResponseIdentifier) frame.inReplyTo = *o.peerResponseIdentifier;
    frame.expectsResponse = o.expectsPeerResponse;
    frame.fireAndForget = o.fireAndForget;
    frame.enforceRemoteTimeout = o.enforceRemoteTimeouts;
    frame.priority = priority;
    // The time-out goes out as seconds from now, not as a point in time, so it does not depend on
    // the two sides' clocks agreeing.
    frame.expiryKind = wire::ExpiryKind::Relative;
    frame.expiry = o.timeout;
    // A random identifier costs a system call: made only when the caller gave none.
    frame.identifier = o.messageIdentifier ? *o.messageIdentifier : Uuid::random().string();
    frame.peer = std::move(joined);
    frame.queueOneIdentifier = o.queueOneIdentifier;
    frame.subService = o.subService;
    frame.forceLocal = o.forceLocal;
    frame.wantsClientAck = o.wantsClientAck;
    frame.bypassPrediction = o.bypassPrediction;
    frame.encryptPayload = o.encryptPayload;
    frame.allowCloud = o.allowCloud;
    frame.payload = std::move(payload);
    if (o.subService.size() > 0xFFFF) return invalid("The sub-service name is too long");
    // Files leave the path here: their header frame is wrapped in a Begin, and registration is
    // done there.
    if (resource) return sendResource(std::move(frame), std::move(*resource), o, std::move(file));

    // Copied now because the frame is given up piece by piece below, while the identifier is still
    // needed to undo a failed send and as the result.
    const std::string identifier = frame.identifier;
    {
      // Registered before the frame is written. The report can come on the connection's queue
      // before sendMessage() has returned, and linkReport() ignores identifiers it does not find.
      std::lock_guard lock(mutex_);
      pendingReports_.insert(identifier);
      if (o.expectsPeerResponse) awaitResponseLocked(identifier, o.timeout);
      if (o.wantsClientAck) clientAcks_.insert(identifier);
    }
    // The borrowed bytes still belong to the caller and are read during this call alone, which
    // spares a copy of the payload.
    bool sent = borrowed ? connection_->sendMessage(frame, *borrowed) : connection_->sendMessage(frame);
    wire::recyclePayloadBuffer(std::move(frame.payload));
    // Nothing went out, so no report will come: the three registrations are taken back and the
    // caller gets the error directly, not through a delegate.
    if (!sent) {
      std::lock_guard lock(mutex_);
      pendingReports_.erase(identifier);
      endResponseWaitLocked(identifier);
      clientAcks_.erase(identifier);
      return makeRVXError(kRVXErrorLinkUnavailable, "The link service cannot be reached");
    }
    return identifier;
  }

  Result<std::string> sendResourceAtURL(const std::filesystem::path& url, const Dictionary& metadata,
                                        const std::set<std::string>& destinations, std::int64_t priority,
                                        const Dictionary& options) {
    const std::string name = url.filename().string();
    // Only the last part of the path is sent as the name, and the receiving side applies the same
    // test in beginIncoming().
    if (!wire::isSafeResourceName(name)) return invalid("The file has no name that can be sent: " + url.string());
    if (destinations.size() != 1) return invalid("A file goes to one destination at a time");
    if (metadata.size() > wire::kMaxMetadataPairs) return invalid("Too many metadata keys");
    // Opened now and read through this descriptor later, so the transfer keeps to the same file
    // even if the path is renamed or replaced meanwhile.
    int fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return invalid("Cannot open " + url.string() + ": " + std::system_category().message(errno));
    auto file = std::make_shared<wire::Descriptor>(fd);
    struct stat st {};
    // Asked of the open descriptor and not of the path, so the answer is about the very file that
    // will be read. A directory can be opened for reading as well, hence the test for a regular
    // file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return invalid(url.string() + " is not a file");
    if (static_cast<std::uint64_t>(st.st_size) > wire::kMaxResourceLength) return invalid("The file is too large");
    wire::ResourceFrame begin;
    begin.step = wire::ResourceStep::Begin;
    begin.name = name;
    // The length is fixed at this moment. If the file shrinks later the transfer fails; bytes
    // appended later are not sent.
    begin.length = static_cast<std::uint64_t>(st.st_size);
    begin.metadata = metadata;
    auto encoded = wire::encodeFrame(begin);  // checks the metadata before anything goes
    if (!encoded.ok()) return invalid("The metadata cannot be sent: " + encoded.error().localizedDescription());
    return send(wire::PayloadKind::Data, {}, 0, false, destinations, priority, options, std::move(begin),
                OutgoingFile{file, begin.length});
  }

  void setSubServices(const std::set<std::string>& names) {
    Array list;
    for (const auto& n : names) list.emplace_back(n);
    {
      std::lock_guard lock(mutex_);
      // Stored before it is sent, so that linkRestored() has the latest list to repeat if the link
      // service restarts in between.
      subServices_ = list;
    }
    connection_->control().send(LinkControl::kSubServices, name_, std::move(list));
  }

  // ---- from the connection (its queue) --------------------------------------------------

  // A restarted link service knows nothing of this process: the open is made again by the
  // connection, the sub-services this process serves are said again here (after the open,
  // on the same channel). Delegates and actions are this object's own and stay.
  void linkRestored() override {
    // Nothing stored means setSubServices() was never called, and then nothing is sent. An empty
    // list was set on purpose and is repeated like a full one.
    std::optional<Array> subServices;
    {
      std::lock_guard lock(mutex_);
      subServices = subServices_;
    }
    serviceLog().log("The link service is back; %{public}@ is open again", name_);
    if (subServices) connection_->control().send(LinkControl::kSubServices, name_, std::move(*subServices));
  }

  void linkDelivered(const std::string& identifier) override {
    {
      std::lock_guard lock(mutex_);
      // The erase is the test: a send that did not ask for this acknowledgement, or already had
      // it, finds nothing and the delegates are not called.
      if (!clientAcks_.erase(identifier)) return;
    }
    auto account = account_;
    RVXMessageContext context;
    context.identifier = identifier;
    forEachDelegate([account, identifier, context](RVXServiceDelegate& d, const std::shared_ptr<RVXService>& s) {
      d.serviceAccountIdentifierHasBeenDeliveredWithContext(s, account, identifier, context);
    });
  }

  // Frames of both directions come through here. Go concerns a file this process sends, Begin,
  // Chunk and End one it receives, and Abort can mean either.
  void linkResource(wire::ResourceFrame&& f) override {
    switch (f.step) {
      case wire::ResourceStep::Go:
        // Without a socket the null descriptor makes startStreaming() send the bytes as chunks
        // over the connection.
        return startStreaming(f.identifier, f.viaSocket ? f.descriptor : nullptr);
      case wire::ResourceStep::Begin:
        return beginIncoming(std::move(f));
      case wire::ResourceStep::Chunk:
        return chunkIncoming(f);
      case wire::ResourceStep::End:
        return endIncoming(f);
      case wire::ResourceStep::Abort: {
        std::shared_ptr<std::atomic<bool>> stop;
        {
          std::lock_guard lock(mutex_);
          // Outgoing files are looked up first. The entry in pendingReports_ stays, so the
          // delegates still hear how the send ended, from linkReport() or linkLost().
          if (auto it = outgoingFiles_.find(f.identifier); it != outgoingFiles_.end()) {
            stop = it->second.stop;
            it->second.halt();
            outgoingFiles_.erase(it);
          }
        }
        if (stop) {
          stop->store(true);
          return;
        }
        serviceLog().error("The file %{public}@ on %{public}@ did not arrive whole: %{public}@", f.identifier, name_,
                           f.reason);
        dropIncoming(f.identifier);
        return;
      }
    }
  }

  bool hasPendingSend(const std::string& identifier) const override {
    std::lock_guard lock(mutex_);
    // A send counts as pending while it lacks its report or, after that, its response.
    return pendingReports_.count(identifier) || responseWaits_.count(identifier);
  }

  void linkReport(const wire::AckFrame& report) override {
    {
      std::lock_guard lock(mutex_);
      // The first report for a send ends it; repeated ones, and those for unknown identifiers,
      // stop here. Delegates thus get one result for each send.
      if (!pendingReports_.erase(report.identifier)) return;
      // A report can come while the file is still being streamed, for instance a failure. Halting
      // the sender keeps it from reading on for nothing.
      if (auto it = outgoingFiles_.find(report.identifier); it != outgoingFiles_.end()) {
        it->second.halt();
        outgoingFiles_.erase(it);
      }
      // After a failure no response or delivery notice can be expected, so those waits end here.
      // After a success they stay, and the response deadline goes on running.
      if (report.status != 0) {
        clientAcks_.erase(report.identifier);
        endResponseWaitLocked(report.identifier);
      }
    }
    std::optional<Error> error;
    if (report.status != 0)
      error = Error::withDescription(kRVXErrorDomain, report.status, report.description);
    auto account = account_;
    std::string identifier = report.identifier;
    bool success = !error;
    forEachDelegate([account, identifier, success, error](RVXServiceDelegate& d, const std::shared_ptr<RVXService>& s) {
      d.serviceAccountIdentifierDidSendWithSuccess(s, account, identifier, success, error);
    });
  }

  void linkMessage(wire::MessageFrame&& frame) override {
    {
      std::lock_guard lock(mutex_);
      std::erase_if(delegates_, [](const DelegateEntry& d) { return d.delegate.expired(); });
      // A message also waits when others already do, even if a delegate exists by now: passing
      // them would break the order in which messages came.
      if (delegates_.empty() || !waitingIncoming_.empty()) {
        waitingIncoming_.push_back(std::move(frame));
        // One message is added at a time, so dropping one is enough to keep the limit: the 1025th
        // pushes out the first.
        if (waitingIncoming_.size() > kMaxWaitingIncoming) waitingIncoming_.pop_front();
        return;
      }
    }
    deliver(std::move(frame));
  }

  void linkDevices(const Array& list) override {
    RVXDeviceList devices;
    for (const auto& item : list) {
      const Dictionary* d = item.asDictionary();
      auto fields = d ? RVXDevice::Fields::fromDictionary(*d) : std::nullopt;
      // An entry that is no dictionary or lacks needed fields is left out; the others still count.
      if (!fields) continue;
      // Devices that are not paired locally are shown only to services that reach the account's
      // devices.
      if (!fields->isLocallyPaired && !RVXServiceReachesAccountDevices(name_)) continue;
      fields->service = name_;
      devices.push_back(std::make_shared<RVXDevice>(std::move(*fields)));
    }
    // Runs even when the list came out empty, since losing the last device is a change the
    // delegates must hear of.
    updateDevices(std::move(devices));
  }

  // The link service waits for the acknowledgement, so each path has to end in calling it. A
  // device whose fields cannot be read is passed on as null, just like a switch to no device.
  void linkSwitch(const std::optional<Dictionary>& device, std::function<void()> acknowledge) override {
    std::shared_ptr<RVXDevice> switched;
    if (device) {
      if (auto fields = RVXDevice::Fields::fromDictionary(*device)) {
        fields->service = name_;
        switched = std::make_shared<RVXDevice>(std::move(*fields));
      }
    }
    std::vector<DelegateEntry> delegates = liveDelegates();
    // With no delegate there would be no token to bring the count to zero, so the acknowledgement
    // is made directly.
    if (delegates.empty()) return acknowledge();
    auto remaining = std::make_shared<std::atomic<std::size_t>>(delegates.size());
    auto arrive = std::make_shared<std::function<void()>>([remaining, acknowledge] {
      // fetch_sub() returns the value before the subtraction. With three delegates the arrivals
      // see 3, 2 and 1, and the one that sees 1 acknowledges.
      if (remaining->fetch_sub(1) == 1) acknowledge();
    });
    auto owner = ownerWeak();
    for (auto& entry : delegates) {
      // One token for each delegate, held by its block alone once this round of the loop ends. The
      // count goes down when the delegate calls the block or when the last copy of it is
      // destroyed.
      auto token = std::make_shared<AckToken>(arrive);
      std::function<void()> block = [token] { token->fire(); };
      entry.queue->async([weak = entry.delegate, owner, switched, block = std::move(block)]() mutable {
        auto d = weak.lock();
        auto s = owner.lock();
        // If the delegate or the service is gone, the block is destroyed with this closure, and
        // the token's destructor counts it as arrived.
        if (d && s) d->serviceDidSwitchActivePairedDevice(s, switched, std::move(block));
      });
    }
  }

  void linkClassifiersReset() override {
    forEachDelegate([](RVXServiceDelegate& d, const std::shared_ptr<RVXService>& s) {
      d.serviceAllowedTrafficClassifiersDidReset(s);
    });
  }

  void linkLost() override {
    std::set<std::string> reports;
    {
      std::lock_guard lock(mutex_);
      // Taken out whole under the lock, so a report that is handled later finds nothing and a send
      // is not reported both as failed and as sent.
      reports.swap(pendingReports_);
      // Response waits end without a time-out call; what the delegates hear about the lost link is
      // the failure of the sends not yet reported.
      responseWaits_.clear();
      deadlines_.clear();
      // Senders may be blocked on a socket or in the middle of a file; halting them frees the
      // serial sender queue for files sent once the link is back.
      for (auto& [id, file] : outgoingFiles_) file.halt();
      outgoingFiles_.clear();
      clientAcks_.clear();
    }
    std::vector<std::string> incoming;
    // The identifiers are collected first because dropIncoming() erases from receiving_, which
    // would invalidate the iterator of a loop over the map itself.
    for (auto& [id, r] : receiving_) incoming.push_back(id);
    for (auto& id : incoming) dropIncoming(id);
    auto error = makeRVXError(kRVXErrorLinkUnavailable, "The connection to the link service was lost");
    auto account = account_;
    for (const auto& identifier : reports) {
      forEachDelegate([account, identifier, error](RVXServiceDelegate& d, const std::shared_ptr<RVXService>& s) {
        d.serviceAccountIdentifierDidSendWithSuccess(s, account, identifier, false, error);
      });
    }
    // Without the link no device is known, so the delegates see the lists become empty until the
    // link service sends a new one.
    updateDevices({});
  }

  // The Begin goes out like a message; the chunks follow once the link service says Go.
  Result<std::string> sendResource(wire::MessageFrame header, wire::ResourceFrame begin, const SendOptions& o,
                                   OutgoingFile file) {
    // Copied before the header is moved into the Begin on the next line.
    const std::string identifier = header.identifier;
    begin.header = std::move(header);
    {
      std::lock_guard lock(mutex_);
      pendingReports_.insert(identifier);
      // Must be in the map before the Begin is written, because startStreaming() looks the file up
      // when Go comes and does nothing if it is not there.
      outgoingFiles_[identifier] = file;
      if (o.wantsClientAck) clientAcks_.insert(identifier);
    }
    if (!connection_->sendFrame(begin)) {
      std::lock_guard lock(mutex_);
      pendingReports_.erase(identifier);
      outgoingFiles_.erase(identifier);
      clientAcks_.erase(identifier);
      return makeRVXError(kRVXErrorLinkUnavailable, "The link service cannot be reached");
    }
    return identifier;
  }

  // Runs on the connection's queue but does the reading and writing on sender_, so that a large
  // file or a slow device does not hold up incoming frames. The serial queue takes one file at a
  // time.
  void startStreaming(const std::string& identifier, std::shared_ptr<wire::Descriptor> socket) {
    OutgoingFile file;
    {
      std::lock_guard lock(mutex_);
      auto it = outgoingFiles_.find(identifier);
      // The file was aborted, reported or lost with the link before Go came.
      if (it == outgoingFiles_.end()) return;
      file = it->second;
    }
    auto connection = connection_;
    std::string service = name_;
    if (socket) {
      {
        std::lock_guard lock(file.socket->mutex);
        // Published before the work is queued, so that halt() can shut the socket down even while
        // this file still waits behind another one.
        file.socket->descriptor = socket;
      }
      sender_->async([connection, file, identifier, service, socket] {
        int fd = socket->fd();
        int flags = ::fcntl(fd, F_GETFL);
        // The descriptor's flags may have it non-blocking; the sender has a queue to itself and
        // wants writes that wait.
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        // A device gone in the middle gives a short count here, never the end of the process.
        const auto offset = sendFileToSocket(fd, file.file->fd(), file.length, [&file] { return file.stop->load(); });
        {
          std::lock_guard lock(file.socket->mutex);
          // From here on a halt leaves the socket alone; the block's own reference keeps it open
          // until the End has been sent.
          file.socket->descriptor.reset();
        }
        // Whoever stopped the transfer has dealt with it already, so no End follows.
        if (file.stop->load()) return;
        if (static_cast<std::uint64_t>(offset) < file.length) {
          // The device went, or the file shrank: the device sees the short end and drops it.
          serviceLog().error("The file %{public}@ on %{public}@ stopped after %lld of %llu bytes", identifier, service,
                             static_cast<long long>(offset), static_cast<unsigned long long>(file.length));
        }
        ::shutdown(fd, SHUT_WR);
        wire::ResourceFrame end;
        end.step = wire::ResourceStep::End;
        end.identifier = identifier;
        // The bytes that really went, not the file's length. If 600 of 1000 bytes went, the End
        // says 600 and finishIncoming() on a receiver finds it different from the Begin's 1000.
        end.length = static_cast<std::uint64_t>(offset);
        connection->sendFrame(end);
      });
      return;
    }
    sender_->async([connection, file, identifier, service] {
      std::uint64_t sent = 0;
      // An empty file skips the loop and consists of Begin and End alone. The stop flag is looked
      // at between chunks, so a halt takes effect after the chunk in hand.
      while (sent < file.length && !file.stop->load()) {
        // A full chunk, or what is left: a file one byte longer than kResourceChunkLength goes as
        // a full chunk and one of a single byte.
        std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(wire::kResourceChunkLength, file.length - sent));
        std::size_t offset = 0;
        // The frame is made first with room for the bytes, and the file is read straight into it
        // from offset on, which saves copying each chunk once more.
        Data chunk = wire::makeChunkFrame(identifier, sent, length, offset);
        std::size_t got = 0;
        while (got < length) {
          // pread() names its position each time and does not move the descriptor's own. It may
          // give fewer bytes than asked, so the loop goes on until the chunk is full.
          ssize_t n = ::pread(file.file->fd(), chunk.data() + offset + got, length - got,
                              static_cast<off_t>(sent + got));
          if (n < 0 && errno == EINTR) continue;
          // Zero is the end of the file, which here means that it is shorter than when its length
          // was taken. Errors other than an interrupted call end the same way.
          if (n <= 0) break;
          got += static_cast<std::size_t>(n);
        }
        if (got < length) {
          serviceLog().error("The file %{public}@ on %{public}@ changed while it was sent; giving it up", identifier,
                             service);
          // The chunk frame was built for a full chunk and cannot go out partly filled. The Abort
          // tells the other side to drop what it has.
          wire::ResourceFrame abort;
          abort.step = wire::ResourceStep::Abort;
          abort.identifier = identifier;
          abort.reason = "The file changed while it was sent";
          connection->sendFrame(abort);
          return;
        }
        // The connection took no more, so an End could not be sent either.
        if (!connection->sendEncoded(std::move(chunk))) return;
        sent += length;
      }
      if (file.stop->load()) return;
      wire::ResourceFrame end;
      end.step = wire::ResourceStep::End;
      end.identifier = identifier;
      end.length = file.length;
      connection->sendFrame(end);
    });
  }

  // A file whose bytes come on a socket of their own: read by a thread, which tells the
  // connection's queue when the socket ended.
  struct SocketReading {
    // Shared by the reading thread and the Receiving entry, so the socket and the flag outlive
    // whichever lets go first. The pointer also serves as the identity of one transfer.
    std::shared_ptr<wire::Descriptor> socket;
    std::atomic<bool> cancelled{false};
  };
  struct Receiving {
    wire::ResourceFrame begin;
    std::filesystem::path path;
    int fd = -1;
    // For chunks this grows as they are written; for a socket it is set once, when the thread is
    // done, to the count read or to a value that cannot match.
    std::uint64_t received = 0;
    std::shared_ptr<SocketReading> reading;  // nothing: the bytes come as chunks
    // The End and the end of the socket come by different ways and in either order, so each leaves
    // a mark here and finishIncoming() waits for both.
    bool socketEnded = false;
    std::optional<std::uint64_t> endLength;  // the End, once it came
  };

  // Tells the link service whether this process took a device's file whole (status 0);
  // the device hears it was delivered only then.
  void answerFile(const std::string& identifier, std::int64_t status, const std::string& why) {
    connection_->sendFrame(wire::AckFrame{name_, identifier, status, why});
  }

  // Must run on the connection's queue, as receiving_ has no lock. It tells nobody; callers that
  // owe the link service an answer send it themselves.
  void dropIncoming(const std::string& identifier) {
    auto it = receiving_.find(identifier);
    if (it == receiving_.end()) return;
    if (it->second.reading) {
      // The flag is set before the shutdown that wakes the reading thread, so the thread sees it.
      // What the thread reports afterwards finds no entry and is ignored.
      it->second.reading->cancelled.store(true);
      ::shutdown(it->second.reading->socket->fd(), SHUT_RDWR);
    }
    if (it->second.fd >= 0) ::close(it->second.fd);
    std::error_code ec;
    std::filesystem::remove(it->second.path, ec);
    receiving_.erase(it);
  }

  void beginIncoming(wire::ResourceFrame&& f) {
    const std::string id = f.header.identifier;
    // A second Begin for a transfer that is under way is ignored, so it cannot replace the open
    // file and leak its descriptor.
    if (receiving_.count(id)) return;
    // The length is checked here, before any storage is used, and later chunks are held to it.
    if (!wire::isSafeResourceName(f.name) || f.length > wire::kMaxResourceLength) {
      serviceLog().error("Refusing the file %{public}@ on %{public}@: its name or length is not acceptable", id, name_);
      return answerFile(id, kRVXErrorInvalidArgument, "The file's name or length is not acceptable");
    }
    auto directory = incomingDirectory();
    if (!directory.ok()) {
      serviceLog().error("Cannot take the file %{public}@ in: %@", id, directory.error());
      return answerFile(id, kRVXErrorInvalidArgument, "There is no place for the file");
    }
    std::string pattern = (*directory / "file-XXXXXX").string();
    // The file gets a random name made here; the sender's name never becomes part of a path and
    // reaches the delegate in the context alone.
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
      serviceLog().error("Cannot make a file for %{public}@: %{public}@", id, std::system_category().message(errno));
      return answerFile(id, kRVXErrorInvalidArgument, "The file cannot be stored");
    }
    std::shared_ptr<SocketReading> reading;
    if (f.viaSocket && f.descriptor) {
      reading = std::make_shared<SocketReading>();
      reading->socket = std::move(f.descriptor);
    }
    // Read out before the frame is moved into the entry, since the thread below needs it.
    const std::uint64_t length = f.length;
    Receiving r;
    r.begin = std::move(f);
    r.path = std::filesystem::path(pattern);
    r.fd = fd;
    r.reading = reading;
    receiving_[id] = std::move(r);
    // Without a socket there is no more to do: the bytes come through chunkIncoming() on this
    // queue.
    if (!reading) return;
    // The thread writes through a descriptor of its own, so that a drop on the queue never
    // closes one under it.
    int out = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // Weak, so a transfer that hangs does not keep the Core alive. The thread itself touches no
    // member of it.
    std::weak_ptr<Core> weak = weak_from_this();
    auto queue = connection_->queue();
    // Detached, so nothing joins it. It ends when the socket ends or when dropIncoming() shuts the
    // socket down, and it owns all it uses through its captures.
    std::thread([weak, queue, reading, out, length, id] {
      int in = reading->socket->fd();
      int flags = ::fcntl(in, F_GETFL);
      if (flags >= 0) ::fcntl(in, F_SETFL, flags & ~O_NONBLOCK);
      // A count that can never equal the announced length marks a failure: for 500 bytes it is
      // 501, and finishIncoming() drops the file.
      std::uint64_t got = length + 1;
      if (out >= 0) {
        bool failed = false;
        std::tie(got, failed) = receiveIntoFile(in, out, length, reading->cancelled);
        if (failed) got = length + 1;
        ::close(out);
      }
      // Back to the connection's queue, the one place where receiving_ may be used.
      queue->async([weak, id, got, reading] {
        auto self = weak.lock();
        if (!self) return;
        auto it = self->receiving_.find(id);
        // The identifier alone is not enough: the transfer may have been dropped and a new one
        // begun under the same identifier, and this result must not finish that one.
        if (it == self->receiving_.end() || it->second.reading != reading) return;
        it->second.received = got;
        it->second.socketEnded = true;
        self->finishIncoming(id);
      });
    }).detach();
  }

  void chunkIncoming(const wire::ResourceFrame& f) {
    auto it = receiving_.find(f.identifier);
    if (it == receiving_.end()) return;
    Receiving& r = it->second;
    if (r.reading) return;  // its bytes come on its socket
    // Chunks must follow each other without gap or overlap. The room left is computed by
    // subtraction, which cannot overflow because received never exceeds the length: with 8 of 10
    // bytes in, a chunk of 3 is more than the 2 left, and the file is dropped.
    if (f.offset != r.received || f.chunkLength() > r.begin.length - r.received) {
      serviceLog().error("The file %{public}@ on %{public}@ arrived out of order or too long; dropping it", f.identifier,
                         name_);
      dropIncoming(f.identifier);
      return answerFile(f.identifier, kRVXErrorInvalidArgument, "The file arrived out of order or too long");
    }
    std::size_t done = 0;
    // write() may take less than it is given, so it is repeated from where it stopped; an
    // interrupted call is simply tried again.
    while (done < f.chunkLength()) {
      ssize_t n = ::write(r.fd, f.chunkBytes() + done, f.chunkLength() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        serviceLog().error("Cannot write the file %{public}@: %{public}@", f.identifier,
                           std::system_category().message(errno));
        dropIncoming(f.identifier);
        return answerFile(f.identifier, kRVXErrorInvalidArgument, "The file cannot be stored");
      }
      done += static_cast<std::size_t>(n);
    }
    r.received += f.chunkLength();
  }

  void endIncoming(const wire::ResourceFrame& f) {
    auto it = receiving_.find(f.identifier);
    if (it == receiving_.end()) return;
    // Recorded as the sender's own count; whether it agrees with what came is decided in
    // finishIncoming().
    it->second.endLength = f.length;
    finishIncoming(f.identifier);
  }

  // Once the End came and (for a file on its socket) the socket ended: hands the file on
  // if it is whole, else drops it.
  void finishIncoming(const std::string& identifier) {
    auto it = receiving_.find(identifier);
    if (it == receiving_.end()) return;
    // Called after the End and again after the socket ended. For a file on a socket the first of
    // the two calls stops here and the second goes on.
    if (!it->second.endLength || (it->second.reading && !it->second.socketEnded)) return;
    // Taken out of the map before anything else, so the identifier is free again and no later
    // frame can touch a finished file.
    Receiving r = std::move(it->second);
    receiving_.erase(it);
    ::close(r.fd);
    // Three numbers have to agree: the length announced in the Begin, the bytes counted here and
    // the count in the End.
    if (r.received != r.begin.length || *r.endLength != r.begin.length) {
      serviceLog().error("The file %{public}@ on %{public}@ ended after %llu of %llu bytes; dropping it", identifier,
                         name_, static_cast<unsigned long long>(r.received),
                         static_cast<unsigned long long>(r.begin.length));
      std::error_code ec;
      std::filesystem::remove(r.path, ec);
      return answerFile(identifier, kRVXErrorInvalidArgument, "The file did not arrive whole");
    }
    const wire::MessageFrame& h = r.begin.header;
    RVXMessageContext context = contextOf(h);
    context.resourceName = r.begin.name;
    std::function<void()> taken;
    if (h.wantsClientAck) {
      auto connection = connection_;
      taken = [connection, service = name_, identifier = h.identifier] {
        connection->control().send(LinkControl::kDelivered, service, identifier);
      };
    }
    // From here this object looks after the file on disk. Each queued delegate call holds a
    // reference, so the path is valid during the call and a delegate that wants the file must move
    // or copy it before returning.
    auto file = std::make_shared<IncomingFile>(r.path, std::move(taken));
    if (liveDelegates().empty()) {
      serviceLog().error("No delegate takes the file %{public}@ on %{public}@; dropping it", identifier, name_);
      return answerFile(identifier, kRVXErrorServiceClosed, "No delegate takes the file");
    }
    // Status 0 says that the file is whole and stored here. It is sent before the delegates have
    // run and does not depend on what they do.
    answerFile(identifier, 0, {});
    auto account = account_;
    // Shared among the calls, which run after this function and its local entry are gone.
    auto metadata = std::make_shared<Dictionary>(r.begin.metadata);
    std::string fromID = h.peer;
    forEachDelegate([account, file, metadata, fromID, context](RVXServiceDelegate& d, const std::shared_ptr<RVXService>& s) {
      d.serviceAccountIncomingResourceAtURL(s, account, file->path(), *metadata, fromID, context);
    });
  }

  static RVXMessageContext contextOf(const wire::MessageFrame& frame) {
    RVXMessageContext context;
    context.fromID = frame.peer;
    context.expectsPeerResponse = frame.expectsResponse;
    context.subService = frame.subService;
    context.identifier = frame.identifier;
    // For a response the identifier of the send it answers is handed on. For a request its own
    // identifier is, which a reply gives as its peer response identifier so that the asking side
    // can match the two.
    if (frame.isResponse)
      context.incomingResponseIdentifier = frame.inReplyTo;
    else
      context.outgoingResponseIdentifier = frame.identifier;
    return context;
  }

 private:
  struct DelegateEntry {
    std::weak_ptr<RVXServiceDelegate> delegate;
    // The address as given at registration, kept for comparison because a weak pointer yields none
    // once the object has expired.
    const RVXServiceDelegate* raw;
    std::shared_ptr<dispatch::Queue> queue;
  };
  using DelegateCall = std::function<void(RVXServiceDelegate&, const std::shared_ptr<RVXService>&)>;

  std::weak_ptr<RVXService> ownerWeak() {
    std::lock_guard lock(mutex_);
    // Made weak so that pending calls do not prolong the service's life. Takes mutex_, so it must
    // not be called with the mutex held.
    return owner_ ? owner_->weak_from_this() : std::weak_ptr<RVXService>();
  }

  std::vector<DelegateEntry> liveDelegates() {
    std::lock_guard lock(mutex_);
    std::erase_if(delegates_, [](const DelegateEntry& d) { return d.delegate.expired(); });
    // A copy, so callers can go through it without the lock while delegates come and go.
    return delegates_;
  }

  // The way delegate methods are called, apart from the switch. Each delegate gets its own block
  // on its own queue, so a slow one does not delay the others, and what the call captures must
  // stay valid until the last block has run.
  void forEachDelegate(const DelegateCall& call) {
    auto owner = ownerWeak();
    if (owner.expired()) return;
    for (auto& entry : liveDelegates()) {
      entry.queue->async([weak = entry.delegate, owner, call] {
        auto d = weak.lock();
        auto s = owner.lock();
        // Both are locked for the length of the call, so neither can be destroyed while the
        // delegate's method runs. If either is gone the call is skipped.
        if (d && s) call(*d, s);
      });
    }
  }

  // A send waits for its response until its deadline on the dispatch clock. One timer
  // stands for the earliest deadline of the service, so that a send need not make (and
  // its response cancel) a timer of its own.
  void awaitResponseLocked(const std::string& identifier, double timeout) {
    // An identifier chosen by the caller can be used again. Without this the old deadline would
    // stay in the multimap with nothing pointing to it and time the new send out too early.
    endResponseWaitLocked(identifier);
    const std::int64_t now = dispatch::nowNanoseconds();
    const std::int64_t delay = dispatch::secondsToNanoseconds(timeout);
    // Compared by subtraction because now + delay could overflow. At 10 s with a time-out of 3 s
    // the deadline is 13 s; a delay that reaches past kForever becomes kForever, for which no
    // timer is set.
    const std::int64_t deadline = delay >= dispatch::kForever - now ? dispatch::kForever : now + delay;
    // The iterator is kept so that a response can remove its own deadline without a search among
    // equal ones. Multimap iterators stay valid while other entries are added or erased.
    responseWaits_[identifier] = deadlines_.emplace(deadline, identifier);
    armDeadlineTimerLocked(now);
  }

  // False when no response was awaited for the identifier.
  bool endResponseWaitLocked(const std::string& identifier) {
    auto it = responseWaits_.find(identifier);
    if (it == responseWaits_.end()) return false;
    deadlines_.erase(it->second);
    responseWaits_.erase(it);
    return true;
  }

  // A wait that ended earlier leaves the timer as it was: it then fires for nothing and
  // is set for the next deadline.
  void armDeadlineTimerLocked(std::int64_t now) {
    if (deadlines_.empty() || !owner_) return;
    const std::int64_t earliest = deadlines_.begin()->first;
    // The timer is touched only for a deadline before the one it is set for. Armed for 13 s, a new
    // deadline at 15 s changes nothing, while one at 11 s sets it anew.
    if (earliest == dispatch::kForever || earliest >= armedDeadline_) return;
    if (!deadlineTimer_) {
      deadlineTimer_ = dispatch::TimerSource::create(connection_->queue());
      // The Core owns the timer, so a strong reference in its handler would be a cycle and keep
      // both alive.
      std::weak_ptr<Core> weak = weak_from_this();
      deadlineTimer_->setEventHandler([weak] {
        if (auto self = weak.lock()) self->deadlinesPassed();
      });
      deadlineTimer_->start();
    }
    armedDeadline_ = earliest;
    // Nanoseconds to seconds. A deadline already past gives 0, not a negative delay.
    deadlineTimer_->scheduleOnce(static_cast<double>(std::max<std::int64_t>(earliest - now, 0)) / 1e9);
  }

  void deadlinesPassed() {
    std::vector<std::string> passed;
    {
      std::lock_guard lock(mutex_);
      // The timer fires once for each setting. Unless this is reset, the arming below would take
      // the past deadline for a pending one and set no new timer.
      armedDeadline_ = dispatch::kForever;
      const std::int64_t now = dispatch::nowNanoseconds();
      while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        auto first = deadlines_.begin();
        // Copied out first, as the erase below destroys the entry it lives in.
        std::string identifier = first->second;
        responseWaits_.erase(identifier);
        deadlines_.erase(first);
        timedOut_.insert(identifier);
        // The set answers the lookups and the queue remembers the order, so that beyond the limit
        // the oldest identifier is forgotten.
        timedOutOrder_.push_back(identifier);
        if (timedOutOrder_.size() > kMaxRememberedTimeOuts) {
          timedOut_.erase(timedOutOrder_.front());
          timedOutOrder_.pop_front();
        }
        passed.push_back(std::move(identifier));
      }
      armDeadlineTimerLocked(now);
    }
    auto account = account_;
    auto error = makeRVXError(kRVXErrorResponseTimedOut, "No response arrived within the time-out");
    // Done after the lock is released, because forEachDelegate() takes it again.
    for (const auto& identifier : passed) {
      forEachDelegate([account, identifier, error](RVXServiceDelegate& d, const std::shared_ptr<RVXService>& s) {
        d.serviceAccountIdentifierResponseDidTimeOut(s, account, identifier, error);
      });
    }
  }

  // The payload is moved out of the frame, never copied.
  void deliver(wire::MessageFrame&& frame) {
    // The link service keeps the message until this process took it in: once every call
    // with it ran (or it was dropped here on purpose), it hears so and lets it go.
    auto connection = connection_;
    const std::string service = name_;
    const std::string identifier = frame.identifier;
    const bool wantsClientAck = frame.wantsClientAck;
    // Each block below captures this pointer even though its body does not use it. Leaving it out
    // of a capture would acknowledge the message before that call had run.
    auto taken = std::make_shared<WhenTaken>([connection, service, identifier, wantsClientAck] {
      connection->acknowledge(service, identifier);
      // The sender asked to hear when the message was taken in.
      if (wantsClientAck)
        connection->control().send(LinkControl::kDelivered, service, identifier);
    });
    if (frame.isResponse) {
      std::lock_guard lock(mutex_);
      // Three cases: a response still awaited ends its wait and goes on; one whose send timed out
      // is dropped, since the delegates were told that none came; one for a send that never asked
      // to wait goes on as well.
      if (!endResponseWaitLocked(frame.inReplyTo) && timedOut_.count(frame.inReplyTo)) {
        serviceLog().log("Dropping the late response to %{public}@ on %{public}@", frame.inReplyTo, name_);
        return;
      }
    }
    RVXMessageContext context = contextOf(frame);
    auto account = account_;
    std::string fromID = frame.peer;
    switch (frame.payloadKind) {
      case wire::PayloadKind::Protobuf: {
        // The payload leaves the frame here; the context and the sender were copied out before,
        // and the type and response flag stay readable.
        auto protobuf = std::make_shared<RVXProtobuf>(std::move(frame.payload), frame.type, frame.isResponse);
        protobuf->setContext(context);
        // The same key that the two setProtobufAction... methods build: type 5 is 5 as a request
        // and 0x10005 as a response, so the two cannot meet.
        std::uint32_t key = (frame.isResponse ? 0x10000u : 0u) | frame.type;
        ProtobufAction action;
        std::shared_ptr<dispatch::Queue> queue;
        {
          std::lock_guard lock(mutex_);
          if (auto it = actions_.find(key); it != actions_.end()) action = it->second;
          // An action has no queue of its own and runs on that of the first delegate still alive.
          // Without one the message falls through to the delegates' route.
          for (auto& d : delegates_) {
            if (!d.delegate.expired()) {
              queue = d.queue;
              break;
            }
          }
        }
        if (action && queue) {
          queue->async([action, protobuf, taken] { action(protobuf); });
          return;
        }
        forEachDelegate([account, protobuf, fromID, context, taken](RVXServiceDelegate& d, const std::shared_ptr<RVXService>& s) {
          d.serviceAccountIncomingUnhandledProtobuf(s, account, protobuf, fromID, context);
        });
        return;
      }
      case wire::PayloadKind::Data: {
        // One buffer shared by the calls, so several delegates do not cost several copies.
        auto data = std::make_shared<Data>(std::move(frame.payload));
        forEachDelegate([account, data, fromID, context, taken](RVXServiceDelegate& d, const std::shared_ptr<RVXService>& s) {
          d.serviceAccountIncomingData(s, account, *data, fromID, context);
        });
        return;
      }
      case wire::PayloadKind::Message: {
        auto decoded = plist::decode(frame.payload);
        const Dictionary* dictionary = decoded.ok() ? decoded->asDictionary() : nullptr;
        // Bytes that do not decode and a decoded value that is no dictionary are both dropped.
        // Returning lets go of taken, so the link service does not keep the message.
        if (!dictionary) {
          serviceLog().error("Dropping an undecodable message %{public}@ on %{public}@", frame.identifier, name_);
          return;
        }
        // Copied because the pointer leads into decoded, which is gone when the delegates' blocks
        // run.
        auto message = std::make_shared<Dictionary>(*dictionary);
        forEachDelegate([account, message, fromID, context, taken](RVXServiceDelegate& d, const std::shared_ptr<RVXService>& s) {
          d.serviceAccountIncomingMessage(s, account, *message, fromID, context);
        });
        return;
      }
    }
  }

  // Replaces the stored lists and tells the delegates what differs from before. Unchanged lists
  // cause no calls, so the link service may send the same list again.
  void updateDevices(RVXDeviceList devices) {
    // Compares position by position, so the same devices in another order count as a change.
    auto sameFields = [](const RVXDeviceList& a, const RVXDeviceList& b) {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i]->fields() == b[i]->fields())) return false;
      return true;
    };
    auto pick = [](const RVXDeviceList& list, bool (RVXDevice::*flag)() const) {
      RVXDeviceList out;
      for (const auto& d : list)
        if (((*d).*flag)()) out.push_back(d);
      return out;
    };
    // The nearby and connected lists are compared by UUID alone: a change of another field is told
    // through the device list and does not repeat these two calls.
    auto uuids = [](const RVXDeviceList& list) {
      std::vector<std::optional<Uuid>> out;
      for (const auto& d : list) out.push_back(d->nsuuid());
      return out;
    };
    RVXAccountList accounts;
    const bool anyDevice = RVXServiceReachesAccountDevices(name_) && !devices.empty();
    // The list holds the one account or nothing. A service that reaches the account's devices is
    // active with any device, the others only with the default paired device.
    for (const auto& d : devices)
      if (anyDevice || d->isDefaultPairedDevice()) accounts = {account_};

    RVXDeviceList old;
    RVXAccountList oldAccounts;
    {
      // Old and new are exchanged in one step and before any call goes out, so a delegate that
      // asks for devices() or accounts() sees lists at least as new as those it is told about.
      std::lock_guard lock(mutex_);
      old = devices_;
      oldAccounts = accounts_;
      devices_ = devices;
      accounts_ = accounts;
    }
    RVXDeviceList nearby = pick(devices, &RVXDevice::isNearby);
    RVXDeviceList connected = pick(devices, &RVXDevice::isConnected);
    // Comparing sizes is enough, because the list holds either nothing or that one account.
    bool accountsChanged = accounts.size() != oldAccounts.size();
    bool devicesChanged = !sameFields(old, devices);
    bool nearbyChanged = uuids(pick(old, &RVXDevice::isNearby)) != uuids(nearby);
    bool connectedChanged = uuids(pick(old, &RVXDevice::isConnected)) != uuids(connected);
    if (accountsChanged)
      forEachDelegate([accounts](RVXServiceDelegate& d, const std::shared_ptr<RVXService>& s) {
        d.serviceActiveAccountsChanged(s, accounts);
      });
    if (devicesChanged)
      forEachDelegate([devices](RVXServiceDelegate& d, const std::shared_ptr<RVXService>& s) {
        d.serviceDevicesChanged(s, devices);
      });
    if (nearbyChanged)
      forEachDelegate([nearby](RVXServiceDelegate& d, const std::shared_ptr<RVXService>& s) {
        d.serviceNearbyDevicesChanged(s, nearby);
      });
    if (connectedChanged)
      forEachDelegate([connected](RVXServiceDelegate& d, const std::shared_ptr<RVXService>& s) {
        d.serviceConnectedDevicesChanged(s, connected);
      });
  }

  const std::string name_;
  const std::shared_ptr<LinkConnection> connection_;
  const std::shared_ptr<RVXAccount> account_;

  // Guards the mutable members below, except receiving_, which stays on the connection's queue,
  // and sender_, which is set once. It is not recursive: functions named ...Locked expect it held,
  // and the others that use it take it themselves.
  mutable std::mutex mutex_;
  // Not owning; set to null by detachOwner() before the service object is gone.
  RVXService* owner_;
  std::vector<DelegateEntry> delegates_;
  std::map<std::uint32_t, ProtobufAction> actions_;
  RVXDeviceList devices_;
  RVXAccountList accounts_;
  // Sends whose result the delegates have not yet been told. An entry leaves with the first
  // report, a failed write or the loss of the link.
  std::set<std::string> pendingReports_;
  // Sends awaiting their response, by deadline; the timer is set for the earliest. Under a
  // burst whose peer answers late the waits number a time-out's worth of sends, and each
  // send looks its own up twice: hashed, as nothing needs them in order.
  std::multimap<std::int64_t, std::string> deadlines_;
  // Each iterator points into deadlines_, so the two are changed together under the lock; erasing
  // from one alone would leave a dangling iterator or a deadline nobody can cancel.
  std::unordered_map<std::string, std::multimap<std::int64_t, std::string>::iterator> responseWaits_;
  std::shared_ptr<dispatch::TimerSource> deadlineTimer_;
  // The deadline the timer is set for, with kForever standing for none, so that any real deadline
  // is earlier.
  std::int64_t armedDeadline_ = dispatch::kForever;
  std::set<std::string> timedOut_;
  std::deque<std::string> timedOutOrder_;
  std::deque<wire::MessageFrame> waitingIncoming_;
  std::set<std::string> clientAcks_;  // sends that asked for a client acknowledgement
  std::optional<Array> subServices_;  // as last set, for a restarted link service
  // Entries stay for the length of a send, also after the last byte went, so that a late Abort or
  // report still finds the file to halt.
  std::map<std::string, OutgoingFile> outgoingFiles_;
  std::map<std::string, Receiving> receiving_;  // on the connection's queue
  std::shared_ptr<dispatch::Queue> sender_ = dispatch::Queue::serial("com.orvek.rvx.file-sender");
};

// -----------------------------------------------------------------------------------------

RVXService::RVXService(std::string serviceName) : RVXService(std::move(serviceName), LinkConnection::current()) {}

RVXService::RVXService(std::string serviceName, std::shared_ptr<LinkConnection> connection)
    : core_(std::make_shared<Core>(std::move(serviceName), std::move(connection), this)) {
  // The callback has a copy of its own, so an answer that comes after the wait was given up still
  // has something to signal.
  dispatch::Semaphore opened;
  core_->connection()->attach(core_, [opened]() mutable { opened.signal(); });
  // Blocks the constructing thread until the opening is answered or the time is up. Running out of
  // time is logged and nothing more: the object is usable, and its sends fail if the link cannot
  // be reached.
  if (!opened.wait(kOpenWaitSeconds))
    serviceLog().error("The link service did not answer the opening of %{public}@ in time", core_->serviceName());
}

RVXService::~RVXService() {
  // First the Core forgets this object, then the connection forgets the Core. A call coming in
  // between finds no owner and reaches no delegate.
  core_->detachOwner();
  core_->connection()->detach(core_.get());
}

const std::string& RVXService::serviceName() const { return core_->serviceName(); }

void RVXService::addDelegate(std::weak_ptr<RVXServiceDelegate> delegate, std::shared_ptr<dispatch::Queue> queue) {
  core_->addDelegate(std::move(delegate), std::move(queue));
}

void RVXService::removeDelegate(const RVXServiceDelegate* delegate) { core_->removeDelegate(delegate); }

void RVXService::setProtobufActionForIncomingRequestsOfType(ProtobufAction action, std::uint16_t type) {
  core_->setAction(std::move(action), type);
}

void RVXService::setProtobufActionForIncomingResponsesOfType(ProtobufAction action, std::uint16_t type) {
  // Sets the bit above the 16 bits of the type, so requests and responses of one type have
  // separate actions in the same map.
  core_->setAction(std::move(action), 0x10000u | type);
}

RVXDeviceList RVXService::devices() const { return core_->devices(); }

RVXAccountList RVXService::accounts() const { return core_->accounts(); }

RVXDeviceList RVXService::devicesForBTUUID(const Uuid& bluetoothUUID) const {
  RVXDeviceList result;
  for (auto& d : core_->devices())
    if (d->nsuuid() == bluetoothUUID) result.push_back(d);
  return result;
}

std::shared_ptr<RVXDevice> RVXService::deviceForFromID(const std::string& fromID) const {
  // Works on a copy of the list and returns the first match, or null when no known device has this
  // identifier.
  for (auto& d : core_->devices())
    if (RVXCopyIDForDevice(d) == fromID) return d;
  return nullptr;
}

Result<std::string> RVXService::sendProtobuf(const RVXProtobuf& protobuf, const std::set<std::string>& destinations,
                                             std::int64_t priority, const Dictionary& options) {
  // The payload argument stays empty and the bytes are passed by address; the protobuf must live
  // until send() returns, which a reference argument ensures.
  return core_->send(wire::PayloadKind::Protobuf, Data(), protobuf.type(), protobuf.isResponse(), destinations, priority,
                     options, std::nullopt, OutgoingFile(), &protobuf.data());
}

Result<std::string> RVXService::sendMessage(const Dictionary& message, const std::set<std::string>& destinations,
                                            std::int64_t priority, const Dictionary& options) {
  // Encoded before anything else, so a dictionary that cannot be written as a binary property list
  // fails without reaching the connection. The new bytes are moved into the send, as nobody else
  // holds them.
  auto bytes = plist::encode(Value(message), plist::Format::Binary);
  if (!bytes.ok()) return makeRVXError(kRVXErrorInvalidArgument, "The message cannot be encoded: " +
                                                                     bytes.error().localizedDescription());
  return core_->send(wire::PayloadKind::Message, std::move(*bytes), 0, false, destinations, priority, options);
}

Result<std::string> RVXService::sendData(const Data& data, const std::set<std::string>& destinations,
                                         std::int64_t priority, const Dictionary& options) {
  // Passed by address like a protobuf's bytes, so a large buffer is not copied on the way to the
  // connection.
  return core_->send(wire::PayloadKind::Data, Data(), 0, false, destinations, priority, options, std::nullopt,
                     OutgoingFile(), &data);
}

Result<std::string> RVXService::sendResourceAtURL(const std::filesystem::path& url, const Dictionary& metadata,
                                                  const std::set<std::string>& destinations, std::int64_t priority,
                                                  const Dictionary& options) {
  return core_->sendResourceAtURL(url, metadata, destinations, priority, options);
}

void RVXService::setSubServices(const std::set<std::string>& names) { core_->setSubServices(names); }

void RVXService::cancelSendWithIdentifier(const std::string& identifier, std::function<void(Result<bool>)> done) {
  // The answer goes straight to done and not through a delegate queue. Nothing is removed from the
  // Core here; the send stays pending until its report comes.
  core_->connection()->control().call(LinkControl::kCancel, serviceName(), identifier,
                                      [done = std::move(done)](Result<bool> cancelled) {
                                        if (done) done(std::move(cancelled));
                                      });
}

void RVXService::setPreferInfraWiFi(bool prefer) { preferInfraWiFi_.store(prefer); }

bool RVXService::prefersInfraWiFi() const { return preferInfraWiFi_.load(); }

}  // namespace platform::messaging
