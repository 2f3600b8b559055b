/*
 * Turns an incoming host connection into a running sheet. The peer's signing identity is checked
 * first; then a session and a view controller are built around it, kept for the connection, and
 * exported as a service. Calls from the host travel through that service to the controller on the
 * main queue, while the controller's reports go back through the callbacks in the vended host. The
 * service and those callbacks refer weakly to the sheet, so its life hangs on the session list.
 */
#include "services/Guardane/GuardaneServer.h"

#include "platform/codesign/CodeSignature.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/log/Log.h"

namespace guardane {

namespace ipc = platform::ipc;
namespace ui = platform::ui;
using I = SMGuardaneRemoteViewControllerInterface;
using H = SMHealthPrivacyHostRemoteViewControllerInterface;

namespace {
const platform::log::Logger& serverLog() { return platform::log::Logger::get("com.orvek.Guardane", "default"); }
}  // namespace

GuardaneServer::Environment GuardaneServer::Environment::production() {
  return {platform::healthui::SMAuthorizationStoreOverHealthService()};
}

bool GuardaneServer::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  auto identity = platform::codesign::signingIdentifier(*connection);
  // An empty identifier is refused like a missing one, since it could not name whose requests the
  // sheet may answer.
  if (!identity || identity->empty()) {
    serverLog().error("A host (pid %d) without a verified identity was refused", static_cast<int>(connection->processIdentifier()));
    return false;
  }
  auto host = ipc::Client<H>::weak(connection);
  auto session = std::make_shared<ui::UIViewServiceSession>(*identity, [host]() mutable { host.send(H::kViewDidChange); });
  QMGuardaneHost vended;
  // This identity comes from the connection's code signature, not from a message, and the
  // controller compares each request's owner with it.
  vended.bundleIdentifier = *identity;
  vended.didFinishWithError = [host](const std::optional<platform::Error>& error) mutable {
    host.send(H::kDidFinishWithError, error);
  };
  // The controller stores these callbacks and the session is given the controller, so a strong
  // pointer here could form a cycle.
  std::weak_ptr<ui::UIViewServiceSession> weakSession = session;
  vended.monitorApplicationState = [weakSession](std::function<void(std::int64_t)> handler) {
    if (auto s = weakSession.lock()) s->addHostStateObserver(std::move(handler));
  };
  vended.viewDidChange = [weakSession] {
    if (auto s = weakSession.lock()) s->viewDidChange();
  };
  auto controller = std::make_shared<QMGuardaneViewController>(store_, std::move(vended));
  session->setViewController(controller);
  // The session must be kept here, as the local pointers end with this method and the service gets
  // weak ones.
  sessions_.keep(*connection, session);
  serverLog().log("A sheet for %{public}@", *identity);
  Service::exportOn(*connection, makeService(session, controller));
  // Messages may flow from here on, so the service has to be exported first.
  connection->resume();
  return true;
}

std::shared_ptr<GuardaneServer::Service> GuardaneServer::makeService(std::weak_ptr<ui::UIViewServiceSession> session,
                                                                     std::weak_ptr<QMGuardaneViewController> controller) {
  auto service = std::make_shared<Service>();
  ui::bindViewServiceMethods(*service, session);
  // Runs the work on the main queue and replies after it. A reply means that the request was
  // applied, not that the user has answered; if the controller is gone, the host gets error 2.
  auto onController = [controller](auto request, auto work) {
    platform::dispatch::Queue::main()->async([controller, request, work] {
      auto c = controller.lock();
      if (!c) return request.fail(platform::Error::withDescription(kSMGuardaneErrorDomain, 2, "The sheet is gone"));
      work(*c);
      request.reply();
    });
  };
  service->on(I::kSetRequestRecord, [onController](ipc::RequestFor<I::kSetRequestRecord> request,
                                                   const std::vector<std::string>& read, const std::vector<std::string>& share,
                                                   const std::optional<platform::Uuid>& id, const std::string& update,
                                                   const std::string& shareText) {
    // The arguments are references and the work runs later, so they are copied before the hop.
    QMAuthorizationRequestRecord record{read, share, id};
    onController(request, [record, update, shareText](QMGuardaneViewController& c) {
      c.setRequestRecord(record, update, shareText);
    });
  });
  service->on(I::kSetPromptSession, [onController](ipc::RequestFor<I::kSetPromptSession> request,
                                                   const std::optional<platform::Uuid>& id,
                                                   const std::vector<platform::Uuid>& samples, const std::string& bundle) {
    QMObjectAuthorizationPromptSession prompt{id, samples, bundle};
    onController(request, [prompt](QMGuardaneViewController& c) { c.setPromptSession(prompt); });
  });
  return service;
}

}  // namespace guardane
