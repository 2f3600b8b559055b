// Pairing without the camera: a modal navigation flow whose root page lists the wrist
// devices found nearby while it is on screen, and pushes a page for the one chosen. The
// base classes here hold the layout, the refresh and the navigation; what is discovered,
// how a row reads and what a choice leads to are hooks of the subclasses (the secure
// pairing flow below).
//
// Contract:
// - Discovery and the 1.5 s refresh live exactly while the list page is on screen: they
//   start at will-appear (one timer however often it appears) and stop at will-disappear
//   or destruction.
// - A hook left unimplemented logs "%s should be overridden by subclasses" and answers
//   nothing: an empty list, empty titles, nothing pushed.
// - The list shows one inert placeholder row while nothing is found.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "apps/Vazuda/common/TRVNavigationController.h"
#include "apps/Vazuda/registry/TRVAppServices.h"
#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "platform/dispatch/Source.h"
#include "platform/ui/Table.h"
#include "platform/ui/Views.h"

namespace vazuda {

class TRVPasskeyEntryViewController;

// What the start page hears from the flow.
class TRVManualPairingDelegate {
 public:
  virtual ~TRVManualPairingDelegate() = default;
  virtual void didCancelManualPairing() = 0;
  virtual void didCompleteManualPairing() = 0;
};

class TRVManualPairingHeader : public platform::ui::UIView {
 public:
  explicit TRVManualPairingHeader(platform::ui::CGRect frame = {});
  std::string className() const override { return "TRVManualPairingHeader"; }
  // Asks both hooks once; made by the list page right after construction.
  void setUp();
  virtual std::string pairingInstructionAttributedString() const;
  virtual std::string deviceListTitleName() const;
  void layoutSubviews() override;
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;
  const std::shared_ptr<platform::ui::UILabel>& headerLabel() const { return headerLabel_; }
  const std::shared_ptr<platform::ui::UILabel>& devices() const { return devices_; }

 private:
  std::shared_ptr<platform::ui::UILabel> headerLabel_;
  std::shared_ptr<platform::ui::UILabel> devices_;
};

class TRVManualPairingViewController : public platform::ui::UITableViewController {
 public:
  TRVManualPairingViewController();
  ~TRVManualPairingViewController() override;
  std::string className() const override { return "TRVManualPairingViewController"; }
  // Builds the header and the bar (the hooks need the subclass to exist).
  void initWithStyle();

  // Hooks.
  virtual std::shared_ptr<TRVManualPairingHeader> makeHeader();
  // Whether displayedDevices changed since the last call.
  virtual bool updateDiscoveredDevices();
  virtual void beginDiscovery();
  virtual void endDiscovery();
  virtual std::string cellNameForRow(long row);
  virtual std::shared_ptr<platform::ui::UIViewController> didSelectRowAtIndexPath(platform::ui::NSIndexPath path);

  void controllerCancelled();
  void _reloadDataForUI();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                               platform::ui::NSIndexPath path) override;
  std::shared_ptr<platform::ui::UIView> tableViewViewForHeaderInSection(platform::ui::UITableView&, long) override;
  std::optional<double> tableViewHeightForHeaderInSection(platform::ui::UITableView&, long) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;

  std::vector<ZRDevice>& displayedDevices() { return displayedDevices_; }
  const std::shared_ptr<TRVManualPairingHeader>& headerView() const { return headerView_; }
  bool hasRefreshTimer() const { return tableUpdateTimer_ != nullptr; }

 protected:
  std::vector<ZRDevice> displayedDevices_;

 private:
  void stopRefreshing();

  std::shared_ptr<platform::dispatch::TimerSource> tableUpdateTimer_;
  std::shared_ptr<TRVManualPairingHeader> headerView_;
};

class TRVManualPairingFlowViewController : public TRVNavigationController {
 public:
  std::string className() const override { return "TRVManualPairingFlowViewController"; }
  // Makes the root list page with the subclass's makePairingController.
  void init();
  virtual std::shared_ptr<TRVManualPairingViewController> makePairingController();
  void setPairingDelegate(std::weak_ptr<TRVManualPairingDelegate> d) { pairingDelegate_ = std::move(d); }
  std::shared_ptr<TRVManualPairingDelegate> pairingDelegate() const { return pairingDelegate_.lock(); }
  const std::shared_ptr<TRVManualPairingViewController>& securePairingController() const { return root_; }
  void controllerCancelled();

 private:
  std::weak_ptr<TRVManualPairingDelegate> pairingDelegate_;
  std::shared_ptr<TRVManualPairingViewController> root_;
};

// ---- The secure pairing path ----------------------------------------------------------

// The registry's discovery of wrist devices for pairing: what it found are the records
// it keeps for devices that are neither paired nor active, with an advertised name.
class ZRDeviceDiscoveryController {
 public:
  explicit ZRDeviceDiscoveryController(TRVAppServices services) : services_(std::move(services)) {}
  void begin();
  void end();
  std::vector<ZRDevice> devices() const;

 private:
  TRVAppServices services_;
};

class TRVSecurePairingHeader : public TRVManualPairingHeader {
 public:
  using TRVManualPairingHeader::TRVManualPairingHeader;
  std::string className() const override { return "TRVSecurePairingHeader"; }
  std::string pairingInstructionAttributedString() const override;
  std::string deviceListTitleName() const override;
};

class TRVSecurePairingViewController : public TRVManualPairingViewController {
 public:
  explicit TRVSecurePairingViewController(TRVAppServices services)
      : services_(services), discovery_(std::move(services)) {}
  std::string className() const override { return "TRVSecurePairingViewController"; }
  std::shared_ptr<TRVManualPairingHeader> makeHeader() override;
  // Appends what discovery found that is not listed yet by its advertised name; nothing
  // listed is ever removed or moved.
  bool updateDiscoveredDevices() override;
  void beginDiscovery() override;
  void endDiscovery() override;
  std::string cellNameForRow(long row) override;
  std::shared_ptr<platform::ui::UIViewController> didSelectRowAtIndexPath(platform::ui::NSIndexPath path) override;

 protected:
  // What discovery found, as of now.
  virtual std::vector<ZRDevice> discoveredDevices() const;

 private:
  TRVAppServices services_;
  ZRDeviceDiscoveryController discovery_;
};

class TRVSecurePairingFlowViewController : public TRVManualPairingFlowViewController {
 public:
  explicit TRVSecurePairingFlowViewController(TRVAppServices services) : services_(std::move(services)) {}
  std::string className() const override { return "TRVSecurePairingFlowViewController"; }
  std::shared_ptr<TRVManualPairingViewController> makePairingController() override;
  bool darkStyle() const { return false; }
  bool isOverCamera() const { return !darkStyle(); }

 private:
  TRVAppServices services_;
};

}  // namespace vazuda
