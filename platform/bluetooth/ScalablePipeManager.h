// High-throughput pipes to bonded peers, by named endpoint.
//
// Contract:
// - Made with one delegate (held weakly) and a queue; every callback, and the data of
//   every pipe, arrives on that queue.
// - A pipe of a name connects between two devices that both registered an endpoint of
//   that name, are both powered on and hold bonds with each other; it disconnects (with
//   an error on the side that did not end it) when one of those stops being true.
// - Bytes sent on a pipe arrive on the other side in order, whole.
// - Leaving PoweredOn drops the endpoints and disconnects the pipes with an error:
//   register again on PoweredOn.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/bluetooth/Gatt.h"
#include "platform/bluetooth/Radio.h"

namespace platform::bluetooth {

class SJScalablePipeManager;

class SJPipe {
 public:
  using DataHandler = std::function<void(const Data&)>;

  const std::string& name() const { return name_; }
  const std::shared_ptr<SJPeer>& peer() const { return peer_; }
  bool isConnected() const { return connected_; }
  // Runs on the pipe manager's queue for every message that arrives.
  void setDataHandler(DataHandler handler) { handler_ = std::move(handler); }
  // False when the pipe is no longer connected. The bytes are copied before it returns:
  // the message travels on after the caller's buffer may be gone.
  bool send(const Data& data);

  struct Private {};
  SJPipe(Private, std::uint64_t id, std::string name, std::shared_ptr<SJPeer> peer, std::shared_ptr<Host> host)
      : id_(id), name_(std::move(name)), peer_(std::move(peer)), host_(std::move(host)) {}
  std::uint64_t identifier() const { return id_; }
  void setConnected(bool connected) { connected_ = connected; }
  void deliver(const Data& data) {
    if (handler_) handler_(data);
  }

 private:
  std::uint64_t id_;
  std::string name_;
  std::shared_ptr<SJPeer> peer_;
  std::shared_ptr<Host> host_;
  bool connected_ = true;
  DataHandler handler_;
};

class SJScalablePipeManagerDelegate {
 public:
  virtual ~SJScalablePipeManagerDelegate() = default;
  virtual void scalablePipeManagerDidUpdateState(SJScalablePipeManager& manager) = 0;
  virtual void scalablePipeManagerDidRegisterEndpoint(SJScalablePipeManager&, const std::string& /*name*/,
                                                      const std::optional<Error>&) {}
  virtual void scalablePipeManagerDidUnregisterEndpoint(SJScalablePipeManager&, const std::string& /*name*/) {}
  virtual void scalablePipeManagerPipeDidConnect(SJScalablePipeManager&, const std::shared_ptr<SJPipe>&) {}
  virtual void scalablePipeManagerPipeDidDisconnect(SJScalablePipeManager&, const std::shared_ptr<SJPipe>&,
                                                    const std::optional<Error>&) {}
};

class SJScalablePipeManager : public std::enable_shared_from_this<SJScalablePipeManager> {
 public:
  static std::shared_ptr<SJScalablePipeManager> create(std::weak_ptr<SJScalablePipeManagerDelegate> delegate,
                                                       std::shared_ptr<dispatch::Queue> queue,
                                                       std::shared_ptr<Host> host = nullptr);
  ~SJScalablePipeManager();
  SJScalablePipeManager(const SJScalablePipeManager&) = delete;
  SJScalablePipeManager& operator=(const SJScalablePipeManager&) = delete;

  SJManagerState state() const { return state_; }
  std::shared_ptr<SJScalablePipeManagerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<SJScalablePipeManagerDelegate> delegate) { delegate_ = std::move(delegate); }
  const std::shared_ptr<Host>& host() const { return host_; }

  // Type and priority are recorded with the endpoint as given.
  void registerEndpoint(const std::string& name, std::int64_t type, std::int64_t priority);
  void unregisterEndpoint(const std::string& name);
  const std::set<std::string>& registeredEndpoints() const { return endpoints_; }
  // The type the stack confirmed for a registered endpoint of this manager.
  std::optional<std::int64_t> registeredType(const std::string& name) const;
  std::vector<std::shared_ptr<SJPipe>> pipes() const;

  // Internal.
  struct Private {};
  SJScalablePipeManager(Private, std::weak_ptr<SJScalablePipeManagerDelegate> delegate,
                        std::shared_ptr<dispatch::Queue> queue, std::shared_ptr<Host> host);
  void handleRadioEvent(const std::string& name, const Array& args);

 private:
  void hostStateChanged(SJManagerState state);
  template <typename F>
  void later(F f);

  std::weak_ptr<SJScalablePipeManagerDelegate> delegate_;
  const std::shared_ptr<dispatch::Queue> queue_;
  const std::shared_ptr<Host> host_;
  std::shared_ptr<Station> relay_;
  std::uint64_t station_ = 0;
  SJManagerState state_ = SJManagerState::Unknown;
  bool reported_ = false;
  std::set<std::string> endpoints_;
  std::map<std::string, std::int64_t> requestedTypes_;
  std::map<std::string, std::int64_t> registeredTypes_;
  std::map<std::uint64_t, std::shared_ptr<SJPipe>> pipes_;
};

}  // namespace platform::bluetooth
