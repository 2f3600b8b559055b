// The Sources tab and the screens it opens: the apps that asked for access to health data
// (from the store's authorisation records) and the sources and devices that stored data;
// an app's read and share switches per type; what one source stored, by category, with
// "Delete All".
//
// Contract:
// - Each section shows a loading row until its first answer and "None" when it is empty; a
//   failed reload is logged and leaves the last list on screen.
// - A switch writes the app's status for that type at once (101 share and read, 102 share
//   only, 103 read only, 104 neither); a write the store refuses puts the switch back.
// - The tab reloads when the store announces a source it had not known (a new writer, or
//   an app that asked for access), as well as on the store's updates.
// - The apps whose app is no longer on the phone stand together in one "Uninstalled Apps"
//   row, which lists them; that list closes itself once none is left.
// - "Delete All" asks first, then deletes every sample of the source in one request (the
//   source itself stays, so a paired device keeps writing); a failed deletion is shown in
//   an alert, the screen stays and lists what the store still holds.
// - The devices section lists the sources that stored data (not the gym equipment's own
//   source) and the health peripherals and gym equipment that wrote samples, a device
//   that a listed source stands for once, sorted by name: gym equipment by maker and
//   model, any other device by its name, else its model, else its maker. The phone's row
//   opens nothing on a phone that does not count steps.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/QMProfileServices.h"
#include "apps/Viduva/Models/Data/QMSourceOrderController.h"
#include "apps/Viduva/Models/QMUserActivityManager.h"
#include "platform/health/SMHealthStore.h"
#include "platform/ui/Table.h"
#include "platform/ui/UILabel.h"

namespace viduva {

inline constexpr std::int64_t kQMStatusShareAndRead = 101, kQMStatusShareOnly = 102, kQMStatusReadOnly = 103,
                              kQMStatusNeither = 104;
// The status of a type once its read or share switch is set.
std::int64_t QMAuthorizationStatus(bool share, bool read);
bool QMAuthorizationStatusShares(std::int64_t status);
bool QMAuthorizationStatusReads(std::int64_t status);

// A source's stored samples per type, merged over its devices.
struct QMStoredSource {
  std::string source;
  std::vector<std::string> devices;
  std::map<std::string, std::int64_t> samplesByType;
  std::string name() const { return platform::health::SMSourceDisplayName(source); }
};
std::vector<QMStoredSource> QMStoredSourcesFromRecords(const std::vector<platform::health::SMHealthStore::SMSourceRecord>& records);

// One row of the devices section: a source, or a device that no listed source stands for.
class QMSource {
 public:
  QMSource(std::optional<QMStoredSource> source, std::optional<platform::health::SMDevice> device);
  // A source that a listed device writes as (its identifier is the device's own) is named
  // as that device is, not by its identifier.
  QMSource(QMStoredSource source, const platform::health::SMDevice& writer);
  const std::optional<QMStoredSource>& source() const { return source_; }
  const std::optional<platform::health::SMDevice>& device() const { return device_; }
  const std::string& name() const { return name_; }

 private:
  std::optional<QMStoredSource> source_;
  std::optional<platform::health::SMDevice> device_;
  std::string name_;
};
// The devices section's rows from the sources and the devices last answered.
std::vector<QMSource> QMDeviceSourcesList(const std::vector<QMStoredSource>& sources,
                                          const std::vector<platform::health::SMDevice>& devices);
// Whether a row of the devices section opens anything: every one but the phone's own on a
// phone that does not count steps.
bool QMDeviceSourceIsSelectable(const QMSource& entry);

// Every app with an authorisation record for any type, sorted; none (and the error logged)
// when a type's records could not be read. The completion runs on the main queue.
void QMFetchAuthorizedApps(const std::shared_ptr<platform::health::SMHealthStore>& store,
                           std::function<void(std::optional<std::vector<std::string>> apps)> completion);
// The apps among them that are not installed, in order.
std::vector<std::string> QMUninstalledSourcesFromSources(const std::vector<std::string>& apps);

class QMSourcesViewController : public platform::ui::UITableViewController, public QMUserActivityResponder, public QMDateRangeObserver {
 public:
  explicit QMSourcesViewController(std::shared_ptr<QMScreenServices> profile);
  ~QMSourcesViewController() override;
  std::string className() const override { return "QMSourcesViewController"; }
  // The registration for the store's source-list changes; -1 when there is none.
  std::int32_t sourceListUpdateToken() const { return sourceListUpdateToken_; }
  std::size_t reloads() const { return generation_; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void reloadSources();
  bool appsLoaded() const { return apps_.has_value(); }
  // Both halves of the devices section have answered.
  bool sourcesLoaded() const { return sources_.has_value() && devicesAnswered_; }
  // The installed apps; the others are only counted, in the "Uninstalled Apps" row.
  const std::vector<std::string>& apps() const { return *apps_; }
  const std::vector<std::string>& uninstalledApps() const { return uninstalled_; }
  const std::vector<QMStoredSource>& sources() const { return *sources_; }
  const std::vector<QMSource>& deviceList() const { return list_; }
  // "APPS: a; b" and "DEVICES: c; d", as shown.
  std::vector<std::string> sectionLines() const;
  void dateRangeControllerDidUpdate() override { reloadSources(); }

  long numberOfSectionsInTableView(platform::ui::UITableView&) override { return 2; }
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long section) override;
  std::optional<std::string> tableViewTitleForFooterInSection(platform::ui::UITableView&, long section) override;
  std::optional<platform::ui::NSIndexPath> tableViewWillSelectRowAtIndexPath(platform::ui::UITableView&,
                                                                             platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  static std::shared_ptr<QMSourcesViewController> current();

 private:
  std::shared_ptr<QMScreenServices> profile_;
  std::optional<std::vector<std::string>> apps_;
  std::vector<std::string> uninstalled_;
  void reloadDevices(std::size_t generation);
  void rebuildDeviceList();
  std::optional<std::vector<QMStoredSource>> sources_;
  std::vector<platform::health::SMDevice> devices_;
  bool devicesAnswered_ = false, listBuilt_ = false;
  std::vector<QMSource> list_;
  std::size_t generation_ = 0;
  std::int32_t sourceListUpdateToken_ = -1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One app's access: a switch to share (write) and one to read, per type it has a record of.
class QMAuthorizationSettingsViewController : public platform::ui::UITableViewController {
 public:
  QMAuthorizationSettingsViewController(std::shared_ptr<QMScreenServices> profile, std::string app);
  std::string className() const override { return "QMAuthorizationSettingsViewController"; }
  void viewDidLoad() override;
  void reloadAuthorizationSettings();
  bool loaded() const { return loaded_; }
  const std::map<std::string, std::int64_t>& statuses() const { return statuses_; }
  // Sets one switch as the user would: section 0 shares, section 1 reads.
  void setSwitch(const std::string& type, bool share, bool on);
  std::size_t pendingWrites() const { return pending_; }
  // "SHARE: Steps on; ..." and "READ: ...".
  std::vector<std::string> sectionLines() const;

  long numberOfSectionsInTableView(platform::ui::UITableView&) override { return 3; }
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long section) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  static std::shared_ptr<QMAuthorizationSettingsViewController> current();

 private:
  std::string typeName(const std::string& type) const;
  std::shared_ptr<QMScreenServices> profile_;
  std::string app_;
  std::map<std::string, std::int64_t> statuses_;
  std::vector<std::string> types_;
  bool loaded_ = false;
  std::size_t pending_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The apps that wrote health data and are no longer installed; each opens what it stored.
class QMUninstalledAppSourcesViewController : public platform::ui::UITableViewController {
 public:
  explicit QMUninstalledAppSourcesViewController(std::shared_ptr<QMScreenServices> profile);
  std::string className() const override { return "QMUninstalledAppSourcesViewController"; }
  void viewWillAppear(bool animated) override;
  void reloadSources();
  bool loaded() const { return loaded_; }
  const std::vector<std::string>& uninstalledSources() const { return sources_; }
  // The generic app icon, made once.
  static std::shared_ptr<platform::ui::UIImage> uninistalledAppImage();
  static std::shared_ptr<QMUninstalledAppSourcesViewController> current();

  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override { return static_cast<long>(sources_.size()); }
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;

 private:
  std::shared_ptr<QMScreenServices> profile_;
  std::vector<std::string> sources_;
  bool loaded_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// What one source or device stored, grouped by display category, with "Delete All" last.
// The screens below say what is shown and how it is deleted.
class QMStoredDataByCategoryViewController : public platform::ui::UITableViewController {
 public:
  explicit QMStoredDataByCategoryViewController(std::shared_ptr<QMScreenServices> profile);
  void viewDidLoad() override;
  void reload();
  bool queryReturned() const { return queryReturned_; }
  // Category name, then its display types with their sample counts; types no display type
  // knows go under "Other Data".
  struct Category {
    std::string name;
    std::vector<std::pair<std::string, std::int64_t>> rows;
  };
  static std::vector<Category> categoriesForTypes(const std::map<std::string, std::int64_t>& samplesByType);
  const std::vector<Category>& categories() const { return categories_; }
  std::vector<std::string> sectionLines() const;
  void presentDeleteConfirmation();
  void deleteAllStoredData();
  std::optional<std::string> lastDeleteError() const { return deleteError_; }
  bool deleting() const { return deleting_; }
  virtual std::string storedDataDisplayName() const = 0;
  virtual platform::health::SMPredicate storedDataPredicate() const = 0;

  long numberOfSectionsInTableView(platform::ui::UITableView&) override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long section) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  // The stored-data screen shown last.
  static std::shared_ptr<QMStoredDataByCategoryViewController> current();

 protected:
  using StoredTypes = std::function<void(std::optional<std::map<std::string, std::int64_t>>, std::optional<platform::Error>)>;
  // The subject's samples per type; the completion on the main queue.
  virtual void fetchStoredTypes(StoredTypes completion) = 0;
  // Sections a screen puts in front of the categories, with their rows.
  virtual long leadingSections() const { return 0; }
  virtual std::shared_ptr<platform::ui::UITableViewCell> leadingCell(platform::ui::NSIndexPath) { return nullptr; }
  virtual void selectLeadingRow(platform::ui::NSIndexPath) {}
  std::shared_ptr<QMScreenServices> profile_;

 private:
  long categorySections() const;
  std::map<std::string, std::int64_t> samplesByType_;
  std::vector<Category> categories_;
  bool queryReturned_ = false, deleting_ = false;
  std::optional<std::string> deleteError_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// An app's or a device source's stored data.
class QMSourceStoredDataViewController : public QMStoredDataByCategoryViewController {
 public:
  QMSourceStoredDataViewController(std::shared_ptr<QMScreenServices> profile, std::string source);
  std::string className() const override { return "QMSourceStoredDataViewController"; }
  const std::string& source() const { return source_; }
  std::string storedDataDisplayName() const override;
  platform::health::SMPredicate storedDataPredicate() const override;
  static std::shared_ptr<QMSourceStoredDataViewController> current();

 protected:
  void fetchStoredTypes(StoredTypes completion) override;

 private:
  std::string source_;
};

// The phone's (and the maker's own) sources: a privacy settings row in front.
class QMLocalDeviceStoredDataViewController : public QMSourceStoredDataViewController {
 public:
  using QMSourceStoredDataViewController::QMSourceStoredDataViewController;
  std::string className() const override { return "QMLocalDeviceStoredDataViewController"; }
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long section) override;

 protected:
  long leadingSections() const override { return 1; }
  std::shared_ptr<platform::ui::UITableViewCell> leadingCell(platform::ui::NSIndexPath) override;
  void selectLeadingRow(platform::ui::NSIndexPath) override;
};

// What one device (gym equipment, a health peripheral) stored: titled by `displayName`,
// else the device's name; "Delete All" takes its samples of every type it stored.
class QMDeviceStoredDataViewController : public QMStoredDataByCategoryViewController {
 public:
  QMDeviceStoredDataViewController(std::shared_ptr<QMScreenServices> profile, platform::health::SMDevice device,
                                   std::optional<std::string> displayName);
  std::string className() const override { return "QMDeviceStoredDataViewController"; }
  const platform::health::SMDevice& device() const { return device_; }
  std::string storedDataDisplayName() const override;
  platform::health::SMPredicate storedDataPredicate() const override;

 protected:
  void fetchStoredTypes(StoredTypes completion) override;

 private:
  platform::health::SMDevice device_;
  std::optional<std::string> displayName_;
};

// One centred message about a source: 1 the app is not installed; 2 the wrist device is
// paired; 3 it is not; 4 the phone's own data; any other none.
class QMSourceMessageViewController : public platform::ui::UIViewController {
 public:
  explicit QMSourceMessageViewController(long style);
  std::string className() const override { return "QMSourceMessageViewController"; }
  long style() const { return style_; }
  static std::string messageForStyle(long style);
  const std::shared_ptr<platform::ui::UILabel>& messageLabel() const { return messageLabel_; }
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void traitCollectionDidChange(const platform::ui::UITraitCollection& previous) override;

 private:
  void updateFont();
  long style_;
  std::shared_ptr<platform::ui::UILabel> messageLabel_;
};

}  // namespace viduva
