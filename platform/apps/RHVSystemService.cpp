/*
 * Launches applications as child processes, tracks their states and lets assertions resume or
 * suspend them with signals. An open request is noted, then carried out on a serial queue by
 * launch(), which gives each child a reaper thread that reports its end through ended(). The table
 * of running applications, the monitors and the requests share one mutex; monitors and handlers
 * are called back through queues, outside it. A state file per application lets other processes
 * see what runs here, and this service falls back on those files for applications it did not
 * launch.
 */
#include "platform/apps/RHVSystemService.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/apps/RHVPendingURLs.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"

extern char** environ;

namespace platform::apps {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStatePath = "/var/run/apps";
// How long a terminated application may take to end before it is killed.
constexpr std::chrono::seconds kTerminateGrace{5};

const log::Logger& logger() { return log::Logger::get("com.orvek.applicationlifecycle", "service"); }

Error failure(std::int64_t code, const std::string& description) {
  return Error::withDescription(kRHVErrorDomain, code, description);
}

fs::path stateFile(const std::string& bundleIdentifier) {
  return files::devicePath(kStatePath) / (bundleIdentifier + ".state");
}

// The process's start time (clock ticks since boot) and whether it is a zombie; none when
// there is no such process.
std::optional<std::pair<unsigned long long, bool>> processStart(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name is in parentheses and may hold spaces: read after the last one.
  const auto close = text.rfind(')');
  // The file reads as empty when the process has gone, so there is no parenthesis to find.
  if (close == std::string::npos) return std::nullopt;
  // Skipping ") " puts field 3, the state letter, first; after the 18 skipped fields comes field
  // 22, the start time.
  std::istringstream fields(text.substr(close + 2));
  std::string state;
  fields >> state;
  std::string skip;
  for (int i = 0; i < 18; ++i) fields >> skip;  // fields 4 to 21
  unsigned long long start = 0;
  if (!(fields >> start)) return std::nullopt;
  return std::pair{start, state == "Z"};
}

// One line of a state file: "812 90455 8" is pid 812, started at tick 90455, running in the
// foreground.
struct StateRecord {
  int pid = 0;
  unsigned long long startTime = 0;
  RHVApplicationState state = RHVApplicationStateTerminated;
};

// The state another process left, when its process still runs.
std::optional<StateRecord> readStateFile(const std::string& bundleIdentifier) {
  if (!RHVApplications::isValidBundleIdentifier(bundleIdentifier)) return std::nullopt;
  std::ifstream in(stateFile(bundleIdentifier));
  StateRecord record;
  std::int64_t state = 0;
  // A pid of zero or less is refused because kill() would aim at a process group instead of one
  // process.
  if (!(in >> record.pid >> record.startTime >> state) || record.pid <= 0) return std::nullopt;
  auto running = processStart(record.pid);
  // A pid used again by another process is not the application.
  if (!running || running->second || running->first != record.startTime) return std::nullopt;
  record.state = static_cast<RHVApplicationState>(state);
  return record;
}

void writeStateFile(const std::string& bundleIdentifier, const StateRecord& record) {
  std::error_code error;
  fs::create_directories(files::devicePath(kStatePath), error);
  const std::string text = std::to_string(record.pid) + " " + std::to_string(record.startTime) + " " +
                           std::to_string(static_cast<std::int64_t>(record.state)) + "\n";
  if (Status written = files::writeAtomically(stateFile(bundleIdentifier), Data(text.begin(), text.end()),
                                              files::DataProtection::None);
      !written) {
    // A failed write is only logged: this service answers from its own table, and the file serves
    // the other processes.
    logger().error("Cannot keep the state of %{public}@: %{public}@", bundleIdentifier,
                   written.error().localizedDescription());
  }
}

// A setting that is missing or no array counts as an empty list, and items that are not strings
// are passed over.
bool listed(const Value& list, const std::string& bundleIdentifier) {
  const Array* array = list.asArray();
  if (!array) return false;
  for (const Value& item : *array) {
    if (const std::string* text = item.asString(); text && *text == bundleIdentifier) return true;
  }
  return false;
}

double launchDelay(const std::string& bundleIdentifier) {
  (void)UserDefaults::shared().synchronize(kRHVSettingsDomain);
  const Value delays = UserDefaults::shared().copyAppValue(kRHVLaunchDelaysKey, kRHVSettingsDomain);
  const Dictionary* table = delays.asDictionary();
  if (!table) return 0;
  auto seconds = table->get(bundleIdentifier).asDouble();
  // A missing entry, a value that is no number, zero and negative numbers all mean no delay.
  return seconds && *seconds > 0 ? *seconds : 0;
}

}  // namespace

// The destructor kills the applications still running, so this instance is held through a pointer
// that is never deleted and does not reach it at exit.
std::shared_ptr<RHVSystemService> RHVSystemService::sharedService() {
  // Never destroyed: the applications a daemon opened outlive its exit.
  static auto* shared = new std::shared_ptr<RHVSystemService>(create());
  return *shared;
}

// Instances must be owned by a shared_ptr, because openApplication() takes a weak reference to the
// service from itself.
std::shared_ptr<RHVSystemService> RHVSystemService::create() { return std::make_shared<RHVSystemService>(Private{}); }

// The queue is serial, so launches run one after another: a second open of the same application
// finds the entry the first one made instead of starting it twice.
RHVSystemService::RHVSystemService(Private) : queue_(dispatch::Queue::serial("com.orvek.applicationlifecycle")) {}

RHVSystemService::~RHVSystemService() {
  // The threads are collected under the lock but joined after it is released. Each reaper ends by
  // calling ended(), which takes the same mutex, so joining under the lock would deadlock.
  std::vector<std::thread> reapers;
  {
    std::lock_guard lock(mutex_);
    for (auto& [bundleIdentifier, app] : running_) {
      if (!app.ended) {
        ::kill(app.pid, SIGKILL);
        ::kill(app.pid, SIGCONT);
      }
      if (app.reaper.joinable()) reapers.push_back(std::move(app.reaper));
    }
    for (auto& reaper : finishedReapers_) reapers.push_back(std::move(reaper));
  }
  for (auto& reaper : reapers) reaper.join();
}

void RHVSystemService::openApplication(const std::string& bundleIdentifier, const Dictionary& options,
                                       ResultHandler result) {
  {
    std::lock_guard lock(mutex_);
    // Noted before any check, so openRequests() also lists requests that are refused later.
    requests_.push_back({bundleIdentifier, options});
  }
  const double delay = RHVApplications::isValidBundleIdentifier(bundleIdentifier) ? launchDelay(bundleIdentifier) : 0;
  // A waiting open does not keep the service alive; if the service has gone when its turn comes,
  // the work is dropped and the result handler is not called.
  std::weak_ptr<RHVSystemService> weak = weak_from_this();
  auto work = [weak, bundleIdentifier, options, result = std::move(result)] {
    auto self = weak.lock();
    if (!self) return;
    std::optional<Error> error;
    // Looked up when the work runs, not when it was asked for, so an application installed during
    // the delay is found.
    auto record = RHVApplications::applicationForBundleIdentifier(bundleIdentifier);
    if (!record) {
      error = failure(kRHVErrorNoSuchApplication, "No application \"" + bundleIdentifier + "\"");
    } else {
      error = self->launch(*record, options);
    }
    if (error) {
      logger().error("Cannot open %{public}@: %{public}@", bundleIdentifier, error->localizedDescription());
    }
    if (result) result(error);
  };
  if (delay > 0) queue_->after(delay, std::move(work));
  else queue_->async(std::move(work));
}

// Returns no error on success. The order is options, a copy running here, a copy run by another
// process, the failure setting, the container, and only then the fork, so a refusal up to that
// point starts no process.
std::optional<Error> RHVSystemService::launch(const RHVApplicationRecord& record, const Dictionary& options) {
  const Value suspendedOption = options.get(RHVOpenApplicationOptionKeyActivateSuspended);
  const Value payloadOption = options.get(RHVOpenApplicationOptionKeyPayloadURL);
  // A null option counts as absent; one of the wrong type fails before a running application is
  // touched.
  if ((!suspendedOption.isNull() && !suspendedOption.isBool()) || (!payloadOption.isNull() && !payloadOption.asString())) {
    return failure(kRHVErrorInvalidOptions, "Open options of the wrong types for " + record.bundleIdentifier);
  }
  const bool suspended = suspendedOption.isBool() && suspendedOption.boolValue();
  const std::string& id = record.bundleIdentifier;
  // A running application gets the URL it is opened with as it would get another URL
  // opened while it runs.
  auto handOver = [&]() -> std::optional<Error> {
    const std::string* payload = payloadOption.asString();
    // No URL, or an empty one, is nothing to hand over and counts as success. One that
    // RHVPendingURLs refuses, such as a URL over 4096 bytes, turns into a launch error.
    if (!payload || payload->empty() || RHVPendingURLs::add(id, *payload)) return std::nullopt;
    return failure(kRHVErrorLaunchFailed, "The URL for " + id + " cannot be handed to it");
  };
  bool running = false;
  {
    std::lock_guard lock(mutex_);
    auto it = running_.find(id);
    // Entries stay in the table after their process ends, so finding one is not enough.
    if (it != running_.end() && !it->second.ended) {
      Running& app = it->second;
      // A plain open brings a suspended or background application to the front; a suspended open
      // of a running one leaves its state alone.
      if (!suspended && app.state != RHVApplicationStateForegroundRunning) {
        ::kill(app.pid, SIGCONT);
        // Without this, releasing the last assertion could later treat the application as one to
        // suspend again.
        app.launchedSuspended = false;
        setState(id, app, RHVApplicationStateForegroundRunning);
      }
      running = true;
    }
  }
  // Done after the lock is released, because handing over waits for a file lock and a disk sync.
  if (running) return handOver();
  if (auto other = readStateFile(id)) {
    // Another process's service runs it; a second one would fight over its container.
    (void)other;
    return handOver();
  }
  (void)UserDefaults::shared().synchronize(kRHVSettingsDomain);
  // Reached only for a fresh launch: an application that already runs is opened even when it is
  // listed here.
  if (listed(UserDefaults::shared().copyAppValue(kRHVLaunchFailuresKey, kRHVSettingsDomain), id)) {
    return failure(kRHVErrorLaunchFailed, "The launch of " + id + " failed (device setting)");
  }
  auto container = RHVApplications::dataContainerForBundleIdentifier(id);
  if (!container) return container.error();

  // Everything the child needs is made before the fork: between fork and exec it may only
  // make async-signal-safe calls.
  const std::string executable = record.executablePath.string();
  const std::string containerPath = container->string();
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    // Inherited copies are dropped so that a launcher which is itself a launched application does
    // not pass on its own identity, container or URL. The "=" keeps variables whose names merely
    // begin the same.
    if (text.starts_with(std::string(kRHVBundleIdentifierEnvironment) + "=") ||
        text.starts_with(std::string(kRHVContainerEnvironment) + "=") ||
        text.starts_with(std::string(kRHVPayloadURLEnvironment) + "=")) {
      continue;
    }
    environment.emplace_back(text);
  }
  environment.push_back(std::string(kRHVBundleIdentifierEnvironment) + "=" + id);
  environment.push_back(std::string(kRHVContainerEnvironment) + "=" + containerPath);
  if (const std::string* payload = payloadOption.asString()) {
    environment.push_back(std::string(kRHVPayloadURLEnvironment) + "=" + *payload);
  }
  std::vector<char*> envp;
  // These pointers lead into the strings of the environment list, which must not change from here
  // until the exec.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string argv0 = executable;
  char* argv[] = {argv0.data(), nullptr};

  // A child stopped before its exec would hold every descriptor of this process until it
  // runs: the bus connections with them, so the launcher's names would outlive it and
  // requests to them would wait for the application. What the exec would close is closed
  // before the stop.
  int highestDescriptor = 2;
  {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
      int fd = 0;
      const std::string name = entry.path().filename().string();
      // With 40 as the highest open descriptor, the child later checks 3 to 296.
      if (std::from_chars(name.data(), name.data() + name.size(), fd).ec == std::errc()) {
        highestDescriptor = std::max(highestDescriptor, fd);
      }
    }
  }
  // Room for descriptors other threads open until the fork.
  const int lastDescriptor = highestDescriptor + 256;

  const pid_t pid = ::fork();
  if (pid < 0) return failure(kRHVErrorLaunchFailed, "Cannot start " + id);
  if (pid == 0) {
    // The container is the application's working directory. For a suspended launch the parent sees
    // this exit as a failed launch; otherwise launch() may already have reported success, and the
    // exit shows up as an ordinary end.
    if (::chdir(containerPath.c_str()) != 0) ::_exit(126);
    // Stopped before any of its code runs, until an assertion or an open lets it go.
    if (suspended) {
      for (int fd = 3; fd <= lastDescriptor; ++fd) {
        // F_GETFD fails for numbers that are not open. Descriptors without the close-on-exec flag
        // stay open, as the exec would leave them.
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC)) ::close(fd);
      }
      ::raise(SIGSTOP);
    }
    ::execve(executable.c_str(), argv, envp.data());
    ::_exit(127);
  }
  if (suspended) {
    int status = 0;
    // Waits until the child has stopped itself (or ended: a launch that failed at once).
    while (::waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    // If the child exited, the wait above has already collected it, so returning without a table
    // entry or a reaper leaves no zombie.
    if (!WIFSTOPPED(status)) return failure(kRHVErrorLaunchFailed, "The launch of " + id + " ended at once");
  }
  // Read before the reaper starts: until it is waited for, even a child that has exited keeps its
  // /proc entry.
  auto start = processStart(pid);
  // Held until the return, so a child that ends at once blocks its reaper in ended() until the
  // entry is filled in and its first state reported. Monitors thus hear of the launch before the
  // end.
  std::lock_guard lock(mutex_);
  Running& app = running_[id];
  // Overwriting a joinable std::thread would terminate the program. The previous run's thread is
  // set aside for the destructor to join.
  if (app.reaper.joinable()) finishedReapers_.push_back(std::move(app.reaper));
  app = Running{};
  app.pid = pid;
  app.startTime = start ? start->first : 0;
  app.launchedSuspended = suspended;
  logger().log("Launched %{public}@ as %{public}d%{public}@", id, pid, suspended ? " (suspended)" : "");
  // The thread uses the service through a plain pointer, which holds because the destructor joins
  // it before the members go.
  app.reaper = std::thread([this, id, pid] {
    int status = 0;
    // Without WUNTRACED the wait ignores stops, so suspending the application does not look like
    // its end.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ended(id, pid);
  });
  setState(id, app, suspended ? RHVApplicationStateBackgroundTaskSuspended : RHVApplicationStateForegroundRunning);
  return std::nullopt;
}

// Under the lock.
void RHVSystemService::setState(const std::string& bundleIdentifier, Running& app, RHVApplicationState state) {
  // Setting the same state again neither rewrites the file nor reports anything.
  if (app.state == state) return;
  app.state = state;
  // The file comes first, so whoever hears of the change can already read it there.
  writeStateFile(bundleIdentifier, {app.pid, app.startTime, state});
  tell(bundleIdentifier, state, app.pid);
}

// Runs with the service's mutex held. That works because report() only queues the delivery and
// never runs a handler here. Monitors that have gone are dropped from the list on the way.
void RHVSystemService::tell(const std::string& bundleIdentifier, RHVApplicationState state, int pid) {
  std::erase_if(monitors_, [](const auto& monitor) { return monitor.expired(); });
  for (const auto& weak : monitors_) {
    if (auto monitor = weak.lock()) monitor->report(bundleIdentifier, state, pid);
  }
}

void RHVSystemService::ended(const std::string& bundleIdentifier, int pid) {
  std::vector<std::function<void()>> invalidated;
  {
    std::lock_guard lock(mutex_);
    auto it = running_.find(bundleIdentifier);
    // Ignores an end that does not belong to the run the table now holds.
    if (it == running_.end() || it->second.pid != pid) return;
    Running& app = it->second;
    app.ended = true;
    for (auto& [assertion, handler] : app.assertions) {
      // Handlers are moved out and queued once the lock is released, so each runs at most once and
      // may call back into the service.
      if (handler) invalidated.push_back(std::move(handler));
    }
    app.assertions.clear();
    std::error_code ignored;
    // setState() is not used for the end because it would write the state file again just after
    // its removal.
    fs::remove(stateFile(bundleIdentifier), ignored);
    app.state = RHVApplicationStateTerminated;
    tell(bundleIdentifier, RHVApplicationStateTerminated, 0);
    logger().log("%{public}@ (%{public}d) ended", bundleIdentifier, pid);
  }
  // Wakes terminateApplication(), which waits for the ended flag set above.
  endedChanged_.notify_all();
  for (auto& handler : invalidated) queue_->async(std::move(handler));
}

int RHVSystemService::pidForApplication(const std::string& bundleIdentifier) const {
  {
    std::lock_guard lock(mutex_);
    auto it = running_.find(bundleIdentifier);
    if (it != running_.end() && !it->second.ended) return it->second.pid;
  }
  // Asked only when this service does not run the application, and outside the lock, since it
  // reads files. 0 means it runs nowhere.
  auto other = readStateFile(bundleIdentifier);
  return other ? other->pid : 0;
}

RHVApplicationState RHVSystemService::applicationState(const std::string& bundleIdentifier) const {
  {
    std::lock_guard lock(mutex_);
    auto it = running_.find(bundleIdentifier);
    if (it != running_.end() && !it->second.ended) return it->second.state;
  }
  auto other = readStateFile(bundleIdentifier);
  return other ? other->state : RHVApplicationStateTerminated;
}

Status RHVSystemService::terminateApplication(const std::string& bundleIdentifier) {
  std::unique_lock lock(mutex_);
  auto it = running_.find(bundleIdentifier);
  if (it == running_.end() || it->second.ended) {
    lock.unlock();
    return terminateOtherProcessesApplication(bundleIdentifier);
  }
  // Copied because the wait below releases the lock, and the entry may by then describe another
  // run.
  const int pid = it->second.pid;
  ::kill(pid, SIGTERM);
  // A stopped process takes its signal only once it runs again.
  ::kill(pid, SIGCONT);
  auto over = [&] {
    auto now = running_.find(bundleIdentifier);
    // A new run under another pid also counts as over, so the wait cannot end up following the
    // wrong process.
    return now == running_.end() || now->second.pid != pid || now->second.ended;
  };
  if (!endedChanged_.wait_for(lock, kTerminateGrace, over)) {
    ::kill(pid, SIGKILL);
    // No time limit is needed here: SIGKILL cannot be caught or ignored, and the reaper then marks
    // the run as ended.
    endedChanged_.wait(lock, over);
  }
  return ok();
}

// An application another process launched (a daemon's earlier run, say): its state file
// names the process, checked by start time, and that process's launcher records its end.
Status RHVSystemService::terminateOtherProcessesApplication(const std::string& bundleIdentifier) {
  auto other = readStateFile(bundleIdentifier);
  if (!other || other->state == RHVApplicationStateTerminated) {
    return failure(kRHVErrorNoSuchApplication, bundleIdentifier + " does not run");
  }
  const int pid = other->pid;
  const unsigned long long start = other->startTime;
  // The process is not a child of this one, so it can be neither waited for nor signalled through
  // the condition variable; its state file is polled instead. A zombie already counts as gone, so
  // this does not depend on the launcher collecting it.
  auto over = [&] {
    auto now = readStateFile(bundleIdentifier);
    return !now || now->pid != pid || now->startTime != start || now->state == RHVApplicationStateTerminated;
  };
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);
  const auto deadline = std::chrono::steady_clock::now() + kTerminateGrace;
  while (!over()) {
    // After five seconds of polling every 5 ms the request becomes a kill, and the loop goes on
    // until the process has gone.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (!over()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ok();
}

std::vector<RHVSystemService::OpenRequest> RHVSystemService::openRequests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RHVSystemService::addMonitor(const std::shared_ptr<RHVApplicationStateMonitor>& monitor) {
  std::lock_guard lock(mutex_);
  monitors_.push_back(monitor);
}

void RHVSystemService::acquire(const std::shared_ptr<RHVProcessAssertion>& assertion,
                               RHVProcessAssertion::AcquisitionHandler handler) {
  bool acquired = false;
  {
    std::lock_guard lock(mutex_);
    auto it = running_.find(assertion->bundleIdentifier());
    if (it != running_.end() && !it->second.ended) {
      Running& app = it->second;
      // The address serves purely as a key. It cannot go stale, because the assertion's destructor
      // releases it. The empty handler is a place for setInvalidationHandler() to fill.
      app.assertions.emplace(assertion.get(), nullptr);
      // Only a suspended application changes state; one in the foreground just gains a holder.
      if (app.state == RHVApplicationStateBackgroundTaskSuspended) {
        ::kill(app.pid, SIGCONT);
        setState(it->first, app, RHVApplicationStateBackgroundRunning);
      }
      acquired = true;
      logger().log("Assertion \"%{public}@\" (reason %{public}lld) holds %{public}@", assertion->name(),
                   static_cast<long long>(assertion->reason()), it->first);
    }
  }
  // Queued for a refusal too, so the handler never runs under the mutex or inside the caller's own
  // call.
  if (handler) queue_->async([handler = std::move(handler), acquired] { handler(acquired); });
}

void RHVSystemService::release(const RHVProcessAssertion* assertion) {
  std::lock_guard lock(mutex_);
  for (auto& [bundleIdentifier, app] : running_) {
    // Erasing nothing skips the rest, which makes a second release harmless, such as the
    // destructor's after invalidate().
    if (app.ended || app.assertions.erase(assertion) == 0) continue;
    // With two assertions on an application launched suspended, the first release leaves it
    // running and the second stops it. One that a plain open has brought to the front keeps
    // running.
    if (app.assertions.empty() && app.launchedSuspended && app.state == RHVApplicationStateBackgroundRunning) {
      ::kill(app.pid, SIGSTOP);
      setState(bundleIdentifier, app, RHVApplicationStateBackgroundTaskSuspended);
    }
  }
}

bool RHVSystemService::holds(const RHVProcessAssertion* assertion) const {
  std::lock_guard lock(mutex_);
  for (const auto& [bundleIdentifier, app] : running_) {
    // False for an assertion that was never acquired, was released, or whose application has
    // ended.
    if (!app.ended && app.assertions.contains(assertion)) return true;
  }
  return false;
}

void RHVSystemService::setInvalidationHandler(const RHVProcessAssertion* assertion, std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  for (auto& [bundleIdentifier, app] : running_) {
    auto it = app.assertions.find(assertion);
    // A handler for an assertion that holds nothing is discarded, not called late.
    if (!app.ended && it != app.assertions.end()) it->second = std::move(handler);
  }
}

// ---- Monitor ------------------------------------------------------------------------------

std::shared_ptr<RHVApplicationStateMonitor> RHVApplicationStateMonitor::create(std::vector<std::string> bundleIdentifiers,
                                                                               std::shared_ptr<RHVSystemService> service,
                                                                               std::shared_ptr<dispatch::Queue> queue) {
  if (!service) service = RHVSystemService::sharedService();
  if (!queue) queue = dispatch::Queue::serial("com.orvek.applicationlifecycle.monitor");
  auto monitor =
      std::make_shared<RHVApplicationStateMonitor>(Private{}, std::move(bundleIdentifiers), service, std::move(queue));
  // Registered only once a shared_ptr owns the monitor, since the service keeps a weak reference
  // to it.
  service->addMonitor(monitor);
  return monitor;
}

RHVApplicationStateMonitor::RHVApplicationStateMonitor(Private, std::vector<std::string> bundleIdentifiers,
                                                       std::shared_ptr<RHVSystemService> service,
                                                       std::shared_ptr<dispatch::Queue> queue)
    : service_(std::move(service)),
      queue_(std::move(queue)),
      bundleIdentifiers_(bundleIdentifiers.begin(), bundleIdentifiers.end()) {}

RHVApplicationStateMonitor::~RHVApplicationStateMonitor() { invalidate(); }

void RHVApplicationStateMonitor::setHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void RHVApplicationStateMonitor::updateInterestedBundleIDs(std::vector<std::string> bundleIdentifiers) {
  std::lock_guard lock(mutex_);
  // Takes effect from the next report; deliveries already queued still arrive.
  bundleIdentifiers_ = std::set<std::string>(bundleIdentifiers.begin(), bundleIdentifiers.end());
}

// The caller must hold the monitor's mutex.
bool RHVApplicationStateMonitor::interested(const std::string& bundleIdentifier) const {
  return bundleIdentifiers_.empty() || bundleIdentifiers_.contains(bundleIdentifier);
}

RHVApplicationState RHVApplicationStateMonitor::applicationStateForApplication(const std::string& bundleIdentifier) const {
  return service_->applicationState(bundleIdentifier);
}

RHVApplicationState RHVApplicationStateMonitor::mostElevatedApplicationStateForPID(int pid) const {
  std::set<std::string> identifiers;
  {
    std::lock_guard lock(mutex_);
    // Copied so that this mutex is free before the service is asked. The service calls report()
    // with its own mutex held, and report() takes this one; locking in the opposite order here
    // could deadlock.
    identifiers = bundleIdentifiers_;
  }
  if (identifiers.empty()) {
    for (const auto& record : RHVApplications::installedApplications()) identifiers.insert(record.bundleIdentifier);
  }
  RHVApplicationState best = RHVApplicationStateUnknown;
  for (const auto& id : identifiers) {
    if (service_->pidForApplication(id) != pid) continue;
    // States compare by number: background running (4) and foreground running (8) give 8. If
    // nothing matches the pid, the answer stays Unknown (0).
    best = std::max(best, service_->applicationState(id));
  }
  return best;
}

void RHVApplicationStateMonitor::invalidate() {
  {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
    handler_ = nullptr;
  }
  // Waits for a handler that is running on the queue. The monitor's own mutex is already released,
  // so that handler can still call the monitor, and the recursive mutex lets it invalidate from
  // within.
  std::lock_guard delivering(delivery_->mutex);
  delivery_->invalidated = true;
}

void RHVApplicationStateMonitor::report(const std::string& bundleIdentifier, RHVApplicationState state, int pid) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (invalidated_ || !handler_ || !interested(bundleIdentifier)) return;
    // The handler is copied at report time, so replacing it later does not change deliveries
    // already queued.
    handler = handler_;
  }
  Dictionary information;
  information.set(kRHVApplicationStateDisplayIDKey, Value(bundleIdentifier));
  information.set(kRHVApplicationStateKey, Value(static_cast<std::int64_t>(state)));
  information.set(kRHVApplicationStateProcessIDKey, Value(static_cast<std::int64_t>(pid)));
  queue_->async([delivery = delivery_, handler = std::move(handler), information = std::move(information)] {
    // Held for the whole handler call, which is what invalidate() waits on. The flag is read under
    // it, so a delivery queued earlier does nothing after invalidation.
    std::lock_guard delivering(delivery->mutex);
    if (delivery->invalidated) return;
    handler(information);
  });
}

// ---- Assertion ----------------------------------------------------------------------------

std::shared_ptr<RHVProcessAssertion> RHVProcessAssertion::create(std::string bundleIdentifier, std::uint32_t flags,
                                                                 std::int64_t reason, std::string name,
                                                                 AcquisitionHandler acquisitionHandler,
                                                                 std::shared_ptr<RHVSystemService> service) {
  if (!service) service = RHVSystemService::sharedService();
  auto assertion = std::make_shared<RHVProcessAssertion>(Private{}, std::move(bundleIdentifier), flags, reason,
                                                         std::move(name), service);
  // The hold is taken before create() returns, so valid() already gives the right answer then;
  // just the handler comes later.
  service->acquire(assertion, std::move(acquisitionHandler));
  return assertion;
}

RHVProcessAssertion::RHVProcessAssertion(Private, std::string bundleIdentifier, std::uint32_t flags,
                                         std::int64_t reason, std::string name,
                                         std::shared_ptr<RHVSystemService> service)
    : bundleIdentifier_(std::move(bundleIdentifier)),
      flags_(flags),
      reason_(reason),
      name_(std::move(name)),
      service_(std::move(service)) {}

// Releasing here resumes normal suspension even if the owner never invalidated; the shared service
// pointer keeps the service alive until then.
RHVProcessAssertion::~RHVProcessAssertion() { service_->release(this); }

bool RHVProcessAssertion::valid() const { return service_->holds(this); }

void RHVProcessAssertion::setInvalidationHandler(std::function<void()> handler) {
  service_->setInvalidationHandler(this, std::move(handler));
}

void RHVProcessAssertion::invalidate() { service_->release(this); }

}  // namespace platform::apps
