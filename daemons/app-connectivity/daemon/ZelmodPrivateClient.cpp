/*
 * Serves one tool's connection and turns its request for a fake payload into a call on the
 * delegate's injection methods. A request arrives through the exported service and goes to
 * fakeIncomingPayload() with the connection's process id; the optional error that comes back
 * becomes the reply, empty meaning success. Files and user infos are handed on as resources,
 * complications and application contexts as protobuf records, each under a fresh random
 * identifier. The handlers refer to the client weakly, so neither connection nor service keeps it
 * alive.
 */
#include "daemons/app-connectivity/daemon/ZelmodPrivateClient.h"

#include <cerrno>

#include "daemons/app-connectivity/wire/ZelmodProto.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace zelmod {
namespace {

namespace fs = std::filesystem;
namespace tx = platform::connectivity;
using PrivateProtocol = tx::TXHLNPrivateManagerDaemonProtocol;
using platform::Dictionary;
using platform::Error;
using platform::Value;

auto& privateLog() { return platform::log::Logger::get("com.orvek.zelmod", "private"); }

Error posixError(int code, const char* description) {
  return Error::withDescription("NSPOSIXErrorDomain", code, description);
}

}  // namespace

std::shared_ptr<ZelmodPrivateClient> ZelmodPrivateClient::create(std::weak_ptr<ZelmodPrivateClientDelegate> delegate) {
  return std::make_shared<ZelmodPrivateClient>(Private{}, std::move(delegate));
}

ZelmodPrivateClient::~ZelmodPrivateClient() {
  // The invalidation handler finds its weak reference expired by now, so the delegate gets no
  // disconnect call for a client that is being destroyed.
  if (connection_) connection_->invalidate();
}

void ZelmodPrivateClient::setConnection(std::shared_ptr<platform::ipc::Connection> connection) {
  if (connection == connection_) return;
  connection_ = std::move(connection);
  if (!connection_) return;
  connection_->setQueue(platform::dispatch::Queue::main());
  // Queue, service and both handlers are set before resume() lets messages in, so the first
  // request already finds its handler.
  Service::exportOn(*connection_, makeService());
  std::weak_ptr<ZelmodPrivateClient> weak = weak_from_this();
  std::weak_ptr<platform::ipc::Connection> weakConnection = connection_;
  // Weak, as the connection holds this handler and a strong reference would make it keep itself
  // alive. An interruption is turned into an invalidation, so both ways of losing the tool end in
  // the one clean-up below.
  connection_->setInterruptionHandler([weakConnection] {
    if (auto c = weakConnection.lock()) c->invalidate();
  });
  connection_->setInvalidationHandler([weak] {
    // Posted to the main queue, so the connection is not released from inside its own handler. The
    // reference goes before the delegate is called, which thus sees a client without a connection.
    platform::dispatch::Queue::main()->async([weak] {
      auto self = weak.lock();
      if (!self) return;
      self->connection_.reset();
      if (auto delegate = self->delegate_.lock()) delegate->privateClientDidDisconnect(*self);
    });
  });
  connection_->resume();
}

std::shared_ptr<ZelmodPrivateClient::Service> ZelmodPrivateClient::makeService() {
  auto service = std::make_shared<Service>();
  std::weak_ptr<ZelmodPrivateClient> weak = weak_from_this();
  service->on(PrivateProtocol::kFakeIncomingPayload,
              [weak](platform::ipc::RequestFor<PrivateProtocol::kFakeIncomingPayload> request, std::string subService,
                     std::string type, std::optional<platform::Data> clientData, std::optional<std::string> resource,
                     std::string token) {
                auto self = weak.lock();
                if (!self || !self->connection_) return request.fail(posixError(ENOTCONN, "The daemon has let go"));
                request.replyError(self->fakeIncomingPayload(subService, type, clientData, resource, token,
                                                             self->connection_->processIdentifier()));
              });
  service->on(PrivateProtocol::kReconnect, [] { privateLog().log("private client reconnected"); });
  return service;
}

std::optional<Error> ZelmodPrivateClient::fakeIncomingPayload(const std::string& subService, const std::string& type,
                                                              const std::optional<platform::Data>& clientData,
                                                              const std::optional<std::string>& resource,
                                                              const std::string& token, pid_t pid) {
  auto delegate = delegate_.lock();
  if (!delegate) return posixError(ENOTCONN, "The daemon has let go");
  const std::string identifier = platform::Uuid::random().string();
  if (type == "file") {
    auto container = delegate->containerForSubService(subService);
    // Stays 0, and so is refused below, when the resource or the container is missing; the token
    // is then not consumed. A handle of 1 or more is an extension held by this process, and every
    // path from here on has to release it.
    const std::int64_t handle =
        resource && container ? tx::TXCheckFileAndConsumeSandboxTokenForProcessID(*resource, token, pid, *container) : 0;
    if (handle < 1) {
      privateLog().error("refused the file %{public}@ for %{public}@", resource.value_or("(none)"), subService);
      return posixError(EACCES, "The file is not the tool's to hand over");
    }
    Dictionary metadata;
    metadata.set(kZelmodResourceTypeKey, Value(kZelmodResourceTypeFile));
    if (clientData) {
      // A file's user info travels as the dictionary its wire data holds.
      auto info = platform::plist::decode(*clientData);
      if (!info || !info->asDictionary()) {
        tx::TXReleaseSandboxExtension(handle);
        return posixError(EINVAL, "The file's user info is no dictionary");
      }
      metadata.set(kZelmodResourceUserInfoKey, *info);
    }
    delegate->injectResource(subService, *resource, metadata, identifier);
    // Released only after the injection has returned, as the delegate may need the extension to
    // read the file.
    tx::TXReleaseSandboxExtension(handle);
    return std::nullopt;
  }
  if (type == "userinfo") {
    // Absent client data stands for an empty dictionary, while data that is present must decode to
    // one.
    auto info = clientData ? platform::plist::decode(*clientData) : platform::Result<Value>(Value(Dictionary{}));
    if (!info || !info->asDictionary()) return posixError(EINVAL, "The user info is no dictionary");
    auto wire = tx::TXSessionUserInfoTransfer::wireData(*info->asDictionary());
    if (!wire) return wire.error();
    const fs::path folder = fs::temp_directory_path() / ("zelmod-" + identifier);
    const fs::path file = folder / tx::TXUserInfoTransferWireDataFileName;
    std::error_code ec;
    // An error here is not looked at: if the folder is missing, the write below fails and reports
    // it.
    fs::create_directories(folder, ec);
    auto written = platform::files::writeAtomically(file, *wire,
                                                    platform::files::DataProtection::CompleteUntilFirstUserAuthentication);
    if (!written) {
      privateLog().error("failed to persist wireData with error: %{public}@", written.error());
      fs::remove_all(folder, ec);
      return written.error();
    }
    Dictionary metadata;
    metadata.set(kZelmodResourceTypeKey, Value(kZelmodResourceTypeUserInfo));
    delegate->injectResource(subService, file, metadata, identifier);
    // The folder lives just for the call, so the delegate has to have read or copied the file by
    // the time injectResource() returns.
    fs::remove_all(folder, ec);
    return std::nullopt;
  }
  if (type == "complication") {
    ZelmodProtoUserInfoTransfer record;
    record.version.set(1);
    record.clientData = clientData;
    record.transferIdentifier = identifier;
    delegate->injectProtobuf(subService, ZelmodPayloadSendTypeUserInfoComplication, record.data(), identifier);
    return std::nullopt;
  }
  if (type == "appcontext") {
    ZelmodProtoApplicationContext record;
    record.version.set(1);
    record.clientData = clientData;
    delegate->injectProtobuf(subService, ZelmodPayloadSendTypeApplicationContext, record.data(), identifier);
    return std::nullopt;
  }
  privateLog().log("unsupported fake protobuf type: %{public}@", type);
  return posixError(EINVAL, "Unsupported payload type");
}

}  // namespace zelmod
