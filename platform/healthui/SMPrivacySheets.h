// The health privacy sheets that another app's request shows (through the privacy view
// service): the authorization settings sheet for the types an app wants to read and to
// share, and the document picker for the documents it wants to read.
//
// Contract:
// - Both sheets are main-queue objects. Their delegate hears exactly once that the user
//   is done (Allow, Don't Allow, Done, Cancel), with an error when the choice could not be
//   stored; a sheet whose delegate went away hears nothing.
// - The settings sheet writes its statuses (SMHealthService.h: 101 share and read, 102
//   share only, 103 read only, 104 neither) for the app of its source, and only once a
//   source is set: before that, Allow and Don't Allow finish with an error and write
//   nothing. Don't Allow writes 104 for every type asked for.
// - The picker writes nothing itself: its owner reads allSamples() and enabledSamples().
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Table.h"

namespace platform::healthui {

inline constexpr const char* kSMPrivacySheetErrorDomain = "com.orvek.healthui.privacy";
enum SMPrivacySheetErrorCode : std::int64_t { kSMPrivacySheetErrorNoSource = 1, kSMPrivacySheetErrorCancelled = 2 };

// The requesting app, as the health store reports it.
struct SMSource {
  std::string bundleIdentifier;
  std::string name;
};

// What the sheets and the privacy view service ask of the health store.
class SMAuthorizationStore {
 public:
  using Done = std::function<void(std::optional<Error>)>;
  virtual ~SMAuthorizationStore() = default;
  virtual void setAuthorizationStatuses(const std::map<std::string, std::int64_t>& statuses,
                                        const std::string& bundleIdentifier, Done completion) = 0;
  virtual void beginAuthorizationDelegateTransaction(
      const Uuid& session, std::function<void(SMSource, std::vector<std::pair<Uuid, std::string>> documents)> sourceHandler,
      std::function<void(Error)> errorHandler) = 0;
  virtual void endAuthorizationDelegateTransaction(const Uuid& session, const std::optional<Error>& error) = 0;
  virtual void setObjectAuthorizationStatuses(const std::map<Uuid, std::int64_t>& statuses,
                                              const std::string& bundleIdentifier,
                                              std::function<void(bool, std::optional<Error>)> completion) = 0;
};

// The health store over health-service (SMHealthStore); completions on its queue.
std::shared_ptr<SMAuthorizationStore> SMAuthorizationStoreOverHealthService();

class SMAuthorizationSettingsViewController;
class SMAuthorizationSettingsViewControllerDelegate {
 public:
  virtual ~SMAuthorizationSettingsViewControllerDelegate() = default;
  virtual void authorizationSettingsViewControllerDidFinish(SMAuthorizationSettingsViewController&,
                                                            const std::optional<Error>& error) = 0;
};

class SMAuthorizationSettingsViewController : public ui::UITableViewController {
 public:
  // Style 1: the sheet of a request (Allow and Don't Allow in its bar).
  SMAuthorizationSettingsViewController(std::shared_ptr<SMAuthorizationStore> store, int style);
  std::string className() const override { return "SMAuthorizationSettingsViewController"; }
  void setDelegate(std::weak_ptr<SMAuthorizationSettingsViewControllerDelegate> d) { delegate_ = std::move(d); }
  void setTypesToRead(std::vector<std::string> types);
  void setTypesToShare(std::vector<std::string> types);
  void setUpdateDescription(std::string text) { updateDescription_ = std::move(text); reload(); }
  void setShareDescription(std::string text) { shareDescription_ = std::move(text); reload(); }
  void setSource(SMSource source);
  const std::optional<SMSource>& source() const { return source_; }
  const std::vector<std::string>& typesToRead() const { return read_; }
  const std::vector<std::string>& typesToShare() const { return share_; }
  // The switches' state: what Allow writes, type by type.
  std::map<std::string, std::int64_t> statusesToWrite() const;
  void setEnabled(const std::string& type, bool write, bool on);

  // The user's choices.
  void allow();
  void dontAllow();

  void viewDidLoad() override;
  long numberOfSectionsInTableView(ui::UITableView&) override { return 3; }
  long tableViewNumberOfRowsInSection(ui::UITableView&, long section) override;
  std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(ui::UITableView&, long section) override;
  std::optional<std::string> tableViewTitleForFooterInSection(ui::UITableView&, long section) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) override {
    return p.section == 0 ? std::optional<double>(ui::UITableViewAutomaticDimension) : std::nullopt;
  }

 private:
  void write(std::map<std::string, std::int64_t> statuses);
  void finish(const std::optional<Error>& error);
  void reload();
  std::shared_ptr<SMAuthorizationStore> store_;
  std::weak_ptr<SMAuthorizationSettingsViewControllerDelegate> delegate_;
  std::vector<std::string> read_, share_;
  std::set<std::string> readOn_, shareOn_;
  std::string updateDescription_, shareDescription_;
  std::optional<SMSource> source_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool writing_ = false, finished_ = false;
};

class SMDocumentPickerViewController;
class SMDocumentPickerViewControllerDelegate {
 public:
  virtual ~SMDocumentPickerViewControllerDelegate() = default;
  virtual void documentPickerViewControllerDidFinish(SMDocumentPickerViewController&, const std::optional<Error>& error) = 0;
};

class SMDocumentPickerViewController : public ui::UITableViewController {
 public:
  // Style 1: the sheet of a read request (Done and Cancel in its bar); every document starts
  // off, the user enables those the app may read. Style 2: an import, whose owner fills
  // the bar; every document starts on, the user turns off those to leave out.
  SMDocumentPickerViewController(std::vector<Uuid> documents, int presentationStyle);
  // Runs after each switch the user turns.
  std::function<void()> onSelectionChange;
  std::string className() const override { return "SMDocumentPickerViewController"; }
  void setDelegate(std::weak_ptr<SMDocumentPickerViewControllerDelegate> d) { delegate_ = std::move(d); }
  void setSource(SMSource source);
  // The documents' titles, as the health store describes them.
  void setTitles(std::map<Uuid, std::string> titles);
  const std::vector<Uuid>& allSamples() const { return documents_; }
  std::vector<Uuid> enabledSamples() const;
  void setEnabled(const Uuid& document, bool on);

  void done();
  void cancel();

  void viewDidLoad() override;
  long tableViewNumberOfRowsInSection(ui::UITableView&, long) override;
  std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(ui::UITableView&, long section) override;

 private:
  void finish(const std::optional<Error>& error);
  void reload();
  std::vector<Uuid> documents_;
  std::set<Uuid> enabled_;
  std::map<Uuid, std::string> titles_;
  std::optional<SMSource> source_;
  std::weak_ptr<SMDocumentPickerViewControllerDelegate> delegate_;
  int style_ = 1;
  bool finished_ = false;
};

}  // namespace platform::healthui
