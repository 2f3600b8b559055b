// The internal problem-report screen: pulls the wrist's pairing logs over the report pipe,
// gathers the phone's beside them, packs both and opens the bug-report tool with them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "apps/Vazuda/pairing/TRVFileTransferController.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Views.h"

namespace vazuda {

inline constexpr const char* kTRVKivraPairingLogsPath = "/var/mobile/Library/Logs/kivraPairingLogs";
inline constexpr const char* kTRVCompanionPairingLogsPath = "/var/mobile/Library/Logs/companionPairingLogs";
inline constexpr const char* kTRVRegistryStatePath = "/var/mobile/Library/DeviceRegistry.state";
// The phone's system build, a device setting of the support domain.
inline constexpr const char* kMGBBuildVersionKey = "BuildVersion";
inline constexpr const char* kTRVDiagnosticExtensionIdentifier = "com.orvek.diagnostics.capture";

class TRVTrakleReporterDelegate {
 public:
  virtual ~TRVTrakleReporterDelegate() = default;
  virtual void trakleReporterDidFinish() = 0;
};

class TRVTrakleReporterController : public platform::ui::UIViewController,
                                    public TRVFileTransferControllerDelegate,
                                    public platform::ui::UITextFieldDelegate {
 public:
  // Loads the view, which starts the transfer. `host`: the Bluetooth device to use; the
  // process's own when none.
  static std::shared_ptr<TRVTrakleReporterController> create(
      std::shared_ptr<platform::bluetooth::Host> host = nullptr);
  std::string className() const override { return "TRVTrakleReporterController"; }

  void setDelegate(std::weak_ptr<TRVTrakleReporterDelegate> delegate) { delegate_ = std::move(delegate); }
  const std::shared_ptr<TRVFileTransferController>& transferController() const { return transferController_; }
  const std::shared_ptr<platform::ui::UILabel>& statusLabel() const { return lblEnterKey_; }
  const std::shared_ptr<platform::ui::UILabel>& progressLabel() const { return lblProgressIndicator_; }
  const std::shared_ptr<platform::ui::UITextField>& passkeyField() const { return txfWatchKey_; }
  const std::shared_ptr<platform::ui::UIButton>& connectButton() const { return btnConnect_; }
  bool canDismiss() const { return canDismiss_; }
  const std::optional<std::string>& kivraBuildString() const { return kivraBuildString_; }

  void connect();
  void cancel();

  // The report text from the builds and the last pairing error codes.
  std::string composeTrakleDescription() const;
  // The bug-report tool's URL with the report and both archives.
  static std::string trakleURL(const std::string& description, const std::string& kivraArchive,
                               const std::string& companionArchive);
  // Packs a folder into "<folder>.zip"; the archive path, and whether packing worked.
  static std::pair<std::string, bool> zipLogDir(const std::string& folder);

  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;

  bool textFieldShouldChangeCharactersInRange(platform::ui::UITextField&, platform::ui::NSRange range,
                                              const std::string& replacement) override;

  void beganAwaitingPasskey() override;
  void timeoutAwaitingPasskey() override;
  void pairingFailed() override;
  void pairingFailedWithIncorrectPasskey() override;
  void didCompletePairing() override;
  void didConnectPeripheral() override;
  void didDisconnectPeripheral() override;
  void didUnpair() override;
  void transferDone() override;
  void transferFailed() override;
  void extractionProgressChanged(double fraction) override;

 private:
  void setCanDismiss(bool canDismiss);
  void startOfTransfer();
  void collectCompanionPairingLogs();
  void fetchKivraBuildString();
  void deleteMetaInfoFolder();
  void completionStep();
  void composeTrakle();
  void failTapToTrakle(const std::string& message);
  void tellDelegateFinished();
  void hideEntry();

  std::weak_ptr<TRVTrakleReporterDelegate> delegate_;
  std::shared_ptr<platform::bluetooth::Host> host_;
  std::shared_ptr<TRVFileTransferController> transferController_;
  std::optional<std::string> kivraBuildString_;
  bool canDismiss_ = true;
  bool dismissRequested_ = false;
  bool doneUnifyingLogs_ = false;
  bool completed_ = false;
  bool packingFailed_ = false;
  std::shared_ptr<platform::ui::UILabel> lblEnterKey_;
  std::shared_ptr<platform::ui::UITextField> txfWatchKey_;
  std::shared_ptr<platform::ui::UILabel> lblProgressIndicator_;
  std::shared_ptr<platform::ui::UIButton> btnConnect_;
  std::shared_ptr<platform::ui::UIBarButtonItem> cancelItem_;
};

}  // namespace vazuda
