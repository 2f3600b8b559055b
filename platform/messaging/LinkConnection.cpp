/*
 * Carries the traffic between the service objects of a process and the link service over a
 * FrameChannel. Outgoing calls fetch the channel under mutex_ and send outside it; incoming frames
 * and losses are handled on the serial queue_, where onFrame routes them by request number,
 * service name or transfer identifier. Everything turns on failure_: while it is set nothing is
 * sent, and callers get an error or false. onLost sets it, fails whatever was waiting and, when
 * there is a connector, starts the retry timer. reconnect clears it, raises generation_ so that
 * late callbacks of the old channel are dropped, and opens the services again.
 */
#include "platform/messaging/LinkConnection.h"

#include <algorithm>
#include <atomic>
#include <set>

#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/messaging/LinkEngine.h"
#include "platform/messaging/RVXTypes.h"

namespace platform::messaging {
namespace {

const log::Logger& connectionLog() { return log::Logger::get("com.orvek.rvx", "client"); }

// A restarted link service is back within a second or so; asking more often than this
// while it is gone costs a failed connect each time, and asking less often keeps every
// daemon of the phone waiting longer than the restart took.
constexpr double kFirstRetrySeconds = 0.05;
constexpr double kLongestRetrySeconds = 0.5;

Error lostError() { return makeRVXError(kRVXErrorLinkUnavailable, "The connection to the link service was lost"); }

// The connection that current() hands out. `installed` marks one given through setCurrent(): it is
// returned even when it is down and is not replaced, whereas one made by current() is checked for
// life first.
struct CurrentState {
  std::mutex mutex;
  std::shared_ptr<LinkConnection> connection;
  bool installed = false;
};

CurrentState& currentState() {
  static CurrentState state;
  return state;
}

}  // namespace

// A connection built with a failure starts out down: requests fail with that error until a
// reconnect clears it.
LinkConnection::LinkConnection(Private, std::shared_ptr<FrameChannel> channel, std::optional<Error> failure)
    : queue_(dispatch::Queue::serial("com.orvek.rvx.client")), channel_(std::move(channel)), failure_(std::move(failure)) {}

LinkConnection::~LinkConnection() {
  if (channel_) channel_->close();
}

// No connector is set here, so the first loss is final. control_ needs the shared pointer and so
// cannot be made in the constructor; it must be there before start(), because a frame handled at
// once may already answer through it.
std::shared_ptr<LinkConnection> LinkConnection::create(std::shared_ptr<FrameChannel> channel) {
  auto connection = std::make_shared<LinkConnection>(Private{}, std::move(channel), std::nullopt);
  connection->control_ = ipc::Client<LinkControl>(linkControlChannel(connection));
  connection->start(connection->channel_, 0);
  return connection;
}

// Returns a connection in either case. When the first connect fails it starts down with failure_
// set, takes services in as usual, and opens them once a later try succeeds.
std::shared_ptr<LinkConnection> LinkConnection::reconnecting(Connector connect) {
  auto channel = connect();
  if (channel.ok()) {
    // The connector is in place before the channel starts: a loss at once is made good too.
    auto connection = std::make_shared<LinkConnection>(Private{}, std::move(*channel), std::nullopt);
    connection->control_ = ipc::Client<LinkControl>(linkControlChannel(connection));
    connection->connector_ = std::move(connect);
    connection->start(connection->channel_, 0);
    return connection;
  }
  connectionLog().error("Cannot reach the link service: %@; trying again until it answers", channel.error());
  auto connection = std::make_shared<LinkConnection>(
      Private{}, nullptr, makeRVXError(kRVXErrorLinkUnavailable, "The link service cannot be reached"));
  connection->control_ = ipc::Client<LinkControl>(linkControlChannel(connection));
  connection->connector_ = std::move(connect);
  // Started from the queue because retryDelay_ has no lock of its own: it is read and changed only
  // in work that runs there.
  connection->queue_->async([weak = std::weak_ptr<LinkConnection>(connection)] {
    if (auto self = weak.lock()) self->scheduleReconnect();
  });
  return connection;
}

// Has neither channel nor connector, so the error given here stays for good. control_ is still
// made, so that calls through it have an object to go through.
std::shared_ptr<LinkConnection> LinkConnection::unavailable(Error error) {
  auto connection = std::make_shared<LinkConnection>(Private{}, nullptr, std::move(error));
  connection->control_ = ipc::Client<LinkControl>(linkControlChannel(connection));
  return connection;
}

// The state's mutex is held through the connect, so threads asking at the same moment get one
// connection between them rather than one each.
std::shared_ptr<LinkConnection> LinkConnection::current() {
  auto& state = currentState();
  std::lock_guard lock(state.mutex);
  // One that reconnects stands for the process's connection while it is down, too: the
  // services made meanwhile are opened once it is back. Asked for while it is down, it
  // tries at once, so that a caller that started the link service just now need not wait
  // for the next try.
  if (state.connection && (state.installed || state.connection->isAlive())) return state.connection;
  if (state.connection && state.connection->connector_) {
    // The result of the try does not matter here: if it fails, the same connection is returned
    // while still down, and the timer's tries go on.
    state.connection->reconnect(false);
    return state.connection;
  }
  auto path = files::devicePath(kPhoneSocketPath);
  // The path is captured by value because the connector is kept and run again at each reconnect,
  // long after this call has returned.
  state.connection = reconnecting([path]() -> Result<std::shared_ptr<FrameChannel>> {
    auto channel = connectSocketChannel(path);
    if (!channel.ok())
      return makeRVXError(kRVXErrorLinkUnavailable,
                          "Cannot reach the link service at " + path.string() + ": " +
                              channel.error().localizedDescription());
    return std::move(*channel);
  });
  return state.connection;
}

// Passing null removes an installed connection, and the next current() connects afresh.
void LinkConnection::setCurrent(std::shared_ptr<LinkConnection> connection) {
  auto& state = currentState();
  std::lock_guard lock(state.mutex);
  state.installed = connection != nullptr;
  state.connection = std::move(connection);
}

void LinkConnection::start(const std::shared_ptr<FrameChannel>& channel, std::uint64_t generation) {
  // The channel's callbacks hold the connection weakly: the connection owns the channel, so a
  // strong pointer here would keep both alive for ever and the destructor would never close the
  // socket.
  std::weak_ptr<LinkConnection> weak = weak_from_this();
  // The link service passes large payloads on from their files without copying them.
  channel->sendLargePayloadsInFiles();
  channel->start(
      queue_,
      [weak, generation](wire::Frame&& frame) {
        auto self = weak.lock();
        // Frames of a replaced channel may still be waiting on the queue. With generation_ at 1
        // after one reconnect, a frame from the channel started with 0 is dropped here.
        if (self && self->generation_.load() == generation) self->onFrame(std::move(frame));
      },
      [weak, generation] {
        if (auto self = weak.lock()) self->onLost(generation);
      });
}

// A channel can be closed before onLost has run on the queue, so failure_ alone would report a
// dead connection as alive for that short while.
bool LinkConnection::isAlive() const {
  std::lock_guard lock(mutex_);
  return !failure_ && channel_ && !channel_->isClosed();
}

// Hands out a shared pointer so that the send happens without mutex_ held. The channel may close
// right after this returns, which is why sendFrame and sendEncoded look at isClosed() again once
// they have sent.
std::shared_ptr<FrameChannel> LinkConnection::liveChannel() const {
  std::lock_guard lock(mutex_);
  if (failure_) return nullptr;
  return channel_;
}

// The handler is stored before the frame is sent, so a reply cannot arrive ahead of it. It is
// called once, with the reply or with the error of a loss.
void LinkConnection::request(const std::string& name, Dictionary body, ReplyHandler handler) {
  std::uint32_t number = 0;
  std::optional<Error> failure;
  std::shared_ptr<FrameChannel> channel;
  {
    std::lock_guard lock(mutex_);
    failure = failure_;
    if (!failure) {
      channel = channel_;
      number = nextRequest_++;
      // Number 0 is kept free: it marks a request without a handler and is what openStream returns
      // on failure. After 4294967295 the counter wraps to 0 and is moved on to 1.
      if (nextRequest_ == 0) nextRequest_ = 1;
      if (handler) pending_[number] = handler;
    }
  }
  if (failure) {
    // Queued rather than called directly, so that the handler runs where replies do and never
    // inside the caller's own request(), which may hold locks.
    if (handler) queue_->async([handler, failure] { handler({}, failure); });
    return;
  }
  channel->send(wire::ControlFrame{wire::FrameKind::Control, handler ? number : 0, name, std::move(body)});
}

void LinkConnection::post(const std::string& name, Dictionary body) { request(name, std::move(body), nullptr); }

// True means the frame was handed to a channel, not that it arrived; the fate of the message comes
// later as an Ack frame.
bool LinkConnection::sendMessage(const wire::MessageFrame& frame) {
  auto channel = liveChannel();
  if (!channel) return false;
  channel->sendMessage(frame);
  return true;
}

bool LinkConnection::sendMessage(const wire::MessageFrame& frame, const Data& payload) {
  auto channel = liveChannel();
  if (!channel) return false;
  channel->sendMessage(frame, payload);
  return true;
}

bool LinkConnection::sendFrame(const wire::Frame& frame) {
  auto channel = liveChannel();
  if (!channel) return false;
  channel->send(frame);
  return !channel->isClosed();
}

void LinkConnection::acknowledge(const std::string& service, const std::string& identifier) {
  // A message taken in over a channel since lost is the link service's to hand over again:
  // it kept it, and a restarted one never had it.
  if (auto channel = liveChannel()) channel->send(wire::AckFrame{service, identifier, 0, {}});
}

bool LinkConnection::sendEncoded(Data&& bytes) {
  auto channel = liveChannel();
  if (!channel) return false;
  channel->sendEncoded(std::move(bytes));
  return !channel->isClosed();
}

// Stream requests draw on the same counter as control requests but wait in a map of their own. The
// handler gets one frame, Joined or Failed, whether the answer comes from the link service, from a
// loss or from a connection that is already down.
std::uint32_t LinkConnection::openStream(wire::StreamFrame open, StreamHandler handler) {
  std::optional<Error> failure;
  std::shared_ptr<FrameChannel> channel;
  {
    std::lock_guard lock(mutex_);
    failure = failure_;
    if (!failure) {
      channel = channel_;
      open.request = nextRequest_++;
      if (nextRequest_ == 0) nextRequest_ = 1;
      streams_[open.request] = handler;
    }
  }
  if (failure) {
    wire::StreamFrame failed;
    failed.step = wire::StreamStep::Failed;
    failed.name = open.name;
    failed.code = failure->code();
    failed.description = failure->localizedDescription();
    queue_->async([handler, failed]() mutable { handler(std::move(failed)); });
    return 0;
  }
  open.step = wire::StreamStep::Open;
  channel->send(open);
  return open.request;
}

void LinkConnection::cancelStream(std::uint32_t request, const std::string& name) {
  std::shared_ptr<FrameChannel> channel;
  {
    std::lock_guard lock(mutex_);
    // Nothing is erased when the stream was already answered, cancelled or failed by a loss, and
    // then no Cancel is sent. Once the entry is gone, a Joined frame already on its way finds no
    // handler.
    if (!streams_.erase(request) || failure_) return;
    channel = channel_;
  }
  wire::StreamFrame cancel;
  cancel.step = wire::StreamStep::Cancel;
  cancel.request = request;
  cancel.name = name;
  channel->send(cancel);
}

// The shared pointers returned keep the endpoints alive while the caller uses them without mutex_.
std::vector<std::shared_ptr<ServiceEndpoint>> LinkConnection::endpointsFor(const std::string& service) {
  std::vector<std::shared_ptr<ServiceEndpoint>> result;
  std::lock_guard lock(mutex_);
  auto range = endpoints_.equal_range(service);
  for (auto it = range.first; it != range.second; ++it)
    if (auto endpoint = it->second.lock()) result.push_back(endpoint);
  return result;
}

// An endpoint meets one of three cases. If its name is already open, it gets the known devices. If
// the connection is down, `opened` runs without any devices, and reconnect() opens the name later
// because the endpoint is already in endpoints_. Otherwise it waits for an open.
void LinkConnection::attach(const std::shared_ptr<ServiceEndpoint>& endpoint, std::function<void()> opened) {
  const std::string name = endpoint->serviceName();
  bool sendOpen = false;
  std::optional<Array> known;
  bool failed = false;
  {
    std::lock_guard lock(mutex_);
    endpoints_.emplace(name, endpoint);
    failed = failure_.has_value();
    if (auto it = openDevices_.find(name); it != openDevices_.end()) {
      known = it->second;
    } else if (!failed) {
      auto& waiting = opening_[name];
      // Only the first to wait sends the open. If two endpoints named "a" attach in turn, the
      // second finds the list non-empty and shares the first one's answer.
      sendOpen = waiting.empty();
      waiting.push_back(std::move(opened));
    }
  }
  if (known || failed) {
    std::weak_ptr<ServiceEndpoint> weak = endpoint;
    // On the queue the devices come before `opened`, so whoever waits for `opened` finds the
    // endpoint already knowing them.
    queue_->async([weak, known, opened] {
      if (auto e = weak.lock(); e && known) e->linkDevices(*known);
      if (opened) opened();
    });
    return;
  }
  if (sendOpen) openService(name);
}

void LinkConnection::openService(const std::string& name) {
  std::weak_ptr<LinkConnection> weakSelf = weak_from_this();
  // The service acknowledges each device message once its delegates had it.
  control_.call(LinkControl::kOpen, name, true, [weakSelf, name](Result<Array> opened) {
    auto self = weakSelf.lock();
    if (!self) return;
    std::vector<std::function<void()>> waiting;
    Array devices;
    std::optional<Error> error;
    if (opened)
      devices = std::move(*opened);
    else
      error = opened.error();
    {
      // Taking the waiters and recording the devices happen under one lock, so an endpoint
      // attaching now either joins the waiters or sees the list; it cannot fall between the two.
      std::lock_guard lock(self->mutex_);
      if (auto it = self->opening_.find(name); it != self->opening_.end()) {
        waiting = std::move(it->second);
        self->opening_.erase(it);
      }
      // A failed open is not recorded, so the next endpoint to attach under this name sends a new
      // one. The present endpoints are told of an empty device list and their waits end all the
      // same.
      if (!error) self->openDevices_[name] = devices;
    }
    if (error) connectionLog().error("Opening %{public}@ failed: %@", name, *error);
    for (auto& endpoint : self->endpointsFor(name)) endpoint->linkDevices(devices);
    for (auto& fn : waiting)
      if (fn) fn();
  });
}

// Finds the endpoint by locking the entries, so it must be called while a shared pointer still
// owns it: an expired entry is removed without yielding its name, and then no close is sent.
// Expired entries of other names are swept out on the way.
void LinkConnection::detach(const ServiceEndpoint* endpoint) {
  std::string name;
  bool last = true;
  {
    std::lock_guard lock(mutex_);
    for (auto it = endpoints_.begin(); it != endpoints_.end();) {
      auto locked = it->second.lock();
      if (!locked) {
        it = endpoints_.erase(it);
      } else if (locked.get() == endpoint) {
        name = it->first;
        it = endpoints_.erase(it);
      } else {
        ++it;
      }
    }
    if (name.empty()) return;
    auto range = endpoints_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
      if (!it->second.expired()) last = false;
    // The name is closed only with its last living endpoint. Forgetting the devices makes a later
    // attach open it anew.
    if (last) openDevices_.erase(name);
  }
  if (last) control_.send(LinkControl::kClose, name);
}

// Queues the loss itself instead of relying on the channel to report it. If the channel reports it
// as well, the second onLost finds failure_ set, or the generation changed, and does nothing. With
// a connector, the loss leads to a new connection as usual.
void LinkConnection::close() {
  std::shared_ptr<FrameChannel> channel;
  {
    std::lock_guard lock(mutex_);
    channel = channel_;
  }
  if (channel) channel->close();
  std::weak_ptr<LinkConnection> weak = weak_from_this();
  const std::uint64_t generation = generation_.load();
  queue_->async([weak, generation] {
    if (auto self = weak.lock()) self->onLost(generation);
  });
}

void LinkConnection::onFrame(wire::Frame&& frame) {
  if (auto* m = std::get_if<wire::MessageFrame>(&frame)) {
    auto endpoints = endpointsFor(m->service);
    // A response goes only to the endpoint that waits for it. When none does, it falls through and
    // is handed to every endpoint of the service like any other message.
    if (m->isResponse) {
      for (auto& e : endpoints) {
        if (e->hasPendingSend(m->inReplyTo)) {
          e->linkMessage(std::move(*m));
          return;
        }
      }
    }
    // The last one takes the frame itself, payload and all.
    for (std::size_t i = 0; i < endpoints.size(); ++i)
      endpoints[i]->linkMessage(i + 1 == endpoints.size() ? std::move(*m) : wire::MessageFrame(*m));
    return;
  }
  if (auto* r = std::get_if<wire::ResourceFrame>(&frame)) {
    const std::string id = r->transfer();
    // The endpoint chosen here is kept in transfers_ before it sees the frame, because Chunk, End
    // and Abort name the transfer by identifier alone.
    if (r->step == wire::ResourceStep::Begin) {
      // A file from the device goes to one service object of its name.
      for (auto& e : endpointsFor(r->header.service)) {
        if (r->header.isResponse && !e->hasPendingSend(r->header.inReplyTo)) continue;
        {
          std::lock_guard lock(mutex_);
          transfers_[id] = e;
        }
        e->linkResource(std::move(*r));
        return;
      }
      // Reached with an endpoint only for a response that nobody waits for: the file then goes to
      // the first endpoint of the name.
      for (auto& e : endpointsFor(r->header.service)) {
        {
          std::lock_guard lock(mutex_);
          transfers_[id] = e;
        }
        e->linkResource(std::move(*r));
        return;
      }
      return;
    }
    std::shared_ptr<ServiceEndpoint> target;
    {
      std::lock_guard lock(mutex_);
      if (auto it = transfers_.find(id); it != transfers_.end()) {
        target = it->second.lock();
        // End and Abort are the last frames of a transfer, so its entry goes with them; `target`
        // already holds the endpoint for this last delivery.
        if (r->step == wire::ResourceStep::End || r->step == wire::ResourceStep::Abort) transfers_.erase(it);
      }
      if (!target) {
        // Go and Abort of the process's own sends.
        for (auto& [name, weak] : endpoints_) {
          auto e = weak.lock();
          // hasPendingSend is asked here with mutex_ held, unlike in the other branches, which
          // matters to any lock it takes itself.
          if (e && e->hasPendingSend(id)) {
            target = e;
            break;
          }
        }
      }
    }
    if (target) target->linkResource(std::move(*r));
    return;
  }
  if (auto* s = std::get_if<wire::StreamFrame>(&frame)) {
    StreamHandler handler;
    {
      std::lock_guard lock(mutex_);
      auto it = streams_.find(s->request);
      if (it == streams_.end()) return;  // cancelled: a joined socket closes with the frame
      // The handler is taken out before it runs, so a second answer to the same request is
      // ignored, and the handler may open another stream without mutex_ in its way.
      handler = std::move(it->second);
      streams_.erase(it);
    }
    handler(std::move(*s));
    return;
  }
  if (auto* a = std::get_if<wire::AckFrame>(&frame)) {
    for (auto& e : endpointsFor(a->service)) {
      if (e->hasPendingSend(a->identifier)) {
        e->linkReport(*a);
        return;
      }
    }
    return;
  }
  auto* c = std::get_if<wire::ControlFrame>(&frame);
  if (!c) return;
  if (c->kind == wire::FrameKind::Reply) {
    ReplyHandler handler;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(c->request);
      if (it == pending_.end()) return;
      handler = std::move(it->second);
      pending_.erase(it);
    }
    std::optional<Error> error;
    if (c->body.contains("error")) {
      error = Error::fromValue(c->body.get("error"));
      // An "error" entry that cannot be read still counts as a failure; otherwise the handler
      // would take the reply for a success.
      if (!error) error = makeRVXError(kRVXErrorLinkUnavailable, "Unreadable error from the link service");
    }
    handler(c->body, error);
    return;
  }
  if (c->kind != wire::FrameKind::Event) return;
  if (c->name == control::kEventDevices) {
    const Array* devices = c->body.get("devices").asArray();
    if (!devices) return;
    std::vector<std::shared_ptr<ServiceEndpoint>> all;
    {
      std::lock_guard lock(mutex_);
      // Each open name gets the new list as well, so that an endpoint attaching later starts from
      // the current devices and not from those of the time its name was opened.
      for (auto& [name, list] : openDevices_) list = *devices;
      for (auto& [name, weak] : endpoints_)
        if (auto e = weak.lock()) all.push_back(e);
    }
    for (auto& e : all) e->linkDevices(*devices);
  } else if (c->name == control::kEventSwitch) {
    const std::string* service = c->body.get("service").asString();
    auto id = c->body.get("switch").asUInt64();
    if (!service || !id) return;
    std::optional<Dictionary> device;
    if (const Dictionary* d = c->body.get("device").asDictionary()) device = *d;
    auto endpoints = endpointsFor(*service);
    if (endpoints.empty()) {
      // With no endpoint left to answer for the name, the connection acknowledges the switch
      // itself.
      control_.send(LinkControl::kSwitchAck, SwitchNumber{*id}, *service);
      return;
    }
    // One acknowledgement per service name, once every endpoint of it has acknowledged.
    auto remaining = std::make_shared<std::atomic<std::size_t>>(endpoints.size());
    std::weak_ptr<LinkConnection> weak = weak_from_this();
    std::uint64_t switchId = *id;
    std::string name = *service;
    auto acknowledge = [remaining, weak, switchId, name] {
      // fetch_sub gives the value before the subtraction: with three endpoints the calls see 3, 2
      // and 1, and the one that sees 1 sends. Each endpoint must therefore call this exactly once.
      // The count is complete before the first linkSwitch, so an endpoint that acknowledges at
      // once cannot end it early.
      if (remaining->fetch_sub(1) != 1) return;
      if (auto self = weak.lock())
        self->control_.send(LinkControl::kSwitchAck, SwitchNumber{switchId}, name);
    };
    for (auto& e : endpoints) e->linkSwitch(device, acknowledge);
  } else if (c->name == control::kEventDelivered) {
    const std::string* service = c->body.get("service").asString();
    const std::string* identifier = c->body.get("identifier").asString();
    if (!service || !identifier) return;
    for (auto& e : endpointsFor(*service)) e->linkDelivered(*identifier);
  } else if (c->name == control::kEventClassifiersReset) {
    std::vector<std::shared_ptr<ServiceEndpoint>> all;
    {
      std::lock_guard lock(mutex_);
      for (auto& [name, weak] : endpoints_)
        if (auto e = weak.lock()) all.push_back(e);
    }
    for (auto& e : all) e->linkClassifiersReset();
  }
}

void LinkConnection::onLost(std::uint64_t generation) {
  std::map<std::uint32_t, ReplyHandler> pending;
  std::map<std::uint32_t, StreamHandler> streams;
  std::vector<std::shared_ptr<ServiceEndpoint>> all;
  {
    std::lock_guard lock(mutex_);
    // A channel made since reported nothing lost.
    if (failure_ || generation != generation_.load()) return;
    // Set before any handler runs, so a request made from inside one fails at once instead of
    // joining a channel that is gone. The maps are swapped out under the same lock, and the
    // handlers then run without it.
    failure_ = lostError();
    pending.swap(pending_);
    streams.swap(streams_);
    transfers_.clear();
    // The opens still awaited are among the pending requests: their failure below ends
    // their waits (a service being made is not kept waiting for its time-out).
    openDevices_.clear();
    for (auto& [name, weak] : endpoints_)
      if (auto e = weak.lock()) all.push_back(e);
  }
  connectionLog().error("Lost the connection to the link service%{public}@", connector_ ? "; connecting again" : "");
  auto error = lostError();
  for (auto& [n, handler] : pending) handler({}, error);
  for (auto& [n, handler] : streams) {
    wire::StreamFrame failed;
    failed.step = wire::StreamStep::Failed;
    failed.request = n;
    failed.code = error.code();
    failed.description = error.localizedDescription();
    handler(std::move(failed));
  }
  for (auto& e : all) e->linkLost();
  if (connector_) {
    // A new loss starts again from the shortest delay, whatever the previous outage had reached.
    retryDelay_ = 0;
    scheduleReconnect();
  }
}

void LinkConnection::scheduleReconnect() {
  // Doubles up to the limit: after a loss the waits are 0.05, 0.1, 0.2, 0.4 and then 0.5 seconds
  // each time.
  retryDelay_ = retryDelay_ <= 0 ? kFirstRetrySeconds : std::min(retryDelay_ * 2, kLongestRetrySeconds);
  std::weak_ptr<LinkConnection> weak = weak_from_this();
  queue_->after(retryDelay_, [weak] {
    if (auto self = weak.lock()) self->reconnect(true);
  });
}

// After the lost channel's end was handled on the queue (failure_ is set only there), so
// nothing of that channel arrives after this; from the queue's timer, or from current().
void LinkConnection::reconnect(bool again) {
  // The timer and current() may try at the same time. The second waits here, then finds failure_
  // cleared and leaves without making another connection.
  std::lock_guard attempt(reconnectMutex_);
  {
    std::lock_guard lock(mutex_);
    // Also the way out when the channel is closed but onLost has not run yet: the old requests
    // must be failed before a new channel takes over.
    if (!failure_) return;
  }
  auto made = connector_();
  if (!made.ok()) {
    // Only a try from the timer plans the next one. A try from current() leaves that to the timer,
    // and so keeps off retryDelay_, which belongs to the queue.
    if (again) scheduleReconnect();
    return;
  }
  std::shared_ptr<FrameChannel> channel = std::move(*made);
  std::set<std::string> names;
  std::vector<std::shared_ptr<ServiceEndpoint>> all;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (!failure_) return;
    // Channel, failure and generation change under one lock, so a sender sees either the old
    // failure or the new channel, never a mixture.
    channel_ = channel;
    failure_.reset();
    generation = ++generation_;
    for (auto& [name, weak] : endpoints_) {
      auto e = weak.lock();
      if (!e) continue;
      all.push_back(e);
      // Marked as being opened, so that a service attaching meanwhile waits for this open
      // rather than making its own.
      if (names.insert(name).second && opening_[name].empty()) opening_[name].push_back(nullptr);
    }
  }
  // Started only after generation_ was raised: frames arriving earlier would carry a generation
  // not yet current and be dropped.
  start(channel, generation);
  connectionLog().log("Connected to the link service again; opening %zu services again", names.size());
  // One open for each name, however many endpoints share it. linkRestored comes afterwards, so
  // whatever an endpoint does there follows the open of its name.
  for (const auto& name : names) openService(name);
  for (auto& e : all) e->linkRestored();
}

}  // namespace platform::messaging
