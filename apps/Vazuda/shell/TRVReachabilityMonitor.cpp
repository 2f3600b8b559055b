/*
 * Keeps two flags about the network current from the platform's reachability callbacks, and
 * separately probes a list of servers on request. The monitor reads the flags once when started;
 * after that each callback overwrites them and posts the change notification. The probe keeps its
 * progress in a single ProbeState, worked on from the main queue: a check sends one request per
 * address, the answers hop back to that queue to be counted, and the last one hands the verdict to
 * the stored completion.
 */
#include "apps/Vazuda/shell/TRVReachabilityMonitor.h"

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

namespace rb = platform::reachability;

// The object is never deleted, so a callback that comes late in the life of the process still
// finds it.
TRVReachabilityMonitor& TRVReachabilityMonitor::sharedMonitor() {
  static TRVReachabilityMonitor* monitor = new TRVReachabilityMonitor;
  return *monitor;
}

void TRVReachabilityMonitor::startMonitoring() {
  if (!token_) {
    token_ = rb::SCNetworkReachabilityAddObserver(kTRVReachabilityHostName, [](bool reachable, std::uint32_t flags) {
      sharedMonitor()._reachabilityChanged(reachable, flags);
    });
  }
  if (auto flags = rb::SCNetworkReachabilityGetFlags(kTRVReachabilityHostName)) {
    // Only the cellular bit decides this flag. Flags of 0 give isWifi true and reachable false, so
    // read it as "not cellular" and not as "connected".
    isConnectedOverWifi_ = (*flags & rb::kSCNetworkReachabilityFlagsIsWWAN) == 0;
    isNetworkReachable_ = (*flags & rb::kSCNetworkReachabilityFlagsReachable) != 0;
    mgb_vazuda_log().log("Reachability Monitor: Network reachability at startup: %@ isWifi: %@", isNetworkReachable_,
                         isConnectedOverWifi_);
    return;
  }
  mgb_vazuda_log().log(
      "SCNetworkReachabilityGetFlags did not get valid state at startup! Assuming we're connected until updated "
      "otherwise...");
  isNetworkReachable_ = true;
}

void TRVReachabilityMonitor::stopMonitoring() {
  if (!token_) return;
  rb::SCNetworkReachabilityRemoveObserver(*token_);
  // An empty token lets startMonitoring() register again. The two flags keep their last values.
  token_.reset();
}

void TRVReachabilityMonitor::_reachabilityChanged(bool reachable, std::uint32_t flags) {
  isNetworkReachable_ = reachable;
  isConnectedOverWifi_ = (flags & rb::kSCNetworkReachabilityFlagsIsWWAN) == 0;
  mgb_vazuda_log().log("Reachability Updated ~ Network reachability: %@ isWifi: %@", isNetworkReachable_,
                       isConnectedOverWifi_);
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kTRVReachabilityMonitorChangedNotification);
}

// ---- The server probe -------------------------------------------------------------------

namespace {

constexpr double kProbeTimeout = 10;

struct ProbeState {
  // Doubles as the busy mark: a check is open while this holds a function, which is what
  // isChecking() reports.
  TRVBruteForceNetworkReachabilityMonitor::Completion pending;
  // Present only while a check collects answers; without it checkCompleteStateForResponse()
  // ignores what it is given.
  std::optional<std::map<std::string, bool>> results;
  std::size_t expected = 0, finished = 0;
  bool everyOneAnswered = true;
  // Counts checks, so that an answer for a check that was forgotten is not counted in a
  // later one.
  std::uint64_t generation = 0;
};

ProbeState& probe() {
  static ProbeState state;
  return state;
}

}  // namespace

std::vector<std::string> TRVBruteForceNetworkReachabilityMonitor::checkDomains() {
  const platform::Value configured = platform::UserDefaults::shared().copyAppValue(kTRVBruteForceEndpointsKey, kVazudaDomain);
  // A value that is no array, or an empty array, falls back to the built-in list, so the result is
  // never empty.
  if (const platform::Array* list = configured.asArray(); list && !list->empty()) {
    std::vector<std::string> urls;
    for (const auto& url : *list) urls.push_back(url.stringValue());
    return urls;
  }
  return {
      "http://device-services.orvek.example/ping",
      "http://device-config.orvek.example/ping",
      "https://account.orvek.example/",
      "https://setup.cloud.orvek.example/",
      "https://terms.cloud.orvek.example/",
      "https://setup-staging.cloud.orvek.example/",
  };
}

bool TRVBruteForceNetworkReachabilityMonitor::isChecking() { return static_cast<bool>(probe().pending); }

void TRVBruteForceNetworkReachabilityMonitor::resetForTesting() {
  auto& state = probe();
  // The count must go on over a reset. If check 1 is forgotten, the reset moves to 2 and the next
  // check runs as 3, so late answers carrying 1 are dropped; starting again from 0 would make the
  // next check 1 too and let them in.
  const auto generation = state.generation + 1;
  state = ProbeState{};
  state.generation = generation;
}

void TRVBruteForceNetworkReachabilityMonitor::checkServerReachabilityWithCompletion(Completion completion) {
  platform::dispatch::Queue::main()->async([completion = std::move(completion)] {
    auto& state = probe();
    if (state.pending) return;
    mgb_vazuda_log().log("Starting Brute Force Reachability Checks...");
    // A caller without a completion gets an empty one, because a null function here would mean
    // that no check is running.
    state.pending = completion ? completion : Completion([](bool) {});
    const auto domains = checkDomains();
    state.results.emplace();
    state.expected = domains.size();
    state.finished = 0;
    state.everyOneAnswered = true;
    const auto generation = ++state.generation;
    if (domains.empty()) {
      issueResponse();
      return;
    }
    for (const auto& url : domains) {
      auto session = platform::reachability::NSURLSession::sessionWithConfiguration();
      auto task = session->dataTaskWithRequest(
          {url, platform::reachability::NSURLRequestCachePolicy::ReloadIgnoringLocalCacheData, kProbeTimeout},
          [url, generation](const std::optional<platform::reachability::NSURLResponse>& response,
                            const std::optional<platform::Error>& error) {
            platform::dispatch::Queue::main()->async([url, generation, response, error] {
              if (probe().generation != generation) return;
              checkCompleteStateForResponse(url, response, error);
            });
          });
      task->resume();
    }
  });
}

void TRVBruteForceNetworkReachabilityMonitor::checkCompleteStateForResponse(
    const std::string& requestURL, const std::optional<platform::reachability::NSURLResponse>& response,
    const std::optional<platform::Error>& error) {
  auto& state = probe();
  if (!state.results) return;
  const std::string description = error ? error->description() : std::string("(null)");
  if (response) {
    // Only the error decides: a response that comes together with an error counts as NO, and
    // nothing but the URL is read from the response.
    const bool answered = !error;
    (*state.results)[response->url] = answered;
    state.everyOneAnswered = state.everyOneAnswered && answered;
    mgb_vazuda_log().log("%@ did respond? %@ (Error: %@)", response->url, answered ? "YES" : "NO", description);
  } else {
    std::string failing = error ? error->userInfo().get(platform::reachability::NSURLErrorFailingURLStringErrorKey).stringValue() : "";
    if (failing.empty()) failing = requestURL;
    (*state.results)[failing] = false;
    state.everyOneAnswered = false;
    mgb_vazuda_log().log("%@ faled with error Error: %@", failing, description);
  }
  // Counted by request, not by the URLs the answers name: two answers naming one URL
  // (a redirect to the same place) would otherwise leave the check open for good and
  // every later check dropped.
  if (++state.finished >= state.expected) issueResponse();
}

void TRVBruteForceNetworkReachabilityMonitor::issueResponse() { _issueResponse(probe().everyOneAnswered); }

void TRVBruteForceNetworkReachabilityMonitor::_issueResponse(bool reachable) {
  auto& state = probe();
  state.results.reset();
  if (!state.pending) return;
  mgb_vazuda_log().log("Servers Reachable? %@", reachable ? "YES" : "NO");
  // Moved out and cleared before the call, so isChecking() is already false inside the completion.
  // The explicit nullptr is needed because a moved-from std::function has no specified content.
  auto completion = std::move(state.pending);
  state.pending = nullptr;
  completion(reachable);
}

}  // namespace vazuda
