/*
 * Builds the feature rows from a fixed table and lays them out as a vertical stack. Asking the
 * list view for a version makes a new data source and one row view for each entry it gives, then
 * fills the rows with localized texts and a tinted image. Both views do their measuring and their
 * placing in one layOut method: sizeThatFits runs it without moving anything, layoutSubviews runs
 * it with the real bounds, so the two cannot drift apart.
 */
#include "apps/Vazuda/setup/pages/TRVSetupFeatureList.h"

#include <algorithm>
#include <cmath>

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/bundle/Localization.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/PSHost.h"
#include "platform/settings/companion/BPSStyle.h"

namespace vazuda {

using namespace platform::ui;
namespace settings = platform::settings;

// The packed versions compare as plain integers: 2.3.1 is 0x20301, below 0x30000, and gets
// nullopt, while 3.0.0 and anything above it get the same three rows.
std::optional<std::vector<std::map<std::string, std::string>>> TRVSetupFeatureDataSource::features() const {
  if (version_ < kTRVSetupFeatureFirstVersion) {
    mgb_setup_log().log(platform::log::Level::Error, "Error! Unsupported TRVSetupFeatureDataSource Version!");
    return std::nullopt;
  }
  return std::vector<std::map<std::string, std::string>>{
      {{"t", "MY_WATCH_TITLE"}, {"b", "MY_WATCH_BODY"}, {"i", "MyWatch"}},
      {{"t", "GALLERY_TITLE"}, {"b", "GALLERY_BODY"}, {"i", "FaceGallery"}},
      {{"t", "APP_STORE_TITLE"}, {"b", "APP_STORE_BODY"}, {"i", "AppStore"}},
  };
}

TRVSetupFeatureRowView::TRVSetupFeatureRowView(CGRect frame) : UIView(frame) {
  imageView_ = std::make_shared<UIImageView>();
  title_ = std::make_shared<UILabel>();
  title_->setNumberOfLines(1);
  title_->setFont(UIFont::systemFontOfSizeAlternate(15, UIFontWeight::Medium));
  title_->setTextColor(UIColor::whiteColor());
  title_->setBackgroundColor(UIColor::clearColor());
  title_->setTextAlignment(NSTextAlignment::Natural);
  body_ = std::make_shared<UILabel>();
  body_->setNumberOfLines(0);
  body_->setFont(UIFont::systemFontOfSizeAlternate(15));
  body_->setTextColor(UIColor::systemGrayColor());
  body_->setBackgroundColor(UIColor::clearColor());
  body_->setTextAlignment(NSTextAlignment::Natural);
  addSubview(imageView_);
  addSubview(title_);
  addSubview(body_);
}

CGSize TRVSetupFeatureRowView::sizeThatFits(CGSize size) const { return layOut(size, false); }

void TRVSetupFeatureRowView::layoutSubviews() {
  UIView::layoutSubviews();
  layOut(bounds().size, true);
}

// Places the icon at the leading edge and centres title and body as one block beside it. With a
// size of 375 by 90, a 40 by 40 icon, a gap of 13 and a space of 3, the text is 322 wide and the
// icon sits at y 25; a title of 18 and a body of 54 make a block of 75, whose top is floor(7.5) =
// 7. In a right-to-left language the icon moves to x 335 and the text starts at 0.
CGSize TRVSetupFeatureRowView::layOut(CGSize size, bool doLayout) const {
  const double width = size.width, height = size.height;
  const bool rightToLeft = settings::PSLocaleLanguageDirection(platform::bundle::preferredLanguages().front()) == 2;
  const CGSize icon = imageView_->sizeThatFits({});
  const double iconX = rightToLeft ? width - icon.width : 0;
  const double iconY = std::floor((height - icon.height) * 0.5);
  const double gap = settings::BPSScreenValueGetRelevantValue(10, 13, 13, 13);
  const double space = settings::BPSScreenValueGetRelevantValue(1, 3, 3, 3);
  const double textWidth = width - (icon.width + gap);
  const double textX = rightToLeft ? 0 : icon.width + gap;
  const double titleHeight = title_->sizeThatFits({textWidth, height}).height;
  // A body longer than the row is cut at the row's height.
  const double room = std::max(0.0, height - titleHeight);
  const double bodyHeight = std::min(body_->sizeThatFits({textWidth, room}).height, room);
  const double text = titleHeight + space + bodyHeight;
  if (doLayout) {
    imageView_->setFrame({iconX, iconY, icon.width, icon.height});
    const double top = std::floor((height - text) * 0.5);
    title_->setFrame({textX, top, textWidth, titleHeight});
    body_->setFrame({textX, top + titleHeight + space, textWidth, bodyHeight});
  }
  // The width is handed back as it came; the height is that of the taller column, so a short text
  // still leaves room for the icon.
  return {width, std::max(text, icon.height)};
}

TRVSetupFinishedFeatureView::TRVSetupFinishedFeatureView(CGRect frame) : UIView(frame) {
  // Only shown: nothing in the list takes a touch.
  setUserInteractionEnabled(false);
  setAccessibilityIdentifier("setup.features");
}

void TRVSetupFinishedFeatureView::showFeaturesForVersion(std::uint32_t version) {
  if (!dataSource_ || dataSource_->version() != version) {
    dataSource_ = std::make_shared<TRVSetupFeatureDataSource>(version);
    // The superview holds the rows as well, so clearing the vector alone would leave the old ones
    // on screen.
    for (const auto& row : features_) row->removeFromSuperview();
    features_.clear();
    // A version without a table counts as an empty one: the view then has no rows and a height of
    // 0.
    for (const auto& feature : dataSource_->features().value_or(std::vector<std::map<std::string, std::string>>{})) {
      auto row = std::make_shared<TRVSetupFeatureRowView>();
      features_.push_back(row);
      addSubview(row);
      if (auto image = UIImage::imageNamed(feature.at("i"))) {
        row->imageView()->setImage(image->imageWithTintColor(settings::BPSSetupTintColor()));
      }
      row->title()->setText(TRVLocalizedString(feature.at("t"), "SetupFeatures"));
      row->body()->setText(TRVLocalizedString(feature.at("b"), "SetupFeatures"));
      row->setAccessibilityIdentifier("setup.feature." + feature.at("i"));
    }
    setNeedsLayout();
  }
  layoutIfNeeded();
}

CGSize TRVSetupFinishedFeatureView::sizeThatFits(CGSize size) const { return layOut(size, false); }

void TRVSetupFinishedFeatureView::layoutSubviews() { layOut(bounds().size, true); }

// The height asked for plays no part: three rows land at 0, 90 and 180 and give 270, which lets a
// caller measure with a height of 0.
CGSize TRVSetupFinishedFeatureView::layOut(CGSize size, bool doLayout) const {
  double y = 0;
  for (const auto& row : features_) {
    // Every row is as high whatever its text.
    const CGSize fits = row->sizeThatFits({size.width, kTRVSetupFeatureRowHeight});
    if (doLayout) row->setFrame({0, y, fits.width, kTRVSetupFeatureRowHeight});
    y += kTRVSetupFeatureRowHeight;
  }
  return {size.width, y};
}

}  // namespace vazuda
