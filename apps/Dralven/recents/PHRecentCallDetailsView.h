// The calls a recents row stands for, as a card's header lists them: the date of the newest
// call, then one row per call (newest first) with its time, its status and, for a call
// that connected, its duration and the data it used. A text-telephone call whose
// conversation was recorded shows the direct or relay glyph and an arrow, and a tap on
// its row opens the transcript.
//
// Contract:
// - Rows are 30 points high, 44 with a data-usage line; the view's height is the rows'
//   plus the room of the date heading, computed as the rows are built, so a header that
//   holds the view reads it without a layout pass (intrinsicContentSize).
// - Durations: none for 0 s, seconds below a minute, whole minutes below an hour, then
//   hours and, from a minute on, minutes; seconds are never shown past a minute.
// - Statuses: "Answered Elsewhere", "Cancelled Call", "Missed Call", "Incoming Call",
//   "Outgoing Call"; a failed or busy call shows its time with no status and no duration.
// - The delegate (not owned) gives the conversations; without one no row offers one.
// - The heading names the newest call's day in the user's time zone: "Today" or
//   "Yesterday" (the locale data's relative day, capitalised to start a line) against the
//   application's clock, else "15 January 2027".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/telephony/CHCallHistory.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/View.h"

namespace dralven {

// The day of `date` as the heading says it, against `now`; `zone` an Olson name (empty: the
// user's zone).
std::string PHRecentCallDayHeading(double date, double now, std::string_view zone = {});

struct PHRecentCall;

inline constexpr const char* kPHRecentCallDetailsViewFormattersDidChangeNotification =
    "PHRecentCallDetailsViewFormattersDidChangeNotification";

// A recorded text-telephone conversation.
struct PHTTYConversation {
  std::string callUUID;
  std::vector<std::string> lines;
};

class PHRecentCallDetailsViewDelegate {
 public:
  virtual ~PHRecentCallDetailsViewDelegate() = default;
  virtual std::optional<PHTTYConversation> ttyConversationForUUID(const std::string& uuid) = 0;
  virtual void presentConversationForUUID(const std::string& uuid) = 0;
  virtual std::int64_t recentCallTTYType() = 0;
};

class PHRecentCallDetailsItemView : public platform::ui::UIView {
 public:
  PHRecentCallDetailsItemView(platform::ui::CGRect frame, std::string callUUID, PHRecentCallDetailsViewDelegate* delegate);
  std::string className() const override { return "PHRecentCallDetailsItemView"; }
  const std::string& callUUID() const { return callUUID_; }
  bool hasTranscript() const { return ttyIndicatorImageView != nullptr; }
  void handleTTYTranscriptAction();
  void layoutSubviews() override;

  std::shared_ptr<platform::ui::UILabel> timeLabel, statusLabel, durationAndDataLabel;
  std::shared_ptr<platform::ui::UIImageView> ttyIndicatorImageView, ttyDetailDisclosureImageView;
  std::string ttyGlyphName;  // "recents-tty-direct" or "recents-tty-relay" on a row with a transcript

 private:
  std::string callUUID_;
  PHRecentCallDetailsViewDelegate* delegate_;
};

class PHRecentCallDetailsView : public platform::ui::UIView, public PHRecentCallDetailsViewDelegate {
 public:
  PHRecentCallDetailsView();
  ~PHRecentCallDetailsView() override;
  std::string className() const override { return "PHRecentCallDetailsView"; }

  // The calls of a row, newest first after sorting; a different row lays the rows out anew.
  void setRecentCall(const std::vector<platform::telephony::CHRecentCall>& occurrences);
  void setDelegate(PHRecentCallDetailsViewDelegate* delegate) { delegate_ = delegate; }
  const std::vector<std::shared_ptr<PHRecentCallDetailsItemView>>& summaries() const { return summaries_; }
  double intrinsicContentHeight() const { return height_; }
  platform::ui::CGSize intrinsicContentSize() const override;
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize) const override { return intrinsicContentSize(); }
  const std::string& dateHeading() const { return heading_; }
  // Each row as "TIME | STATUS | DURATION" for the runner's transcript.
  std::vector<std::string> rowTexts() const;

  static std::optional<std::string> stringForTimeInterval(double seconds);
  static std::string stringForDataUsage(std::int64_t bytes);

  std::optional<PHTTYConversation> ttyConversationForUUID(const std::string& uuid) override;
  void presentConversationForUUID(const std::string& uuid) override;
  std::int64_t recentCallTTYType() override;

 private:
  void loadSubviews();
  std::vector<platform::telephony::CHRecentCall> occurrences_;
  std::vector<std::string> shownIDs_;
  bool hasCall_ = false;
  PHRecentCallDetailsViewDelegate* delegate_ = nullptr;
  std::vector<std::shared_ptr<PHRecentCallDetailsItemView>> summaries_;
  std::string heading_;
  double height_ = 0;
  std::uint64_t observer_ = 0;
};

}  // namespace dralven
