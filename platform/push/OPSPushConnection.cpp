/*
 * Delivers pushes through files: OPSInjectPush() leaves a property list in the port's inbox folder
 * and posts a notification, and a connection on that port collects the files on its queue and
 * hands each to its delegate. The connection also keeps topic lists and tokens in memory under
 * mutex_, and rewrites record.plist when they change, which recordForPort() reads back. Delegate
 * calls go through tellDelegate(), on the queue and with the mutex released.
 */
#include "platform/push/OPSPushConnection.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <sstream>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"

namespace platform::push {
namespace {

namespace fs = std::filesystem;

auto& pushLog() { return log::Logger::get("com.orvek.push", "connection"); }

// The name becomes a folder name under the push directory, so separators and the two dot names
// must not get through: "a.b-1" passes, "a/b" and ".." do not.
bool isPlainName(const std::string& name) {
  if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
  for (char c : name) {
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
  }
  return true;
}

fs::path portFolder(const std::string& port) { return files::devicePath("/var/run/push") / port; }

Array toArray(const std::set<std::string>& topics) {
  Array out;
  for (const auto& t : topics) out.emplace_back(t);
  return out;
}

}  // namespace

// A bad name, a missing file and undecodable contents all give the same empty dictionary, so an
// empty result does not say which of them happened.
Dictionary recordForPort(const std::string& port) {
  if (!isPlainName(port)) return {};
  auto bytes = files::readFile(portFolder(port) / "record.plist");
  if (!bytes) return {};
  auto value = plist::decode(*bytes);
  if (!value || !value->asDictionary()) return {};
  return *value->asDictionary();
}

Status OPSInjectPush(const std::string& port, const std::string& topic, const Dictionary& userInfo) {
  if (!isPlainName(port)) return Error::withDescription("com.orvek.push", 1, "Not a port name");
  // The inbox is created on demand, so a push can be left for a port before any connection to it
  // exists.
  const fs::path inbox = portFolder(port) / "inbox";
  if (auto made = files::createDirectory(inbox, files::Intermediates::Create); !made) return made;
  auto encoded = plist::encode(Value(Dictionary{{"topic", Value(topic)}, {"userInfo", Value(userInfo)}}),
                               plist::Format::Binary);
  if (!encoded) return encoded.error();
  // Named so that the pushes of one port are taken in the order they were left.
  static std::atomic<std::uint64_t> next{0};
  // The clock count leads so that sorting by name follows time. The process id and the counter
  // keep names apart within one clock tick: 5000-412-0.plist and 5000-412-1.plist.
  std::ostringstream name;
  name << std::chrono::system_clock::now().time_since_epoch().count() << "-" << ::getpid() << "-" << next++ << ".plist";
  if (auto written = files::writeAtomically(inbox / name.str(), *encoded, files::DataProtection::None); !written)
    return written;
  // Posted only after the file is completely in place, so that a woken connection finds it. The
  // notification carries no port, so connections on other ports wake too and look in their own
  // inboxes.
  notify::post(kOPSIncomingNotification);
  return ok();
}

std::shared_ptr<OPSPushConnection> OPSPushConnection::create(std::string environment, std::string port,
                                                             std::shared_ptr<dispatch::Queue> queue) {
  auto connection = std::make_shared<OPSPushConnection>(Private{}, std::move(environment), std::move(port),
                                                        queue ? std::move(queue) : dispatch::Queue::serial("com.orvek.push"));
  // Has to follow make_shared, because start() uses weak_from_this(), which is empty inside the
  // constructor.
  connection->start();
  return connection;
}

OPSPushConnection::OPSPushConnection(Private, std::string environment, std::string port,
                                     std::shared_ptr<dispatch::Queue> queue)
    : environment_(std::move(environment)), port_(std::move(port)), queue_(std::move(queue)) {}

OPSPushConnection::~OPSPushConnection() {
  if (incomingToken_ >= 0) notify::cancel(incomingToken_);
}

void OPSPushConnection::start() {
  // The handler holds a weak pointer so that the registration does not keep the connection alive;
  // the destructor could otherwise not run to cancel it.
  std::weak_ptr<OPSPushConnection> weak = weak_from_this();
  auto registration = notify::registerDispatch(kOPSIncomingNotification, queue_, [weak](notify::Token) {
    if (auto self = weak.lock()) self->takeIncoming();
  });
  if (registration.ok()) incomingToken_ = registration.token;
  // writeRecord() reads the lists and tokens without locking, so the caller holds the mutex.
  // Writing here gives the port a record before any topic is set.
  std::lock_guard lock(mutex_);
  writeRecord();
}

template <class F>
void OPSPushConnection::tellDelegate(F f) {
  std::weak_ptr<OPSPushConnection> weak = weak_from_this();
  // The delegate is looked up when the block runs, not when it is queued, so a delegate replaced
  // in between gets the call. With none left, the call is dropped.
  queue_->async([weak, f] {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<OPSPushConnectionDelegate> delegate;
    {
      std::lock_guard lock(self->mutex_);
      delegate = self->delegate_.lock();
    }
    // Called outside the lock, since a delegate may call back into methods such as enabledTopics()
    // that take the mutex themselves.
    if (delegate) f(*self, *delegate);
  });
}

void OPSPushConnection::setDelegate(std::weak_ptr<OPSPushConnectionDelegate> delegate) {
  {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
  }
  // The public token is derived, not random: environment "test" and port "p" always give the bytes
  // of "public:test:p". It is sent again each time a delegate is set.
  const Data token = [&] {
    std::string seed = "public:" + environment_ + ":" + port_;
    return Data(seed.begin(), seed.end());
  }();
  tellDelegate([token](OPSPushConnection& c, OPSPushConnectionDelegate& d) { d.connectionDidReceivePublicToken(c, token); });
  // Pushes left before the connection was there.
  std::weak_ptr<OPSPushConnection> weak = weak_from_this();
  // Queued after the public token, so on a serial queue the delegate hears the token before any
  // waiting push.
  queue_->async([weak] {
    if (auto self = weak.lock()) self->takeIncoming();
  });
}

void OPSPushConnection::takeIncoming() {
  const fs::path inbox = portFolder(port_) / "inbox";
  std::error_code ec;
  std::vector<fs::path> names;
  // With the error code passed, a missing inbox gives an empty loop instead of an exception. Paths
  // are collected first, so files are not removed while the folder is being walked.
  for (const auto& entry : fs::directory_iterator(inbox, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.' || entry.path().extension() != ".plist") continue;
    names.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting by name restores the order given by the
  // leading clock count.
  std::sort(names.begin(), names.end());
  for (const auto& path : names) {
    auto bytes = files::readFile(path);
    // Another connection of the port may have taken it first.
    if (!bytes || !files::removeItem(path)) continue;
    auto value = plist::decode(*bytes);
    const Dictionary* push = value ? value->asDictionary() : nullptr;
    const std::string* topic = push ? push->get("topic").asString() : nullptr;
    const Dictionary* userInfo = push ? push->get("userInfo").asDictionary() : nullptr;
    // The file is already removed at this point, so a malformed push is logged once and does not
    // come back on the next pass.
    if (!topic || !userInfo) {
      pushLog().error("dropping an unreadable push %{public}@", path.string());
      continue;
    }
    // The block takes copies because it runs later, when the decoded value of this loop turn is
    // gone.
    tellDelegate([topic = *topic, userInfo = *userInfo](OPSPushConnection& c, OPSPushConnectionDelegate& d) {
      d.connectionDidReceiveIncomingMessage(c, topic, userInfo);
    });
  }
}

std::set<std::string> OPSPushConnection::enabledTopics() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

std::set<std::string> OPSPushConnection::ignoredTopics() const {
  std::lock_guard lock(mutex_);
  return ignored_;
}

// Replaces both lists as a whole under one lock, so a reader of the record does not see the new
// enabled list beside the old ignored one.
void OPSPushConnection::setEnabledTopics(std::set<std::string> enabled, std::set<std::string> ignored) {
  std::lock_guard lock(mutex_);
  enabled_ = std::move(enabled);
  ignored_ = std::move(ignored);
  writeRecord();
}

// A topic missing from the source list is not added to the target, and the record is left as it
// was. With the same list as source and target, the topic ends where it began.
void OPSPushConnection::moveTopic(const std::string& topic, OPSTopicList from, OPSTopicList to) {
  std::lock_guard lock(mutex_);
  auto& source = from == OPSTopicList::Enabled ? enabled_ : ignored_;
  auto& target = to == OPSTopicList::Enabled ? enabled_ : ignored_;
  if (!source.erase(topic)) return;
  target.insert(topic);
  writeRecord();
}

// The first request makes a token from two random UUIDs, 16 bytes each and so 32 in all. Later
// requests repeat that token until it is invalidated. The delegate is told every time, whether the
// token is new or not.
void OPSPushConnection::requestTokenForTopic(const std::string& topic) {
  Data token;
  {
    std::lock_guard lock(mutex_);
    auto it = tokens_.find(topic);
    if (it == tokens_.end()) {
      const Uuid a = Uuid::random(), b = Uuid::random();
      Data bytes(a.bytes().begin(), a.bytes().end());
      bytes.insert(bytes.end(), b.bytes().begin(), b.bytes().end());
      it = tokens_.emplace(topic, std::move(bytes)).first;
      writeRecord();
    }
    // Copied while the lock is held, because another thread may erase the map entry as soon as it
    // is released.
    token = it->second;
  }
  tellDelegate([token, topic](OPSPushConnection& c, OPSPushConnectionDelegate& d) {
    d.connectionDidReceiveToken(c, token, topic);
  });
}

// The delegate is not told; the next request for the topic makes a different token.
void OPSPushConnection::invalidateTokenForTopic(const std::string& topic) {
  std::lock_guard lock(mutex_);
  if (tokens_.erase(topic)) writeRecord();
}

// Call with mutex_ held. The whole record is written anew each time, and a failure leaves the
// state in memory unchanged, so the next change tries again with everything. A port without a
// plain name gets no record.
void OPSPushConnection::writeRecord() {
  if (!isPlainName(port_)) return;
  Dictionary tokens;
  for (const auto& [topic, token] : tokens_) tokens.set(topic, Value(token));
  Dictionary record{{"enabled", Value(toArray(enabled_))}, {"ignored", Value(toArray(ignored_))},
                    {"tokens", Value(std::move(tokens))}, {"environment", Value(environment_)}};
  auto encoded = plist::encode(Value(std::move(record)), plist::Format::Binary);
  const fs::path folder = portFolder(port_);
  if (!encoded || !files::createDirectory(folder, files::Intermediates::Create)) return;
  if (auto written = files::writeAtomically(folder / "record.plist", *encoded, files::DataProtection::None); !written)
    pushLog().error("cannot keep the record of %{public}@: %{public}@", port_, written.error());
}

std::string OPSPushConnection::description() const {
  return "<OPSPushConnection " + environment_ + " " + port_ + ">";
}

}  // namespace platform::push
