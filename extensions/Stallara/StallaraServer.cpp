#include "extensions/Stallara/StallaraServer.h"

#include "platform/codesign/CodeSignature.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/log/Log.h"

namespace stallara {

namespace ipc = platform::ipc;
namespace ui = platform::ui;
using I = StoreRemoteViewInterface;
using H = StoreRemoteViewHostInterface;

namespace {
const platform::log::Logger& serverLog() { return platform::log::Logger::get("com.orvek.AppStore", "extension"); }

platform::Error pageGone() {
  return platform::Error::withDescription(ui::kUIViewServiceErrorDomain, ui::kUIViewServiceErrorNotPresented,
                                          "The store page of this host has ended");
}

// Runs `work` with the page on the main queue, then answers.
template <class Request>
void onPage(std::weak_ptr<StallaraStorePage> weak, Request request, std::function<void(StallaraStorePage&)> work) {
  platform::dispatch::Queue::main()->async([weak, request, work]() mutable {
    auto page = weak.lock();
    if (!page) return request.fail(pageGone());
    work(*page);
    request.reply();
  });
}
}  // namespace

bool StallaraServer::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  auto identity = platform::codesign::signingIdentifier(*connection);
  if (!identity || identity->empty()) {
    serverLog().error("A host (pid %d) without a verified identity was refused", static_cast<int>(connection->processIdentifier()));
    return false;
  }
  auto host = ipc::Client<H>::weak(connection);
  auto session = std::make_shared<ui::UIViewServiceSession>(*identity, [host]() mutable { host.send(H::kViewDidChange); });
  StallaraStorePage::Host requests;
  requests.needsTabSelection = [host]() mutable { host.send(H::kNeedsTabSelection); };
  requests.presentRequested = [host](const std::string& identifier) mutable {
    host.send(H::kPresentRequestedViewController, identifier);
  };
  auto page = std::make_shared<StallaraStorePage>(std::move(requests));
  std::weak_ptr<ui::UIViewServiceSession> shown = session;
  page->onChange = [shown] {
    if (auto s = shown.lock(); s && s->isPresented()) s->viewDidChange();
  };
  // The page is made and handed to its session on the main queue, where every call of the
  // connection runs.
  auto made = [session, page] { session->setViewController(page); };
  if (platform::dispatch::Queue::main()->isCurrent()) made();
  else platform::dispatch::Queue::main()->sync(made);
  sessions_.keep(*connection, session);
  serverLog().log("A store page for %{public}@", *identity);
  Service::exportOn(*connection, makeService(session, page));
  connection->resume();
  return true;
}

std::shared_ptr<StallaraServer::Service> StallaraServer::makeService(std::weak_ptr<ui::UIViewServiceSession> session,
                                                                     std::weak_ptr<StallaraStorePage> page) {
  auto service = std::make_shared<Service>();
  ui::bindViewServiceMethods(*service, session);
  service->on(I::kBegin, [page](ipc::RequestFor<I::kBegin> request) { onPage(page, request, [](StallaraStorePage&) {}); });
  service->on(I::kSetTabIdentifier, [page](ipc::RequestFor<I::kSetTabIdentifier> request, const std::string& identifier) {
    onPage(page, request, [identifier](StallaraStorePage& p) { p.setTabIdentifier(identifier); });
  });
  service->on(I::kSetRequestedIdentifier,
              [page](ipc::RequestFor<I::kSetRequestedIdentifier> request, const std::string& identifier) {
                onPage(page, request, [identifier](StallaraStorePage& p) { p.setRequestedIdentifier(identifier); });
              });
  service->on(I::kOpenURL, [page](ipc::RequestFor<I::kOpenURL> request, const std::string& url, const std::string& source,
                                  const platform::Value&) {
    onPage(page, request, [url, source](StallaraStorePage& p) { p.openURL(url, source); });
  });
  return service;
}

}  // namespace stallara
