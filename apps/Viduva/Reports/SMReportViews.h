// The report's views: drawn into the report's PDF as vectors (SMReport::drawView). A
// content view of a fixed width and height; a view of equal columns with views stacked
// top to bottom in each (one may span several columns); the separator band's line.
//
// Contract:
// - Columns: inside margins of top 10, left 50, bottom 0, right 30 points, n columns of
//   (inner width - (n - 1) × spacing) / n, spacing 18 unless set. A stacked view keeps its
//   height (a label with no height of its own takes the height its text needs at the
//   column's width) and sits below the last view of its column; a spanning view also sits
//   below the last view of every column it covers, and those columns go on below it. The
//   view is as high as the top margin plus its tallest column, unless a height was set.
// - A column index out of range, or a span that does not run left to right, throws
//   std::out_of_range / std::invalid_argument with the reason; nothing is added.
// - The separator view's line: light grey, 0.5 point high on its bottom, from 50 points in
//   from its leading edge to 30 points beyond its trailing edge.
// - Flowing text: each label takes the whole lines of what is left of the text that fit its
//   size, ending after the spaces and line breaks that close its last line, so the next
//   label goes on exactly where it stopped; each label shows its lines without those
//   closing spaces and breaks.
//   A size too small for one line gives an empty label and takes nothing. Lengths count
//   bytes of the UTF-8 text; a label never ends inside a character.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/Reports/SMReport.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/View.h"

namespace viduva {

class SMReportView : public platform::ui::UIView {
 public:
  using platform::ui::UIView::UIView;
  std::string className() const override { return "SMReportView"; }
};

class SMReportContentView : public SMReportView {
 public:
  SMReportContentView() = default;
  std::string className() const override { return "SMReportContentView"; }
  void setWidth(double width);
  void setHeight(double height);
  const std::optional<double>& fixedWidth() const { return width_; }
  const std::optional<double>& fixedHeight() const { return height_; }
  // Lays the view out now, at its fixed size where one is set.
  void fitContents();

 protected:
  void applyFixedSize();
  std::optional<double> width_, height_;
};

class SMReportColumnsContentView : public SMReportContentView {
 public:
  explicit SMReportColumnsContentView(std::int64_t columns);
  std::string className() const override { return "SMReportColumnsContentView"; }
  std::int64_t numColumns() const { return columns_; }
  double spacing() const { return spacing_; }
  void setSpacing(double spacing);
  void addView(std::shared_ptr<platform::ui::UIView> view, std::int64_t column);
  void addView(std::shared_ptr<platform::ui::UIView> view, std::int64_t fromColumn, std::int64_t toColumn);
  void addSpacerOnColumn(std::int64_t column) { addSpacerWithHeight(8, column); }
  void addSpacerWithHeight(double height, std::int64_t column);
  double widthOfColumn(std::int64_t column);
  // The bottom of the last view stacked in the column, 0 with none.
  double heightOfColumn(std::int64_t column);
  double widthFromColumn(std::int64_t fromColumn, std::int64_t toColumn);
  void layoutSubviews() override;

 private:
  struct Placed {
    std::shared_ptr<platform::ui::UIView> view;
    std::int64_t from = 0, to = 0;
  };
  void checkColumn(std::int64_t column, const char* what) const;
  double columnLeft(std::int64_t column) const;
  double columnWidth() const;
  std::int64_t columns_;
  double spacing_ = 18;
  std::vector<Placed> placed_;  // in the order added
  std::vector<double> bottoms_;
};

class SMReportSeparatorView : public SMReportView {
 public:
  SMReportSeparatorView();
  std::string className() const override { return "_SMReportSeparatorView"; }
  void layoutSubviews() override;
  const std::shared_ptr<platform::ui::UIView>& line() const { return line_; }

 private:
  std::shared_ptr<platform::ui::UIView> line_;
};

// The band between a section's contents, 10 points high, drawn as its separator view as
// wide as the page.
class SMReportSeparatorContent : public SMReportContent {
 public:
  SMReportSeparatorContent() : view(std::make_shared<SMReportSeparatorView>()) { height = 10; }
  void renderAndDraw(SMReport& report, bool draw) override;
  std::shared_ptr<SMReportSeparatorView> view;
};

// A content that draws one view, sized by the caller (a columns view fitted to the page).
class SMReportViewContent : public SMReportContent {
 public:
  explicit SMReportViewContent(std::shared_ptr<platform::ui::UIView> v) : view(std::move(v)) {
    height = view ? view->frame().size.height : 0;
  }
  void renderAndDraw(SMReport& report, bool draw) override;
  std::shared_ptr<platform::ui::UIView> view;
};

// A label of any number of lines in the report's font, drawn as vectors like every view.
class SMReportLabel : public platform::ui::UILabel {
 public:
  SMReportLabel() { setNumberOfLines(0); }
  std::string className() const override { return "SMReportLabel"; }
};

// One long text flowed over several labels, one asked for after the other (a label per
// column or per page), until all of it is used.
class SMReportTextHelper {
 public:
  SMReportTextHelper(std::string text, platform::ui::UIFont font) : text_(std::move(text)), font_(std::move(font)) {}
  // The next label, at most `width` by `height`: its frame is what its lines cover, its
  // height rounded up to a whole point.
  std::shared_ptr<SMReportLabel> labelWithSize(double width, double height);
  bool allTextUsed() const { return usedLength_ >= text_.size(); }
  std::size_t usedLength() const { return usedLength_; }

 private:
  std::string text_;
  platform::ui::UIFont font_;
  std::size_t usedLength_ = 0;
};

}  // namespace viduva
