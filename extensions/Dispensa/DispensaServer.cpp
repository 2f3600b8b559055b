/*
 * Accepts host connections and gives each one a share sheet inside a view service session.
 * shouldAcceptNewConnection checks the peer's identity, stores the session and exports the
 * service; the items arrive later through kOpenItems, are read one by one and go on the main queue
 * to `open`, which builds the sheet. The closures refer to server and session weakly, so a late
 * message finds nothing to act on once they are gone.
 */
#include "extensions/Dispensa/DispensaServer.h"

#include "platform/codesign/CodeSignature.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/log/Log.h"

namespace dispensa {

namespace ipc = platform::ipc;
namespace ui = platform::ui;
using I = SMShareExtensionInterface;
using H = SMShareExtensionHostInterface;

namespace {
const platform::log::Logger& serverLog() { return platform::log::Logger::get("com.orvek.Viduva", "health"); }
}  // namespace

// The types must be a list of strings, though it may be empty. Path and data may both be absent,
// but one that is present with the wrong form rejects the item.
std::optional<SMShareItem> SMShareItemFromDictionary(const platform::Dictionary& item) {
  SMShareItem out;
  const auto* types = item.get("types").asArray();
  if (!types) return std::nullopt;
  for (const auto& t : *types) {
    if (!t.isString()) return std::nullopt;
    out.types.push_back(t.stringValue());
  }
  if (const auto* path = item.find("path")) {
    // The test for an empty path comes before its first character is read; a relative path is
    // refused.
    if (!path->isString() || path->stringValue().empty() || path->stringValue()[0] != '/') return std::nullopt;
    out.path = path->stringValue();
  }
  if (const auto* data = item.find("data")) {
    if (!data->asData()) return std::nullopt;
    out.data = *data->asData();
  }
  return out;
}

bool DispensaServer::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  auto identity = platform::codesign::signingIdentifier(*connection);
  // Checked before anything is created for the connection, so a refused host leaves no session
  // behind.
  if (!identity || identity->empty()) {
    serverLog().error("A host (pid %d) without a verified identity was refused", static_cast<int>(connection->processIdentifier()));
    return false;
  }
  auto host = ipc::Client<H>::weak(connection);
  auto session = std::make_shared<ui::UIViewServiceSession>(*identity, [host]() mutable { host.send(H::kViewDidChange); });
  // The handlers below hold the session weakly, so it is this table that has to keep it past the
  // return.
  sessions_.keep(*connection, session);
  std::weak_ptr<DispensaServer> weak = weak_from_this();
  std::weak_ptr<ui::UIViewServiceSession> weakSession = session;
  auto open = [weak, weakSession, host](std::vector<SMShareItem> items) mutable {
    auto self = weak.lock();
    auto s = weakSession.lock();
    // A session takes one sheet: a second kOpenItems leaves the first in place, though the host
    // still gets its reply.
    if (!self || !s || s->viewController()) return;
    auto completed = std::make_shared<bool>(false);
    auto sheet = std::make_shared<SMShareExtensionViewController>(
        std::move(items), self->save_, [host, completed](std::optional<platform::Error> error) mutable {
          // The host hears of completion once, even if the sheet reports again.
          if (*completed) return;
          *completed = true;
          host.send(H::kDidCompleteRequest, error);
        });
    std::weak_ptr<ui::UIViewServiceSession> shown = s;
    // Weak, because the session holds the sheet, and a strong reference back would keep both
    // alive.
    sheet->onChange = [shown] {
      if (auto session = shown.lock()) session->viewDidChange();
    };
    s->setViewController(sheet);
  };
  serverLog().log("A share sheet for %{public}@", *identity);
  Service::exportOn(*connection, makeService(session, open));
  connection->resume();
  return true;
}

std::shared_ptr<DispensaServer::Service> DispensaServer::makeService(std::weak_ptr<ui::UIViewServiceSession> session,
                                                                     std::function<void(std::vector<SMShareItem>)> open) {
  auto service = std::make_shared<Service>();
  ui::bindViewServiceMethods(*service, session);
  service->on(I::kOpenItems, [open](ipc::RequestFor<I::kOpenItems> request, const std::vector<platform::Dictionary>& items) {
    std::vector<SMShareItem> read;
    for (const auto& item : items) {
      auto one = SMShareItemFromDictionary(item);
      // One unreadable item fails the whole request, so no sheet opens with part of the share.
      if (!one) return request.fail(platform::Error::withDescription("com.orvek.Viduva.Dispensa", 1, "A shared item does not read"));
      read.push_back(std::move(*one));
    }
    // The sheet is built on the main queue, and the reply follows it, so the host's answer comes
    // after `open` has run.
    platform::dispatch::Queue::main()->async([open, read, request] {
      if (open) open(read);
      request.reply();
    });
  });
  return service;
}

}  // namespace dispensa
