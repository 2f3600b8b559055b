#include "daemons/payment-passes/agent/ZQDRelevantPasses.h"

#include "platform/log/Log.h"

namespace tolmera {

namespace pp = platform::passes;

namespace {

auto& relevancyLog() { return platform::log::Logger::get("com.orvek.Tolmera", "Relevance"); }

// Notices and recomputes at most this often.
constexpr std::chrono::seconds kMinimumRequestInterval{10};

std::string describe(const std::optional<std::set<ZQDRelevantPasses::Info>>& set) {
  if (!set) return "none";
  std::string out = "{";
  for (const auto& info : *set) {
    if (out.size() > 1) out += ", ";
    out += info.uniqueID;
  }
  return out + "}";
}

}  // namespace

ZQDRelevantPasses::ZQDRelevantPasses(Environment environment) : environment_(std::move(environment)) {}

ZQDRelevantPasses::Clock::time_point ZQDRelevantPasses::now() const {
  return environment_.now ? environment_.now() : Clock::now();
}

void ZQDRelevantPasses::relevantPassesDidChange() {
  relevancyLog().log("Notice: Relevant passes changed");
  std::vector<Info> list;
  if (environment_.fetchCurrentRelevantPassInfo) {
    if (auto fetched = environment_.fetchCurrentRelevantPassInfo()) list = std::move(*fetched);
  }
  // Every decision below is made from the state as it was when the list came.
  const std::set<Info> current(list.begin(), list.end());
  const auto at = now();
  const bool outdated = !lastSendDate_ ||
                        std::chrono::duration<double>(at - *lastSendDate_).count() > pp::ZQBMaximumRelevancyResultsAge;
  const bool changed = !lastSeen_ || *lastSeen_ != current;
  const bool quiet = !hasCandidates_ && current.empty();
  const bool waiting = kivraWaiting_;
  const bool recheck = !hasCandidates_ && !current.empty();
  if (recheck) relevancyLog().error("Error: Relevant passes while the library reported no candidates; checking again");
  relevancyLog().log("Notice: Relevant passes %{public}@ (last sent %{public}@): outdated %@, changed %@, quiet %@, waiting %@",
                     describe(current), describe(lastSeen_), outdated, changed, quiet, waiting);
  if (!quiet && (outdated || changed || waiting)) {
    lastSeen_ = current;
    pp::ZQBProtoRelevantPassesRequest request;
    for (const auto& info : list) request.passRelevancyTuples.push_back({info.uniqueID, info.relevantText});
    if (environment_.sendRelevantPasses) environment_.sendRelevantPasses(request);
    lastSendDate_ = now();
    kivraWaiting_ = false;
  }
  // After this list's decision, which the check's own update must not change.
  if (recheck) checkHasCandidateRelevantPasses();
}

void ZQDRelevantPasses::bulletinWillBeSentToKivraWithSectionID(const std::string& sectionID) {
  relevancyLog().log("Notice: A bulletin of %{public}@ is on its way to the watch (candidate passes: %@)", sectionID,
                     hasCandidates_);
  fetchRelevantPassesAndNotifyKivra();
}

void ZQDRelevantPasses::relevantPassesNeededRequest() {
  relevancyLog().log("Notice: The watch asked for relevant passes");
  fetchRelevantPassesAndNotifyKivra();
}

void ZQDRelevantPasses::fetchRelevantPassesAndNotifyKivra() {
  if (!hasCandidates_) return;
  const auto at = now();
  if (lastRequestDate_ && at - *lastRequestDate_ < kMinimumRequestInterval) {
    relevancyLog().log("Notice: Relevant passes were last asked for %@ s ago; not asking again",
                       std::chrono::duration<double>(at - *lastRequestDate_).count());
    return;
  }
  if (environment_.sendRelevantPassesPending) environment_.sendRelevantPassesPending();
  relevancyLog().log("Notice: Asking the pass library for a low-power recompute of relevant passes");
  // Waiting before the recompute: its change notice may come back at once.
  kivraWaiting_ = true;
  lastRequestDate_ = at;
  if (environment_.recomputeRelevantPasses) environment_.recomputeRelevantPasses(0);
}

void ZQDRelevantPasses::checkHasCandidateRelevantPasses(const std::function<void()>& completion) {
  bool changed = false;
  bool has = false;
  {
    std::lock_guard lock(candidateMutex_);
    has = environment_.fetchHasCandidatePasses && environment_.fetchHasCandidatePasses();
    changed = has != hasCandidates_;
    hasCandidates_ = has;
  }
  relevancyLog().log("Notice: Candidate relevant passes: %@", has);
  if (changed) relevantPassesDidChange();
  if (completion) completion();
}

bool ZQDRelevantPasses::candidateAnswerUnchanged() const {
  std::lock_guard lock(candidateMutex_);
  const bool has = environment_.fetchHasCandidatePasses && environment_.fetchHasCandidatePasses();
  return has == hasCandidates_;
}

}  // namespace tolmera
