// The wrist device's app daemon: it answers the phone's socket set-up on the install
// service, plays the install conversation over the joined stream, unpacks the zip stream
// and keeps each installed wrist app under <root>/apps/<wrist-app identifier>, and the
// placeholder of an app still to come (a hello with "P" true) under
// <root>/placeholders/<identifier>, until the app's actual install replaces it. On the app
// sync service (binary property lists whose "T" is the type, bound by message on the
// device's end of BXLAppSyncProtocol as braxild binds its own) it reports each install (4,
// "IA": [{"B": identifier}]), takes deletion lists (3, "BL") and reports them done (5,
// "BL"), and answers a reunion request (1) with the apps it holds (2, "IA"). A message that
// does not decode reaches no handler.
//
//   apps                       "ok count=N [ID...]": the installed wrist apps
//   apps root DIR              keep them under DIR (before the first install)
//   apps fault none|refuse-hello|stall|reset|drop-stream|oversize|xml
//                              how the next conversations go wrong: a hello response with
//                              error 13, no answer to the hello, a reset after the hello, the
//                              stream closed in the middle of the app, a packet header
//                              announcing 4 GiB, or the hello response as an XML property list
//   apps setup                 the wrist's own socket set-up: asks the phone to join a stream
//                              and waits 10 s for it ("ok requested")
//   apps setup-status          "ok idle", "ok waiting", "ok joined" or "ok failed WHY"
//   apps request ID...         asks the phone to install these apps (15, "BL")
//   apps recorded              "ok count=N [ID...]": the apps the phone answered it recorded
//                              an install for (16, "B")
//   apps placeholders          "ok count=N [ID...]": the placeholders it holds
//   apps history               "ok [ID[:placeholder]...]": the installs it carried out since
//                              it started, in order, placeholders marked
//   apps profiles              "ok count=N [ID...]": the provisioning profiles the phone
//                              installed (6, "PD"; a profile's identifier is its text up to
//                              the first line break) and did not remove (12, "PI")
//   apps prefs ID              "ok [KEY=VALUE...]" or "ok none": the preferences the phone
//                              sent for that app (10, "BI", "PF")
//   apps profiles-changed      tells the phone the wrist's profiles changed (14)
//   apps compatible            asks the phone for the apps that run here (17); then
//   apps compatible-answer     "ok count=N [EXTENSION=ID...]", "ok error=CODE" or "ok none"
//   apps icon ID VARIANT       asks the phone for an app's icon (19, "BI", "IV"); then
//   apps icon-answer           "ok bytes=N variant=LAST-BYTE", "ok error=CODE" or "ok none"
//   apps fault refuse-profile  profile installs answered with error 5, code-signing code 16
//
// An install-on-wrist list (21, "BL") installs the built-in apps the wrist's own system
// holds under <root>/system/<identifier>, answers with those it is installing ("BL") and
// reports them installed (4).
//
// Contract: an app is unpacked into a folder of its own beside the installed ones and moved
// into place only at install start, once the whole stream arrived, so a transfer cut short
// leaves no half-unpacked app and no false report. A wrist-app identifier that could name a
// folder outside the apps folder is refused in the hello response (error 15).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemons/app-install/wire/BXLAppSyncProtocol.h"
#include "daemons/app-install/wire/BXLSocketProtocol.h"
#include "platform/messaging/peer/Endpoint.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

inline constexpr const char* kAppInstallService = braxil::BXLSocketProtocol::kServiceName;
inline constexpr const char* kAppSyncService = braxil::BXLAppSyncProtocol::kServiceName;

class AppInstallSide : public ServiceHandler, public std::enable_shared_from_this<AppInstallSide> {
 public:
  AppInstallSide();
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;

  std::filesystem::path appsDirectory();
  platform::messaging::peer::Endpoint<braxil::BXLAppSyncProtocol>& endpoint() { return *endpoint_; }
  platform::messaging::peer::Endpoint<braxil::BXLSocketProtocol>& socketEndpoint() { return *socketEndpoint_; }

 private:
  using P = braxil::BXLAppSyncProtocol;
  void converse(int fd);
  template <class M>
  void report(const M& kind, platform::Dictionary message);
  std::string fault();
  std::string requestSetUp(const std::shared_ptr<Outbox>& outbox);
  void removeApps(const platform::Dictionary& request);
  void installBuiltIns(platform::messaging::peer::RequestFor<P::kInstallOnWrist> asked, const platform::Dictionary& request);
  platform::Dictionary answerProfiles(std::uint64_t type, const platform::Dictionary& request);

  void joinSetUp(const platform::Dictionary& request);

  const std::shared_ptr<platform::messaging::peer::Endpoint<P>> endpoint_;
  const std::shared_ptr<platform::messaging::peer::Endpoint<braxil::BXLSocketProtocol>> socketEndpoint_;

  std::mutex mutex_;
  std::optional<std::filesystem::path> root_;
  std::string fault_ = "none";
  std::string reunionFault_ = "none";
  std::string setUp_ = "idle";
  std::weak_ptr<Outbox> outbox_;
  std::vector<std::string> recorded_;
  std::vector<std::string> history_;
  std::map<std::string, platform::Data> profiles_;
  std::map<std::string, platform::Dictionary> preferences_;
  std::string compatible_ = "ok none";
  std::string icon_ = "ok none";
};

}  // namespace wristsim
