#include "apps/Vazuda/pairing/TRVTrakleReporterController.h"
#include "apps/Vazuda/common/TRVAppNames.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/Files.h"
#include "platform/base/PercentEncoding.h"
#include "platform/base/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/zip/SZZipWriter.h"

namespace vazuda {

using namespace platform::ui;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSeparator = "\n-------------------------------------------------";
constexpr const char* kRegistryPairingErrorDomain = "com.orvek.veskregistry.pairingerror";
constexpr const char* kDeviceMessagingErrorDomain = "com.orvek.rvx.error";
constexpr const char* kFailAlertText =
    "An error occurred. You can still file a trakle against Tamsel Pairing | New Bugs.\n We've included alternate "
    "log gathering instructions in our template.\n Thank You.";

template <typename... Args>
void reporterLog(std::string_view format, const Args&... args) {
  mgb_setup_log().log(std::string("TrakleReporter --- ").append(format), args...);
}

std::optional<std::int64_t> storedCode(const char* key) {
  platform::Value value = platform::UserDefaults::shared().copyAppValue(key, kMGBVazudaConnectionIdentifier);
  if (!value.isInteger()) return std::nullopt;
  return value.int64Value();
}

void removeLogged(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) reporterLog("Error occurred while removing: %@", ec.message());
}

}  // namespace

std::shared_ptr<TRVTrakleReporterController> TRVTrakleReporterController::create(
    std::shared_ptr<platform::bluetooth::Host> host) {
  auto screen = std::make_shared<TRVTrakleReporterController>();
  screen->host_ = std::move(host);
  screen->loadViewIfNeeded();
  return screen;
}

void TRVTrakleReporterController::viewDidLoad() {
  transferController_ = TRVFileTransferController::create(MGBTrakleReporterServiceUUIDString, nullptr, true, host_);
  transferController_->setFilePath(platform::files::devicePath(kTRVKivraPairingLogsPath).string());
  std::weak_ptr<TRVTrakleReporterController> weak =
      std::static_pointer_cast<TRVTrakleReporterController>(shared_from_this());
  transferController_->setFileCleanupHandler([weak] {
    if (auto self = weak.lock()) self->startOfTransfer();
  });
  transferController_->setDelegate(weak);

  navigationItem().setTitle("Submit Report");
  cancelItem_ = std::make_shared<UIBarButtonItem>("Cancel", UIBarButtonItemStyle::Plain, [weak](UIBarButtonItem&) {
    if (auto self = weak.lock()) self->cancel();
  });
  navigationItem().setRightBarButtonItem(cancelItem_);

  view()->setBackgroundColor(UIColor::whiteColor());
  const double width = view()->bounds().width() - 40;
  lblEnterKey_ = std::make_shared<UILabel>(CGRect{{20, 100}, {width, 0}});
  lblEnterKey_->setTextAlignment(NSTextAlignment::Center);
  lblEnterKey_->setNumberOfLines(0);
  lblEnterKey_->setText(
      "From your Watch's language selection screen: Please click the crown and select \"Submit Trakle\". Then wait "
      "for logs to be gathered and a bluetooth code to appear.");
  CGSize fit = lblEnterKey_->sizeThatFits({width, 0});
  lblEnterKey_->setFrame({{20, 100}, {width, fit.height}});
  view()->addSubview(lblEnterKey_);

  const CGRect fieldFrame{{20, lblEnterKey_->frame().maxY()}, {width, 50}};
  txfWatchKey_ = std::make_shared<UITextField>(fieldFrame);
  txfWatchKey_->setBackgroundColor(std::nullopt);
  txfWatchKey_->textAlignment = NSTextAlignment::Center;
  txfWatchKey_->borderStyle = UITextBorderStyle::Line;
  txfWatchKey_->keyboardType = UIKeyboardType::NumberPad;
  txfWatchKey_->setDelegate(weak);
  txfWatchKey_->setHidden(true);
  view()->addSubview(txfWatchKey_);

  lblProgressIndicator_ = std::make_shared<UILabel>(fieldFrame);
  lblProgressIndicator_->setNumberOfLines(1);
  lblProgressIndicator_->setTextAlignment(NSTextAlignment::Center);
  lblProgressIndicator_->setHidden(true);
  view()->addSubview(lblProgressIndicator_);

  btnConnect_ = std::make_shared<UIButton>(UIButtonType::Custom,
                                           CGRect{{20 + width / 2 - 50, fieldFrame.maxY() + 20}, {100, 50}});
  btnConnect_->setTitle("Connect", UIControlStateNormal);
  btnConnect_->setBackgroundColor(UIColor::blackColor());
  btnConnect_->addTarget(this, [weak](UIControl&) {
    if (auto self = weak.lock()) self->connect();
  }, UIControlEventTouchUpInside);
  btnConnect_->setHidden(true);
  view()->addSubview(btnConnect_);

  view()->addGestureRecognizer(std::make_shared<UITapGestureRecognizer>([weak](UIGestureRecognizer&) {
    if (auto self = weak.lock()) self->txfWatchKey_->resignFirstResponder();
  }));

  transferController_->beginAwaitingTransfer();
}

void TRVTrakleReporterController::viewWillDisappear(bool) {
  if (transferController_) transferController_->cleanup();
}

bool TRVTrakleReporterController::textFieldShouldChangeCharactersInRange(UITextField& field, NSRange range,
                                                                         const std::string& replacement) {
  return field.text().size() - std::min(range.length, field.text().size()) + replacement.size() <= 6;
}

void TRVTrakleReporterController::connect() {
  const std::string text = txfWatchKey_->text();
  if (text.size() != 6) return;
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) return;
  transferController_->connectWithPasskey(std::stoll(text));
  lblEnterKey_->setText("Connecting to Watch");
  lblProgressIndicator_->setHidden(true);
  txfWatchKey_->setText("");
  txfWatchKey_->setHidden(true);
  txfWatchKey_->resignFirstResponder();
  btnConnect_->setHidden(true);
}

void TRVTrakleReporterController::hideEntry() {
  lblProgressIndicator_->setHidden(true);
  txfWatchKey_->setHidden(true);
  btnConnect_->setHidden(true);
}

void TRVTrakleReporterController::cancel() {
  if (cancelItem_) cancelItem_->setEnabled(false);
  dismissRequested_ = true;
  transferController_->cancelTimer();
  if (canDismiss_) {
    tellDelegateFinished();
    return;
  }
  lblEnterKey_->setText("Disconnecting devices");
  hideEntry();
  if (transferController_->watchDidRequestPair() && !transferController_->pairingCompleted()) {
    transferController_->cancel();
  }
}

void TRVTrakleReporterController::setCanDismiss(bool canDismiss) {
  canDismiss_ = canDismiss;
  if (canDismiss_ && dismissRequested_) cancel();
}

void TRVTrakleReporterController::tellDelegateFinished() {
  if (auto delegate = delegate_.lock()) delegate->trakleReporterDidFinish();
}

void TRVTrakleReporterController::didConnectPeripheral() { setCanDismiss(false); }

void TRVTrakleReporterController::beganAwaitingPasskey() {
  lblEnterKey_->setText("Please enter the 6 digit pin shown on your watch to start transferring logs");
  lblProgressIndicator_->setHidden(false);
  txfWatchKey_->setHidden(false);
  btnConnect_->setHidden(false);
}

void TRVTrakleReporterController::timeoutAwaitingPasskey() { txfWatchKey_->resignFirstResponder(); }

void TRVTrakleReporterController::pairingFailedWithIncorrectPasskey() {
  lblEnterKey_->setText("Incorrect pin. Please wait for the pin to change and enter the new 6 digit pin.");
  txfWatchKey_->setText("");
  hideEntry();
}

void TRVTrakleReporterController::pairingFailed() { setCanDismiss(true); }

void TRVTrakleReporterController::didCompletePairing() {
  lblEnterKey_->setText("Transferring Logs");
  lblProgressIndicator_->setText("0% Complete");
  lblProgressIndicator_->setHidden(false);
  txfWatchKey_->setText("");
  txfWatchKey_->setEnabled(false);
  txfWatchKey_->setHidden(false);
  btnConnect_->setHidden(true);
  setCanDismiss(true);
}

void TRVTrakleReporterController::extractionProgressChanged(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f%% Complete", fraction * 100);
  lblProgressIndicator_->setText(text);
}

void TRVTrakleReporterController::didDisconnectPeripheral() { setCanDismiss(true); }
void TRVTrakleReporterController::didUnpair() { setCanDismiss(true); }

void TRVTrakleReporterController::transferDone() {
  lblEnterKey_->setText("Done transferring logs. Preparing Trakle.");
  lblProgressIndicator_->setText("100% Complete");
  if (doneUnifyingLogs_) completionStep();
}

void TRVTrakleReporterController::transferFailed() { failTapToTrakle("Transfer failed"); }

void TRVTrakleReporterController::startOfTransfer() {
  fs::path kivra = platform::files::devicePath(kTRVKivraPairingLogsPath);
  if (fs::exists(kivra)) removeLogged(kivra);
  std::weak_ptr<TRVTrakleReporterController> weak =
      std::static_pointer_cast<TRVTrakleReporterController>(shared_from_this());
  platform::dispatch::Queue::global(platform::dispatch::QoS::Default)->async([weak] {
    if (auto self = weak.lock()) self->collectCompanionPairingLogs();
    platform::dispatch::Queue::main()->async([weak] {
      auto self = weak.lock();
      if (!self) return;
      self->doneUnifyingLogs_ = true;
      if (self->transferController_ && self->transferController_->didFinishTransfer()) self->completionStep();
    });
  });
}

// Runs on a background queue and touches only the file system.
void TRVTrakleReporterController::collectCompanionPairingLogs() {
  fs::path folder = platform::files::devicePath(kTRVCompanionPairingLogsPath);
  std::error_code ec;
  if (fs::exists(folder)) {
    fs::remove_all(folder, ec);
    if (ec) reporterLog("Error occurred while removing: %@", ec.message());
    else reporterLog("Successfully removed folder");
  }
  ec.clear();
  fs::create_directories(folder, ec);
  if (ec) reporterLog("Error occurred while creating: %@", ec.message());
  else reporterLog("Successfully created folder");

  for (const char* item : {kTRVRegistryStatePath}) {
    fs::path source = platform::files::devicePath(item);
    fs::path target = folder / source.filename();
    ec.clear();
    // A failing item is logged and skipped: the rest of the tree is still copied.
    if (fs::is_directory(source, ec)) {
      fs::create_directories(target, ec);
      for (auto it = fs::recursive_directory_iterator(source, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        std::error_code itemError;
        fs::path to = target / fs::relative(it->path(), source, itemError);
        if (it->is_directory(itemError)) fs::create_directories(to, itemError);
        else fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, itemError);
        if (itemError) {
          reporterLog("File Error (%@) occurred copying item at path (%@)", itemError.message(), it->path().string());
        }
      }
    } else {
      fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) reporterLog("Error occurred while copying file (%@) in filePath (%@)", ec.message(), item);
    else reporterLog("Successfully copied file (%@)", item);
  }
}

void TRVTrakleReporterController::fetchKivraBuildString() {
  fs::path file = platform::files::devicePath(kTRVKivraPairingLogsPath) / MGBTrakleReporterKivraBuildStringSubpath;
  std::ifstream in(file, std::ios::binary);
  if (in) {
    kivraBuildString_ = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    reporterLog("Successfully retrieved kivra build string");
  } else {
    reporterLog("Could not retrieve kivra build string");
  }
  std::error_code ignored;
  fs::remove(file, ignored);
}

void TRVTrakleReporterController::deleteMetaInfoFolder() {
  fs::path meta = platform::files::devicePath(kTRVKivraPairingLogsPath) / "META-INF";
  if (fs::exists(meta)) removeLogged(meta);
}

void TRVTrakleReporterController::completionStep() {
  // The transfer's end and the end of the gathering may come in either order.
  if (completed_) return;
  completed_ = true;
  fetchKivraBuildString();
  deleteMetaInfoFolder();
  composeTrakle();
  // After a packing failure its alert's OK ends the screen, not this step.
  if (!packingFailed_) tellDelegateFinished();
}

std::string TRVTrakleReporterController::composeTrakleDescription() const {
  const auto registryCode = storedCode(kMGBVazudaLastZRFailureCode);
  const auto messagingCode = storedCode(MGBVazudaLastRVXFailureCode);
  bool hasBuild = false;
  const std::string companionBuild = platform::UserDefaults::shared().getAppStringValue(
      kMGBBuildVersionKey, kMGBSupportDomain, &hasBuild);
  std::string text = "This trakle was generated using Tap-To-Trakle";
  if (hasBuild && !companionBuild.empty()) {
    text += kSeparator;
    text += "\n\nCompanion Build: " + companionBuild;
  } else if (kivraBuildString_) {
    text += kSeparator;
  }
  if (kivraBuildString_) text += "\n\nKivra Build: " + *kivraBuildString_;
  if (registryCode || messagingCode) {
    text += kSeparator;
    text += "\n\nThese error codes correspond to the latest VeskRegistry and RVX errors to occur on the device";
  }
  if (registryCode) {
    text += "\n\nVeskRegistry error code: " + std::to_string(*registryCode);
    text += "\nVeskRegistry error description: " +
            platform::Error(kRegistryPairingErrorDomain, *registryCode).description();
  }
  if (messagingCode) {
    text += "\n\nRVX error code: " + std::to_string(*messagingCode);
    text += "\nRVX error description: " + platform::Error(kDeviceMessagingErrorDomain, *messagingCode).description();
  }
  return text;
}

std::string TRVTrakleReporterController::trakleURL(const std::string& description, const std::string& kivraArchive,
                                                   const std::string& companionArchive) {
  const std::pair<const char*, std::string> items[] = {
      {"ComponentName", "Tamsel Pairing"},
      {"ComponentVersion", "New Bugs"},
      {"ComponentID", std::to_string(576381)},
      {"Title", "Pairing Failure (TTT)"},
      {"Classification", "Serious Bug"},
      {"Reproducibility", "I Didn't Try"},
      {"Description", description},
      {"ExtensionIdentifiers", kTRVDiagnosticExtensionIdentifier},
      {"Attachments", kivraArchive + "," + companionArchive},
  };
  std::string url = "tap-to-trakle://new";
  char joiner = '?';
  for (const auto& [name, value] : items) {
    url += joiner;
    url += name;
    url += '=';
    // What a query value may carry as it is; '&', '=', '+' and the rest are escaped.
    url += platform::percentEncoded(value, "/:,@");
    joiner = '&';
  }
  return url;
}

std::pair<std::string, bool> TRVTrakleReporterController::zipLogDir(const std::string& folder) {
  const std::string archive = folder + ".zip";
  reporterLog("Zipping %@ into %@", folder, archive);
  int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    reporterLog("Could not create output file: %@", archive);
    return {archive, false};
  }
  bool ok = platform::zip::writeStreamableZip(folder, fd).ok();
  reporterLog(ok ? "Created zip file" : "Could not create zip file");
  ::close(fd);
  reporterLog("Closed file");
  return {archive, ok};
}

void TRVTrakleReporterController::composeTrakle() {
  const std::string description = composeTrakleDescription();
  auto kivra = zipLogDir(platform::files::devicePath(kTRVKivraPairingLogsPath).string());
  auto companion = zipLogDir(platform::files::devicePath(kTRVCompanionPairingLogsPath).string());
  if (!kivra.second || !companion.second) {
    packingFailed_ = true;
    failTapToTrakle("Could not create local zip file");
  }
  UIApplication::sharedApplication().openURL(trakleURL(description, kivra.first, companion.first));
}

void TRVTrakleReporterController::failTapToTrakle(const std::string& message) {
  reporterLog("%@", message);
  lblEnterKey_->setText(message);
  hideEntry();
  auto alert = UIAlertController::alertControllerWithTitle(message, kFailAlertText, UIAlertControllerStyle::Alert);
  std::weak_ptr<TRVTrakleReporterController> weak =
      std::static_pointer_cast<TRVTrakleReporterController>(shared_from_this());
  alert->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyle::Default, [weak](UIAlertAction&) {
    if (auto self = weak.lock()) self->tellDelegateFinished();
  }));
  mgb_vazuda_log().log("Presenting 'fail TTT' alert");
  presentViewController(alert, true);
}

}  // namespace vazuda
