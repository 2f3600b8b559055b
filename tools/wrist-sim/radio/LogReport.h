// The wrist device's side of a problem report: it hands its pairing logs to the phone
// outside the paired link.
//
//   1. It advertises the report service under its own name and waits for a phone's
//      central to connect.
//   2. It asks that central to pair. The radio gives this device a passkey to show; the
//      phone's user types it in. A wrong passkey, or none in time, fails the pairing; while
//      the phone stays connected the device asks again with a fresh passkey, at most
//      kMaxPairingRequests times per link.
//   3. Once bonded, it registers the report pipe endpoint, and when the pipe connects it
//      sends its logs as a streamable zip in messages of kChunkSize bytes, then an empty
//      message that ends the stream.
//   4. When the phone's link goes, it removes the temporary bond and stops advertising:
//      the report is over (Sent, or Failed when the logs had not gone out).
//
// Contract: made and used on the queue given to start(), where every callback runs; the
// host is this device's. One report per instance; status() tells how far it got.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Result.h"
#include "platform/bluetooth/PairingAgent.h"
#include "platform/bluetooth/PeripheralManager.h"
#include "platform/bluetooth/ScalablePipeManager.h"
#include "platform/dispatch/Queue.h"

namespace wristsim {

// What the phone's problem-report screen looks for.
inline constexpr const char* kReportServiceUUID = "3E9D1F60-7A4B-4C2D-9E8F-0A1B2C3D4E5F";
inline constexpr const char* kReportEndpointName = "trakleReporterEndpoint";
inline constexpr const char* kReportBuildFileName = "kivraBuildString.txt";

class LogReport : public platform::bluetooth::SJPeripheralManagerDelegate,
                  public platform::bluetooth::SJPairingAgentDelegate,
                  public platform::bluetooth::SJScalablePipeManagerDelegate,
                  public std::enable_shared_from_this<LogReport> {
 public:
  static constexpr std::size_t kChunkSize = 1000;
  static constexpr int kMaxPairingRequests = 3;
  static constexpr double kPairingRetryDelaySeconds = 1.0;

  enum class Stage { Advertising, Pairing, Sending, Sent, Done, Failed };

  struct Request {
    std::string localName;  // the advertised name
    platform::Data archive;  // the zip to send
  };

  static std::shared_ptr<LogReport> start(Request request, std::shared_ptr<platform::bluetooth::Host> host,
                                          std::shared_ptr<platform::dispatch::Queue> queue);
  ~LogReport() override;

  // The logs as the phone unpacks them: the build text in kReportBuildFileName, the log
  // lines in "pairing.log" and an archive metadata folder "META-INF"; packed as a
  // streamable zip. `scratch` is a folder the archive is made in (emptied first).
  static platform::Result<platform::Data> packLogs(const std::filesystem::path& scratch, const std::string& build,
                                                   const std::string& logText);

  Stage stage() const { return stage_; }
  // "report=STAGE attempt=N shown-passkey=N|none sent=BYTES": the pairing request of the
  // attempt and the passkey shown for it.
  std::string status() const;

  void peripheralManagerDidUpdateState(platform::bluetooth::SJPeripheralManager& manager) override;
  void peripheralManagerCentralDidConnect(platform::bluetooth::SJPeripheralManager& manager,
                                          const std::shared_ptr<platform::bluetooth::SJCentral>& central) override;
  void peripheralManagerCentralDidDisconnect(platform::bluetooth::SJPeripheralManager& manager,
                                             const std::shared_ptr<platform::bluetooth::SJCentral>& central,
                                             const std::optional<platform::Error>& error) override;
  void pairingAgentPeerDidRequestPairing(platform::bluetooth::SJPairingAgent& agent,
                                         const std::shared_ptr<platform::bluetooth::SJPeer>& peer, std::int64_t type,
                                         std::optional<std::int64_t> passkey) override;
  void pairingAgentPeerDidCompletePairing(platform::bluetooth::SJPairingAgent&,
                                          const std::shared_ptr<platform::bluetooth::SJPeer>& peer) override;
  void pairingAgentPeerDidFailToCompletePairing(platform::bluetooth::SJPairingAgent&,
                                                const std::shared_ptr<platform::bluetooth::SJPeer>& peer,
                                                const std::optional<platform::Error>& error) override;
  void scalablePipeManagerDidUpdateState(platform::bluetooth::SJScalablePipeManager& manager) override;
  void scalablePipeManagerPipeDidConnect(platform::bluetooth::SJScalablePipeManager&,
                                         const std::shared_ptr<platform::bluetooth::SJPipe>& pipe) override;

  struct Private {};
  LogReport(Private, Request request, std::shared_ptr<platform::bluetooth::Host> host,
            std::shared_ptr<platform::dispatch::Queue> queue);

 private:
  bool isPhone(const std::shared_ptr<platform::bluetooth::SJPeer>& peer) const;
  void requestPairing();
  void advertise();

  Request request_;
  std::shared_ptr<platform::bluetooth::Host> host_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::bluetooth::SJPeripheralManager> peripheral_;
  std::shared_ptr<platform::bluetooth::SJPairingAgent> agent_;
  std::shared_ptr<platform::bluetooth::SJScalablePipeManager> pipes_;
  std::shared_ptr<platform::bluetooth::SJCentral> phone_;
  Stage stage_ = Stage::Advertising;
  int pairingRequests_ = 0;
  std::optional<std::int64_t> shownPasskey_;
  std::size_t sent_ = 0;
};

}  // namespace wristsim
