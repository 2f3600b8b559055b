// How the registry daemon's dialogs reach the user and the companion application.
//
// ZRDialogPresenter puts a system user-notification dialog in front of the user and
// later reports the answer; ZRApplicationLauncher opens an application with a payload
// URL. Each has a production implementation over the platform (platform/alerts, the
// log) and is replaced by a recording twin in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/alerts/Alert.h"

namespace quellind {

// Response flags of a dialog: the low two bits tell the button.
enum ZRDialogResponseFlags : std::uint64_t {
  ZRDialogResponseDefault = 0,
  ZRDialogResponseAlternate = 1,
  ZRDialogResponseOther = 2,
  ZRDialogResponseButtonMask = 3,
};

// One shown dialog.
class ZRShownDialog {
 public:
  virtual ~ZRShownDialog() = default;
  // Takes the dialog away; its answer, if still to come, is never reported.
  virtual void cancel() = 0;
};

using ZRDialogResponseHandler = std::function<void(std::uint64_t responseFlags)>;

class ZRDialogPresenter {
 public:
  struct Creation {
    std::shared_ptr<ZRShownDialog> dialog;  // none on failure
    std::int32_t error = 0;                 // the system's error number on failure
  };
  virtual ~ZRDialogPresenter() = default;
  // Shows the dialog (no time-out, caution level). The handler is called at most once,
  // on any thread, with the response flags, unless the dialog is cancelled first.
  virtual Creation createDialog(const platform::alerts::AlertRequest& request, ZRDialogResponseHandler handler) = 0;
};

class ZRApplicationLauncher {
 public:
  virtual ~ZRApplicationLauncher() = default;
  // Fire and forget: nothing is reported back.
  virtual void openApplication(const std::string& bundleIdentifier, const std::string& payloadURL,
                               bool sensitiveURL) = 0;
};

// Dialogs through platform::alerts::displayAlert: each dialog waits for its answer on a
// serial queue of its own, so a replaced dialog that is still up never holds back the next.
std::shared_ptr<ZRDialogPresenter> ZRSystemDialogPresenter();
// Logs each request (there is no application-launch service on this system).
std::shared_ptr<ZRApplicationLauncher> ZRLoggingApplicationLauncher();

}  // namespace quellind
