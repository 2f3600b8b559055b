/*
 * Compares the applets on a wrist device's secure element with the phone's cards and repairs the
 * differences through the delegate. run() wraps check(): an error schedules another attempt
 * through rescheduleWithBackoff(), a good end clears the level. Inside check() the set of
 * unexplained applets narrows step by step, from the phone's cards to a manager sync to the
 * payment service, and only what is left is deleted. The checker itself keeps no state between
 * runs.
 */
#include "platform/passes/QBSecureElementConsistencyChecker.h"

#include <algorithm>
#include <map>

#include "platform/log/Log.h"

namespace platform::passes {

namespace {

auto& checkLog() { return log::Logger::get("com.orvek.Tolmera", "ConsistencyCheck"); }

// An applet is unknown only if both its card ID and its own applet ID miss. The input order is
// kept, and check() relies on it for removedAIDs.
std::vector<ZQBSecureElementApplet> unknownApplets(const std::vector<ZQBSecureElementApplet>& applets,
                                                   const std::set<std::string>& phone,
                                                   const std::set<std::string>& phoneAIDs) {
  std::vector<ZQBSecureElementApplet> unknown;
  for (const auto& applet : applets) {
    if (!phone.contains(applet.passUniqueID) && !phoneAIDs.contains(applet.aid)) unknown.push_back(applet);
  }
  return unknown;
}

}  // namespace

// The web service and the delegate are held by reference, so both must outlive the checker.
QBSecureElementConsistencyChecker::QBSecureElementConsistencyChecker(const ZQBPaymentWebService& webService,
                                                                     std::optional<std::string> deviceID,
                                                                     QBSecureElementConsistencyCheckerDelegate& delegate)
    : webService_(webService), deviceID_(std::move(deviceID)), delegate_(delegate) {}

Result<std::set<std::string>> QBSecureElementConsistencyChecker::serviceCards() const {
  // With an empty set every unknown card counts as one the service lacks, so check() never reaches
  // download().
  if (!deviceID_) return std::set<std::string>{};
  auto listed = webService_.listPasses(*deviceID_);
  if (!listed.ok()) return listed.error();
  return std::set<std::string>(listed->begin(), listed->end());
}

// Needs a device ID, which it dereferences unchecked; check() calls it only for cards that
// serviceCards() listed.
Result<std::shared_ptr<ZQBPass>> QBSecureElementConsistencyChecker::download(const std::string& uniqueID) const {
  auto archive = webService_.downloadPass(*deviceID_, uniqueID);
  if (!archive.ok()) return archive.error();
  auto pass = ZQBPass::unarchive(*archive);
  if (!pass.ok()) return pass.error();
  // Without this test another card could be stored while the report names the requested one.
  if ((*pass)->uniqueID() != uniqueID || !(*pass)->isPaymentPass()) {
    return Error::withDescription(kZQBPassErrorDomain, kZQBPassErrorDamaged,
                                  "The payment service sent another card, or no payment card, for " + uniqueID);
  }
  return pass;
}

// Level 0 gives 3600 seconds, level 4 gives 57600, and level 5 reaches 115200, which is cut to
// 86400. The loop stops at the cap, so a huge level costs no further doublings.
double QBSecureElementConsistencyChecker::backoffDelay(int level) {
  double delay = kQBConsistencyCheckBackoffBase;
  for (int i = 0; i < level && delay < kQBConsistencyCheckBackoffMost; ++i) delay *= 2;
  return std::min(delay, kQBConsistencyCheckBackoffMost);
}

void QBSecureElementConsistencyChecker::rescheduleWithBackoff() {
  const int level = std::max(0, delegate_.consistencyCheckBackoffLevel());
  const double delay = backoffDelay(level);
  checkLog().log("Notice: Next consistency check in %.0f seconds (backoff level %d)", delay, level);
  // Scheduling may set the level back; the raised one is set after it.
  delegate_.scheduleConsistencyCheck(Date::now().unixTime() + delay, false);
  // The level stops rising once the pause is at its cap: level 4 still moves to 5, and 5 stays 5.
  if (delay < kQBConsistencyCheckBackoffMost) delegate_.setConsistencyCheckBackoffLevel(level + 1);
  else delegate_.setConsistencyCheckBackoffLevel(level);
}

Result<QBConsistencyCheckReport> QBSecureElementConsistencyChecker::run() {
  auto report = check();
  if (!report.ok()) {
    rescheduleWithBackoff();
    return report;
  }
  if (delegate_.consistencyCheckBackoffLevel() != 0) delegate_.setConsistencyCheckBackoffLevel(0);
  return report;
}

Result<QBConsistencyCheckReport> QBSecureElementConsistencyChecker::check() {
  auto phone = delegate_.paymentPassUniqueIDs();
  if (!phone.ok()) {
    checkLog().error("Error: Not checking the secure element: the phone's cards do not read: %@", phone.error());
    return phone.error();
  }
  const auto listedAIDs = delegate_.paymentApplications();
  const std::set<std::string> phoneAIDs(listedAIDs.begin(), listedAIDs.end());
  auto applets = delegate_.secureElementApplets();
  QBConsistencyCheckReport report;
  // Holds the first failure only; later cards are still handled, and the error is returned at the
  // end.
  std::optional<Error> failure;
  if (!unknownApplets(applets, *phone, phoneAIDs).empty()) {
    if (!delegate_.synchronizeWithTSM()) {
      checkLog().error("Error: The trusted service manager sync failed; checking the applets it left");
    }
    // Read again even after a failed sync, since some topics may have succeeded.
    applets = delegate_.secureElementApplets();
  }
  const auto unknown = unknownApplets(applets, *phone, phoneAIDs);
  if (!unknown.empty()) {
    auto service = serviceCards();
    if (!service.ok()) {
      checkLog().error("Error: Not removing %zu applets: the payment service's cards are not known: %@", unknown.size(),
                       service.error());
      return service.error();
    }
    // Grouping means a card with several applets is looked up and downloaded once.
    std::map<std::string, std::vector<std::string>> byCard;  // card -> its applets, in order
    for (const auto& applet : unknown) byCard[applet.passUniqueID].push_back(applet.aid);
    std::vector<std::string> stray;
    for (const auto& [card, aids] : byCard) {
      // A pending deletion outweighs the service's list, so a card the service still keeps is not
      // downloaded again.
      const bool deleted = delegate_.isDeletionPendingForUniqueID(card);
      if (!service->contains(card) || deleted) {
        checkLog().log("Notice: Nobody knows card %@ (deleted: %d); removing its applets", card, deleted);
        stray.insert(stray.end(), aids.begin(), aids.end());
        continue;
      }
      auto pass = download(card);
      Status stored = pass.ok() ? delegate_.didDownloadPaymentPass(*pass) : Status(pass.error());
      if (!stored.ok()) {
        checkLog().error("Error: Keeping the applets of card %@, which could not be downloaded: %@", card, stored.error());
        if (!failure) failure = stored.error();
        continue;
      }
      checkLog().log("Notice: Downloaded card %@ the payment service keeps for the device", card);
      report.downloaded.push_back(card);
    }
    if (!stray.empty()) {
      if (Status removed = delegate_.deleteCardsWithAIDs(stray); !removed.ok()) {
        checkLog().error("Error: The stray applets were not removed: %@", removed.error());
        if (!failure) failure = removed.error();
      } else {
        // Listed in the applets' order.
        for (const auto& applet : unknown) {
          // The stray list is grouped by card: applets 1 (card b), 2 (card a), 3 (card b) are
          // deleted as 2, 1, 3 but reported as 1, 2, 3.
          if (std::find(stray.begin(), stray.end(), applet.aid) != stray.end()) report.removedAIDs.push_back(applet.aid);
        }
      }
    }
  }
  std::set<std::string> onElement;
  for (const auto& applet : applets) onElement.insert(applet.passUniqueID);
  for (const auto& id : *phone) (onElement.contains(id) ? report.inStep : report.cardsWithoutApplet).push_back(id);
  // The phone's set was read before the downloads, so these cards are not in it and cannot appear
  // twice.
  report.inStep.insert(report.inStep.end(), report.downloaded.begin(), report.downloaded.end());
  // The report is dropped on a failure, but repairs already made stay in place.
  if (failure) return *failure;
  return report;
}

}  // namespace platform::passes
