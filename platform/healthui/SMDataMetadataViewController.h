// A sample's own screen, opened from its row in an all-data list: its value, when it
// began and ended, which app added it and on which device, and each metadata entry the
// store keeps with it, in key order.
//
// Contract:
// - The value text is the delegate's (it knows the display type and unit); without a
//   delegate the stored value and unit are shown as they are.
// - A device or metadata that the sample lacks shows no row, and no metadata section.
// - Texts from the store are shown as text, never interpreted.
// - A correlation lists its member types (from its display type) in a section of their
//   own; a row opens the delegate's list of the correlation's members of that type. The
//   sample keeps only its members' identifiers, so the list asks the store for those
//   identifiers within the one type.
// - The access row is there when the delegate gives an access screen for the sample (the
//   screen lives with the app, which knows who may read the sample's type).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/health/SMHealthTypes.h"
#include "platform/ui/Table.h"

namespace platform::healthui {

class SMDataMetadataViewControllerDelegate {
 public:
  virtual ~SMDataMetadataViewControllerDelegate() = default;
  virtual std::string metadataValueTextForSample(const health::SMSample& sample) = 0;
  // The list of a correlation's members of one sample type, titled; none: no member rows.
  virtual std::shared_ptr<ui::UIViewController> viewControllerForSampleType(const std::string& /*sampleType*/,
                                                                            const health::SMPredicate& /*subSamplePredicate*/,
                                                                            const std::string& /*title*/) {
    return nullptr;
  }
  // The screen of the apps that may read or write the sample's type; none: no access row.
  virtual std::shared_ptr<ui::UIViewController> accessViewControllerForSample(const health::SMSample& /*sample*/) {
    return nullptr;
  }
};

class SMDataMetadataViewController : public platform::ui::UITableViewController {
 public:
  SMDataMetadataViewController(health::SMSample sample, std::weak_ptr<SMDataMetadataViewControllerDelegate> delegate);
  std::string className() const override { return "SMDataMetadataViewController"; }
  void viewDidLoad() override;

  long numberOfSectionsInTableView(platform::ui::UITableView&) override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long section) override;
  std::optional<platform::ui::NSIndexPath> tableViewWillSelectRowAtIndexPath(platform::ui::UITableView&,
                                                                            platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;

  const health::SMSample& sample() const { return sample_; }
  // Each section's title, then "text | detail" a row, one line each.
  std::string summary() const;
  static std::shared_ptr<SMDataMetadataViewController> current();
  // What a row opens (the runner's press of it): a member list, the access screen, or none.
  std::shared_ptr<platform::ui::UIViewController> viewControllerForRow(platform::ui::NSIndexPath p);

 private:
  enum class Section { Details, Members, Metadata, Access };
  struct Member {
    std::string sampleType, title;
  };
  std::vector<Section> sections() const;
  std::optional<Section> sectionAt(long section) const;
  std::vector<std::pair<std::string, std::string>> detailRows() const;

  health::SMSample sample_;
  std::weak_ptr<SMDataMetadataViewControllerDelegate> delegate_;
  std::vector<Member> members_;
  bool hasAccess_ = false;
};

}  // namespace platform::healthui
