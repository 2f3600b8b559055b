/*
 * Lays out the views a report draws and cuts a long text into labels that follow one another.
 * Adding a view to the columns only records its place and marks the layout stale; layoutSubviews
 * later works out the frames from that record, in the order of adding, and the size questions run
 * a pending layout before they answer. The text helper keeps a count of the bytes already used, so
 * its labels must be asked for in reading order.
 */
#include "apps/Viduva/Reports/SMReportViews.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "platform/ui/UILabel.h"

namespace viduva {

namespace ui = platform::ui;

void SMReportContentView::setWidth(double width) {
  width_ = width;
  applyFixedSize();
}

void SMReportContentView::setHeight(double height) {
  height_ = height;
  applyFixedSize();
}

// Only a dimension that has been set is forced; the other keeps what the frame has, so a columns
// view with just a width can still grow in height.
void SMReportContentView::applyFixedSize() {
  auto f = frame();
  if (width_) f.size.width = *width_;
  if (height_) f.size.height = *height_;
  setFrame(f);
  setNeedsLayout();
}

void SMReportContentView::fitContents() {
  // Marking first makes layoutIfNeeded do its work even when nothing was pending, for instance
  // after a stacked view changed its own height.
  setNeedsLayout();
  layoutIfNeeded();
}

SMReportColumnsContentView::SMReportColumnsContentView(std::int64_t columns) : columns_(columns) {
  if (columns < 1) throw std::invalid_argument("A columns view needs a column");
  bottoms_.assign(static_cast<std::size_t>(columns), 0);
  setLayoutMargins({10, 50, 0, 30});
}

void SMReportColumnsContentView::setSpacing(double spacing) {
  spacing_ = spacing;
  setNeedsLayout();
}

void SMReportColumnsContentView::checkColumn(std::int64_t column, const char* what) const {
  if (column < 0 || column >= columns_) throw std::out_of_range(std::string(what) + " " + std::to_string(column) + " is out of range");
}

void SMReportColumnsContentView::addView(std::shared_ptr<ui::UIView> view, std::int64_t column) {
  // Checked before anything is stored, so a refused column leaves both the subviews and placed_ as
  // they were.
  checkColumn(column, "Can not add a view to column");
  addSubview(view);
  placed_.push_back({std::move(view), column, column});
  setNeedsLayout();
}

void SMReportColumnsContentView::addView(std::shared_ptr<ui::UIView> view, std::int64_t fromColumn, std::int64_t toColumn) {
  checkColumn(fromColumn, "Can not add a view starting at column");
  checkColumn(toColumn, "Can not add a view ending at column");
  if (fromColumn >= toColumn) throw std::invalid_argument("Starting column must be before ending column");
  addSubview(view);
  placed_.push_back({std::move(view), fromColumn, toColumn});
  setNeedsLayout();
}

void SMReportColumnsContentView::addSpacerWithHeight(double height, std::int64_t column) {
  addView(std::make_shared<ui::UIView>(ui::CGRect{{0, 0}, {0, height}}), column);
}

// At 612 points wide with three columns: 612 - 50 - 30 = 532, less two gaps of 18 leaves 496, so
// each column gets 165.33. A view too narrow for its margins and gaps gives 0, not a negative
// width.
double SMReportColumnsContentView::columnWidth() const {
  const auto& m = layoutMargins();
  const double inner = frame().size.width - m.left - m.right;
  return std::max(0.0, (inner - static_cast<double>(columns_ - 1) * spacing_) / static_cast<double>(columns_));
}

double SMReportColumnsContentView::columnLeft(std::int64_t column) const {
  return layoutMargins().left + static_cast<double>(column) * (columnWidth() + spacing_);
}

double SMReportColumnsContentView::widthOfColumn(std::int64_t column) {
  checkColumn(column, "Column index");
  layoutIfNeeded();
  return columnWidth();
}

double SMReportColumnsContentView::heightOfColumn(std::int64_t column) {
  checkColumn(column, "Column index");
  // Forces a new layout, since a stacked view may have changed height without this view being
  // told. The result is counted from below the top margin.
  setNeedsLayout();
  layoutIfNeeded();
  return bottoms_[static_cast<std::size_t>(column)];
}

double SMReportColumnsContentView::widthFromColumn(std::int64_t fromColumn, std::int64_t toColumn) {
  checkColumn(fromColumn, "Start column");
  checkColumn(toColumn, "End column");
  if (fromColumn >= toColumn) throw std::invalid_argument("Starting column must be before ending column");
  layoutIfNeeded();
  return columnLeft(toColumn) + columnWidth() - columnLeft(fromColumn);
}

void SMReportColumnsContentView::layoutSubviews() {
  const double top = layoutMargins().top, width = columnWidth();
  std::fill(bottoms_.begin(), bottoms_.end(), 0.0);
  for (auto& p : placed_) {
    double y = 0;
    // A spanning view starts below the tallest of its columns. With 20 points in column 0 and none
    // in column 1, a view of 12 over both sits at 20 and leaves both at 32.
    for (auto c = p.from; c <= p.to; ++c) y = std::max(y, bottoms_[static_cast<std::size_t>(c)]);
    const double left = columnLeft(p.from), w = columnLeft(p.to) + width - left;
    double h = p.view->frame().size.height;
    // A label sized by nobody takes what its text needs at the column's width.
    if (auto* label = dynamic_cast<ui::UILabel*>(p.view.get()); label && !(h > 0))
      h = label->sizeThatFits({w, std::numeric_limits<double>::max()}).height;
    p.view->setFrame({{left, top + y}, {w, h}});
    for (auto c = p.from; c <= p.to; ++c) bottoms_[static_cast<std::size_t>(c)] = y + h;
  }
  // Without a set height the view grows to its content: columns ending at 32, 62 and 13 give 10 +
  // 62 + 0 = 72.
  if (!height_) {
    auto f = frame();
    f.size.height = top + *std::max_element(bottoms_.begin(), bottoms_.end()) + layoutMargins().bottom;
    setFrame(f);
  }
}

SMReportSeparatorView::SMReportSeparatorView() : line_(std::make_shared<ui::UIView>()) {
  line_->setBackgroundColor(ui::UIColor::lightGrayColor());
  addSubview(line_);
}

void SMReportSeparatorView::layoutSubviews() {
  const auto b = bounds();
  line_->setFrame({{50, b.size.height - 0.5}, {b.size.width - 50 + 30, 0.5}});
}

void SMReportSeparatorContent::renderAndDraw(SMReport& report, bool) {
  view->setFrame({{0, 0}, {report.pageWidth(), height}});
  report.drawView(*view);
}

void SMReportViewContent::renderAndDraw(SMReport& report, bool) {
  if (!view) return;
  // Asking for room comes first: it moves on to the next page when the view does not fit what is
  // left of this one.
  report.prepareToDrawView(*view);
  report.drawView(*view);
}

namespace {

bool isLineEnd(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

}  // namespace

std::shared_ptr<SMReportLabel> SMReportTextHelper::labelWithSize(double width, double height) {
  auto label = std::make_shared<SMReportLabel>();
  label->setFont(font_);
  const std::string rest = text_.substr(std::min(usedLength_, text_.size()));
  ui::TextLayoutParams params;
  params.text = ui::NSAttributedString(rest);
  params.font = font_;
  params.width = width;
  // The lines the rest breaks into at this width, and how many of them the height holds.
  const std::vector<std::string> lines = rest.empty() ? std::vector<std::string>{} : ui::layoutLines(params);
  std::size_t fit = 0;
  for (std::size_t n = 1; n <= lines.size(); ++n) {
    // Measures one line more each time and stops at the first count that is too tall: room for 3.5
    // lines gives fit = 3, and room for less than one line gives 0.
    params.numberOfLines = n;
    if (ui::measureText(params).size.height > height) break;
    fit = n;
  }
  // Where the fitting lines end in the text: each line is the text that follows the one
  // before, after the spaces and breaks that ended that one.
  std::size_t end = 0;
  for (std::size_t i = 0; i < fit; ++i) {
    const std::string& line = lines[i];
    while (end < rest.size() && rest.compare(end, line.size(), line) != 0 && isLineEnd(rest[end])) ++end;
    if (rest.compare(end, line.size(), line) != 0) break;  // not found as laid out: stop at what is known
    end += line.size();
    if (i + 1 == fit)
      while (end < rest.size() && isLineEnd(rest[end])) ++end;
  }
  // Never inside a character of several bytes.
  while (end > 0 && end < rest.size() && (static_cast<unsigned char>(rest[end]) & 0xC0) == 0x80) --end;
  // The label shows its lines without the spaces and breaks that end the last one: a
  // break there would lay out one more, empty line below what the label's height holds.
  std::size_t shown = end;
  while (shown > 0 && isLineEnd(rest[shown - 1])) --shown;
  const std::string taken = rest.substr(0, shown);
  // Counts the closing spaces and breaks too, though they are not shown: a line of 12 bytes and
  // its break show 12 and use 13. With no fitting line this adds 0, so a caller that loops until
  // the text is used needs its own limit.
  usedLength_ += end;
  label->setText(taken);
  params.text = ui::NSAttributedString(taken);
  // Lifts the line limit that the loop above left in params; 0 means no limit.
  params.numberOfLines = 0;
  const ui::CGSize size = taken.empty() ? ui::CGSize{0, 0} : ui::measureText(params).size;
  label->setFrame({{0, 0}, {std::min(width, std::ceil(size.width)), std::ceil(size.height)}});
  return label;
}

}  // namespace viduva
