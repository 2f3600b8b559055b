// What to try first in the app, shown by the finish page once the initial sync is over: a
// versioned table of rows (a tinted icon, a one-line title and a body text), each 90
// points high, stacked by the feature view.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIImageView.h"
#include "platform/ui/Views.h"

namespace vazuda {

// 3.0.0 packed as major << 16 | minor << 8 | patch.
inline constexpr std::uint32_t kTRVSetupFeatureFirstVersion = 0x30000;
inline constexpr double kTRVSetupFeatureRowHeight = 90;

class TRVSetupFeatureDataSource {
 public:
  explicit TRVSetupFeatureDataSource(std::uint32_t version) : version_(version) {}
  std::uint32_t version() const { return version_; }
  // The rows, each with "t" (title key), "b" (body key) and "i" (image name); none for a
  // version below 3.0.0.
  std::optional<std::vector<std::map<std::string, std::string>>> features() const;

 private:
  std::uint32_t version_;
};

class TRVSetupFeatureRowView : public platform::ui::UIView {
 public:
  explicit TRVSetupFeatureRowView(platform::ui::CGRect frame = {});
  std::string className() const override { return "TRVSetupFeatureRowView"; }
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;
  void layoutSubviews() override;
  const std::shared_ptr<platform::ui::UIImageView>& imageView() const { return imageView_; }
  const std::shared_ptr<platform::ui::UILabel>& title() const { return title_; }
  const std::shared_ptr<platform::ui::UILabel>& body() const { return body_; }

 private:
  platform::ui::CGSize layOut(platform::ui::CGSize size, bool doLayout) const;
  std::shared_ptr<platform::ui::UIImageView> imageView_;
  std::shared_ptr<platform::ui::UILabel> title_, body_;
};

class TRVSetupFinishedFeatureView : public platform::ui::UIView {
 public:
  explicit TRVSetupFinishedFeatureView(platform::ui::CGRect frame = {});
  std::string className() const override { return "TRVSetupFinishedFeatureView"; }
  // The rows of the version; asking again for the version shown only lays out.
  void showFeaturesForVersion(std::uint32_t version);
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;
  void layoutSubviews() override;
  const std::vector<std::shared_ptr<TRVSetupFeatureRowView>>& features() const { return features_; }
  const std::shared_ptr<TRVSetupFeatureDataSource>& dataSource() const { return dataSource_; }

 private:
  platform::ui::CGSize layOut(platform::ui::CGSize size, bool doLayout) const;
  std::vector<std::shared_ptr<TRVSetupFeatureRowView>> features_;
  std::shared_ptr<TRVSetupFeatureDataSource> dataSource_;
};

}  // namespace vazuda
