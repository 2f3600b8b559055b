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

class QBSecureElementConsistencyCheckerDelegate {
 public:
  virtual ~QBSecureElementConsistencyCheckerDelegate() = default;
  // The applet list of the running check (refreshed by synchronizeWithTSM).
  virtual std::vector<ZQBSecureElementApplet> secureElementApplets() = 0;
  // The unique IDs of the payment cards the phone keeps for the device.
  virtual Result<std::set<std::string>> paymentPassUniqueIDs() = 0;
  // A card the user deleted whose deletion is still on its way: never brought back.
  virtual bool isDeletionPendingForUniqueID(const std::string& uniqueID) = 0;
  virtual Status deleteCardsWithAIDs(const std::vector<std::string>& aids) = 0;
  // Connects to the trusted service manager for every push topic and refreshes the applet
  // list; false when any topic failed.
  virtual bool synchronizeWithTSM() = 0;
  // Completes and stores a card the check downloaded.
  virtual Status didDownloadPaymentPass(const std::shared_ptr<ZQBPass>& pass) = 0;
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
  Result<QBConsistencyCheckReport> run();

 private:
  // The service's cards for the device, or none for an unregistered one.
  Result<std::set<std::string>> serviceCards() const;
  Result<std::shared_ptr<ZQBPass>> download(const std::string& uniqueID) const;

  const ZQBPaymentWebService& webService_;
  const std::optional<std::string> deviceID_;
  QBSecureElementConsistencyCheckerDelegate& delegate_;
};

}  // namespace platform::passes
