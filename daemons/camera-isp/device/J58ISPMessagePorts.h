// Named message ports of one process: a local port receives under its name, remote ports
// connect to a name and send to it. The callout runs on the local port's dispatch queue
// once one is set, else on the sender's thread; its answer is the sender's reply.
//
// Contract:
// - A name holds one local port at a time: a second local port of a name that is taken is
//   not valid. A remote port of a name without a local port is not valid.
// - Destroying a local port invalidates it: its invalidation callback runs, then that of
//   every remote port connected to it; a send to it from then on answers kIOReturnNotReady.
// - A local port being destroyed waits for a callout that runs; its callout may destroy it.
// - GetRunLoopSource() makes the port's source on the first call and answers the same one
//   after; the source goes with the port.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace J58ISP {

class J58ISPCFLocalMessagePort;

using J58ISPMessagePortCallout = platform::Data (*)(J58ISPCFLocalMessagePort* port, std::int32_t messageId,
                                                    const platform::Data& data, void* info);
using J58ISPMessagePortInvalidationCallback = void (*)(void* port, void* info);

// What a run loop would be handed for the port; here it names the port it serves.
struct J58ISPRunLoopSource {
  const void* port = nullptr;
};

class J58ISPCFMessagePort {
 public:
  virtual ~J58ISPCFMessagePort();
  J58ISPCFMessagePort(const J58ISPCFMessagePort&) = delete;
  J58ISPCFMessagePort& operator=(const J58ISPCFMessagePort&) = delete;

  bool isValid() const;
  J58ISPRunLoopSource* GetRunLoopSource();
  void SetDispatchQueue(std::shared_ptr<platform::dispatch::Queue> queue);

 // The state a local port shares with the remote ports connected to it.
  struct Shared;

 protected:
  J58ISPCFMessagePort() = default;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<J58ISPRunLoopSource> source_;
};

class J58ISPCFLocalMessagePort : public J58ISPCFMessagePort {
 public:
  J58ISPCFLocalMessagePort(const std::string& name, J58ISPMessagePortCallout callout,
                           J58ISPMessagePortInvalidationCallback invalidation, void* info);
  ~J58ISPCFLocalMessagePort() override;
};

class J58ISPCFRemoteMessagePort : public J58ISPCFMessagePort {
 public:
  J58ISPCFRemoteMessagePort(const std::string& name, J58ISPMessagePortInvalidationCallback invalidation, void* info = nullptr);
  ~J58ISPCFRemoteMessagePort() override;
  // The local port's answer; kIOReturnNotReady once it is invalid (nothing written then).
  IOReturn SendRequest(std::int32_t messageId, const platform::Data& data, platform::Data* reply);

 private:
  J58ISPMessagePortInvalidationCallback invalidation_;
  void* info_;
};

}  // namespace J58ISP
