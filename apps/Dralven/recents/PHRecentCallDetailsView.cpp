/*
 * Shows the occurrences of a recent call as a day heading over one row each, with time, status,
 * duration and data used. setRecentCall stores the occurrences and loadSubviews builds everything
 * anew from them; a change of locale or time zone takes the same path through a notification. Each
 * row has the list as its delegate and asks it for a transcript while being constructed, and the
 * list passes such questions on to its own delegate. The height found by the last build is what
 * intrinsicContentSize reports.
 */
#include "apps/Dralven/recents/PHRecentCallDetailsView.h"

#include "apps/Dralven/common/PHUIConfiguration.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <optional>
#include <tuple>

#include <unicode/calendar.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "apps/Dralven/voicemail/message/VMFormatting.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/DrawnImage.h"

namespace dralven {

namespace ui = platform::ui;
namespace tel = platform::telephony;

// Names the day relative to now where it is today or yesterday, and otherwise writes it out.
// Calendar days count, not elapsed hours: a call at 23:50 seen at 00:30 is 40 minutes old and
// still belongs to yesterday.
std::string PHRecentCallDayHeading(double date, double now, std::string_view zoneName) {
  UErrorCode status = U_ZERO_ERROR;
  // An empty name means the system's default zone. ICU answers an unknown name with a GMT zone
  // rather than null, so the zone can be used without a check.
  std::unique_ptr<icu::TimeZone> zone(zoneName.empty() ? icu::TimeZone::createDefault()
                                                        : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
                                                              icu::StringPiece(zoneName.data(), static_cast<int32_t>(zoneName.size())))));
  const icu::Locale locale = icu::Locale::getDefault();
  // The days of the two instants in that zone, counted by its calendar (a day of 23 or 25
  // hours included).
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone->clone(), locale, status));
  const auto dayOf = [&](double t) {
    // ICU counts in milliseconds, the callers in seconds.
    calendar->setTime(t * 1000.0, status);
    // The day of the year alone would match the same day of another year, hence the era and year
    // beside it.
    return std::tuple{calendar->get(UCAL_ERA, status), calendar->get(UCAL_EXTENDED_YEAR, status), calendar->get(UCAL_DAY_OF_YEAR, status)};
  };
  std::optional<UDateDirection> direction;
  if (U_SUCCESS(status)) {
    const auto day = dayOf(date), today = dayOf(now);
    calendar->setTime(now * 1000.0, status);
    // Stepping the calendar keeps the time of day across a clock change. Taking off 24 hours would
    // not: at 23:30 on a day of 25 hours it lands at 00:30 of that same day.
    calendar->add(UCAL_DATE, -1, status);
    const auto yesterday = dayOf(calendar->getTime(status) / 1000.0);
    if (day == today) direction = UDAT_DIRECTION_THIS;
    else if (day == yesterday) direction = UDAT_DIRECTION_LAST;
  }
  std::string out;
  if (direction && U_SUCCESS(status)) {
    icu::RelativeDateTimeFormatter relative(locale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, status);
    icu::UnicodeString text;
    relative.format(*direction, UDAT_ABSOLUTE_DAY, text, status);
    if (U_SUCCESS(status)) return text.toUTF8String(out);
    // ICU functions do nothing when handed a failed status, so it is cleared to give the written
    // date a chance. A failure of the calendar is not cleared and ends in the VMDayText fallback.
    status = U_ZERO_ERROR;
  }
  icu::SimpleDateFormat format(icu::UnicodeString("d MMMM y"), locale, status);
  if (U_FAILURE(status)) return vm::VMDayText(date);
  // Without this the text would follow the default zone and could name another day than the
  // comparison above used.
  format.setTimeZone(*zone);
  icu::UnicodeString text;
  format.format(date * 1000.0, text);
  return text.toUTF8String(out);
}

namespace {

constexpr double kRowHeight = 30;
// Added to a row's height when its duration label needs a second line for the data used.
constexpr double kDataLineHeight = 14;
constexpr double kHeadingRoom = 40;   // the date heading's baseline below the top
constexpr double kFirstRowGap = 10;   // from the heading to the first row
constexpr double kBottomRoom = 4 + 48;

std::string callHistoryText(const char* key) { return DVLocalizedString(key, "PHCallHistory", ""); }

std::string formatted(const char* key, const std::string& value) {
  return DVLocalizedFormat(key, "PHCallHistory", "", {platform::Value(value)});
}

// Made once per process: a small rounded badge for the TTY kinds and the disclosure arrow,
// drawn in white 0.8 as the rows' images are.
std::shared_ptr<ui::UIImage> drawnImage(bool arrow, bool relay) {
  const int w = arrow ? 8 : 22, h = 13;
  auto image = ui::drawnImage(w * 2, h * 2, 2.0, [&](cairo_t* cr) {
    // The bitmap has two pixels per point; scaling here lets the drawing below use points.
    cairo_scale(cr, 2, 2);
    cairo_set_source_rgba(cr, 0.8, 0.8, 0.8, 1);
    cairo_set_line_width(cr, 1.5);
    if (arrow) {
      cairo_move_to(cr, 2, 2);
      cairo_line_to(cr, 6, 6.5);
      cairo_line_to(cr, 2, 11);
      cairo_stroke(cr);
    } else {
      cairo_rectangle(cr, 1, 1, w - 2, h - 2);
      cairo_stroke(cr);
      // Relay calls carry a second bar: the operator between the two parties.
      for (int i = 0; i < (relay ? 2 : 1); ++i) {
        // The bars span 5 to 10 and, for relay, 12 to 17, inside a frame from 1 to 21.
        cairo_rectangle(cr, 5 + i * 7, 4.5, 5, 4);
        cairo_fill(cr);
      }
    }
  });
  return image;
}

// Index 0 is the direct badge, 1 the relay badge and 2 the arrow. The index is not checked, so
// callers must stay within these three.
const std::shared_ptr<ui::UIImage>& sharedImage(int which) {
  static const std::shared_ptr<ui::UIImage> images[3] = {drawnImage(false, false), drawnImage(false, true), drawnImage(true, false)};
  return images[which];
}

// The shared texts' formatters are the fixed ones above; a locale or time-zone change only
// needs every open view to lay its rows out again.
struct FormatterObservers {
  FormatterObservers() {
    auto& center = ui::NSNotificationCenter::defaultCenter();
    for (const char* name : {"NSCurrentLocaleDidChangeNotification", "NSSystemTimeZoneDidChangeNotification"}) {
      center.addObserverForName(name, nullptr, [](const ui::NSNotification&) {
        // Posted again from the main queue, so the views rebuild there and only after the system's
        // own notification has been delivered.
        platform::dispatch::Queue::main()->async([] {
          ui::NSNotificationCenter::defaultCenter().postNotificationName(kPHRecentCallDetailsViewFormattersDidChangeNotification);
        });
      });
    }
  }
};

}  // namespace

// ---- A row -------------------------------------------------------------------------------

PHRecentCallDetailsItemView::PHRecentCallDetailsItemView(ui::CGRect frame, std::string callUUID, PHRecentCallDetailsViewDelegate* delegate)
    : UIView(frame), callUUID_(std::move(callUUID)), delegate_(delegate) {
  timeLabel = std::make_shared<ui::UILabel>();
  timeLabel->setFont(PHPreferredCaption1Font());
  statusLabel = std::make_shared<ui::UILabel>();
  statusLabel->setFont(PHPreferredCaption1BoldFont());
  durationAndDataLabel = std::make_shared<ui::UILabel>();
  durationAndDataLabel->setFont(PHPreferredCaption1Font());
  durationAndDataLabel->setNumberOfLines(2);
  for (auto& l : {timeLabel, statusLabel, durationAndDataLabel}) addSubview(l);
  // The transcript views are decided once, here; the conversation stays with the delegate.
  if (delegate_ && !callUUID_.empty() && delegate_->ttyConversationForUUID(callUUID_)) {
    const bool direct = delegate_->recentCallTTYType() == tel::kCHTTYTypeDirect;
    ttyGlyphName = direct ? "recents-tty-direct" : "recents-tty-relay";
    ttyIndicatorImageView = std::make_shared<ui::UIImageView>(sharedImage(direct ? 0 : 1));
    ttyDetailDisclosureImageView = std::make_shared<ui::UIImageView>(sharedImage(2));
    addSubview(ttyIndicatorImageView);
    addSubview(ttyDetailDisclosureImageView);
    auto tap = std::make_shared<ui::UITapGestureRecognizer>([this](ui::UIGestureRecognizer&) { handleTTYTranscriptAction(); });
    tap->numberOfTapsRequired = 1;
    addGestureRecognizer(tap);
  }
}

void PHRecentCallDetailsItemView::handleTTYTranscriptAction() {
  if (delegate_ && hasTranscript()) delegate_->presentConversationForUUID(callUUID_);
}

// Time is at the left, duration in the last 92 points, status in between. In a row 288 wide the
// duration starts at 196 and the status runs from 70 to 192, 122 wide. With a transcript a badge
// 22 wide sits at 164, and the status ends at 148, 78 wide.
void PHRecentCallDetailsItemView::layoutSubviews() {
  const double width = bounds().size.width;
  const double line = 16;
  timeLabel->setFrame({{0, 0}, {68, line}});
  const double durationX = std::max(0.0, width - 92);
  // As tall as the whole row, unlike the other labels, so that the line for data used has room.
  durationAndDataLabel->setFrame({{durationX, 0}, {92, bounds().size.height}});
  double statusEnd = durationX - 4;
  if (hasTranscript()) {
    const auto glyph = ttyIndicatorImageView->image()->size();
    const auto arrow = ttyDetailDisclosureImageView->image()->size();
    ttyDetailDisclosureImageView->setFrame({{width - arrow.width, (line - arrow.height) / 2}, arrow});
    ttyIndicatorImageView->setFrame({{durationX - 10 - glyph.width, (line - glyph.height) / 2}, glyph});
    statusEnd = durationX - 10 - glyph.width - 16;
  }
  // In a narrow row the end can fall left of 70; the width then stops at zero instead of turning
  // negative.
  statusLabel->setFrame({{70, 0}, {std::max(0.0, statusEnd - 70), line}});
}

// ---- The list ------------------------------------------------------------------------------

PHRecentCallDetailsView::PHRecentCallDetailsView() {
  // The first view made registers the observers for the whole process; later views reuse them, so
  // one change is not announced once per view.
  static FormatterObservers once;
  (void)once;
  observer_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kPHRecentCallDetailsViewFormattersDidChangeNotification, nullptr, [this](const ui::NSNotification&) {
        if (!hasCall_) return;
        loadSubviews();
      });
}

PHRecentCallDetailsView::~PHRecentCallDetailsView() { ui::NSNotificationCenter::defaultCenter().removeObserver(observer_); }

void PHRecentCallDetailsView::setRecentCall(const std::vector<tel::CHRecentCall>& occurrences) {
  std::vector<std::string> ids;
  for (const auto& c : occurrences) ids.push_back(c.uniqueID);
  // The ids, in their order, decide whether anything is rebuilt. hasCall_ is needed for a first
  // call with no occurrences: its empty id list equals the initial shownIDs_, and without the flag
  // the height would never be worked out.
  if (hasCall_ && ids == shownIDs_) return;
  hasCall_ = true;
  shownIDs_ = std::move(ids);
  occurrences_ = occurrences;
  loadSubviews();
}

// Gives at most two units and drops the rest: 59.9 becomes 59 seconds, and 3725 becomes 1 hour
// with a remainder of 125, so 2 minutes. Below one second, or for a value that is not finite,
// there is no text.
std::optional<std::string> PHRecentCallDetailsView::stringForTimeInterval(double seconds) {
  if (!std::isfinite(seconds) || seconds < 1) return std::nullopt;
  // The cap keeps the conversion to an integer within range.
  const auto t = static_cast<long long>(std::min(seconds, 1e12));
  auto minutes = [](long long s) {
    // Up to 119 seconds the division gives 1, so the singular key applies. Both callers pass at
    // least 60.
    return formatted(s <= 119 ? "%@_MINUTE" : "%@_MINUTES", std::to_string(s / 60));
  };
  if (t <= 59) return formatted(t == 1 ? "%@_SECOND" : "%@_SECONDS", std::to_string(t));
  if (t <= 3599) return minutes(t);
  const long long h = t / 3600;
  std::string hours = formatted(t <= 7199 ? "%@_HOUR" : "%@_HOURS", std::to_string(h));
  const long long r = t - 3600 * h;
  // A remainder under a minute is left out, so 3659 seconds reads as one hour alone.
  if (r < 60) return hours;
  return hours + " " + minutes(r);
}

// Values below 10 in their unit keep one decimal, larger ones none: 1500000 gives 1.5 MB and 45600
// gives 46 KB. Negative counts read as 0 bytes.
std::string PHRecentCallDetailsView::stringForDataUsage(std::int64_t bytes) {
  // File-style counts: decimal units, as a file browser shows them.
  if (bytes < 1000) return std::to_string(std::max<std::int64_t>(0, bytes)) + " bytes";
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes);
  // Starts before the first unit; at least 1000 bytes are left here, so the loop runs at least
  // once and the index is valid. It stops at TB however large the value.
  int u = -1;
  while (v >= 1000 && u < 3) {
    v /= 1000;
    ++u;
  }
  char text[32];
  std::snprintf(text, sizeof text, v < 10 ? "%.1f %s" : "%.0f %s", v, units[u]);
  return text;
}

// Discards all rows and builds them again, so pointers to earlier rows must not be kept as the
// shown ones. Frames are computed from the bounds at this moment.
void PHRecentCallDetailsView::loadSubviews() {
  for (auto view : subviews()) view->removeFromSuperview();
  summaries_.clear();
  heading_.clear();
  std::vector<tel::CHRecentCall> sorted;
  // An occurrence without a usable date gets no row and has no say in the heading.
  for (const auto& c : occurrences_)
    if (std::isfinite(c.date) && c.date > 0) sorted.push_back(c);
  // Newest first; calls with equal dates keep the order they were given in.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.date > b.date; });
  double top = 0;
  double h = 0;
  const double width = std::max(0.0, bounds().size.width - 32);  // 16 points in from each edge
  if (!sorted.empty()) {
    // The newest call alone gives the day for the whole list.
    heading_ = PHRecentCallDayHeading(sorted.front().date, platform::Date::now().unixTime());
    auto heading = std::make_shared<ui::UILabel>();
    heading->setFont(PHPreferredSubheadline1Font());
    heading->setText(heading_);
    heading->setAccessibilityIdentifier("details.date");
    heading->setFrame({{16, kHeadingRoom - 20}, {width, 20}});
    addSubview(heading);
    top = kHeadingRoom + kFirstRowGap;
  }
  for (const auto& c : sorted) {
    std::string status;
    std::optional<std::string> duration;
    double extra = 0;
    switch (c.status) {
      case tel::CHCallStatus::AnsweredElsewhere: status = callHistoryText("CALL_STATUS_ANSWERED_ELSEWHERE"); break;
      case tel::CHCallStatus::Cancelled: status = callHistoryText("CALL_STATUS_CANCELLED"); break;
      case tel::CHCallStatus::Missed: status = callHistoryText("CALL_STATUS_MISSED"); break;
      case tel::CHCallStatus::Answered: {
        status = callHistoryText(c.originated ? "CALL_STATUS_CONNECTED_OUTGOING" : "CALL_STATUS_CONNECTED_INCOMING");
        duration = stringForTimeInterval(c.duration);
        // An answered call shorter than a second has no duration text, yet its data is still
        // shown, with the duration part empty.
        if (c.bytesOfDataUsed > 0) {
          duration = DVLocalizedFormat("DURATION_DATA_FORMAT_%@_(%@)", "PHCallHistory", "",
                                       {platform::Value(duration.value_or("")), platform::Value(stringForDataUsage(c.bytesOfDataUsed))});
          extra = kDataLineHeight;
        }
        break;
      }
      // These two leave status and duration blank, but the row still shows its time.
      case tel::CHCallStatus::Failed:
      case tel::CHCallStatus::Busy: break;
    }
    auto row = std::make_shared<PHRecentCallDetailsItemView>(ui::CGRect{{16, top}, {width, kRowHeight + extra}}, c.uniqueID, this);
    row->durationAndDataLabel->setText(duration.value_or(""));
    row->statusLabel->setText(status);
    row->timeLabel->setText(vm::VMTimeOfDayText(c.date));
    // Called directly so that the frames are set now, without waiting for a layout pass.
    row->layoutSubviews();
    // The number is the row's place in the list, from 0, counting rows without a transcript too.
    if (row->hasTranscript()) row->setAccessibilityIdentifier("details.tty." + std::to_string(summaries_.size()));
    addSubview(row);
    summaries_.push_back(row);
    top += kRowHeight + extra;
    h += kRowHeight + extra;
  }
  // The heading's room is within the fixed part: the rows start where it ends.
  height_ = h + std::ceil(kBottomRoom);
}

ui::CGSize PHRecentCallDetailsView::intrinsicContentSize() const { return {ui::UIViewNoIntrinsicMetric, height_}; }

// One line per row in the order shown, with the badge's name added where there is a transcript.
std::vector<std::string> PHRecentCallDetailsView::rowTexts() const {
  std::vector<std::string> out;
  for (const auto& row : summaries_) {
    std::string line = row->timeLabel->text() + " | " + row->statusLabel->text() + " | " + row->durationAndDataLabel->text();
    if (row->hasTranscript()) line += " | " + row->ttyGlyphName;
    out.push_back(line);
  }
  return out;
}

// Rows ask the list, and the list asks its own delegate; without one there is no transcript, and
// rows built then carry no badge.
std::optional<PHTTYConversation> PHRecentCallDetailsView::ttyConversationForUUID(const std::string& uuid) {
  return delegate_ ? delegate_->ttyConversationForUUID(uuid) : std::nullopt;
}

void PHRecentCallDetailsView::presentConversationForUUID(const std::string& uuid) {
  if (delegate_) delegate_->presentConversationForUUID(uuid);
}

std::int64_t PHRecentCallDetailsView::recentCallTTYType() { return delegate_ ? delegate_->recentCallTTYType() : 0; }

}  // namespace dralven
