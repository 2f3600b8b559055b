#include "daemons/relays/update-relay/daemon/SUBVazudaServer.h"

#include <cmath>

#include "platform/log/Log.h"

namespace updaterelay {

namespace su = platform::softwareupdate;
using platform::Dictionary;
using platform::Error;
using platform::Value;

namespace {

auto& vazudaServerLog() { return platform::log::Logger::get("com.orvek.kelva", "Logging"); }

struct Row {
  const char* type;
  bool relay;
  bool reply;
  bool documentation;
};
constexpr Row kRows[] = {
    {"AddClient", false, false, false},
    {"ScanForUpdates", true, false, false},
    {"StartDownload", true, false, false},
    {"InstallUpdate", true, false, false},
    {"QueryManagerState", true, true, true},
    {"UserDidAcceptTermsAndConditions", true, false, false},
    {"PurgeUpdate", true, true, true},
};

const Row* rowFor(const std::string& type) {
  for (const Row& row : kRows) {
    if (type == row.type) return &row;
  }
  return nullptr;
}

}  // namespace

Dictionary SUBDictionaryFromHLNDictionary(const Dictionary& message) {
  Dictionary out;
  for (const auto& [key, value] : message) {
    if (value.isString() || value.isData()) {
      out.set(key, value);
    } else if (value.isInteger()) {
      if (auto n = value.asInt64()) out.set(key, Value(*n));
    }
  }
  return out;
}

Dictionary SUBHLNDictionaryFromDictionary(const Dictionary& message) {
  Dictionary out;
  for (const auto& [key, value] : message) {
    if (value.isString() || value.isData()) {
      out.set(key, value);
    } else if (value.isBool()) {
      out.set(key, Value(static_cast<std::int64_t>(*value.asBool() ? 1 : 0)));
    } else if (value.isInteger()) {
      if (auto n = value.asInt64()) out.set(key, Value(*n));
    } else if (value.type() == platform::ValueType::Double) {
      const double d = *value.asDouble();
      if (std::isfinite(d) && std::fabs(d) < 9.2e18) out.set(key, Value(static_cast<std::int64_t>(d)));
    }
  }
  return out;
}

std::optional<std::string> SUBResultMessageTypeForRequestType(const std::string& type) {
  if (type == "ScanForUpdates") return std::string("ScanResult");
  if (type == "StartDownload") return std::string("DownloadProgress");
  if (type == "InstallUpdate") return std::string("InstallResult");
  return std::nullopt;
}

void SUBVazudaServer::ClientConnection::send(const Dictionary& message) const {
  if (deliver) {
    deliver(message);
    return;
  }
  peer.send(su::SUBKelvaClientInterface::kMessage, message);
}

std::shared_ptr<SUBVazudaServer> SUBVazudaServer::create(std::shared_ptr<SUBMessageEndpoint> endpoint,
                                                         std::shared_ptr<SUBTaskSerializer> serializer,
                                                         std::shared_ptr<SUBInstallationMonitor> monitor,
                                                         AttachDocumentation attachDocumentation) {
  return std::make_shared<SUBVazudaServer>(Private{}, std::move(endpoint), std::move(serializer), std::move(monitor),
                                           std::move(attachDocumentation));
}

SUBVazudaServer::SUBVazudaServer(Private, std::shared_ptr<SUBMessageEndpoint> endpoint,
                                 std::shared_ptr<SUBTaskSerializer> serializer,
                                 std::shared_ptr<SUBInstallationMonitor> monitor, AttachDocumentation attachDocumentation)
    : endpoint_(std::move(endpoint)),
      serializer_(std::move(serializer)),
      monitor_(std::move(monitor)),
      attachDocumentation_(std::move(attachDocumentation)),
      queue_(platform::dispatch::Queue::serial("com.orvek.kelva.server")) {}

std::shared_ptr<SUBVazudaServer::Service> SUBVazudaServer::makeService(std::weak_ptr<SUBVazudaServer> server,
                                                                      std::shared_ptr<ClientConnection> client) {
  auto service = std::make_shared<Service>();
  service->on(Interface::kSend, [server, client](const Dictionary& message) {
    if (auto self = server.lock()) self->handleClientMessage(client, message, std::nullopt);
  });
  service->on(Interface::kSendWithReply, [server, client](ReplyRequest request, const Dictionary& message) {
    auto self = server.lock();
    if (!self) {
      request.refuse("the relay is going away");
      return;
    }
    self->handleClientMessage(client, message, request);
  });
  return service;
}

bool SUBVazudaServer::shouldAcceptNewConnection(platform::ipc::Listener&,
                                                const std::shared_ptr<platform::ipc::Connection>& connection) {
  vazudaServerLog().log("event on peer listener");
  if (!connection->hasEntitlement(su::kSUBKelvaEntitlement)) {
    vazudaServerLog().log("client is not entitled");
    return false;
  }
  auto client = std::make_shared<ClientConnection>();
  client->id = nextID_++;
  client->peer = platform::ipc::Client<su::SUBKelvaClientInterface>::weak(connection);
  Service::exportOn(*connection, makeService(weak_from_this(), client));
  std::weak_ptr<SUBVazudaServer> weak = weak_from_this();
  const std::uint64_t id = client->id;
  connection->setInvalidationHandler([weak, id] {
    vazudaServerLog().log("peer connection went away");
    if (auto self = weak.lock()) self->removeClient(id);
  });
  connection->resume();
  vazudaServerLog().log("activated peer connection");
  return true;
}

std::shared_ptr<SUBVazudaServer::ClientConnection> SUBVazudaServer::makeLocalClient(
    std::function<void(const Dictionary&)> deliver) {
  auto client = std::make_shared<ClientConnection>();
  client->id = nextID_++;
  client->deliver = std::move(deliver);
  return client;
}

void SUBVazudaServer::addClient(const std::shared_ptr<ClientConnection>& client) {
  queue_->sync([&] { clients_.push_back(client); });
}

void SUBVazudaServer::removeClient(std::uint64_t id) {
  queue_->sync([&] { std::erase_if(clients_, [id](const auto& c) { return c->id == id; }); });
}

std::size_t SUBVazudaServer::clientCount() const {
  std::size_t n = 0;
  queue_->sync([&] { n = clients_.size(); });
  return n;
}

void SUBVazudaServer::forwardRVXMessage(const Dictionary& message) {
  queue_->sync([&] {
    if (clients_.empty()) return;
    const Dictionary converted = SUBHLNDictionaryFromDictionary(message);
    for (const auto& client : clients_) client->send(converted);
  });
}

void SUBVazudaServer::answer(const std::shared_ptr<ClientConnection>& client, const std::optional<ReplyRequest>& reply,
                             const Dictionary& values) {
  const Dictionary converted = SUBHLNDictionaryFromDictionary(values);
  if (reply) {
    reply->reply(converted);
  } else {
    client->send(converted);
  }
}

void SUBVazudaServer::handleClientMessage(const std::shared_ptr<ClientConnection>& client, const Dictionary& message,
                                          std::optional<ReplyRequest> reply) {
  const std::string* type = message.get(kSUBMessageTypeKey).asString();
  const Row* row = type ? rowFor(*type) : nullptr;
  if (!row) {
    vazudaServerLog().log("unhandled message of type %s", type ? *type : std::string("(none)"));
    if (reply) {
      answer(client, reply,
             Dictionary{{"Error", SUBArchiveError(SUBMakeError(1, std::nullopt,
                                                               "No handler for message type '" +
                                                                   (type ? *type : std::string()) + "'"))}});
    }
    return;
  }
  if (!row->relay) {
    addClient(client);
    forwardHLNMessage(message, client);
    if (reply) reply->reply(Dictionary{});
    return;
  }
  if (auto installing = monitor_->descriptorBeingInstalled()) {
    vazudaServerLog().log("kivra is installing; short circuiting message of type %s", *type);
    handleWhileInstalling(*type, installing, message, client, reply);
    return;
  }
  if (!row->reply) {
    forwardHLNMessage(message, client);
    if (reply) reply->reply(Dictionary{});
    return;
  }
  const std::string requestType = *type;
  const bool documentation = row->documentation;
  std::weak_ptr<SUBVazudaServer> weak = weak_from_this();
  endpoint_->sendMessageWithReply(
      SUBDictionaryFromHLNDictionary(message), true,
      [weak, client, reply, requestType, documentation](const std::optional<Dictionary>& answer,
                                                         const std::optional<Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (error || !answer) {
          self->serializer_->enqueueSynchronousTask([&] {
            vazudaServerLog().log("failed to forward message of type %s", requestType);
            self->answer(client, reply,
                         Dictionary{{"Error", SUBArchiveError(error ? *error : SUBMakeError(2, std::nullopt, "no reply"))}});
          });
          return;
        }
        if (!documentation) {
          self->serializer_->enqueueSynchronousTask([&] { self->answer(client, reply, *answer); });
          return;
        }
        self->serializer_->enqueueAsynchronousTask([&](std::function<void()> done) {
          self->attachDocumentation_(*answer, [self, client, reply, done](Dictionary attached) {
            self->answer(client, reply, attached);
            done();
          });
        });
      });
}

void SUBVazudaServer::forwardHLNMessage(const Dictionary& message, const std::shared_ptr<ClientConnection>& client) {
  const Dictionary converted = SUBDictionaryFromHLNDictionary(message);
  endpoint_->sendMessage(converted, true, [converted, client](const std::optional<Error>& error) {
    if (!error) return;
    const std::string* type = converted.get(kSUBMessageTypeKey).asString();
    if (!type) {
      vazudaServerLog().log("failed to forward message without message type");
      return;
    }
    vazudaServerLog().log("failed to forward message of type %s", *type);
    auto resultType = SUBResultMessageTypeForRequestType(*type);
    if (!resultType) {
      vazudaServerLog().log("no result message type for dropped message");
      return;
    }
    Dictionary result = converted;
    result.set(kSUBMessageTypeKey, Value(*resultType));
    result.set("Error", SUBArchiveError(*error));
    if (*type == "StartDownload" && !result.contains("Download")) {
      result.set("Download", SUBArchiveObject(std::make_shared<SUBDownload>()));
    }
    client->send(SUBHLNDictionaryFromDictionary(result));
  });
}

void SUBVazudaServer::handleWhileInstalling(const std::string& type, const std::shared_ptr<SUBDescriptor>& installing,
                                            const Dictionary& message, const std::shared_ptr<ClientConnection>& client,
                                            const std::optional<ReplyRequest>& reply) {
  auto requested = SUBUnarchiveObjectForKey<SUBDescriptor>(message, "Descriptor");
  if (type == "ScanForUpdates") {
    forwardRVXMessage({{kSUBMessageTypeKey, Value("ScanResult")},
                       {"Error", SUBArchiveError(SUBMakeError(21, std::nullopt, "Cannot scan while update is being installed"))}});
  } else if (type == "StartDownload") {
    forwardRVXMessage(
        {{kSUBMessageTypeKey, Value("DownloadProgress")},
         {"Download", SUBArchiveObject(SUBDownload::downloadWithDescriptor(requested, nullptr))},
         {"Error", SUBArchiveError(SUBMakeError(21, std::nullopt, "Cannot start download while update is being installed"))}});
  } else if (type == "InstallUpdate") {
    Dictionary result{{kSUBMessageTypeKey, Value("InstallResult")},
                      {"Error", SUBArchiveError(SUBMakeError(21, std::nullopt,
                                                             "Cannot install update while update is being installed"))}};
    if (Value archived = SUBArchiveObject(requested); !archived.isNull()) result.set("Descriptor", archived);
    forwardRVXMessage(result);
  } else if (type == "QueryManagerState") {
    answer(client, reply,
           Dictionary{{"ManagerState", Value(static_cast<std::int64_t>(SUBManagerStateUpdateInstalled))},
                      {"Descriptor", SUBArchiveObject(installing)}});
    return;
  } else if (type == "PurgeUpdate") {
    answer(client, reply,
           Dictionary{{"Error", SUBArchiveError(SUBMakeError(21, std::nullopt,
                                                             "cannot purge update while update is being installed"))}});
    return;
  }
  // A client waiting on a one-way row is answered at once; the result went by broadcast.
  if (reply) reply->reply(Dictionary{});
}

}  // namespace updaterelay
