// health-service's methods for manual entry and the data sources of a type, bound on the
// same service as the rest (HDServer::makeService calls addEntryMethods with its runner).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/health/SMHealthService.h"
#include "platform/health/service/HDServer.h"

namespace platform::health::entry {

// The refusals made in this header share the health error domain and differ by code and text;
// errors that come from the database are passed on unchanged instead.
inline Error entryError(std::int64_t code, const std::string& text) {
  return Error::withDescription(kSMHealthErrorDomain, code, text);
}

// `run` is makeService's runner: (kind, request, work(server, database, request)).
template <class Run>
void addEntryMethods(HDServer::Service& service, Run run, std::shared_ptr<HDCaller> caller) {
  using I = SMHealthServiceInterface;
  // The checks run as soon as the request arrives, and the runner is reached only when they pass.
  // The grant is read through the shared pointer at each request, so a change to the shared caller
  // counts from the next request on, with no rebinding.
  service.on(I::kOrderedSources, [run, caller](ipc::RequestFor<I::kOrderedSources> request, const std::string& type) {
    if (!caller->allData)
      return request.fail(entryError(kSMHealthErrorNotAuthorized, caller->identity + " may not read source orders"));
    if (type.empty()) return request.fail(entryError(kSMHealthErrorInvalidArgument, "A source order is of a named type"));
    // The type is captured by copy: the parameter is a reference, which need not live as long as
    // the work handed to the runner. The inner request hides the outer one, and the answer goes
    // through the inner.
    run("SourceOrder", request, [type](HDServer&, HDDatabase& db, auto request) {
      auto order = db.orderedSources(type);
      if (!order.ok()) return request.fail(order.error());
      request.reply(*order);
    });
  });
  service.on(I::kSetOrderedSources, [run, caller](ipc::RequestFor<I::kSetOrderedSources> request, const std::string& type,
                                                  const std::vector<std::string>& order) {
    if (!caller->allData)
      return request.fail(entryError(kSMHealthErrorNotAuthorized, caller->identity + " may not order sources"));
    if (type.empty()) return request.fail(entryError(kSMHealthErrorInvalidArgument, "A source order is of a named type"));
    // Duplicates are found by size: {a, b, a} makes a set of 2 against a list of 3 and is refused,
    // as is a list holding an empty name. An empty list passes, 0 against 0, and goes on to be
    // stored.
    const std::set<std::string> named(order.begin(), order.end());
    if (named.size() != order.size() || named.count(""))
      return request.fail(entryError(kSMHealthErrorInvalidArgument, "A source order names each source once"));
    run("SourceOrderSave", request, [type, order](HDServer&, HDDatabase& db, auto request) {
      auto stored = db.setOrderedSources(type, order);
      if (!stored) return request.fail(stored.error());
      request.reply();
    });
  });
  // ---- per-object read decisions (the sharing list of one sample)
  service.on(I::kObjectAuthorizationRecords, [run, caller](ipc::RequestFor<I::kObjectAuthorizationRecords> request,
                                                           const Uuid& object) {
    if (!caller->allData)
      return request.fail(entryError(kSMHealthErrorNotAuthorized, caller->identity + " may not read the apps' decisions"));
    run("ObjectAuthorization", request, [object](HDServer&, HDDatabase& db, auto request) {
      auto decided = db.objectAuthorizationsForObject(object);
      if (!decided.ok()) return request.fail(decided.error());
      request.reply(std::move(*decided));
    });
  });
  service.on(I::kResetObjectAuthorizationStatuses, [run, caller](
                                                       ipc::RequestFor<I::kResetObjectAuthorizationStatuses> request,
                                                       const std::vector<Uuid>& objects) {
    if (!caller->allData)
      return request.fail(entryError(kSMHealthErrorNotAuthorized, caller->identity + " may not reset the apps' decisions"));
    // Unlike an empty source order, an empty list of objects is turned away, before the runner is
    // called.
    if (objects.empty()) return request.fail(entryError(kSMHealthErrorInvalidArgument, "A reset names its objects"));
    run("ObjectAuthorizationReset", request, [objects](HDServer&, HDDatabase& db, auto request) {
      if (auto reset = db.resetObjectAuthorizations(objects); !reset) return request.fail(reset.error());
      request.reply();
    });
  });
  service.on(I::kSetObjectAuthorization, [run, caller](ipc::RequestFor<I::kSetObjectAuthorization> request,
                                                       const std::string& app, const Uuid& object, std::int64_t status) {
    // The grant cannot be tested alone as in the other handlers, since it matters whose decision
    // changes; so the arguments are checked first. A status of 0 or 3 is refused before the
    // database sees it.
    if (app.empty() || (status != 1 && status != 2))
      return request.fail(entryError(kSMHealthErrorInvalidArgument, "An object decision names an app and is 1 or 2"));
    // A caller without the all-data grant changes other apps' decisions, never its own.
    if (!caller->allData && app == caller->identity)
      return request.fail(entryError(kSMHealthErrorNotAuthorized, caller->identity + " may not change its own authorizations"));
    // The database method takes a list of object and status pairs; this request hands it exactly
    // one, so a call changes one object for one app.
    run("ObjectAuthorization", request, [app, object, status](HDServer&, HDDatabase& db, auto request) {
      if (auto set = db.setObjectAuthorizations(app, {{object, status}}); !set) return request.fail(set.error());
      request.reply();
    });
  });
}

}  // namespace platform::health::entry
