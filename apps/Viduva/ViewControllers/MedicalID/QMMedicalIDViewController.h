// The Medical ID tab: a root table inviting the user to create a Medical ID and to register
// as an organ donor, with the library's viewer pushed over it while a record is stored, and
// the library's editor presented for a new record.
//
// Contract:
// - The tab follows kSMMedicalIDDidChangeNotification: a change fetches again, a change
//   during a fetch fetches once more after it (the answer under way may predate the change),
//   and never two fetches at once.
// - A fetch that fails is not "no Medical ID": the root says it could not be read and offers
//   no Create, so nothing is made over a stored record; the next appearance tries again.
// - The editor saves the record itself; a Cancel of a new record leaves none behind. Delete
//   asks the store to delete and the tab returns to the root once the store says so.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/QMProfileServices.h"
#include "apps/Viduva/Models/Data/QMSourceOrderController.h"
#include "apps/Viduva/Models/QMUserActivityManager.h"
#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMMedicalIDViewController.h"
#include "platform/ui/Table.h"

namespace viduva {

class QMMedicalIDViewController : public platform::ui::UITableViewController,
                                  public platform::healthui::SMMedicalIDViewControllerDelegate,
                                  public QMUserActivityResponder {
 public:
  explicit QMMedicalIDViewController(std::shared_ptr<QMScreenServices> profile);
  ~QMMedicalIDViewController() override;
  std::string className() const override { return "QMMedicalIDViewController"; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void traitCollectionDidChange(const platform::ui::UITraitCollection& previous) override;

  long numberOfSectionsInTableView(platform::ui::UITableView&) override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  bool tableViewShouldHighlightRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override { return false; }

  void medicalIDViewControllerDidCancel(platform::healthui::SMMedicalIDViewController&) override;
  void medicalIDViewControllerDidSave(platform::healthui::SMMedicalIDViewController&) override;
  void medicalIDViewControllerDidDelete(platform::healthui::SMMedicalIDViewController&) override;
  void medicalIDViewControllerDidAppear(platform::healthui::SMMedicalIDViewController&) override;
  void applyChangeActivity(const platform::Dictionary&) override { announce(); }
  QMUserActivityResponder* applyTransitionActivity(const platform::Dictionary&) override { return this; }

  enum class State { Loading, Viewer, Invitation, Failed };
  State state() const;
  const std::optional<platform::health::SMMedicalIDData>& medicalIDData() const { return medicalIDData_; }
  bool medicalIDIsNew() const { return medicalIDIsNew_; }
  std::shared_ptr<platform::healthui::SMMedicalIDViewController> currentMedicalIDViewController() const {
    return current_.lock();
  }
  std::shared_ptr<platform::ui::UINavigationController> medicalIDEditor() const { return editor_; }
  int fetchesStarted() const { return fetches_; }

  void createMedicalIDTapped();
  void organDonationSignupButtonTapped();
  // The prefilled record of a Create: the store's, marked as a donor when one is registered.
  static platform::health::SMMedicalIDData prefilledRecord(platform::health::SMMedicalIDData fromStore);

 private:
  void load();
  void handleFetched(std::optional<platform::health::SMMedicalIDData> record, std::optional<platform::Error> error);
  void showMedicalIDView();
  void showMedicalIDEditor();
  void dismissMedicalIDEditor();
  void updateNavigationbar();
  void announce();
  std::shared_ptr<platform::healthui::SMMedicalIDViewController> medicalIDViewControllerInEditMode(bool editMode);
  std::weak_ptr<platform::healthui::SMMedicalIDViewControllerDelegate> weakSelf();

  std::shared_ptr<QMScreenServices> profile_;
  std::optional<platform::health::SMMedicalIDData> medicalIDData_;
  bool medicalIDIsNew_ = false, loading_ = false, shouldReload_ = false, changedDuringFetch_ = false;
  bool fetchFailed_ = false, creating_ = false;
  int token_ = -1, fetches_ = 0;
  std::shared_ptr<platform::ui::UINavigationController> editor_;
  std::weak_ptr<platform::healthui::SMMedicalIDViewController> current_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace viduva
