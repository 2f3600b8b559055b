// health-service's diagnostics: a plain-text account of the store for the health store's
// diagnostic extension. It names types, sources and counts, never a sample's value.
#include <sys/stat.h>

#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/base/DamagedDatabase.h"
#include "platform/health/service/HDServer.h"

namespace platform::health {

namespace {

// A request left unanswered on purpose stays alive, so that its caller sees no reply
// rather than a dropped connection.
void keepUnanswered(std::shared_ptr<void> request) {
  static std::mutex lock;
  static std::vector<std::shared_ptr<void>> kept;
  std::lock_guard guard(lock);
  kept.push_back(std::move(request));
}

}  // namespace

void HDServer::bindDiagnostics(Service& service, std::weak_ptr<HDServer> weak, std::shared_ptr<HDCaller> caller) {
  using I = SMHealthServiceInterface;
  service.on(I::kDiagnostics, [weak, caller](ipc::RequestFor<I::kDiagnostics> request, const std::vector<std::string>& keys) {
    if (!caller->allData)
      return request.fail(Error::withDescription(kSMHealthErrorDomain, kSMHealthErrorNotAuthorized,
                                                 caller->identity + " may not read the store's diagnostics"));
    auto self = weak.lock();
    if (!self)
      return request.fail(Error::withDescription(kSMHealthErrorDomain, kSMHealthErrorDatabase, "health-service is ending"));
    // The Environment's faults of "Diagnostics", as for the store's other operations.
    const HDFault fault = self->faultOf("Diagnostics");
    if (fault.silent) {
      keepUnanswered(std::make_shared<decltype(request)>(request));
      return;
    }
    const double delay = fault.delay;
    if (fault.error) {
      self->queue_->after(delay, [request, error = *fault.error] { request.fail(error); });
      return;
    }
    self->queue_->after(delay, [self, request, keys] {
      const std::set<std::string> asked(keys.begin(), keys.end());
      auto wants = [&](const char* key) { return asked.empty() || asked.count(key) > 0; };
      auto db = self->database();
      if (!db.ok()) return request.fail(db.error());
      std::ostringstream out;
      if (wants("database")) {
        struct stat st {};
        const long long size = ::stat(self->path_.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
        auto anchor = (*db)->anchored(kSMClinicalDocumentType, SMPredicate{}, -1, 0);
        out << "database: " << self->path_.filename().string() << ", " << size << " bytes, last anchor "
            << (anchor.ok() ? anchor->anchor : -1) << "\n";
      }
      if (wants("samples")) {
        auto sources = (*db)->sampleSources();
        if (!sources.ok()) return request.fail(sources.error());
        out << "samples:\n";
        for (const auto& entry : *sources)
          for (const auto& [type, count] : entry.types)
            out << "  " << type << " from " << entry.source << (entry.device.empty() ? "" : " (" + entry.device + ")") << ": "
                << count << "\n";
      }
      if (wants("observers")) out << "observers: " << self->observers_.size() << " connections\n";
      request.reply(out.str());
    });
  });
  // The notice is taken on the work queue, after the open that may have written it.
  service.on(I::kTakeDatabaseNotice, [weak, caller](ipc::RequestFor<I::kTakeDatabaseNotice> request) {
    if (!caller->allData)
      return request.fail(Error::withDescription(kSMHealthErrorDomain, kSMHealthErrorNotAuthorized,
                                                 caller->identity + " may not read the store's notices"));
    auto self = weak.lock();
    if (!self)
      return request.fail(Error::withDescription(kSMHealthErrorDomain, kSMHealthErrorDatabase, "health-service is ending"));
    self->queue_->async([self, request] {
      if (auto db = self->database(); !db.ok()) return request.fail(db.error());
      std::optional<SMDatabaseNotice> out;
      if (auto notice = files::takeDamagedDatabaseNotice(self->path_))
        out = SMDatabaseNotice{notice->setAsideAt.string(), notice->reason, notice->date};
      request.reply(std::move(out));
    });
  });
}

}  // namespace platform::health
