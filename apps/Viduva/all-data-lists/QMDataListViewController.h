// The all-data list of one display type: a grouped table of what a data provider lists
// (every sample, newest first, a statistic per day, or a group per night), loaded a page
// at a time as the user nears the end, with swipe deletion, Delete All in editing mode and
// the empty-state view.
//
// Contract:
// - The screen knows no query: rows, texts, paging and deletions are the provider's.
// - A deletion leaves the list at once; when the store refuses it (or Delete All), the
//   provider collects again from the store, so the list never hides a row the store kept.
// - The loading row at the end of an incomplete section is never deletable nor selectable.
// - A row opens the screen its provider gives for it, if any; the list shown last is current.
// - The associated-samples answer (options bit 1) reaches the store with every deletion.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/Models/QMProfileServices.h"
#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UILabel.h"

namespace viduva {

// Deletion options handed to the store: 2 always, 1 with the associated samples.
inline constexpr std::uint64_t kQMDeleteOptionsDefault = 2;
inline constexpr std::uint64_t kQMDeleteOptionsAssociated = 1;

class QMDataListDataProvider {
 public:
  using Completion = std::function<void(bool success, std::optional<platform::Error>)>;
  virtual ~QMDataListDataProvider() = default;
  virtual long numberOfSections() = 0;
  virtual std::string titleForSection(long section) = 0;
  virtual long numberOfObjects(long section) = 0;
  virtual std::string textForObject(long section, long row) = 0;
  virtual std::optional<std::string> secondaryTextForObject(long section, long row) = 0;
  // The app that wrote the row, whose icon leads it; none for a row of several sources.
  virtual std::optional<std::string> sourceForObject(long /*section*/, long /*row*/) { return std::nullopt; }
  // Starts the provider's queries; `update` (any thread) each time its content changed.
  virtual void startCollecting(std::function<void()> update) = 0;
  virtual void stopCollecting() = 0;
  // Forgets what it holds and collects again from the first page.
  virtual void collectAgain() = 0;
  // Deletes the objects behind the row; the completion comes once, on any thread.
  virtual void deleteObjectsAt(platform::ui::NSIndexPath path, SMHealthStore& store, std::uint64_t options,
                               Completion completion) = 0;
  // Drops the row from the provider's content; true when its whole section went.
  virtual bool didRemoveObjectAt(platform::ui::NSIndexPath path) = 0;
  virtual void didDeleteAllData() = 0;
  virtual void nearEndOfScreen() {}
  // Nothing when the provider never shows a loading row.
  virtual std::optional<bool> hasCompleteDataSet() { return std::nullopt; }
  // The types Delete All removes (by default the display type's sample types).
  virtual std::vector<std::string> sampleTypesForDeleteAll() = 0;
  // The screen a tap on the row opens; none when the row opens nothing.
  virtual std::shared_ptr<platform::ui::UIViewController> detailViewControllerForObject(long /*section*/, long /*row*/) {
    return nullptr;
  }
  std::optional<platform::health::SMPredicate> defaultQueryPredicate;
};

class QMDataListViewController : public platform::ui::UITableViewController {
 public:
  QMDataListViewController(platform::healthui::SMDisplayType displayType, std::shared_ptr<QMProfileServices> profile,
                           std::shared_ptr<QMDataListDataProvider> provider);
  ~QMDataListViewController() override;
  std::string className() const override { return "QMDataListViewController"; }
  void viewDidLoad() override;
  void setEditing(bool editing, bool animated) override;

  long numberOfSectionsInTableView(platform::ui::UITableView&) override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long section) override;
  bool tableViewCanEditRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  std::optional<platform::ui::UITableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(
      platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  void tableViewCommitEditingStyle(platform::ui::UITableView&, platform::ui::UITableViewCellEditingStyle style,
                                   platform::ui::NSIndexPath p) override;
  std::optional<platform::ui::NSIndexPath> tableViewWillSelectRowAtIndexPath(platform::ui::UITableView&,
                                                                             platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  void scrollViewDidScroll(platform::ui::UIScrollView& scrollView) override;
  void viewWillAppear(bool animated) override;

  const std::shared_ptr<QMDataListDataProvider>& dataProvider() const { return provider_; }
  const platform::healthui::SMDisplayType& displayType() const { return displayType_; }
  bool isShowingEmptyState() const { return noContent_ && noContent_->superview() != nullptr; }
  bool isSpinning() const { return spinner_ && spinner_->isAnimating(); }
  // How many updates and reloads the screen took (the runner waits on them).
  std::size_t reloads() const { return reloads_; }
  void deleteAllButtonTapped();
  // One line per section: title and row count; then the rows' texts.
  std::string summary(std::size_t maxRows = 3);
  static std::shared_ptr<QMDataListViewController> current();

 private:
  bool dataProviderEnabled();
  bool shouldShowSpinnerRowInSection(long section);
  bool isSpinnerRow(platform::ui::NSIndexPath p);
  void reloadAllData();
  void deleteAllWithOptions(std::uint64_t options);
  void askAssociated(bool plural, std::function<void(std::uint64_t)> deleteBlock);

  platform::healthui::SMDisplayType displayType_;
  std::shared_ptr<QMProfileServices> profile_;
  std::shared_ptr<QMDataListDataProvider> provider_;
  std::shared_ptr<platform::ui::UIBarButtonItem> deleteAllItem_;
  std::shared_ptr<platform::ui::UIActivityIndicatorView> spinner_;
  std::shared_ptr<platform::ui::UILabel> noContent_;
  std::size_t reloads_ = 0;
  bool collecting_ = false;
};

// Whether the display type's samples carry associated samples the user may delete too.
bool QMDisplayTypeSupportsAssociatedSamples(const platform::healthui::SMDisplayType& type);

}  // namespace viduva
