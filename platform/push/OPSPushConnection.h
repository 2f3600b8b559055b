// A process's connection to the push service, for one environment and delegate port: the
// topics it wants pushes for (enabled) or keeps registered without waking for them
// (ignored), the tokens of its topics, and the pushes that arrive.
//
//   auto connection = OPSPushConnection::create("production", "com.orvek.x.push", queue);
//   connection->setDelegate(delegate);
//   connection->requestTokenForTopic("com.example.app.complication");   // -> tokenForTopic
//
// Contract:
// - There is no push service on this system: a push arrives when a test or a tool injects
//   one (OPSInjectPush) for the connection's delegate port; it reaches the delegate of
//   every connection of that port, as incomingMessage, whatever its topic lists hold
//   (the broker does not hold pushes back). Injected pushes wait in a folder under the
//   device root until a connection of their port takes them.
// - A requested token comes to the delegate (tokenForTopic) once, asynchronously; it is
//   the same for the same environment and topic until invalidated. The public token comes
//   once, after setDelegate.
// - The topic lists and tokens of each port are kept on the device's record
//   (recordForPort), written whole on every change, for tests to read.
// - Delegate calls run on the queue given at creation, one at a time. Thread-safe.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::push {

inline constexpr const char* kOPSEnvironmentProduction = "production";
inline constexpr const char* kOPSEnvironmentDevelopment = "development";
inline constexpr const char* kOPSIncomingNotification = "com.orvek.push.incoming";
enum class OPSTopicList : int { Enabled = 0, Ignored = 2 };

class OPSPushConnection;

class OPSPushConnectionDelegate {
 public:
  virtual ~OPSPushConnectionDelegate() = default;
  virtual void connectionDidReceivePublicToken(OPSPushConnection& connection, const Data& token) {
    (void)connection, (void)token;
  }
  virtual void connectionDidReceiveToken(OPSPushConnection& connection, const Data& token, const std::string& topic) {
    (void)connection, (void)token, (void)topic;
  }
  virtual void connectionDidReceiveIncomingMessage(OPSPushConnection& connection, const std::string& topic,
                                                   const Dictionary& userInfo) {
    (void)connection, (void)topic, (void)userInfo;
  }
};

// The record of a port: {"enabled": [topic], "ignored": [topic], "tokens": {topic: data}}.
Dictionary recordForPort(const std::string& port);
// Leaves a push for the connections of the port.
Status OPSInjectPush(const std::string& port, const std::string& topic, const Dictionary& userInfo);

class OPSPushConnection : public std::enable_shared_from_this<OPSPushConnection> {
 public:
  static std::shared_ptr<OPSPushConnection> create(std::string environment, std::string port,
                                                   std::shared_ptr<dispatch::Queue> queue);
  ~OPSPushConnection();

  const std::string& environment() const { return environment_; }
  const std::string& port() const { return port_; }
  void setDelegate(std::weak_ptr<OPSPushConnectionDelegate> delegate);

  std::set<std::string> enabledTopics() const;
  std::set<std::string> ignoredTopics() const;
  void setEnabledTopics(std::set<std::string> enabled, std::set<std::string> ignored);
  void moveTopic(const std::string& topic, OPSTopicList from, OPSTopicList to);
  void requestTokenForTopic(const std::string& topic);
  void invalidateTokenForTopic(const std::string& topic);
  std::string description() const;

  struct Private {};
  OPSPushConnection(Private, std::string environment, std::string port, std::shared_ptr<dispatch::Queue> queue);

 private:
  void start();
  void takeIncoming();
  void writeRecord();  // with mutex_ held
  template <class F>
  void tellDelegate(F f);

  const std::string environment_;
  const std::string port_;
  const std::shared_ptr<dispatch::Queue> queue_;
  mutable std::mutex mutex_;
  std::weak_ptr<OPSPushConnectionDelegate> delegate_;
  std::set<std::string> enabled_, ignored_;
  std::map<std::string, Data> tokens_;
  int incomingToken_ = -1;
};

}  // namespace platform::push
