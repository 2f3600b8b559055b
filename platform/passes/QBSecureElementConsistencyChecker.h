// The consistency check of a wrist device's secure element: the applets it holds, the
// payment cards the phone keeps for it and the cards the payment service keeps for the
// device are brought in line through a delegate that does the work.
//
//   QBSecureElementConsistencyChecker checker(webService, deviceID, delegate);
//   auto report = checker.run();   // on a queue that may block
//
// Contract:
// - The phone's cards must be read whole: a listing that fails ends the check with its
//   error before anything changes. A card whose bundle does not read still counts as the
//   phone's: its applet stays.
// - An applet whose card the phone lacks is first looked for with the trusted service
//   manager (the delegate's synchronizeWithTSM, which also refreshes the applet list),
//   then with the payment service: a card the service keeps for the device is downloaded
//   and handed to the delegate to store; only an applet whose card neither the phone nor
//   the service knows (or whose card the user deleted) is removed. A service that cannot
//   be asked ends the check with its error and removes nothing; an unregistered device
//   (no device ID) has no card with the service.
// - A card that could not be downloaded keeps its applet and makes the check end with that
//   error, after the other repairs are done; so does a removal the secure element refused.
// - An applet whose card the phone lacks under that name is still the phone's when its
//   applet ID is one of the phone's cards' payment applications (paymentApplications): it
//   stays.
// - A check that could not run, or ended with an error, comes again later with a growing
//   pause (rescheduleWithBackoff): kQBConsistencyCheckBackoffBase, doubled at each failure
//   in a row up to kQBConsistencyCheckBackoffMost; the level lives with the delegate, so it
//   outlives the process, and a check that ends well sets it back to 0.
// - The delegate's calls may block; run() is never called on a queue the delegate's
//   answers need.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/passes/ZQBPass.h"
#include "platform/passes/ZQBPaymentWebService.h"
#include "platform/passes/ZQBRemoteAdminRecords.h"

namespace platform::passes {

inline constexpr double kQBConsistencyCheckBackoffBase = 3'600;
inline constexpr double kQBConsistencyCheckBackoffMost = 86'400;

class QBSecureElementConsistencyCheckerDelegate {
 public:
  virtual ~QBSecureElementConsistencyCheckerDelegate() = default;
  // The applet list of the running check (refreshed by synchronizeWithTSM).
  virtual std::vector<ZQBSecureElementApplet> secureElementApplets() = 0;
  // The unique IDs of the payment cards the phone keeps for the device.
  virtual Result<std::set<std::string>> paymentPassUniqueIDs() = 0;
  // The applet IDs of the phone's payment cards' applications on the device's secure
  // elements, in card order.
  virtual std::vector<std::string> paymentApplications() = 0;
  // A card the user deleted whose deletion is still on its way: never brought back.
  virtual bool isDeletionPendingForUniqueID(const std::string& uniqueID) = 0;
  virtual Status deleteCardsWithAIDs(const std::vector<std::string>& aids) = 0;
  // Connects to the trusted service manager for every push topic and refreshes the applet
  // list; false when any topic failed.
  virtual bool synchronizeWithTSM() = 0;
  // Completes and stores a card the check downloaded.
  virtual Status didDownloadPaymentPass(const std::shared_ptr<ZQBPass>& pass) = 0;
  // Puts the next check at startDate (seconds since 1970).
  virtual void scheduleConsistencyCheck(double startDate, bool pluggedIn) = 0;
  virtual int consistencyCheckBackoffLevel() = 0;
  virtual void setConsistencyCheckBackoffLevel(int level) = 0;
};

struct QBConsistencyCheckReport {
  std::vector<std::string> removedAIDs;         // applets whose card nobody knows, removed
  std::vector<std::string> cardsWithoutApplet;  // the phone's cards the secure element lacks (kept)
  std::vector<std::string> inStep;              // the phone's cards with their applet, downloaded ones too
  std::vector<std::string> downloaded;          // cards the service knew and the phone lacked
};

class QBSecureElementConsistencyChecker {
 public:
  QBSecureElementConsistencyChecker(const ZQBPaymentWebService& webService, std::optional<std::string> deviceID,
                                    QBSecureElementConsistencyCheckerDelegate& delegate);
  // A failure (of the check or of its start) asks for the next one with the backoff.
  Result<QBConsistencyCheckReport> run();
  // The next check after the pause of the current level, which then goes up by one.
  void rescheduleWithBackoff();
  static double backoffDelay(int level);

 private:
  // The service's cards for the device, or none for an unregistered one.
  Result<std::set<std::string>> serviceCards() const;
  Result<std::shared_ptr<ZQBPass>> download(const std::string& uniqueID) const;
  Result<QBConsistencyCheckReport> check();

  const ZQBPaymentWebService& webService_;
  const std::optional<std::string> deviceID_;
  QBSecureElementConsistencyCheckerDelegate& delegate_;
};

}  // namespace platform::passes
