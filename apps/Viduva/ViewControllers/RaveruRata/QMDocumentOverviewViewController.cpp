/*
 * Shows a clinical documents screen whose table is driven by two lists of kinds, one for sections
 * and one for the rows of the documents section. Cell, height and tap handlers look a position up
 * in those lists, so the lists must be rebuilt before the table is told of a change. Provider
 * updates rebuild the rows and start a fresh count, while store notifications add or remove the
 * apps section. Callbacks that outlive a call hold a weak life token and check it before touching
 * the screen. The screen must be owned by a shared_ptr before its view loads.
 */
#include "apps/Viduva/ViewControllers/RaveruRata/QMDocumentOverviewViewController.h"

#include <algorithm>
#include <stdexcept>

#include "apps/Viduva/Charts/QMLocalizedStrings.h"
#include "apps/Viduva/Models/Data/QMManualEntry.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMAppAccessListViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDataSourcesTableViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDescriptionView.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMRoomStrings.h"
#include "apps/Viduva/all-data-lists/QMDataListViewController.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthService.h"
#include "platform/log/Log.h"
#include "platform/policy/MCProfileConnection.h"
#include "platform/ui/Bars.h"

namespace viduva {

namespace ui = platform::ui;
namespace health = platform::health;
using platform::dispatch::Queue;
using platform::healthui::SMDisplayType;

namespace {

platform::log::Logger& documentsLog() { return platform::log::Logger::get("com.orvek.Viduva", "documents"); }

// Weak, so this pointer never keeps a closed screen alive; current() then returns null.
std::weak_ptr<QMDocumentOverviewViewController> gCurrentDocumentOverview;

constexpr const char* kAccessDataIdentifier = "accessDataIdentifier";
constexpr const char* kShowAllDataIdentifier = "showAllDataIdentifier";
constexpr const char* kRecommendedAppsIdentifier = "recommendedAppsIdentifier";
constexpr const char* kDescriptionCellReuse = "descriptionCellReuse";
// Half a point, which is one pixel at a scale of two pixels per point.
constexpr double kOnePixel = 0.5;

// Throws before any other member is built, since the initializer list calls it first. An empty
// list, two types or a single wrong type are all refused. The result refers into the caller's
// vector, and the constructor copies it into displayType_.
const SMDisplayType& onlyDocumentType(const std::vector<SMDisplayType>& types) {
  if (types.size() != 1 || types.front().identifier != kQMClinicalDocumentDisplayType)
    throw std::logic_error("QMDocumentOverviewViewController was not passed a valid display type.");
  return types.front();
}

}  // namespace

// The initializers lean on member order: provider_ and the fallback lambda read displayType_ and
// profile_, which are declared before them. The fallback captures the profile itself rather than
// the screen, so it needs no life check.
QMDocumentOverviewViewController::QMDocumentOverviewViewController(const std::vector<SMDisplayType>& displayTypes,
                                                                   std::shared_ptr<QMScreenServices> profile,
                                                                   const std::string& title,
                                                                   const platform::healthui::SMDisplayCategory&,
                                                                   StoreDataAvailability storeData)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped),
      displayType_(onlyDocumentType(displayTypes)),
      profile_(std::move(profile)),
      provider_(std::make_shared<QMDocumentListDataProvider>(displayType_, profile_)),
      storeData_(storeData ? std::move(storeData) : StoreDataAvailability([profile = profile_](const SMDisplayType& type) {
        return profile->storeDataProvider().hasLocalStoreDataForSMDisplayType(type);
      })) {
  setTitle(title);
  // Runs before installSections() because it may already create the apps cell, which decides
  // whether the apps section is listed.
  startRecommendedAppsEngine();
  installSections();
  reloadAllData();
}

// A token of 0 means no observer was registered. Work already queued on the main queue is not
// cancelled here; it finds its life token expired and does nothing.
QMDocumentOverviewViewController::~QMDocumentOverviewViewController() {
  for (auto token : {appsAvailableObserver_, appsReceivedObserver_})
    if (token) ui::NSNotificationCenter::defaultCenter().removeObserver(token);
  provider_->stopCollecting();
  if (countQuery_) profile_->healthStore()->stopQuery(countQuery_);
}

std::shared_ptr<QMDocumentOverviewViewController> QMDocumentOverviewViewController::current() { return gCurrentDocumentOverview.lock(); }

void QMDocumentOverviewViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  // Needs shared ownership, which does not exist yet in the constructor. The screen whose view
  // loaded last becomes the current one.
  gCurrentDocumentOverview = std::static_pointer_cast<QMDocumentOverviewViewController>(shared_from_this());
  std::weak_ptr<bool> alive = alive_;
  // The provider's callback hops to the main queue, and the life token is tested there, right
  // before use, because the screen may go away while the block waits.
  provider_->startCollecting([this, alive] {
    Queue::main()->async([this, alive] {
      if (alive.lock()) reloadAllData();
    });
  });
  // Only the access identifier is registered. The "show all" row needs the Value1 style for its
  // count, so its cell is made by hand when none can be reused.
  tableView().registerClass<ui::UITableViewCell>(kAccessDataIdentifier);
}

void QMDocumentOverviewViewController::traitCollectionDidChange(const ui::UITraitCollection& previous) {
  ui::UITableViewController::traitCollectionDidChange(previous);
  // Drops the cached font only when the text size changed; the next bodyFont() call makes one for
  // the new size.
  if (previous.preferredContentSizeCategory != traitCollection().preferredContentSizeCategory) bodyFont_.reset();
}

const ui::UIFont& QMDocumentOverviewViewController::bodyFont() {
  if (!bodyFont_) bodyFont_ = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body);
  return *bodyFont_;
}

// ---- sections and rows

void QMDocumentOverviewViewController::installSections() {
  // Order here is order on screen. With the apps cell the kinds are 0, 1, 2; without it they are
  // 0, 2, so the description moves up to index 1. That is why handlers compare kinds and not
  // section numbers.
  sectionTypes_ = {QMDocumentSectionDocuments};
  if (recommendedAppsCell_) sectionTypes_.push_back(QMDocumentSectionApps);
  sectionTypes_.push_back(QMDocumentSectionDescription);
}

// Returns -1 for an index outside the list, which equals none of the section kinds.
std::int64_t QMDocumentOverviewViewController::sectionKind(long section) const {
  if (section < 0 || static_cast<std::size_t>(section) >= sectionTypes_.size()) return -1;
  return sectionTypes_[static_cast<std::size_t>(section)];
}

void QMDocumentOverviewViewController::reloadAllData() {
  const long n = provider_->numberOfObjects(0);
  // With 5 documents the rows are three documents, "show all" at 3 and access at 4; with none they
  // are "show all" at 0 and access at 1. Documents come first, so a document's row number is also
  // its index in the provider.
  reportRowTypes_.assign(static_cast<std::size_t>(std::clamp<long>(n, 0, 3)), QMDocumentRowDocument);
  reportRowTypes_.push_back(QMDocumentRowShowAll);
  reportRowTypes_.push_back(QMDocumentRowAccess);
  recomputeTotalReportCount();
  if (isViewLoaded()) tableView().reloadData();
}

// Replaces any count still running. The earlier total stays in place until the new query answers,
// so the row does not lose its number during a recount.
void QMDocumentOverviewViewController::recomputeTotalReportCount() {
  if (countQuery_) profile_->healthStore()->stopQuery(countQuery_);
  std::weak_ptr<bool> alive = alive_;
  countQuery_ = std::make_shared<health::SMSampleQuery>(
      health::kSMClinicalDocumentType, health::SMPredicate{}, 0, health::SMSampleQuery::AnchorAscending,
      [this, alive](health::SMSampleQuery& query, std::vector<health::SMSample> results, std::optional<platform::Error> error) {
        const std::size_t count = results.size();
        // Kept only to compare addresses; it is never dereferenced, as the query may be gone by
        // the time the block runs.
        const auto* asked = &query;
        Queue::main()->async([this, alive, count, error, asked] {
          if (!alive.lock() || countQuery_.get() != asked) return;  // a later count was asked for
          // Set for a failure too, so that settled() does not wait forever on a count that cannot
          // be had.
          countAnswered_ = true;
          if (error) {
            documentsLog().error("The clinical documents were not counted: %{public}@", error->description());
            totalReportCount_ = 0;
            return;
          }
          totalReportCount_ = static_cast<std::int64_t>(count);
          // Reloads the table alone. Calling reloadAllData() here would start another count, whose
          // answer would reload again without end.
          if (isViewLoaded()) tableView().reloadData();
        });
      });
  countAnswered_ = false;
  // Started only after countQuery_ holds the new query, since the answer is accepted by comparing
  // against that member.
  profile_->healthStore()->executeQuery(countQuery_);
}

// The last condition catches the gap between a provider change and the queued reload: if the
// provider now has 2 documents but the rows were built for none, 2 rows are compared with 4 and
// the screen is not settled.
bool QMDocumentOverviewViewController::settled() const {
  const long shown = std::clamp<long>(provider_->numberOfObjects(0), 0, 3);
  return countAnswered_ && provider_->pageQueries() > 0 && !provider_->isFetching() &&
         reportRowTypes_.size() == static_cast<std::size_t>(shown) + 2;
}

long QMDocumentOverviewViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  return sectionKind(section) == QMDocumentSectionDocuments ? static_cast<long>(reportRowTypes_.size()) : 1;
}

// Zero gives an empty text, never "0", which also covers the time before the first answer.
std::string QMDocumentOverviewViewController::showAllDetailText() const {
  return totalReportCount_ >= 1 ? std::to_string(totalReportCount_) : std::string();
}

std::shared_ptr<ui::UITableViewCell> QMDocumentOverviewViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                                     ui::NSIndexPath p) {
  const std::int64_t kind = sectionKind(p.section);
  if (kind == QMDocumentSectionApps && recommendedAppsCell_) {
    // Made perhaps before the screen was shared: it learns its delegate once shown.
    recommendedAppsCell_->setDelegate(std::static_pointer_cast<QMDocumentOverviewViewController>(shared_from_this()));
    // The same cell object is handed out each time, so the store items it was given survive table
    // reloads.
    return recommendedAppsCell_;
  }
  if (kind == QMDocumentSectionDocuments && p.row >= 0 && static_cast<std::size_t>(p.row) < reportRowTypes_.size()) {
    switch (reportRowTypes_[static_cast<std::size_t>(p.row)]) {
      case QMDocumentRowDocument: {
        auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Subtitle, "QMDocumentCell");
        cell->textLabel()->setText(provider_->textForObject(0, p.row));
        // Not every cell style has a detail label, hence the null test; a document without
        // secondary text gets an empty one.
        if (auto* detail = cell->detailTextLabel()) detail->setText(provider_->secondaryTextForObject(0, p.row).value_or(""));
        cell->accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
        cell->setAccessibilityIdentifier("document-" + std::to_string(p.row));
        return cell;
      }
      case QMDocumentRowShowAll: {
        auto cell = table.dequeueReusableCellWithIdentifier(kShowAllDataIdentifier);
        if (!cell) cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Value1, kShowAllDataIdentifier);
        cell->accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
        cell->textLabel()->setText(QMLocalizedString("SHOW_ALL_RECORDS"));
        cell->textLabel()->setFont(bodyFont());
        if (auto* detail = cell->detailTextLabel()) {
          detail->setText(showAllDetailText());
          detail->setFont(bodyFont());
        }
        cell->setAccessibilityIdentifier("show-all-records");
        return cell;
      }
      // The access row, the only kind left after the two above.
      default: {
        auto cell = table.dequeueReusableCellWithIdentifier(kAccessDataIdentifier);
        if (!cell) cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, kAccessDataIdentifier);
        cell->accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
        cell->textLabel()->setText(QMRoomString("SHARE_DATA_TITLE"));
        cell->textLabel()->setFont(bodyFont());
        cell->setAccessibilityIdentifier("document-data-sources");
        return cell;
      }
    }
  }
  // Reached for the description section, and also as the fallback for an unknown section or a row
  // beyond the list, so a cell is returned in every case.
  return std::make_shared<QMDisplayTypeDescriptionTableViewCell>(displayType_, kDescriptionCellReuse);
}

std::optional<double> QMDocumentOverviewViewController::tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  if (sectionKind(p.section) == QMDocumentSectionDocuments && p.row >= 0 &&
      static_cast<std::size_t>(p.row) < reportRowTypes_.size() &&
      reportRowTypes_[static_cast<std::size_t>(p.row)] == QMDocumentRowDocument)
    return 60;
  if (sectionKind(p.section) == QMDocumentSectionDescription) {
    // A temporary cell is measured at the table's width. Before layout that width may be 0, and
    // 375 stands in so the text is not wrapped to nothing.
    const double width = tableView().bounds().size.width;
    return QMDisplayTypeDescriptionTableViewCell(displayType_).heightForWidth(width > 0 ? width : 375);
  }
  if (sectionKind(p.section) == QMDocumentSectionApps && recommendedAppsCell_) return recommendedAppsCell_->contentHeight();
  // No height of its own: the "show all" and access rows end here.
  return std::nullopt;
}

std::optional<double> QMDocumentOverviewViewController::tableViewHeightForHeaderInSection(ui::UITableView&, long section) {
  if (sectionKind(section) == QMDocumentSectionDocuments) return kOnePixel;
  return std::nullopt;
}

std::optional<double> QMDocumentOverviewViewController::tableViewHeightForFooterInSection(ui::UITableView&, long) {
  return kOnePixel;
}

bool QMDocumentOverviewViewController::tableViewShouldHighlightRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  return sectionKind(p.section) == QMDocumentSectionDocuments;
}

// Picks the screen to open, if there is one, then pushes it in one place. The row is deselected
// even when nothing opens.
void QMDocumentOverviewViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  std::shared_ptr<ui::UIViewController> next;
  if (sectionKind(p.section) == QMDocumentSectionDocuments && p.row >= 0 &&
      static_cast<std::size_t>(p.row) < reportRowTypes_.size()) {
    switch (reportRowTypes_[static_cast<std::size_t>(p.row)]) {
      case QMDocumentRowDocument:
        // The provider may have no document for this row any more; then next stays null and
        // nothing is pushed.
        if (const health::SMSample* document = provider_->documentAt(p.row)) {
          auto access = std::make_shared<QMAppAccessListViewController>(*document, profile_->healthStore());
          access->setTitle(QMDocumentListDataProvider::titleForDocument(*document));
          next = access;
        }
        break;
      case QMDocumentRowShowAll: {
        // The full list gets a data provider of its own and does not share the one that feeds the
        // three rows here.
        auto list = std::make_shared<QMDataListViewController>(displayType_, profile_,
                                                               QMListDataProviderForDisplayType(displayType_, profile_));
        list->setTitle(displayType_.displayName);
        next = list;
        break;
      }
      default: next = std::make_shared<QMDisplayTypeDataSourcesTableViewController>(displayType_, profile_); break;
    }
  }
  if (next) {
    next->navigationItem().largeTitleDisplayMode = ui::UINavigationItemLargeTitleDisplayMode::Never;
    if (auto* nav = navigationController()) nav->pushViewController(next, true);
  }
  table.deselectRowAtIndexPath(p, true);
}

// ---- recommended apps

bool QMDocumentOverviewViewController::appsRowShouldBeShown() const {
  using platform::policy::MCProfileConnection;
  // Both must hold: store data for the type, and an installation setting that is anything but an
  // explicit no. Both are read afresh at each call.
  return storeData_(displayType_) &&
         MCProfileConnection::sharedConnection().effectiveBoolValueForSetting(platform::policy::MCFeatureAppInstallationAllowed) !=
             platform::policy::MCBoolNo;
}

void QMDocumentOverviewViewController::startRecommendedAppsEngine() {
  recommendedAppsCell_ = nullptr;
  // The screen is not shared yet while it is being made: its observers hold its life.
  std::weak_ptr<bool> alive = alive_;
  auto& center = ui::NSNotificationCenter::defaultCenter();
  // Both observers are in place before the download is requested below, so an answer that comes
  // quickly is not missed.
  appsAvailableObserver_ = center.addObserverForName(QMStoreDataProviderParcelonDataIsAvailableNotification, nullptr,
                                                     [this, alive](const ui::NSNotification&) {
                                                       if (alive.lock())
                                                         profile_->storeDataProvider().downloadStoreDataForSMDisplayTypeIfNecessary(displayType_);
                                                     });
  appsReceivedObserver_ = center.addObserverForName(
      QMStoreDataProviderReceivedStoreDataNotification, nullptr, [this, alive](const ui::NSNotification& n) {
        // The notification is posted for other types as well; only the one naming this screen's
        // type leads to a check of the section.
        if (alive.lock() && n.userInfo.get(QMStoreDataProviderTypeIdentifierKey).stringValue() ==
                                QMStoreDataProvider::typeIdentifierForSMDisplayType(displayType_).value_or(""))
          handleAppSectionVisibility();
      });
  profile_->storeDataProvider().downloadStoreDataForSMDisplayTypeIfNecessary(displayType_);
  // Data already on the device may bring no notification, so the section is also considered at
  // once.
  if (appsRowShouldBeShown()) handleAppSectionVisibility();
}

void QMDocumentOverviewViewController::storeDataDidArrive(std::int64_t typeCode) {
  if (typeCode == displayType_.code) handleAppSectionVisibility();
}

// Brings the apps section in line with appsRowShouldBeShown(). Repeated calls are harmless: when
// the cell's presence already matches, it returns before touching the table, so a section is not
// inserted or deleted twice.
void QMDocumentOverviewViewController::handleAppSectionVisibility() {
  const bool show = appsRowShouldBeShown();
  if ((recommendedAppsCell_ != nullptr) == show) return;
  // The table counts the sections as they were before the change, even when it was last
  // reloaded and has not asked since.
  const bool loaded = isViewLoaded();
  if (loaded) tableView().beginUpdates();
  if (recommendedAppsCell_) {
    recommendedAppsCell_ = nullptr;
    // Must follow the change to recommendedAppsCell_, which installSections() reads. The kind's
    // value, 1, also serves as the table index below, because only the documents section comes
    // before it.
    installSections();
    if (loaded) tableView().deleteSections({QMDocumentSectionApps}, ui::UITableViewRowAnimation::Fade);
  } else {
    recommendedAppsCell_ = std::make_shared<QMAppSwooshTableViewCell>(displayType_, kRecommendedAppsIdentifier);
    recommendedAppsCell_->setAccessibilityIdentifier("document-apps");
    // Held weakly so that an answer arriving after the section was removed is dropped. An answer
    // without items leaves the row as it is.
    std::weak_ptr<QMAppSwooshTableViewCell> cell = recommendedAppsCell_;
    profile_->storeDataProvider().storeDataForSMDisplayType(
        displayType_, [cell](std::optional<QMStoreItems> items, std::optional<platform::Error>) {
          if (auto row = cell.lock(); row && items) row->setStoreItems(*items);
        });
    installSections();
    if (loaded) tableView().insertSections({QMDocumentSectionApps}, ui::UITableViewRowAnimation::Fade);
  }
  if (loaded) tableView().endUpdates();
}

// With the section shown but no items yet, the line ends at the colon, with no trailing space.
std::string QMDocumentOverviewViewController::recommendedAppsLine() const {
  if (!recommendedAppsCell_) return {};
  const std::string apps = QMStoreItemsLine(recommendedAppsCell_->storeItems());
  return QMLocalizedString("RECOMMENDED_APPS") + ":" + (apps.empty() ? "" : " " + apps);
}

void QMDocumentOverviewViewController::appsCellShowStorePageWithStoreID(QMAppSwooshTableViewCell&, std::int64_t storeID) {
  // Passes a shared pointer to this screen along with the store ID. The page is kept in storePage_
  // and stays there after it is dismissed, until another one replaces it.
  storePage_ = QMPresentStorePage(*this, std::static_pointer_cast<QMDocumentOverviewViewController>(shared_from_this()), storeID);
}

void QMDocumentOverviewViewController::productViewControllerDidFinish(platform::storeclient::SKStoreProductViewController&) {
  dismissViewControllerAnimated(true);
}

// Builds its lines from the same row kinds and texts as the cells, so it follows what the table
// shows. With 5 documents counted it gives three titles, then the "show all" text with ": 5", then
// the access title.
std::vector<std::string> QMDocumentOverviewViewController::documentLines() {
  std::vector<std::string> out;
  for (std::size_t row = 0; row < reportRowTypes_.size(); ++row) {
    switch (reportRowTypes_[row]) {
      case QMDocumentRowDocument: out.push_back(provider_->textForObject(0, static_cast<long>(row))); break;
      case QMDocumentRowShowAll: {
        const std::string count = showAllDetailText();
        out.push_back(QMLocalizedString("SHOW_ALL_RECORDS") + (count.empty() ? "" : ": " + count));
        break;
      }
      default: out.push_back(QMRoomString("SHARE_DATA_TITLE")); break;
    }
  }
  return out;
}

}  // namespace viduva
