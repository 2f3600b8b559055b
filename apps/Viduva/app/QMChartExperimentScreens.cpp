#include "apps/Viduva/app/QMChartExperimentScreens.h"

#include <cairo.h>

#include <algorithm>
#include <limits>

#include "apps/Viduva/InteractiveCharts/QMGraphSeriesConfiguration.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveGraphView.h"
#include "platform/base/Value.h"

namespace viduva {

namespace ui = platform::ui;
using platform::healthui::SMDisplayType;

namespace {

std::vector<std::vector<SMDisplayType>> oneStack(const std::vector<QMChartExperimentSeries>& series) {
  std::vector<SMDisplayType> types;
  for (const auto& s : series) types.push_back(s.displayType->displayType());
  return {types};
}

std::shared_ptr<QMInteractiveChartDataFormatter> genericFormatter() {
  return std::make_shared<QMInteractiveChartGenericStatFormatter>(std::vector<std::uint64_t>{});
}

// A line display type with a formatter of its own (or the one given).
std::shared_ptr<QMInteractiveChartDisplayType> lineType(const std::string& name, const std::string& unit,
                                                        std::shared_ptr<QMInteractiveChartDataFormatter> formatter = nullptr) {
  return std::make_shared<QMInteractiveChartDisplayType>(QMGraphSeriesKind::Line, name, unit,
                                                         formatter ? std::move(formatter) : genericFormatter(), 3);
}

double experimentNow() { return platform::Date::now().unixTime(); }

// One pixel of the screen, and the chart's key colour for what is picked out.
constexpr double kPixel = 1;
ui::UIColor keyColor() { return ui::UIColor::colorWithRGBA(1, 45 / 255.0, 85 / 255.0); }

std::shared_ptr<QMInteractiveChartDisplayType> displayType(QMGraphSeriesKind kind, const std::string& name,
                                                           const std::string& unit,
                                                           std::shared_ptr<QMInteractiveChartDataFormatter> formatter,
                                                           std::int64_t code) {
  return std::make_shared<QMInteractiveChartDisplayType>(kind, name, unit, std::move(formatter), code);
}

ui::UIColor withAlpha(ui::UIColor c, double alpha) { return ui::UIColor::colorWithRGBA(c.red, c.green, c.blue, alpha); }
QMGraphPointMarker marker(ui::UIColor c, double radius, int style) { return {c, radius, style}; }
QMLinePresentationStyle stroke(ui::UIColor c, double width) { return {c, width, false, std::nullopt, std::nullopt}; }
QMLinePresentationStyle withMarker(QMLinePresentationStyle style, QMGraphPointMarker m) {
  style.pointMarker = m;
  return style;
}
QMLinePresentationStyle withGradient(QMLinePresentationStyle style, ui::UIColor c) {
  style.gradientColor = c;
  return style;
}

// The doses' steps and the labelled lines: thin, marked once picked out, key-coloured
// with red marks where selected.
QMLineSeriesStyles pickedOutInRed(ui::UIColor c, bool endCap) {
  const double w = kPixel + 1;
  const ui::UIColor red = ui::UIColor::systemRedColor();
  QMLineSeriesStyles styles;
  styles.unhighlighted = stroke(c, w);
  if (endCap) styles.lineEndCap = marker(c, 3, 1);
  styles.highlighted = withGradient(withMarker(stroke(c, w), marker(c, 3, 1)), c);
  styles.selected = withGradient(withMarker(stroke(keyColor(), w), marker(red, 3, 0)), red);
  styles.selectedPointMarker = marker(red, 5, 0);
  return styles;
}

// The appointments on one line: wide, marked at each, twice as wide where selected.
QMLineSeriesStyles appointmentStyles(ui::UIColor c) {
  QMLineSeriesStyles styles;
  styles.unhighlighted = styles.highlighted = withMarker(stroke(c, 5), marker(c, 5, 0));
  styles.selected = withMarker(stroke(c, 10), marker(c, 5, 0));
  return styles;
}

QMChartExperimentsPointSource scalarSource(const std::vector<std::pair<double, double>>& data, const std::string& unit) {
  return QMChartExperimentsPointSource(SMScalarDataSource(data, unit).cachedBlockForIndex(0));
}

}  // namespace

std::shared_ptr<QMGraphYAxis> QMChartExperimentYAxis() {
  auto axis = std::make_shared<QMGraphYAxis>();
  const ui::UIColor grey = ui::UIColor::grayColor();
  QMGraphYAxisStyle style;
  style.labelColor = grey;
  style.labelFontSize = 12;
  style.lineColor = grey;
  style.lineWidth = 2;
  style.fillColor = ui::UIColor::whiteColor();
  style.fillInnerPadding = style.fillOuterPadding = 4;
  style.showGridLines = true;
  style.gridLineColor = withAlpha(grey, 0.5);
  style.gridLineWidth = kPixel;
  style.borderColor = grey;
  style.borderWidth = kPixel * 0.5;
  axis->style = style;
  return axis;
}

std::vector<QMSelectedRangeData> QMInteractiveChartAnnotationFormatter::formattedSelectedRangeLabelDataWithChartData(
    const std::vector<std::any>& records, QMFormatterContext) const {
  std::string text;
  for (const auto& r : records) {
    const auto* info = std::any_cast<QMChartExperimentsAppointmentInfo>(&r);
    if (!info || info->annotation.empty()) continue;
    if (!text.empty()) text += ", ";
    text += info->annotation;
  }
  if (text.empty()) return {};
  QMSelectedRangeData item;
  item.valueText = text;
  return {item};
}

QMChartExperimentChartViewController::QMChartExperimentChartViewController(std::vector<QMChartExperimentSeries> series,
                                                                           std::shared_ptr<QMProfileServices> profile,
                                                                           std::uint64_t options)
    : QMInteractiveChartViewController(oneStack(series), std::move(profile), std::nullopt, options), series_(std::move(series)) {}

const QMChartExperimentSeries* QMChartExperimentChartViewController::seriesFor(const SMDisplayType& type) const {
  for (const auto& s : series_)
    if (s.displayType->identifier() == type.identifier) return &s;
  return nullptr;
}

std::shared_ptr<QMGraphSeries> QMChartExperimentChartViewController::makeSeries(const SMDisplayType& type,
                                                                             std::int64_t timeScope, std::size_t stack) {
  // Made-up points need no store's cache: the series reads its own source.
  const QMChartExperimentSeries* own = seriesFor(type);
  if (!own) return QMInteractiveChartViewController::makeSeries(type, timeScope, stack);
  auto series = std::make_shared<QMGraphSeries>(own->displayType->graphSeriesKind(), type, own->color);
  series->setPointFunction(own->source.pointFunction());
  if (own->style) own->style(*series);
  return series;
}

std::string QMChartExperimentChartViewController::displayUnitForDisplayType(const SMDisplayType& type) const {
  if (const auto* own = seriesFor(type)) return own->displayType->unitNameForValue(0);
  return QMInteractiveChartViewController::displayUnitForDisplayType(type);
}

std::size_t QMChartExperimentChartViewController::visiblePointCount() const {
  std::size_t n = 0;
  if (!graphView()) return 0;
  for (const auto& stack : graphView()->stacks())
    for (const auto& s : stack)
      if (s) n += s->visiblePoints().size();
  return n;
}

QMChartExperimentsMedicationDosage::QMChartExperimentsMedicationDosage(const std::string& medicationName,
                                                                       const std::vector<std::string>& entries,
                                                                       std::shared_ptr<QMProfileServices> profile,
                                                                       ui::UIColor color)
    : QMChartExperimentsMedicationDosage(medicationName, QMChartExperimentsParseDoses(entries, experimentNow()), std::move(profile),
                                         color) {}

QMChartExperimentsMedicationDosage::QMChartExperimentsMedicationDosage(const std::string& medicationName,
                                                                       const std::vector<QMChartExperimentsDosage>& dosages,
                                                                       std::shared_ptr<QMProfileServices> profile,
                                                                       ui::UIColor color)
    : QMChartExperimentChartViewController(
          {{lineType(medicationName, "mg"), QMChartExperimentsPointSource::withDosages(dosages, "mg"), color,
            [axis = QMChartExperimentYAxis(), color](QMGraphSeries& s) {
              s.lineWidth = kPixel + 1;
              s.markerRadius = 0;
              s.yAxis = axis;
              s.lineStyles = pickedOutInRed(color, true);
            }}},
          std::move(profile)),
      color(color) {}

QMChartExperimentsDoctorAppointments::QMChartExperimentsDoctorAppointments(const std::vector<std::string>& entries,
                                                                           std::shared_ptr<QMProfileServices> profile,
                                                                           ui::UIColor color)
    : QMChartExperimentsDoctorAppointments(QMChartExperimentsParseAppointments(entries, experimentNow()), std::move(profile), color) {}

QMChartExperimentsDoctorAppointments::QMChartExperimentsDoctorAppointments(
    const std::vector<QMChartExperimentsDoctorAppointment>& appointments, std::shared_ptr<QMProfileServices> profile,
    ui::UIColor color)
    : QMChartExperimentChartViewController(
          {{lineType("Doctor Appointments", "", std::make_shared<QMInteractiveChartAnnotationFormatter>()),
            QMChartExperimentsPointSource::withAppointments(appointments), color,
            appointmentLook(color)}},
          std::move(profile)) {}

std::function<void(QMGraphSeries&)> QMChartExperimentsDoctorAppointments::appointmentLook(ui::UIColor color) {
  return [color](QMGraphSeries& s) {
    s.lineWidth = 5;
    s.markerRadius = 5;
    s.lineStyles = appointmentStyles(color);
  };
}

std::vector<QMSelectedRangeData> QMChartExperimentsDoctorAppointments::selectedRangeData(const SMDisplayType& type,
                                                                                      std::int64_t scope,
                                                                                      const std::vector<std::any>& records,
                                                                                      bool forStrip,
                                                                                      QMFormatterContext context) const {
  // The doctors' names, not a statistic of the points' values (all 0).
  if (const auto* own = seriesFor(type); own && own->displayType->formatterForTimeScope(scope))
    return own->displayType->formatterForTimeScope(scope)->formattedSelectedRangeLabelDataWithChartData(records, context);
  return QMChartExperimentChartViewController::selectedRangeData(type, scope, records, forStrip, context);
}

void QMChartExperimentsDoctorAppointments::setColor(ui::UIColor color) {
  for (auto& s : series_) s.color = color, s.style = appointmentLook(color);
  for (std::int64_t scope : availableTimeScopes())
    for (const auto& s : series_)
      if (auto graph = graphSeriesForDisplayType(s.displayType->displayType(), scope, 0)) {
        graph->setColor(color);
        s.style(*graph);
      }
  if (graphView()) graphView()->setNeedsDisplay();
}

namespace {

// A labelled line: its last value labelled on the axis in its colour and carried on flat.
std::function<void(QMGraphSeries&)> labelledLine(ui::UIColor color, std::shared_ptr<QMGraphYAxis> axis) {
  return [color, axis = std::move(axis)](QMGraphSeries& s) {
    s.lineWidth = kPixel + 1;
    s.markerRadius = 0;
    s.yAxis = axis;
    s.flatLastValue = true;
    s.axisAnnotationColor = color;
    s.lineStyles = pickedOutInRed(color, false);
  };
}

std::vector<QMChartExperimentSeries> twoLines() {
  auto axis = QMChartExperimentYAxis();
  const ui::UIColor blue = ui::UIColor::systemBlueColor(), red = ui::UIColor::systemRedColor();
  return {{lineType("First", ""), QMChartExperimentsPointSource::withData("15|38.5,4|35.6,3|32.8,2|51.7,1|48.6,0:5|44.1", experimentNow()),
           blue, labelledLine(blue, axis)},
          {lineType("Second", ""), QMChartExperimentsPointSource::withData("24|10.5,4:4|12.3,3:8|8.5,2:13|7.1,1:2|7.2,0:8|7.3", experimentNow()),
           red, labelledLine(red, axis)}};
}

}  // namespace

QMChartExperimentsGoalLineController::QMChartExperimentsGoalLineController(std::shared_ptr<QMProfileServices> profile)
    : QMChartExperimentChartViewController(twoLines(), std::move(profile)) {}

void QMChartExperimentsGoalLineController::viewDidLoad() {
  // Told of the series each stack is given, to show their axes together.
  if (!observing_) {
    observing_ = true;
    addChartViewObserver(std::weak_ptr<QMChartExperimentsGoalLineController>(
        std::static_pointer_cast<QMChartExperimentsGoalLineController>(shared_from_this())));
  }
  QMChartExperimentChartViewController::viewDidLoad();
}

void QMChartExperimentsGoalLineController::configureDisplayTypes(const std::vector<SMDisplayType>& types,
                                                                 std::int64_t timeScope, std::size_t stackOffset) {
  std::vector<std::shared_ptr<const QMGraphYAxis>> axes;
  for (const auto& type : types)
    if (auto series = graphSeriesForDisplayType(type, timeScope, stackOffset)) axes.push_back(series->yAxis);
  if (graphView()) graphView()->setAxesToShowSimultaneously(std::move(axes), stackOffset);
}

QMChartExperimentsScalarBarChart::QMChartExperimentsScalarBarChart(
    const std::string& title, const std::string& unitForYAxis, const std::vector<std::pair<double, double>>& data,
    QMChartExperimentRange axisRange, QMChartExperimentRange visibleRange, std::optional<QMChartExperimentRange> minimumYAxisRange,
    ui::UIColor color, std::shared_ptr<QMProfileServices> profile)
    : QMChartExperimentChartViewController(
          {{displayType(QMGraphSeriesKind::Bar, title, unitForYAxis, std::make_shared<QMInteractiveChartGenericStatFormatter>(
                                                                          std::vector<std::uint64_t>{}),
                        3),
            scalarSource(data, unitForYAxis), ui::UIColor::colorWithRGBA(color.red, color.green, color.blue, 0.8),
            [axis = QMChartExperimentYAxis(), minimumYAxisRange](QMGraphSeries& s) {
              if (minimumYAxisRange) axis->defaultBounds = std::make_pair(minimumYAxisRange->start, minimumYAxisRange->end);
              s.yAxis = axis;
              s.lineWidth = 2 * (kPixel + 3);
              QMLineSeriesStyles bars;
              bars.unhighlighted = bars.highlighted = stroke(s.color(), 2 * (kPixel + 3));
              bars.selected = stroke(withAlpha(keyColor(), 0.8), 2 * (kPixel + 5));
              s.lineStyles = bars;
            }}},
          std::move(profile), kQMChartOptionNoDateAxis),
      requestedAxisRange(axisRange),
      requestedVisibleRange(visibleRange) {}

void QMChartExperimentsScalarBarChart::viewDidLoad() {
  QMChartExperimentChartViewController::viewDidLoad();
  setNumericAxisRange(requestedAxisRange, requestedVisibleRange);
}

std::pair<double, double> QMChartExperimentsTachogram::extentOfData(const std::vector<std::vector<std::pair<double, double>>>& data) {
  // From the smallest positive double, not 0: an empty recording still has a span to draw.
  double maxX = std::numeric_limits<double>::min(), maxY = std::numeric_limits<double>::min();
  for (const auto& points : data)
    for (const auto& [x, y] : points) maxX = std::max(maxX, x), maxY = std::max(maxY, y);
  return {maxX, maxY};
}

namespace {

// The irregular beats stand out: key-coloured, wider and marked; the normal ones are a
// thin dashed light grey line without marks.
std::function<void(QMGraphSeries&)> tachogramStyle(bool irregular, std::shared_ptr<QMGraphYAxis> axis) {
  return [irregular, axis = std::move(axis)](QMGraphSeries& s) {
    const ui::UIColor c = irregular ? keyColor() : ui::UIColor::colorWithRGBA(0.9, 0.9, 0.9), k = keyColor();
    const double w = kPixel + (irregular ? 5 : 3), r = irregular ? 6 : 3;
    s.lineWidth = w;
    s.markerRadius = irregular ? r : 0;
    s.dashed = !irregular;
    s.yAxis = axis;
    QMLineSeriesStyles styles;
    QMLinePresentationStyle line = stroke(c, w);
    line.dashed = !irregular;
    styles.unhighlighted = irregular ? withMarker(line, marker(c, r, 1)) : line;
    styles.lineEndCap = marker(c, r, 1);
    styles.highlighted = withGradient(withMarker(line, marker(k, r, 0)), c);
    styles.selected = withGradient(withMarker(stroke(k, w), marker(k, r, 0)), k);
    styles.selectedPointMarker = marker(k, r, 0);
    s.lineStyles = styles;
  };
}

std::vector<QMChartExperimentSeries> tachogramSeries(const std::vector<std::pair<double, double>>& irregular,
                                                     const std::vector<std::pair<double, double>>& normal) {
  const auto [maxX, maxY] = QMChartExperimentsTachogram::extentOfData({irregular, normal});
  (void)maxX;
  const std::string unit = "count/min";
  auto axis = QMChartExperimentYAxis();
  axis->defaultBounds = std::make_pair(0.0, maxY);
  auto formatter = std::make_shared<QMInteractiveChartGenericStatFormatter>(std::vector<std::uint64_t>{});
  return {{displayType(QMGraphSeriesKind::Line, "Abnormal Pulse Rhythm", unit, formatter, 5), scalarSource(irregular, unit),
           keyColor(), tachogramStyle(true, axis)},
          {displayType(QMGraphSeriesKind::Line, "Abnormal Pulse Rhythm", unit, formatter, 5), scalarSource(normal, unit),
           ui::UIColor::colorWithRGBA(0.9, 0.9, 0.9), tachogramStyle(false, axis)}};
}

}  // namespace

QMChartExperimentsTachogram::QMChartExperimentsTachogram(const std::vector<std::pair<double, double>>& irregularBeatData,
                                                         const std::vector<std::pair<double, double>>& normalData,
                                                         QMChartExperimentRange visibleRange,
                                                         std::shared_ptr<QMProfileServices> profile)
    : QMChartExperimentChartViewController(tachogramSeries(irregularBeatData, normalData), std::move(profile),
                                           kQMChartOptionNoDateAxis),
      computedAxisRange{0, extentOfData({irregularBeatData, normalData}).first},
      requestedVisibleRange(visibleRange) {}

void QMChartExperimentsTachogram::viewDidLoad() {
  QMChartExperimentChartViewController::viewDidLoad();
  setNumericAxisRange(computedAxisRange, requestedVisibleRange);
  if (auto graph = graphView()) {
    std::vector<std::shared_ptr<const QMGraphYAxis>> axes;
    for (const auto& stack : graph->stacks())
      for (const auto& series : stack) axes.push_back(series->yAxis);
    graph->setAxesToShowSimultaneously(std::move(axes), 0);
  }
}

std::vector<std::vector<CGPoint>> QMTestingLineSeries::referenceLines(const CGRect& plot) const {
  const double x = plot.origin.x, y = plot.origin.y, w = plot.size.width, h = plot.size.height, o = referenceLineOffset;
  return {{{x + 5, y + o - 5}, {x, y + o}, {x + w, y + o}, {x + w - 5, y + o + 5}},
          {{x + o - 5, y + 5}, {x + o, y}, {x + o, y + h}, {x + o + 5, y + h - 5}}};
}

void QMTestingLineSeries::drawOverlay(cairo_t* cr, const CGRect& plot) const {
  const ui::UIColor c = lineStyles ? lineStyles->unhighlighted.strokeColor : color();
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
  cairo_set_line_width(cr, kPixel);
  for (const auto& path : referenceLines(plot)) {
    cairo_move_to(cr, path.front().x, path.front().y);
    for (std::size_t i = 1; i < path.size(); ++i) cairo_line_to(cr, path[i].x, path[i].y);
    cairo_stroke(cr);
  }
}

ui::UIColor QMScalarGraphSeriesDelegate::seriesSelectionLineColorForGraphView(const QMInteractiveGraphView&) const {
  return keyColor();
}

QMDateGraphViewController::QMDateGraphViewController(std::int64_t dateZoom, std::int64_t, double) : zoom_(dateZoom) {}

void QMDateGraphViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  view()->setAccessibilityIdentifier("date-graph");
  graph_ = std::make_shared<QMInteractiveGraphView>(zoom_);
  const double t = experimentNow();
  const auto axis = platform::healthui::SMGraphZoomLevels::axisRange(zoom_, {t - 365 * 86400.0, t});
  graph_->setEffectiveAxisRange(axis, platform::healthui::SMGraphZoomLevels::visibleRange(zoom_, t, axis));
  view()->addSubview(graph_);
  for (const auto& [stack, axes] : axesShownTogether_) graph_->setAxesToShowSimultaneously(axes, stack);
  reloadStacks();
}

void QMDateGraphViewController::viewWillLayoutSubviews() {
  if (!graph_) return;
  const CGRect b = view()->bounds();
  graph_->setFrame({{0, 0}, {std::max(b.size.width, minimumSize.width), std::max(b.size.height, minimumSize.height)}});
}

void QMDateGraphViewController::reloadStacks() {
  if (!graph_ || !delegate_) return;
  std::vector<std::vector<std::shared_ptr<QMGraphSeries>>> stacks;
  for (std::size_t k = 0, n = delegate_->stackCountForGraphView(*graph_); k < n; ++k)
    stacks.push_back(delegate_->graphSeriesForZoom(*graph_, zoom_, k));
  graph_->selectionLineColor = delegate_->seriesSelectionLineColorForGraphView(*graph_);
  graph_->setStacks(std::move(stacks));
  graph_->reloadSeries();
  graph_->setNeedsDisplay();
}

std::shared_ptr<QMTestingLineSeries> QMStackedSeriesExperiment::testSeries(std::int64_t referenceOffset, ui::UIColor color,
                                                                           double hourOffset, std::shared_ptr<QMGraphYAxis> yAxis,
                                                                           bool) {
  auto type = lineType("Sine +" + std::to_string(static_cast<long>(hourOffset)) + " h", "m");
  auto series = std::make_shared<QMTestingLineSeries>(type->displayType(), color);
  series->referenceLineOffset = static_cast<double>(referenceOffset);
  series->lineWidth = kPixel + 2;
  series->markerRadius = 0;
  series->yAxis = std::move(yAxis);
  // Every testing series is labelled on the axis: the flag is taken and read by nothing.
  series->axisAnnotationColor = color;
  const double w = kPixel + 2;
  QMLineSeriesStyles styles;
  styles.unhighlighted = stroke(color, w);
  styles.lineEndCap = marker(color, 3, 1);
  styles.highlighted = withGradient(withMarker(stroke(color, w), marker(color, 3, 1)), color);
  styles.selected = withGradient(withMarker(stroke(keyColor(), w), marker(color, 3, 0)), color);
  styles.selectedPointMarker = marker(color, 5, 0);
  series->lineStyles = styles;
  series->setPointFunction(QMChartExperimentsPointSource::withSineData(hourOffset, experimentNow()).pointFunction());
  return series;
}

QMStackedSeriesExperiment::QMStackedSeriesExperiment(std::shared_ptr<QMProfileServices> profileServices)
    : QMDateGraphViewController(2, 2, 0), profile(std::move(profileServices)) {
  minimumSize = {1, 400};
  auto axis = QMChartExperimentYAxis();
  auto first = testSeries(15, ui::UIColor::systemRedColor(), 0, axis, false);
  auto second = testSeries(25, ui::UIColor::systemBlueColor(), 4, axis, true);
  auto third = testSeries(35, ui::UIColor::systemGreenColor(), 8, axis, false);
  auto fourth = testSeries(45, ui::UIColor::colorWithRGBA(0.5, 0, 0.5), 12, axis, false);
  auto fifth = testSeries(55, ui::UIColor::blackColor(), 16, axis, true);
  series = {{first, second}, {third}, {fourth, fifth}};
  setDelegate(this);
  std::vector<std::shared_ptr<const QMGraphYAxis>> axes;
  for (const auto& stack : series)
    for (const auto& s : stack) axes.push_back(s->yAxis);
  setAxesToShowSimultaneously(std::move(axes), 0);
}

void QMDateGraphViewController::setAxesToShowSimultaneously(std::vector<std::shared_ptr<const QMGraphYAxis>> axes,
                                                            std::size_t stack) {
  axesShownTogether_[stack] = axes;
  if (graph_) graph_->setAxesToShowSimultaneously(std::move(axes), stack);
}

void QMStackedSeriesExperiment::viewDidLoad() {
  QMDateGraphViewController::viewDidLoad();
  const double end = graphView()->effectiveAxisRange().end;
  graphView()->setEffectiveVisibleRangeActive({end - platform::healthui::SMGraphZoomLevels::canonicalSize(dateZoom()), end});
}

std::vector<std::shared_ptr<QMGraphSeries>> QMStackedSeriesExperiment::graphSeriesForZoom(const QMInteractiveGraphView&,
                                                                                          std::int64_t,
                                                                                          std::size_t stack) const {
  return stack < series.size() ? series[stack] : std::vector<std::shared_ptr<QMGraphSeries>>{};
}

ui::UIColor QMStackedSeriesExperiment::seriesSelectionLineColorForGraphView(const QMInteractiveGraphView&) const {
  return keyColor();
}

}  // namespace viduva
