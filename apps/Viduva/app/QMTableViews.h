// Table bases of Viduva's screens: a table view controller made of sections, each section
// an object answering for its own rows, and the spinner cell a loading row shows.
//
// Contract:
// - The controller makes its sections from tableViewSectionFactories() (none: an empty
//   table), each told its index and set up with the controller.
// - A row is selected only when its section's willSelectRow answers that same row.
// - didSelectRow's completion (deselect, animated) deselects the row on the next turn of
//   the main queue when asked; a section that never calls it leaves the row selected.
// - A section's cellForRow must be given by the section: the base's is a programming
//   error (std::logic_error "Must be subclassed.").
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Table.h"
#include "platform/ui/UIActivityIndicatorView.h"

namespace viduva {

class QMTableViewSection;

class QMTableViewSectionDelegate {
 public:
  virtual ~QMTableViewSectionDelegate() = default;
  virtual void reloadSection(std::size_t section, bool animated) = 0;
  virtual void pushViewController(std::shared_ptr<platform::ui::UIViewController> vc) = 0;
};

class QMTableViewSection {
 public:
  QMTableViewSection(QMTableViewSectionDelegate* delegate, std::size_t section) : delegate_(delegate), section_(section) {}
  virtual ~QMTableViewSection() = default;
  virtual void setUpWithTableViewController(platform::ui::UITableViewController&) {}
  virtual void viewWillAppear(bool) {}
  virtual std::optional<std::string> titleForHeader() { return std::nullopt; }
  virtual std::optional<std::string> titleForFooter() { return std::nullopt; }
  virtual long numberOfRows() { return 0; }
  virtual std::shared_ptr<platform::ui::UITableViewCell> cellForRow(long row, platform::ui::UITableView& table);
  virtual std::optional<long> willSelectRow(long row) { return row; }
  virtual void didSelectRow(long row, platform::ui::UITableViewCell* cell, std::function<void(bool deselect, bool animated)> completion) {
    (void)row, (void)cell, (void)completion;
  }
  void reloadAnimated(bool animated) {
    if (delegate_) delegate_->reloadSection(section_, animated);
  }
  QMTableViewSectionDelegate* delegate() const { return delegate_; }
  std::size_t section() const { return section_; }

 private:
  QMTableViewSectionDelegate* delegate_;
  std::size_t section_;
};

class QMTableViewController : public platform::ui::UITableViewController, public QMTableViewSectionDelegate {
 public:
  using Factory = std::function<std::unique_ptr<QMTableViewSection>(QMTableViewSectionDelegate*, std::size_t)>;
  explicit QMTableViewController(platform::ui::UITableViewStyle style = platform::ui::UITableViewStyle::Grouped)
      : platform::ui::UITableViewController(style) {}
  virtual std::vector<Factory> tableViewSectionFactories() { return {}; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  long numberOfSectionsInTableView(platform::ui::UITableView&) override { return static_cast<long>(sections_.size()); }
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long section) override;
  std::optional<std::string> tableViewTitleForFooterInSection(platform::ui::UITableView&, long section) override;
  std::optional<platform::ui::NSIndexPath> tableViewWillSelectRowAtIndexPath(platform::ui::UITableView&,
                                                                             platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath p) override;
  void reloadSection(std::size_t section, bool animated) override;
  void pushViewController(std::shared_ptr<platform::ui::UIViewController> vc) override;
  QMTableViewSection* sectionAt(std::size_t index) const {
    return index < sections_.size() ? sections_[index].get() : nullptr;
  }

 private:
  std::vector<std::unique_ptr<QMTableViewSection>> sections_;
};

class QMSpinnerTableViewCell : public platform::ui::UITableViewCell {
 public:
  static constexpr const char* kDefaultReuseIdentifier = "QMSpinnerTableViewCellIdentifier";
  QMSpinnerTableViewCell();
  void prepareForReuse() override;
  platform::ui::UIActivityIndicatorView& spinner() { return *spinner_; }

 private:
  std::shared_ptr<platform::ui::UIActivityIndicatorView> spinner_;
};

}  // namespace viduva
