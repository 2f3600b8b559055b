/*
 * Puts up two grouped tables in which the user decides what an app may reach: one switches sample
 * types on and off for writing and reading, the other picks single documents. Both keep the
 * choices in sets that the row switches change through setEnabled(), and both end in a finish()
 * that tells the delegate once. The settings sheet turns its sets into a status per type and
 * writes them through an SMAuthorizationStore before it finishes. The picker writes nothing
 * itself: its delegate gets the controller and can read enabledSamples() from it. The adapter at
 * the top serves the store interface from the health store.
 */
#include "platform/healthui/SMPrivacySheets.h"

#include <algorithm>

#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/log/Log.h"
#include "platform/ui/Bars.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UISwitch.h"

namespace platform::healthui {

namespace {

log::Logger& sheetLog() { return log::Logger::get("com.orvek.healthui", "privacy"); }

Error sheetError(std::int64_t code, const std::string& text) {
  return Error::withDescription(kSMPrivacySheetErrorDomain, code, text);
}

// Builds a switch for a row's accessory view. The state is set before the target is attached, so
// building a row never calls changed; it runs only for value changes that come later.
std::shared_ptr<ui::UISwitch> makeSwitch(bool on, const std::string& identifier, std::function<void(bool)> changed) {
  auto toggle = std::make_shared<ui::UISwitch>();
  toggle->setOn(on);
  toggle->setAccessibilityIdentifier(identifier);
  toggle->addTarget(toggle.get(), [changed](ui::UIControl& control) {
    changed(static_cast<ui::UISwitch&>(control).isOn());
  }, ui::UIControlEventValueChanged);
  return toggle;
}

// Adapts the health store to the interface the sheets use. Calls are forwarded as they are, except
// that the dictionaries describing a transaction's source and documents are turned into SMSource
// and pairs of identifier and title.
class OverHealthService : public SMAuthorizationStore {
 public:
  OverHealthService() : store_(health::SMHealthStore::create()) {}
  void setAuthorizationStatuses(const std::map<std::string, std::int64_t>& statuses, const std::string& bundleIdentifier,
                                Done completion) override {
    store_->setAuthorizationStatuses(statuses, bundleIdentifier, std::move(completion));
  }
  void beginAuthorizationDelegateTransaction(
      const Uuid& session, std::function<void(SMSource, std::vector<std::pair<Uuid, std::string>>)> sourceHandler,
      std::function<void(Error)> errorHandler) override {
    store_->beginAuthorizationDelegateTransaction(
        session,
        [sourceHandler](Dictionary source, std::vector<Dictionary> documents) {
          SMSource s{source.get("bundleIdentifier").stringValue(), source.get("name").stringValue()};
          // A document whose "uuid" does not parse is left out, so the handler may get fewer
          // entries than the store sent: three documents, one with a malformed identifier, arrive
          // as two pairs.
          std::vector<std::pair<Uuid, std::string>> described;
          for (const Dictionary& d : documents)
            if (auto uuid = Uuid::parse(d.get("uuid").stringValue())) described.emplace_back(*uuid, d.get("title").stringValue());
          if (sourceHandler) sourceHandler(std::move(s), std::move(described));
        },
        std::move(errorHandler));
  }
  void endAuthorizationDelegateTransaction(const Uuid& session, const std::optional<Error>& error) override {
    // The interface offers no completion here, so a failure to end the transaction is only logged
    // and the caller does not learn of it.
    store_->endAuthorizationDelegateTransaction(session, error, [](std::optional<Error> e) {
      if (e) sheetLog().error("The authorization transaction did not end: %{public}@", *e);
    });
  }
  void setObjectAuthorizationStatuses(const std::map<Uuid, std::int64_t>& statuses, const std::string& bundleIdentifier,
                                      std::function<void(bool, std::optional<Error>)> completion) override {
    store_->setObjectAuthorizationStatuses(statuses, bundleIdentifier, std::move(completion));
  }

 private:
  std::shared_ptr<health::SMHealthStore> store_;
};

}  // namespace

std::shared_ptr<SMAuthorizationStore> SMAuthorizationStoreOverHealthService() {
  return std::make_shared<OverHealthService>();
}

// ---- the authorization settings sheet

SMAuthorizationSettingsViewController::SMAuthorizationSettingsViewController(std::shared_ptr<SMAuthorizationStore> store,
                                                                             int /*style*/)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), store_(std::move(store)) {
  setTitle("Health Access");
}

// A new list drops the read choices made so far, so set the types first and switch them on with
// setEnabled() afterwards. The same holds for the types to share.
void SMAuthorizationSettingsViewController::setTypesToRead(std::vector<std::string> types) {
  read_ = std::move(types);
  readOn_.clear();
  reload();
}

void SMAuthorizationSettingsViewController::setTypesToShare(std::vector<std::string> types) {
  share_ = std::move(types);
  shareOn_.clear();
  reload();
}

void SMAuthorizationSettingsViewController::setSource(SMSource source) {
  source_ = std::move(source);
  reload();
}

void SMAuthorizationSettingsViewController::setEnabled(const std::string& type, bool write, bool on) {
  auto& set = write ? shareOn_ : readOn_;
  if (on) set.insert(type);
  else set.erase(type);
}

// Gives one status for each type in either list, switched on or not, so a type left off is written
// as 104 rather than omitted. The set merges a type that is in both lists into one entry.
std::map<std::string, std::int64_t> SMAuthorizationSettingsViewController::statusesToWrite() const {
  std::map<std::string, std::int64_t> out;
  std::set<std::string> all(read_.begin(), read_.end());
  all.insert(share_.begin(), share_.end());
  for (const std::string& type : all) {
    const bool reads = readOn_.count(type) > 0, shares = shareOn_.count(type) > 0;
    // Sharing and reading give 101, sharing alone 102, reading alone 103, neither 104. A type on
    // in shareOn_ but not in readOn_ therefore comes out as 102.
    out[type] = shares ? (reads ? 101 : 102) : (reads ? 103 : 104);
  }
  return out;
}

void SMAuthorizationSettingsViewController::allow() { write(statusesToWrite()); }

// Refusing is also a write: every listed type goes to the store as 104, whatever its switches
// show, and write() applies the same checks as for Allow.
void SMAuthorizationSettingsViewController::dontAllow() {
  auto statuses = statusesToWrite();
  for (auto& [type, status] : statuses) status = 104;
  write(std::move(statuses));
}

void SMAuthorizationSettingsViewController::write(std::map<std::string, std::int64_t> statuses) {
  // A second tap while the store is still answering, or after the sheet has finished, is ignored,
  // so at most one write is started and one result reported.
  if (writing_ || finished_) return;
  if (!source_ || source_->bundleIdentifier.empty()) {
    // Without the requester known from the store there is nobody to write for.
    return finish(sheetError(kSMPrivacySheetErrorNoSource, "The requesting app is not known; nothing was written"));
  }
  writing_ = true;
  // The sheet may be gone before the store answers. The weak token is tested on the main queue,
  // before any member is touched through this; without the test the block could use a destroyed
  // controller.
  std::weak_ptr<bool> alive = alive_;
  store_->setAuthorizationStatuses(statuses, source_->bundleIdentifier, [this, alive](std::optional<Error> error) {
    dispatch::Queue::main()->async([this, alive, error] {
      if (!alive.lock()) return;
      writing_ = false;
      // A refused write finishes the sheet too, so the delegate has to look at the error to know
      // whether the statuses were stored.
      finish(error);
    });
  });
}

void SMAuthorizationSettingsViewController::finish(const std::optional<Error>& error) {
  if (finished_) return;
  // Set before the delegate is called, so a delegate that calls back into the sheet cannot cause a
  // second report.
  finished_ = true;
  if (auto d = delegate_.lock()) d->authorizationSettingsViewControllerDidFinish(*this, error);
}

// Before the view is loaded there are no rows to refresh; the setters may be called then, and the
// table reads the current fields when it is first filled.
void SMAuthorizationSettingsViewController::reload() {
  if (isViewLoaded()) tableView().reloadData();
}

void SMAuthorizationSettingsViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::UIBarButtonItem>(
      "Don't Allow", ui::UIBarButtonItemStyle::Plain, [this](ui::UIBarButtonItem&) { dontAllow(); }));
  navigationItem().setRightBarButtonItem(std::make_shared<ui::UIBarButtonItem>(
      "Allow", ui::UIBarButtonItemStyle::Done, [this](ui::UIBarButtonItem&) { allow(); }));
}

// Section 0 is the single row that says who is asking, section 1 holds the types to write and
// section 2 the types to read. The titles and cells rely on the same numbering.
long SMAuthorizationSettingsViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  if (section == 0) return 1;
  return static_cast<long>(section == 1 ? share_.size() : read_.size());
}

std::optional<std::string> SMAuthorizationSettingsViewController::tableViewTitleForHeaderInSection(ui::UITableView&,
                                                                                                    long section) {
  if (section == 1 && !share_.empty()) return std::string("Allow to Write Data");
  if (section == 2 && !read_.empty()) return std::string("Allow to Read Data");
  return std::nullopt;
}

std::optional<std::string> SMAuthorizationSettingsViewController::tableViewTitleForFooterInSection(ui::UITableView&,
                                                                                                    long section) {
  if (section == 1 && !share_.empty() && !shareDescription_.empty()) return shareDescription_;
  if (section == 2 && !read_.empty() && !updateDescription_.empty()) return updateDescription_;
  return std::nullopt;
}

std::shared_ptr<ui::UITableViewCell> SMAuthorizationSettingsViewController::tableViewCellForRowAtIndexPath(
    ui::UITableView&, ui::NSIndexPath p) {
  auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "type");
  cell->selectionStyle = ui::UITableViewCellSelectionStyle::None;
  if (p.section == 0) {
    const std::string who = source_ ? source_->name : std::string("An app");
    cell->textLabel()->setText(who + " would like to access your health data");
    cell->textLabel()->setNumberOfLines(0);
    return cell;
  }
  const bool write = p.section == 1;
  const auto& types = write ? share_ : read_;
  const std::size_t row = static_cast<std::size_t>(p.row);
  // A row past the end of the list gets a blank cell instead of reading outside the vector. A
  // negative row is caught as well, since the cast makes it a very large number.
  if (row >= types.size()) return cell;
  // Copied because the switch's handler outlives this call, and the list may be replaced while the
  // cell still exists. The handler keeps the raw type as its key; only the label uses the
  // localized name.
  const std::string type = types[row];
  cell->textLabel()->setText(SMLocalizedNameForSampleType(type));
  const bool on = (write ? shareOn_ : readOn_).count(type) > 0;
  cell->accessoryView = makeSwitch(on, std::string(write ? "share-" : "read-") + type,
                                   [this, type, write](bool isOn) { setEnabled(type, write, isOn); });
  return cell;
}

// ---- the document picker

SMDocumentPickerViewController::SMDocumentPickerViewController(std::vector<Uuid> documents, int presentationStyle)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), documents_(std::move(documents)), style_(presentationStyle) {
  setTitle("Health Records");
  // With style 2 every document starts switched on; with other styles none does. The member is
  // read here because the parameter has already been moved from.
  if (style_ == 2) enabled_.insert(documents_.begin(), documents_.end());
}

void SMDocumentPickerViewController::setSource(SMSource source) {
  source_ = std::move(source);
  reload();
}

void SMDocumentPickerViewController::setTitles(std::map<Uuid, std::string> titles) {
  titles_ = std::move(titles);
  reload();
}

// Walks documents_ rather than the set, so the result keeps the order the documents were given in:
// with A, B, C listed and C then A switched on, it returns A, C.
std::vector<Uuid> SMDocumentPickerViewController::enabledSamples() const {
  std::vector<Uuid> out;
  for (const Uuid& d : documents_)
    if (enabled_.count(d)) out.push_back(d);
  return out;
}

void SMDocumentPickerViewController::setEnabled(const Uuid& document, bool on) {
  // Documents that were not offered are ignored, so the set never holds an identifier missing from
  // the list.
  if (std::find(documents_.begin(), documents_.end(), document) == documents_.end()) return;
  if (on) enabled_.insert(document);
  else enabled_.erase(document);
}

void SMDocumentPickerViewController::done() { finish(std::nullopt); }

void SMDocumentPickerViewController::cancel() {
  // Cancelling leaves the switches as they are, so enabledSamples() can still return documents;
  // the delegate tells a cancel from a finished choice by the error.
  finish(sheetError(kSMPrivacySheetErrorCancelled, "The user cancelled the document selection"));
}

void SMDocumentPickerViewController::finish(const std::optional<Error>& error) {
  if (finished_) return;
  finished_ = true;
  if (auto d = delegate_.lock()) d->documentPickerViewControllerDidFinish(*this, error);
}

void SMDocumentPickerViewController::reload() {
  if (isViewLoaded()) tableView().reloadData();
}

void SMDocumentPickerViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  // Style 2 gets no bar buttons, so the picker finishes only when other code calls done() or
  // cancel().
  if (style_ == 2) return;
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::UIBarButtonItem>(
      "Cancel", ui::UIBarButtonItemStyle::Plain, [this](ui::UIBarButtonItem&) { cancel(); }));
  navigationItem().setRightBarButtonItem(std::make_shared<ui::UIBarButtonItem>(
      "Done", ui::UIBarButtonItemStyle::Done, [this](ui::UIBarButtonItem&) { done(); }));
}

long SMDocumentPickerViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long) {
  return static_cast<long>(documents_.size());
}

std::optional<std::string> SMDocumentPickerViewController::tableViewTitleForHeaderInSection(ui::UITableView&, long) {
  if (style_ == 2) return std::string("Choose the documents to import");
  const std::string who = source_ ? source_->name : std::string("The app");
  return who + " would like to read these records";
}

std::shared_ptr<ui::UITableViewCell> SMDocumentPickerViewController::tableViewCellForRowAtIndexPath(ui::UITableView&,
                                                                                                    ui::NSIndexPath p) {
  auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "document");
  cell->selectionStyle = ui::UITableViewCellSelectionStyle::None;
  const std::size_t row = static_cast<std::size_t>(p.row);
  if (row >= documents_.size()) return cell;
  const Uuid document = documents_[row];
  auto title = titles_.find(document);
  cell->textLabel()->setText(title != titles_.end() ? title->second : std::string("Document"));
  cell->accessoryView = makeSwitch(enabled_.count(document) > 0, "document-" + std::to_string(row),
                                   [this, document](bool on) {
                                     setEnabled(document, on);
                                     // Called after the set has changed, so a handler that reads
                                     // enabledSamples() sees the new choice. Calling setEnabled()
                                     // directly does not trigger it.
                                     if (onSelectionChange) onSelectionChange();
                                   });
  return cell;
}

}  // namespace platform::healthui
