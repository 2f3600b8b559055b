// The connection of one of zelmod's trusted tools (the connectivity test tool or the
// complications manager) on the private service: it injects a payload as if the wrist
// device had sent it, and the payload takes the daemon's usual incoming path.
//
// Contract:
// - Everything runs on the main queue.
// - The central object accepts only peers whose manifest grants one of the two private
//   entitlements.
// - A "file" payload's resource passes the sandbox check against the data container of
//   the application it is for, with the tool's process id: a file without a valid token,
//   or outside that container, injects nothing and is answered POSIX error 13. A type
//   that is none of "file", "userinfo", "complication" and "appcontext" is answered
//   POSIX error 22. The reply comes once, after the injection.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/connectivity/TXConnectivity.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"

namespace zelmod {

class ZelmodPrivateClient;

// The central object's side of the injection.
class ZelmodPrivateClientDelegate {
 public:
  virtual ~ZelmodPrivateClientDelegate() = default;
  virtual void privateClientDidDisconnect(ZelmodPrivateClient& client) = 0;
  // A record of `type` for the sub-service, with `identifier` as its response identifier.
  virtual void injectProtobuf(const std::string& subService, std::uint16_t type, const platform::Data& record,
                              const std::string& identifier) = 0;
  virtual void injectResource(const std::string& subService, const std::filesystem::path& file,
                              const platform::Dictionary& metadata, const std::string& identifier) = 0;
  // The data container of the application a payload is for; none for no installed one.
  virtual std::optional<std::filesystem::path> containerForSubService(const std::string& subService) = 0;
};

class ZelmodPrivateClient : public std::enable_shared_from_this<ZelmodPrivateClient> {
 public:
  using Service = platform::ipc::Service<platform::connectivity::TXHLNPrivateManagerDaemonProtocol>;

  static std::shared_ptr<ZelmodPrivateClient> create(std::weak_ptr<ZelmodPrivateClientDelegate> delegate);
  ~ZelmodPrivateClient();

  void setConnection(std::shared_ptr<platform::ipc::Connection> connection);
  const std::shared_ptr<platform::ipc::Connection>& connection() const { return connection_; }
  std::shared_ptr<Service> makeService();

  // The injection itself; `pid` is the tool's process.
  std::optional<platform::Error> fakeIncomingPayload(const std::string& subService, const std::string& type,
                                                     const std::optional<platform::Data>& clientData,
                                                     const std::optional<std::string>& resource,
                                                     const std::string& token, pid_t pid);

  struct Private {};
  ZelmodPrivateClient(Private, std::weak_ptr<ZelmodPrivateClientDelegate> delegate) : delegate_(std::move(delegate)) {}

 private:
  std::weak_ptr<ZelmodPrivateClientDelegate> delegate_;
  std::shared_ptr<platform::ipc::Connection> connection_;
};

}  // namespace zelmod
