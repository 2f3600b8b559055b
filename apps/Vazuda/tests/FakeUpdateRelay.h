// A stand-in for the update relay in process, for the app's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/settings-host/TRVSoftwareUpdateController.h"
#include "daemons/relays/update-relay/Common/SUBRecords.h"
#include "platform/base/Value.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Service.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/softwareupdate/SUBCompanionUpdateService.h"

namespace vazuda::testing {

namespace su = platform::softwareupdate;
namespace ur = updaterelay;
using platform::Dictionary;
using platform::Value;

// The update relay (kelvad) as the software-update pane meets it, in process: what the pane
// sent, and what the "watch" answers (no update unless the test offers one). On the fake
// registry the real relay must not run: it asks the registry daemon for the active watch,
// and so would bring the daemon up behind the fake's back.
class FakeUpdateRelay : public std::enable_shared_from_this<FakeUpdateRelay> {
 public:
  using Manager = su::SUBCompanionUpdateManager;

  // What the app is handed: each manager the pane makes gets a service of its own, which
  // sends the status messages back to that manager's callbacks.
  Manager::Connector connector() {
    std::weak_ptr<FakeUpdateRelay> weak = weak_from_this();
    return [weak](std::shared_ptr<Manager::Callbacks> callbacks) {
      auto self = weak.lock();
      EXPECT_TRUE(self) << "the pane reached for the update relay after its test";
      return self ? self->connect(std::move(callbacks)) : platform::ipc::Client<su::SUBKelvaServiceInterface>();
    };
  }

  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::size_t count(const std::string& type) {
    auto all = sent();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), type));
  }
  // The state the watch's manager is in, with the update it concerns.
  Dictionary managerState() {
    std::lock_guard lock(mutex_);
    const std::int64_t state = !offer ? 1 : installing_ ? 10 : downloaded_ ? 6 : 3;
    Dictionary answer{{"ManagerState", Value(state)}};
    if (offer) answer.set("Descriptor", ur::SUBArchiveObject(offer));
    return answer;
  }
  std::shared_ptr<ur::SUBDescriptor> offer;
  bool silent = false;
  bool failDownload = false;
  // As the relay says when it could not fetch the release notes: an "Error" beside the
  // update or the download.
  bool noReleaseNotes = false;

 private:
  void received(const Dictionary& message, std::optional<platform::ipc::Client<su::SUBKelvaClientInterface>> peer) {
    const std::string type = message.get(ur::kSUBMessageTypeKey).stringValue();
    {
      std::lock_guard lock(mutex_);
      sent_.push_back(type);
    }
    if (!peer || silent) return;
    auto answer = [&](Dictionary status) {
      if (noReleaseNotes && (status.contains("Descriptor") || status.contains("Download"))) {
        status.set("Error", ur::SUBArchiveError(ur::SUBMakeError(6, std::nullopt, "no documentation")));
      }
      peer->send(su::SUBKelvaClientInterface::kMessage, status);
    };
    if (type == "ScanForUpdates") {
      Dictionary result{{ur::kSUBMessageTypeKey, Value("ScanResult")}};
      if (offer) result.set("Descriptor", ur::SUBArchiveObject(offer));
      else result.set("Error", ur::SUBArchiveError(ur::SUBMakeError(4, std::nullopt, "No update found")));
      answer(result);
    } else if (type == "StartDownload") {
      for (int step = 1; step <= 2; ++step) {
        Dictionary progress{{ur::kSUBMessageTypeKey, Value("DownloadProgress")}};
        if (failDownload && step == 2) {
          progress.set("Error", ur::SUBArchiveError(ur::SUBMakeError(9, std::nullopt, "The download failed")));
        } else {
          auto p = std::make_shared<ur::SUBProgress>();
          p->phase = ur::SUBPhaseDownloading;
          p->portionComplete = step / 2.0f;
          p->estimatedTimeRemaining = step == 1 ? 90 : 0;
          p->isDone = step == 2;
          if (p->isDone) {
            std::lock_guard lock(mutex_);
            downloaded_ = true;
          }
          progress.set("Download", ur::SUBArchiveObject(ur::SUBDownload::downloadWithDescriptor(offer, p)));
        }
        answer(progress);
      }
    } else if (type == "InstallUpdate") {
      {
        std::lock_guard lock(mutex_);
        installing_ = true;
      }
      answer({{ur::kSUBMessageTypeKey, Value("InstallResult")}, {"Descriptor", ur::SUBArchiveObject(offer)}});
    }
  }

  platform::ipc::Client<su::SUBKelvaServiceInterface> connect(std::shared_ptr<Manager::Callbacks> callbacks) {
    using platform::ipc::testing::FakeService;
    auto back = std::make_shared<FakeService<su::SUBKelvaClientInterface>>(std::move(callbacks));
    auto peer = std::make_shared<platform::ipc::Client<su::SUBKelvaClientInterface>>(back->client());
    auto service = std::make_shared<FakeService<su::SUBKelvaServiceInterface>>();
    std::weak_ptr<FakeUpdateRelay> weak = weak_from_this();
    service->on(su::SUBKelvaServiceInterface::kSend, [weak, peer](const Dictionary& message) {
      if (auto self = weak.lock()) self->received(message, *peer);
    });
    service->on(su::SUBKelvaServiceInterface::kSendWithReply,
                [weak](platform::ipc::RequestFor<su::SUBKelvaServiceInterface::kSendWithReply> request, const Dictionary& message) {
                  auto self = weak.lock();
                  if (!self) {
                    request.refuse("gone");
                    return;
                  }
                  self->received(message, std::nullopt);
                  Dictionary state = self->managerState();
                  if (self->noReleaseNotes && state.contains("Descriptor")) {
                    state.set("Error", ur::SUBArchiveError(ur::SUBMakeError(6, std::nullopt, "no documentation")));
                  }
                  request.reply(state);
                });
    std::lock_guard lock(mutex_);
    connections_.push_back({service, back});
    return service->client(Manager::kReplyWait);
  }

  struct Connection {
    std::shared_ptr<platform::ipc::testing::FakeService<su::SUBKelvaServiceInterface>> service;
    std::shared_ptr<platform::ipc::testing::FakeService<su::SUBKelvaClientInterface>> back;
  };

  std::mutex mutex_;
  std::vector<std::string> sent_;
  bool downloaded_ = false, installing_ = false;
  // Every manager's, kept for the test: a manager's requests may still be on their way
  // when the pane lets it go.
  std::vector<Connection> connections_;
};

}  // namespace vazuda::testing
