/*
 * Packs logs into a zip archive and delivers it to one phone over Bluetooth. A report moves
 * through stages driven by callbacks: it advertises, pairs with the first central that connects,
 * opens a pipe once paired, writes the archive in chunks and ends when the phone disconnects.
 * Callbacks check the current stage, and those about a peer also check that it is the chosen
 * phone, so late or foreign events change nothing. The managers hold the report weakly, so its
 * owner must keep it alive.
 */
#include "tools/wrist-sim/radio/LogReport.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/zip/SZZipWriter.h"

namespace wristsim {

using namespace platform;
using namespace platform::bluetooth;
namespace fs = std::filesystem;

namespace {

auto& reportLog() { return log::Logger::get("com.orvek.wristsim", "report"); }

const char* stageName(LogReport::Stage stage) {
  switch (stage) {
    case LogReport::Stage::Advertising: return "advertising";
    case LogReport::Stage::Pairing: return "pairing";
    case LogReport::Stage::Sending: return "sending";
    case LogReport::Stage::Sent: return "sent";
    case LogReport::Stage::Done: return "done";
    case LogReport::Stage::Failed: return "failed";
  }
  return "?";
}

}  // namespace

// Deletes whatever is in the scratch folder first, so the caller must pass one that holds nothing
// else of value. What comes back is the finished archive's bytes; the files stay on disk.
Result<Data> LogReport::packLogs(const fs::path& scratch, const std::string& build, const std::string& logText) {
  std::error_code error;
  fs::remove_all(scratch, error);
  const fs::path logs = scratch / "logs";
  fs::create_directories(logs / "META-INF", error);
  if (error) return Error::withDescription("wristsim.report", 1, "cannot make " + logs.string() + ": " + error.message());
  // Each stream is a temporary that closes at the end of its statement, so the contents are
  // flushed before the archive is written.
  std::ofstream(logs / kReportBuildFileName) << build;
  std::ofstream(logs / "pairing.log") << logText;
  std::ofstream(logs / "META-INF" / "manifest.txt") << kReportBuildFileName << "\npairing.log\n";
  // Placed beside the logs folder and not in it, so the archive does not take itself in.
  const fs::path file = scratch / "logs.zip";
  // Readable by the owner only, as the archive holds logs.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Error::withDescription("wristsim.report", 2, "cannot write " + file.string());
  auto written = zip::writeStreamableZip(logs, fd);
  ::close(fd);
  if (!written.ok()) return written.error();
  return files::readFile(file);
}

// Setup is split from the constructor because weak_from_this() gives a usable pointer only once a
// shared_ptr owns the object.
std::shared_ptr<LogReport> LogReport::start(Request request, std::shared_ptr<Host> host,
                                            std::shared_ptr<dispatch::Queue> queue) {
  auto report = std::make_shared<LogReport>(Private{}, std::move(request), std::move(host), std::move(queue));
  report->peripheral_ = SJPeripheralManager::create(report->weak_from_this(), report->queue_, report->host_);
  report->agent_ = report->peripheral_->sharedPairingAgent();
  report->agent_->setDelegate(std::weak_ptr<SJPairingAgentDelegate>(report));
  reportLog().log("Reporting %zu bytes of logs under \"%{public}@\"", report->request_.archive.size(),
                  report->request_.localName);
  return report;
}

LogReport::LogReport(Private, Request request, std::shared_ptr<Host> host, std::shared_ptr<dispatch::Queue> queue)
    : request_(std::move(request)), host_(std::move(host)), queue_(std::move(queue)) {}

// Delegates are detached before anything is shut down, so the teardown calls do not report back to
// an object being destroyed. The null checks matter because pipes_ exists only after a completed
// pairing.
LogReport::~LogReport() {
  if (agent_) agent_->setDelegate({});
  if (pipes_) {
    pipes_->setDelegate({});
    pipes_->unregisterEndpoint(kReportEndpointName);
  }
  if (peripheral_) {
    peripheral_->setDelegate({});
    if (peripheral_->isAdvertising()) peripheral_->stopAdvertising();
  }
}

// One line for a test or user to read, for example "report=pairing attempt=1 shown-passkey=none
// sent=0" before the passkey arrives. The passkey stays in it until the next pairing request
// clears it.
std::string LogReport::status() const {
  return std::string("report=") + stageName(stage_) + " attempt=" + std::to_string(pairingRequests_) +
         " shown-passkey=" + (shownPasskey_ ? std::to_string(*shownPasskey_) : std::string("none")) +
         " sent=" + std::to_string(sent_);
}

// Compares identifiers and not pointers, so another object for the same phone still matches. False
// until a phone has been chosen.
bool LogReport::isPhone(const std::shared_ptr<SJPeer>& peer) const {
  return peer && phone_ && peer->identifier() == phone_->identifier();
}

// Does nothing until the radio is on, so it hangs on the state callback. Once a phone is chosen
// the stage has moved on, and a later power change does not start advertising again.
void LogReport::advertise() {
  if (stage_ != Stage::Advertising || peripheral_->state() != SJManagerState::PoweredOn) return;
  peripheral_->startAdvertising({{kSJAdvertisementDataLocalNameKey, Value(request_.localName)},
                                 {kSJAdvertisementDataServiceUUIDsKey,
                                  Value(Array{Value(*Uuid::parse(kReportServiceUUID))})}});
}

void LogReport::peripheralManagerDidUpdateState(SJPeripheralManager&) { advertise(); }

void LogReport::peripheralManagerCentralDidConnect(SJPeripheralManager& manager,
                                                   const std::shared_ptr<SJCentral>& central) {
  // One phone per report; another central that connects meanwhile is left alone.
  if (stage_ != Stage::Advertising || phone_) return;
  reportLog().log("Phone %{public}@ connected for the report", central->identifier());
  // The phone and the stage must both be set before requestPairing(), which returns at once
  // without them.
  phone_ = central;
  manager.stopAdvertising();
  stage_ = Stage::Pairing;
  requestPairing();
}

void LogReport::requestPairing() {
  // Matters for the delayed retry: the phone may have left during the wait, which moves the stage
  // to Failed and makes the retry a no-op.
  if (stage_ != Stage::Pairing || !phone_) return;
  ++pairingRequests_;
  // The old passkey belongs to the failed attempt and must not be shown for the new one.
  shownPasskey_.reset();
  agent_->pairPeer(phone_);
}

void LogReport::pairingAgentPeerDidRequestPairing(SJPairingAgent& agent, const std::shared_ptr<SJPeer>& peer,
                                                  std::int64_t type, std::optional<std::int64_t> passkey) {
  if (!isPhone(peer) || stage_ != Stage::Pairing) return;
  // Only the form where this device displays a passkey is answered; other pairing types get no
  // response from here.
  if (type != static_cast<std::int64_t>(SJPairingType::PasskeyDisplay) || !passkey) return;
  // On this device's screen for the user to type; not in the log.
  reportLog().log("Showing the report passkey");
  shownPasskey_ = passkey;
  agent.respondToPairingRequest(peer, type, true, {{kSJPairingDataPasskey, Value(*passkey)}});
}

void LogReport::pairingAgentPeerDidCompletePairing(SJPairingAgent&, const std::shared_ptr<SJPeer>& peer) {
  if (!isPhone(peer) || stage_ != Stage::Pairing) return;
  reportLog().log("Paired with %{public}@ for the report; opening the pipe", peer->identifier());
  stage_ = Stage::Sending;
  // Creating the manager does not open the pipe yet: the endpoint is registered when the manager
  // reports that it is powered on.
  pipes_ = SJScalablePipeManager::create(weak_from_this(), queue_, host_);
}

void LogReport::pairingAgentPeerDidFailToCompletePairing(SJPairingAgent&, const std::shared_ptr<SJPeer>& peer,
                                                         const std::optional<Error>& error) {
  if (!isPhone(peer) || stage_ != Stage::Pairing) return;
  reportLog().log("The report pairing failed: %@", error);
  // The count includes the first request. Were the limit 3, the first and second failures would
  // each schedule a retry and the third would end the report.
  if (pairingRequests_ >= kMaxPairingRequests) {
    stage_ = Stage::Failed;
    return;
  }
  // A passkey of its own for the next try, once the phone has taken in the failure.
  queue_->after(kPairingRetryDelaySeconds, [weak = weak_from_this()] {
    // The weak pointer lets the report be destroyed during the delay; the block then does nothing.
    if (auto self = weak.lock()) self->requestPairing();
  });
}

void LogReport::scalablePipeManagerDidUpdateState(SJScalablePipeManager& manager) {
  // The stage check keeps a state change after the transfer, or after a failure, from offering the
  // endpoint again.
  if (manager.state() == SJManagerState::PoweredOn && stage_ == Stage::Sending) {
    manager.registerEndpoint(kReportEndpointName, 0, 2);
  }
}

void LogReport::scalablePipeManagerPipeDidConnect(SJScalablePipeManager&, const std::shared_ptr<SJPipe>& pipe) {
  if (stage_ != Stage::Sending || pipe->name() != kReportEndpointName || !isPhone(pipe->peer())) return;
  const Data& archive = request_.archive;
  // Sends the whole archive within this one callback. With a chunk size of 1000, 2500 bytes would
  // go as 0-1000, 1000-2000 and 2000-2500.
  for (std::size_t at = 0; at < archive.size(); at += kChunkSize) {
    std::size_t end = std::min(archive.size(), at + kChunkSize);
    if (!pipe->send(Data(archive.begin() + static_cast<long>(at), archive.begin() + static_cast<long>(end)))) {
      reportLog().error("The report pipe closed after %zu bytes", sent_);
      stage_ = Stage::Failed;
      return;
    }
    // Advanced only after a chunk was accepted, so on failure it tells how many bytes the pipe
    // took.
    sent_ = end;
  }
  // The loop yields no empty chunk of its own, so this empty send stands apart from the data. For
  // an empty archive it is the only send.
  pipe->send({});
  reportLog().log("Sent %zu bytes of logs", sent_);
  // Means handed to the pipe, not received: Done waits for the phone to disconnect.
  stage_ = Stage::Sent;
}

void LogReport::peripheralManagerCentralDidDisconnect(SJPeripheralManager&, const std::shared_ptr<SJCentral>& central,
                                                      const std::optional<Error>&) {
  if (!isPhone(central)) return;
  reportLog().log("The phone left the report");
  // The bond was only for the report: a device sends one from the pairing screen, paired
  // with no phone, so no link key rides on it (the phone's side forgets it too).
  agent_->unpairPeer(phone_);
  if (pipes_) pipes_->unregisterEndpoint(kReportEndpointName);
  // The same event ends the report either way: leaving after the last chunk completes it, leaving
  // during pairing or sending fails it.
  stage_ = stage_ == Stage::Sent ? Stage::Done : Stage::Failed;
}

}  // namespace wristsim
