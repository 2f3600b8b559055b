// The wrist device's copy of the phone's relevant passes (the passes that matter now by
// place, time or beacon, each with the text to show), kept in step with little traffic.
//
//   ZQDRelevantPasses relevant(environment);
//   relevant.relevantPassesDidChange();        // the library's relevant passes changed
//   relevant.fetchRelevantPassesAndNotifyKivra();  // the wrist device wants them soon
//
// Contract (every call on one queue, the agent's main queue):
// - A list goes out only when it differs from the last one sent, when the last one is older
//   than ZQBMaximumRelevancyResultsAge (or none went yet), or when the wrist device waits
//   for one; never while the library has no candidate passes and nothing is relevant, even
//   to a waiting wrist device. Sending marks the list sent and the wrist device served,
//   also when the send fails (the next trigger tries again).
// - A list while the agent believes there are no candidates is still judged as above, and
//   a candidate check is started to put the belief right.
// - The notice that a list is on its way goes out at most once per 10 seconds and only
//   while there are candidates; with it the library is asked for a low-power recompute,
//   whose change notice brings the list (sent because the wrist device now waits).
// - The candidate belief starts false and changes only by a candidate check; a check that
//   changes it runs an update at once.
// - candidateAnswerUnchanged() is the one call safe from any thread: it tells whether the
//   library's candidate answer now is the belief, so that a caller off the agent's queue
//   can leave out a check that would change nothing. The belief is read and written under
//   one lock together with the library's answer it came from.
// - Nothing is kept across starts of the agent.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/passes/ZQBPassLibrary.h"
#include "platform/passes/ZQBProtoRecords.h"

namespace tolmera {

class ZQDRelevantPasses {
 public:
  using Clock = std::chrono::steady_clock;
  using Info = platform::passes::ZQBRelevantPassInfo;
  struct Environment {
    std::function<std::optional<std::vector<Info>>()> fetchCurrentRelevantPassInfo;
    std::function<bool()> fetchHasCandidatePasses;
    std::function<void(int searchMode)> recomputeRelevantPasses;
    std::function<void(const platform::passes::ZQBProtoRelevantPassesRequest&)> sendRelevantPasses;
    std::function<void()> sendRelevantPassesPending;
    std::function<Clock::time_point()> now;  // none: the steady clock
  };

  explicit ZQDRelevantPasses(Environment environment);

  void relevantPassesDidChange();
  void bulletinWillBeSentToKivraWithSectionID(const std::string& sectionID);
  void relevantPassesNeededRequest();
  void fetchRelevantPassesAndNotifyKivra();
  void checkHasCandidateRelevantPasses(const std::function<void()>& completion = nullptr);
  bool candidateAnswerUnchanged() const;

  bool isKivraWaitingForRelevantPasses() const { return kivraWaiting_; }
  bool hasCandidateRelevantPasses() const {
    std::lock_guard lock(candidateMutex_);
    return hasCandidates_;
  }

 private:
  Clock::time_point now() const;

  Environment environment_;
  std::optional<std::set<Info>> lastSeen_;
  std::optional<Clock::time_point> lastSendDate_;
  std::optional<Clock::time_point> lastRequestDate_;
  bool kivraWaiting_ = false;
  mutable std::mutex candidateMutex_;  // over the library's answer and the belief it sets
  bool hasCandidates_ = false;         // written under candidateMutex_, on the agent's queue
};

}  // namespace tolmera
