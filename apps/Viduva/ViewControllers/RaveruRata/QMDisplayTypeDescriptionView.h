// A display type's explanatory texts laid out in one of two styles: 0, the description row
// of a detail screen (body text, no heading); 1, a table footer (a bold grey heading over
// footnote text). The holders place it: the row cell with 15-point margins, the footer with 16.
//
// Contract:
// - The summary is the type's paired-wrist variant when it has one and a wrist device is
//   paired, else its plain summary. A picture keeps its aspect ratio between the style's
//   insets; an attribution is selectable, in the key colour, only when it holds a link; a
//   cautionary note comes last.
// - A tap on a "vazuda" link opens it through the workspace and the text view does nothing
//   itself; any other action on such a link does nothing. Other schemes are the text view's.
// - minimumHeightForStyle: 42 for style 0, 55 for style 1, 0 for any other style.
// - A text size change updates the four fonts and the layout; the subviews stay.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/healthui/SMBehavior.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextView.h"

namespace viduva {

struct QMDisplayTypeDescriptionTexts {
  std::string summary, summaryForPairedWatch;
  std::shared_ptr<platform::ui::UIImage> detailImage;
  platform::ui::NSAttributedString attribution;
  bool attributionHasLink = false;
  std::string cautionaryText;
};
// What the health UI library says of a type; a type it does not describe has none of it.
QMDisplayTypeDescriptionTexts QMDisplayTypeDescriptionTextsFor(const platform::healthui::SMDisplayType& type);

struct QMDisplayTypeDescriptionMetrics {
  double P = 0, M = 0, D = 0, A = 0, T = 0;
};

class QMDisplayTypeDescriptionView : public platform::ui::UIView, public platform::ui::UITextViewDelegate {
 public:
  QMDisplayTypeDescriptionView(platform::healthui::SMDisplayType type, unsigned style,
                               std::optional<QMDisplayTypeDescriptionTexts> texts = std::nullopt);
  std::string className() const override { return "QMDisplayTypeDescriptionView"; }
  static double minimumHeightForStyle(unsigned style);
  static std::optional<QMDisplayTypeDescriptionMetrics> metricsForStyle(unsigned style);
  static platform::ui::UIFont descriptionHeadingFontForStyle(unsigned style);
  static platform::ui::UIColor descriptionHeadingColorForStyle(unsigned style);
  static platform::ui::UIFont descriptionTextFontForStyle(unsigned style);
  static platform::ui::UIColor descriptionTextColorForStyle(unsigned style);
  static platform::ui::UIFont attributionTextFontForStyle(unsigned style);
  static platform::ui::UIFont cautionaryTextFontForStyle(unsigned style);
  static platform::ui::UIColor keyColor();

  const platform::healthui::SMDisplayType& displayType() const { return type_; }
  unsigned style() const { return style_; }
  platform::ui::UILabel* headingLabel() const { return heading_.get(); }
  platform::ui::UILabel& descriptionLabel() const { return *description_; }
  platform::ui::UIImageView* imageView() const { return image_.get(); }
  platform::ui::UITextView* attributionTextView() const { return attribution_.get(); }
  platform::ui::UILabel* cautionaryLabel() const { return cautionary_.get(); }

  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;
  void layoutSubviews() override;
  void traitCollectionDidChange(const platform::ui::UITraitCollection& previous) override;
  bool textViewShouldInteractWithURL(platform::ui::UITextView&, const std::string& url, platform::ui::NSRange,
                                     platform::ui::UITextItemInteraction interaction) override;

 private:
  // Lays the parts out from the top at a width; the height they need.
  double layoutAtWidth(double width, bool apply) const;
  void updateFont();
  platform::healthui::SMDisplayType type_;
  unsigned style_;
  QMDisplayTypeDescriptionMetrics metrics_;
  std::shared_ptr<platform::ui::UILabel> heading_, description_, cautionary_;
  std::shared_ptr<platform::ui::UIImageView> image_;
  std::shared_ptr<platform::ui::UITextView> attribution_;
};

// The description row: a style-0 view inside 15-point margins, made anew when the type is set.
class QMDisplayTypeDescriptionTableViewCell : public platform::ui::UITableViewCell {
 public:
  static constexpr const char* kDefaultReuseIdentifier = "QMDisplayTypeDescriptionTableViewCell";
  static constexpr double kMargin = 15;
  QMDisplayTypeDescriptionTableViewCell(platform::healthui::SMDisplayType type,
                                        std::string reuseIdentifier = kDefaultReuseIdentifier);
  std::string className() const override { return "QMDisplayTypeDescriptionTableViewCell"; }
  static double minimumHeight() { return QMDisplayTypeDescriptionView::minimumHeightForStyle(0); }
  void setDisplayType(platform::healthui::SMDisplayType type);
  const platform::healthui::SMDisplayType& displayType() const { return type_; }
  QMDisplayTypeDescriptionView& descriptionView() const { return *view_; }
  // The row's height at a table width: what the view needs, never under the minimum.
  double heightForWidth(double width) const;
  void layoutSubviews() override;

 private:
  platform::healthui::SMDisplayType type_;
  std::shared_ptr<QMDisplayTypeDescriptionView> view_;
};

// The table footer form: a style-1 view inside 16-point margins.
class QMDisplayTypeDescriptionTableFooterView : public platform::ui::UIView {
 public:
  static constexpr double kMargin = 16;
  explicit QMDisplayTypeDescriptionTableFooterView(platform::healthui::SMDisplayType type);
  std::string className() const override { return "QMDisplayTypeDescriptionTableFooterView"; }
  QMDisplayTypeDescriptionView& descriptionView() const { return *view_; }
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;
  void layoutSubviews() override;

 private:
  std::shared_ptr<QMDisplayTypeDescriptionView> view_;
};

}  // namespace viduva
