/*
 * Shows an alert by writing a small text file and takes it away by removing that file. create()
 * writes the record, builds the alert around it and may queue a scripted answer. That answer,
 * cancel() and the destructor all go through finish(), where the first response wins. The stored
 * response, guarded by the mutex, is both the answer and the mark that the alert is over.
 */
#include "platform/alerts/SystemAlert.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace platform::alerts {

namespace {

auto& alertLog() { return log::Logger::get("platform.alerts", "alert"); }

std::filesystem::path screenDirectory() { return files::devicePath("/var/run/alerts"); }

// A last line without a newline is kept, while a final newline adds no empty line: "H\nM\nOK\n"
// gives three lines. Empty lines in between stay, so the fields keep their positions.
std::vector<std::string> lines(const Data& data) {
  std::vector<std::string> out;
  std::string line;
  for (auto byte : data) {
    if (byte == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(byte));
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

// A line break inside a field would push every later field down one line in the record.
std::string oneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

std::vector<std::vector<std::string>> alertsOnScreen() {
  std::vector<std::vector<std::string>> out;
  std::error_code ec;
  std::vector<std::filesystem::path> names;
  // With the error code given, a directory that does not exist yet yields no entries instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(screenDirectory(), ec)) {
    if (entry.path().filename().string().rfind("alert-", 0) == 0) names.push_back(entry.path());
  }
  // Directory order is unspecified. The zero-padded numbers make one process's alerts sort by
  // creation, with 000002 before 000010, up to 999999.
  std::sort(names.begin(), names.end());
  for (const auto& path : names) {
    auto data = files::readFile(path);
    if (data.ok()) out.push_back(lines(*data));
  }
  return out;
}

Result<std::shared_ptr<SystemAlert>> SystemAlert::create(SystemAlertRequest request) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kAlertSettingsDomain);
  if (defaults.getAppBooleanValue("CreateFails", kAlertSettingsDomain)) {
    return Error::withDescription(kAlertErrorDomain, 1, "The alert could not be created");
  }
  static std::atomic<std::uint64_t> next{1};
  const auto directory = screenDirectory();
  if (auto status = files::createDirectory(directory, files::Intermediates::Create); !status.ok()) {
    return status.error();
  }
  char name[64];
  std::snprintf(name, sizeof name, "alert-%08d-%06llu", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(next++));
  std::string text = oneLine(request.header) + "\n" + oneLine(request.message) + "\n" + oneLine(request.defaultButton);
  if (request.alternateButton) text += "\n" + oneLine(*request.alternateButton);
  if (request.otherButton) text += "\n" + oneLine(*request.otherButton);
  text += "\n";
  const auto record = directory / name;
  if (auto status = files::writeAtomically(record, Data(text.begin(), text.end()), files::DataProtection::None,
                                           files::Durability::Deferred);
      !status.ok()) {
    return status.error();
  }
  alertLog().log("Shown alert \"%{public}s\"", request.header);
  // Made only after the record is written, so a failed write leaves no alert behind. From here on
  // the object removes the file.
  auto alert = std::make_shared<SystemAlert>(Private{}, std::move(request), record);

  const std::string scripted = defaults.getAppStringValue("ScriptedAnswer", kAlertSettingsDomain);
  // Stays empty for any other text, and then nothing is queued.
  std::optional<SystemAlertResponse> answer;
  if (scripted == "default") answer = SystemAlertResponse::Default;
  if (scripted == "alternate") answer = SystemAlertResponse::Alternate;
  if (scripted == "other") answer = SystemAlertResponse::Other;
  if (answer) {
    static const auto queue = dispatch::Queue::serial("com.orvek.alerts.scripted");
    const double delay = std::max(0.0, defaults.getAppDoubleValue("ScriptedAnswerDelay", kAlertSettingsDomain));
    // The queued answer must not keep the alert alive. If the owner drops it first, the destructor
    // cancels it and the late answer finds nothing.
    std::weak_ptr<SystemAlert> weak = alert;
    queue->after(delay, [weak, response = *answer] {
      if (auto a = weak.lock()) a->finish(response);
    });
  }
  return alert;
}

SystemAlert::SystemAlert(Private, SystemAlertRequest request, std::filesystem::path record)
    : request_(std::move(request)), record_(std::move(record)) {}

SystemAlert::~SystemAlert() { finish(SystemAlertResponse::Cancelled); }

SystemAlertResponse SystemAlert::waitForResponse() {
  std::unique_lock lock(mutex_);
  // The predicate covers an answer that came before the wait began, as well as spurious wakeups.
  done_.wait(lock, [&] { return response_.has_value(); });
  return *response_;
}

void SystemAlert::cancel() { finish(SystemAlertResponse::Cancelled); }

bool SystemAlert::isShown() const {
  std::lock_guard lock(mutex_);
  return !response_;
}

void SystemAlert::finish(SystemAlertResponse response) {
  {
    std::lock_guard lock(mutex_);
    if (response_) return;
    // Set and followed by the file's removal under one lock, so a waiter that sees the response
    // also finds the record gone.
    response_ = response;
    (void)files::removeItem(record_);
  }
  alertLog().log("Alert \"%{public}s\" %{public}s", request_.header,
                 std::string(response == SystemAlertResponse::Cancelled ? "taken away" : "answered"));
  done_.notify_all();
}

}  // namespace platform::alerts
