// The row of one data source: its name and, when the source may not write, an "Inactive"
// label that stays inside the row, at its trailing edge.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Table.h"
#include "platform/ui/UILabel.h"

namespace viduva {

class QMDataProviderTableViewCell : public platform::ui::UITableViewCell {
 public:
  explicit QMDataProviderTableViewCell(std::string reuseIdentifier);
  std::string className() const override { return "QMDataProviderTableViewCell"; }
  void setDisplayName(const std::string& name);
  void setActive(bool active);
  bool isActive() const { return active_; }
  const platform::ui::UILabel& inactiveLabel() const { return *inactive_; }
  void layoutSubviews() override;

 private:
  bool active_ = true;
  std::shared_ptr<platform::ui::UILabel> inactive_;
};

}  // namespace viduva
