// Hands beta apps to the phone's beta-app distribution app instead of installing them:
// it opens that app in the background with a profiles action URL naming the phone app,
// the wrist app and its extension, and the distribution app then asks braxild to install
// the wrist app itself.
//
// Contract:
// - installWatchApp and removePendingInstallForApp run one at a time, in order, on the
//   queue's own serial queue inside a keep-alive transaction; they return at once.
// - A non-beta app is refused ("Attempted to install non-beta app %@ with Quillet"). A
//   beta app already handed over and not yet come back or expired (kBXLQuilletTimeout,
//   then between one and two time-outs) is refused too and opens nothing. When the
//   distribution app is not installed nothing is opened, yet the app counts as handed
//   over until it expires or is removed.
// - The URL's values are percent-encoded (everything but letters, digits, "-", ".", "_"
//   and "~"), so a value cannot add parameters; bundle identifiers pass unchanged.
// - Waiting for the open call's answer is bounded (openWaitSeconds); an open that fails or
//   does not answer in time is logged and the app stays handed over.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "daemons/app-install/Shared/BXLApplication.h"
#include "daemons/app-install/Shared/BXLTimedIdentifierList.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace braxil {

inline constexpr const char* kBXLQuilletBundleID = "com.orvek.Quillet";
inline constexpr double kBXLQuilletTimeout = 30;

// A query value for a URL opened in the distribution app.
std::string BXLPercentEncodeQueryValue(const std::string& value);
// The hand-over URL of a beta app.
std::string BXLQuilletProfilesActionURL(const BXLApplication& app);
// The options to open the distribution app with: in the background, with the payload URL
// and, when the catalogue has it, its sequence number.
platform::Dictionary BXLQuilletOpenOptions(const std::string& payloadURL);
// The profiles-changed URL: "srms-beta-action://?action=profilesChanged", with the changes
// (when given) as a binary property list in base64 under "changes"; none when they cannot
// be encoded.
std::optional<std::string> BXLQuilletProfilesChangedURL(const std::optional<platform::Value>& changes);

class BXLQuilletInstallQueue : public std::enable_shared_from_this<BXLQuilletInstallQueue> {
 public:
  // The process's queue: the daemon's, while it lives (nothing before).
  static std::shared_ptr<BXLQuilletInstallQueue> sharedInstaller();
  static void setSharedInstaller(const std::shared_ptr<BXLQuilletInstallQueue>& made);
  static std::shared_ptr<BXLQuilletInstallQueue> create(std::shared_ptr<platform::apps::RHVSystemService> service,
                                                        double timeoutSeconds = kBXLQuilletTimeout,
                                                        double openWaitSeconds = 30);

  void installWatchApp(const BXLApplication& app);
  void removePendingInstallForApp(const BXLApplication& app);
  // Whether a hand-over of the wrist app is outstanding.
  bool isOutstanding(const std::string& watchAppBundleID) const;
  // Tells the distribution app, when it is installed, that the wrist device's profiles
  // changed (in order with the hand-overs, the open's wait bounded as theirs).
  void notifyProfilesChanged(const std::optional<platform::Value>& changes);
  // Returns once the work asked for so far has run.
  void drain();

  struct Private {};
  BXLQuilletInstallQueue(Private, std::shared_ptr<platform::apps::RHVSystemService> service, double timeoutSeconds,
                         double openWaitSeconds);

 private:
  void handOver(const BXLApplication& app);
  void open(const std::string& payloadURL);

  const std::shared_ptr<platform::apps::RHVSystemService> service_;
  const double openWait_;
  const std::shared_ptr<platform::dispatch::Queue> queue_;
  const std::shared_ptr<BXLTimedIdentifierList> list_;
};

}  // namespace braxil
