// The page of the clinical documents category (9): the first three documents, a row to
// all of them with their count, a row to the type's data sources and access; the
// recommended apps when the store data for documents are there and the device allows
// installing apps; and the type's description.
//
// Contract:
// - The documents rows follow the document list provider: min(n, 3) documents, then
//   "show all" and "access". The count comes from its own store query; until it answered,
//   and after a failure, the "show all" row has no count.
// - The apps section is section 1 while shown; it is inserted and deleted with a fade
//   when the store data or the installation policy change, never in any other way.
// - The apps row is the recommended-apps strip of the documents' type; an app tapped there
//   opens its store page over this screen, which its Done closes.
// - A document row opens that document's sharing list (who may read it).
// - Made with anything but the one clinical document display type, the screen refuses
//   (std::logic_error "QMDocumentOverviewViewController was not passed a valid display type.").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/ViewControllers/RaveruRata/QMAppSwooshTableViewCell.h"
#include "apps/Viduva/all-data-lists/QMDocumentListDataProvider.h"
#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/QMProfileServices.h"
#include "apps/Viduva/Models/Data/QMSourceOrderController.h"
#include "apps/Viduva/Models/QMUserActivityManager.h"
#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMDisplayCategory.h"
#include "platform/storeclient/SSLookupRequest.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Table.h"

namespace viduva {

enum QMDocumentSectionKind : std::int64_t { QMDocumentSectionDocuments = 0, QMDocumentSectionApps = 1, QMDocumentSectionDescription = 2 };
enum QMDocumentRowKind : std::int64_t { QMDocumentRowDocument = 0, QMDocumentRowShowAll = 1, QMDocumentRowAccess = 2 };

class QMDocumentOverviewViewController : public platform::ui::UITableViewController,
                                         public QMUserActivityResponder,
                                         public QMAppSwooshTableViewCellDelegate,
                                         public platform::storeclient::SKStoreProductViewControllerDelegate {
 public:
  // Whether recommended apps are known for the display type; the shared store data
  // provider's local data unless a test gives its own.
  using StoreDataAvailability = std::function<bool(const platform::healthui::SMDisplayType&)>;

  QMDocumentOverviewViewController(const std::vector<platform::healthui::SMDisplayType>& displayTypes,
                                   std::shared_ptr<QMScreenServices> profile, const std::string& title,
                                   const platform::healthui::SMDisplayCategory& category,
                                   StoreDataAvailability storeData = nullptr);
  ~QMDocumentOverviewViewController() override;
  std::string className() const override { return "QMDocumentOverviewViewController"; }
  void viewDidLoad() override;
  void traitCollectionDidChange(const platform::ui::UITraitCollection& previous) override;

  const platform::healthui::SMDisplayType& displayType() const { return displayType_; }
  const std::shared_ptr<QMDocumentListDataProvider>& dataProvider() const { return provider_; }
  const std::vector<std::int64_t>& sectionTypes() const { return sectionTypes_; }
  const std::vector<std::int64_t>& reportRowTypes() const { return reportRowTypes_; }
  std::int64_t totalReportCount() const { return totalReportCount_; }
  bool hasRecommendedAppsCell() const { return recommendedAppsCell_ != nullptr; }
  const std::shared_ptr<QMAppSwooshTableViewCell>& recommendedAppsCell() const { return recommendedAppsCell_; }
  const std::shared_ptr<platform::storeclient::SKStoreProductViewController>& storePageViewController() const {
    return storePage_;
  }
  // The store data provider told that store data arrived for an object type (its code):
  // the apps section is shown or hidden again when it is the documents' type.
  void storeDataDidArrive(std::int64_t typeCode);
  // "Recommended Apps: A ($0.99); B (free)" while the apps section is shown, else empty.
  std::string recommendedAppsLine() const;
  void appsCellShowStorePageWithStoreID(QMAppSwooshTableViewCell& cell, std::int64_t storeID) override;
  void productViewControllerDidFinish(platform::storeclient::SKStoreProductViewController& controller) override;
  // Whether the count query has answered and the provider is not fetching (the runner).
  bool settled() const;
  // One line per row of the documents section: "Doc A", "Show All Records: 5", "Data Sources & Access".
  std::vector<std::string> documentLines();
  static std::shared_ptr<QMDocumentOverviewViewController> current();

  long numberOfSectionsInTableView(platform::ui::UITableView&) override { return static_cast<long>(sectionTypes_.size()); }
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForHeaderInSection(platform::ui::UITableView&, long section) override;
  std::optional<double> tableViewHeightForFooterInSection(platform::ui::UITableView&, long) override;
  bool tableViewShouldHighlightRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;

  void applyChangeActivity(const platform::Dictionary&) override {}
  QMUserActivityResponder* applyTransitionActivity(const platform::Dictionary&) override { return this; }

 private:
  void startRecommendedAppsEngine();
  void installSections();
  void reloadAllData();
  void recomputeTotalReportCount();
  bool appsRowShouldBeShown() const;
  void handleAppSectionVisibility();
  std::int64_t sectionKind(long section) const;
  std::string showAllDetailText() const;
  const platform::ui::UIFont& bodyFont();

  platform::healthui::SMDisplayType displayType_;
  std::shared_ptr<QMScreenServices> profile_;
  std::shared_ptr<QMDocumentListDataProvider> provider_;
  StoreDataAvailability storeData_;
  std::vector<std::int64_t> sectionTypes_, reportRowTypes_;
  std::shared_ptr<QMAppSwooshTableViewCell> recommendedAppsCell_;
  std::shared_ptr<platform::storeclient::SKStoreProductViewController> storePage_;
  platform::ui::NSNotificationCenter::Token appsAvailableObserver_ = 0, appsReceivedObserver_ = 0;
  std::int64_t totalReportCount_ = 0;
  std::optional<platform::ui::UIFont> bodyFont_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<platform::health::SMSampleQuery> countQuery_;
  bool countAnswered_ = false;
};

}  // namespace viduva
