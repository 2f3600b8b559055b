// One wrist app carried to the paired wrist device and installed there: install snapshot,
// the shared socket, hello, the app as a zip stream, install start, progress, install done.
//
// Messages are dictionaries whose "T" is the type: 1 hello, 2 hello response, 3 transfer
// done, 4 install start, 5 install progress, 6 install done, 7 cancel, 8 cancel confirmed,
// 9 reset. Progress is reported in three phases (0 preparation, 1 transfer, 2 install on
// the wrist device) with the fraction clamped to at most 1.0.
//
// Contract: the completion is called exactly once, on the operation's queue, with no error
// or a kBXLErrorDomain error (codes the wrist device reports travel as they are); a later
// attempt is logged and dropped. A completion with an error resets the socket; one without
// ends the conversation with a reset message. The staging folder the snapshot goes to is
// named after the phone app's identifier, so an identifier that could name a folder
// outside the staging folder fails the install (code 7) before anything is made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/app-install/BraxilSender/BXLStreamingZipSocketSender.h"
#include "daemons/app-install/Shared/BXLRVXSocketManager.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/PowerAssertion.h"
#include "platform/launch/Transaction.h"

namespace braxil {

inline constexpr double kBXLInstallWatchdogSeconds = 900;
inline constexpr std::uint64_t kBXLWiFiThresholdBytes = 5 * 1024 * 1024;

class BXLServerInstallOperation : public BXLRVXSocketManagerDelegate,
                                  public std::enable_shared_from_this<BXLServerInstallOperation> {
 public:
  using Completion = std::function<void(const std::optional<platform::Error>& error)>;
  using ProgressBlock = std::function<void(std::uint64_t phase, double percent)>;

  static std::shared_ptr<BXLServerInstallOperation> installOperationForCompanionAppBundleIdentifier(
      std::string companionAppBundleID, std::string watchAppBundleID,
      std::shared_ptr<BXLRVXSocketManager> socketManager = nullptr);

  const std::string& companionAppBundleID() const { return companion_; }
  const std::string& watchAppBundleID() const { return watch_; }

  ProgressBlock progressBlock;
  std::optional<platform::Dictionary> appSettingsDict;
  bool installPlaceholder = false;
  bool isUserInitiated = false;
  std::optional<platform::Dictionary> provisioningProfiles;
  std::optional<platform::Dictionary> requiredDeviceCapabilities;

  // Virtual so that the install queue's tests can script an install without a wrist.
  virtual void beginWithCompletionBlock(Completion completion);
  virtual void cancel();

  void receivedDictionaryOrData(const platform::Value& object) override;
  void socketDidCloseWithError(const platform::Error& error) override;

  ~BXLServerInstallOperation() override;
  struct Private {};
  BXLServerInstallOperation(Private, std::string companion, std::string watch,
                            std::shared_ptr<BXLRVXSocketManager> socketManager);

 private:
  void prepForTransferAndInstall();
  void sendHello(const std::string& watchAppBundleID, std::uint64_t size);
  void startStream();
  void startInstall();
  void sendCancelMessage();
  void armWatchdog();
  void disarmWatchdog();
  void callProgress(std::uint64_t phase, double percent);
  void callCompletion(const std::optional<platform::Error>& error);

  std::string companion_;
  std::string watch_;
  std::shared_ptr<BXLRVXSocketManager> sockets_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  Completion completion_;
  std::uint64_t lastPhase_ = 0;
  double lastPercent_ = 0;
  std::filesystem::path tempDir_;
  std::filesystem::path snapshotURL_;
  bool acquiredSocket_ = false;
  std::shared_ptr<BXLStreamingZipSocketSender> sender_;
  std::uint8_t nextMessageType_ = 0;
  bool cancelled_ = false;
  std::shared_ptr<platform::launch::Transaction> transaction_;
  std::optional<platform::launch::PowerAssertionId> powerAssertion_;
  std::uint64_t watchdog_ = 0;  // generation of the armed watchdog; 0: disarmed
  std::uint64_t watchdogGeneration_ = 0;
  std::chrono::steady_clock::time_point transferStart_;
  bool gotTransferDone_ = false;
  bool gotStreamingZipComplete_ = false;
};

}  // namespace braxil
