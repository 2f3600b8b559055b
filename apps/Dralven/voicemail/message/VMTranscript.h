// A voicemail message's machine transcript as the screens show it: the thresholds that
// decide how far it is trusted, its text with the words heard poorly masked, and the view
// model that turns the transcript's confidence into a title, a quoted text and a feedback
// line with its rating links.
//
// Contract:
// - The thresholds are the application's preferences
//   "VoicemailTranscriptionLowQualityConfidenceThreshold" (default 0.6878),
//   "VoicemailTranscriptionConfidenceThreshold" (0.45096) and
//   "VoicemailTranscriptionSegmentConfidenceThreshold" (0.3), read afresh each time: a
//   number or a numeric text as it is, a text that is no number as 0.
// - VMFormatTranscript: the text in the transcription grey; a segment of rating 1, or of
//   rating 0 and confidence below the segment threshold, is a word heard poorly. Style 1
//   replaces such a word by the replacement character once a letter, the characters
//   joined by U+2060, in the mask colour; another style puts the word replacement for the
//   first word of a run and leaves the run's later words out, each with the space before
//   it between two spaces. A segment that reaches past
//   the text, or starts before the end of one already masked, is skipped: the text the
//   server sent is never cut.
// - Levels: a rating of 1 to 3 is the level; otherwise a confidence above the low-quality
//   threshold is 3 (good), one above the confidence threshold 2 (low quality), a number at
//   or below it 1 (too poor to show), not a number 0 (nothing shown). A message without a
//   transcript has confidence 0 and rating 0, so level 1.
// - The texts come from the string tables "Tapelore" and "General" (DVStringTables.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "apps/Dralven/voicemail/message/VMMessageViewController.h"
#include "platform/ui/Graphics.h"

namespace dralven::vm {

inline constexpr const char* kVMLowQualityConfidenceThresholdKey = "VoicemailTranscriptionLowQualityConfidenceThreshold";
inline constexpr const char* kVMConfidenceThresholdKey = "VoicemailTranscriptionConfidenceThreshold";
inline constexpr const char* kVMSegmentConfidenceThresholdKey = "VoicemailTranscriptionSegmentConfidenceThreshold";

float VMLowQualityConfidenceThresholdForTranscript();
float VMConfidenceThresholdForTranscript();
float VMConfidenceThresholdForSegment();
platform::ui::UIColor VMTranscriptionColor();
const platform::ui::NSAttributedString& VMTranscriptAttributedPrefix();
const platform::ui::NSAttributedString& VMTranscriptAttributedSuffix();
platform::ui::NSAttributedString VMFormatTranscript(const VMMessage& message, int style);
// Feedback is offered in the locales "en_CA" and "en_US" only.
bool VMFeedbackReportingAvailable();

enum VMTranscriptConfidence : unsigned { kVMTranscriptConfidenceNone = 0, kVMTranscriptConfidencePoor = 1,
                                         kVMTranscriptConfidenceLow = 2, kVMTranscriptConfidenceGood = 3 };
// The feedback a link reports: 0 neutral (a problem report, or a link that is none of the
// three), 1 negative, 2 positive.
enum VMTranscriptFeedback : unsigned { kVMTranscriptFeedbackNeutral = 0, kVMTranscriptFeedbackNegative = 1,
                                       kVMTranscriptFeedbackPositive = 2 };

class VMMessageTranscriptViewModel {
 public:
  explicit VMMessageTranscriptViewModel(const VMMessage& message);
  static std::string positiveFeedbackURL() { return "mobile-phone-voicemail-transcription://positive"; }
  static std::string negativeFeedbackURL() { return "mobile-phone-voicemail-transcription://negative"; }
  static std::string neutralFeedbackURL() { return "mobile-phone-voicemail-transcription://report-feedback"; }
  static VMTranscriptFeedback feedbackForURL(const std::string& url);

  bool donated() const { return donated_; }
  float messageTranscriptConfidence() const { return confidence_; }
  std::uint64_t messageTranscriptConfidenceRating() const { return rating_; }
  const std::optional<platform::ui::NSAttributedString>& messageTranscriptAttributedText() const { return text_; }
  unsigned confidence() const;

  std::optional<platform::ui::NSAttributedString> localizedAttributedTitle() const { return localizedAttributedTitleForConfidence(confidence()); }
  std::optional<platform::ui::NSAttributedString> localizedAttributedText() const { return localizedAttributedTextForConfidence(confidence()); }
  std::optional<platform::ui::NSAttributedString> localizedAttributedFeedbackText() const {
    return localizedAttributedFeedbackTextForConfidence(confidence());
  }
  std::optional<platform::ui::NSAttributedString> localizedAttributedTitleForConfidence(unsigned level) const;
  std::optional<platform::ui::NSAttributedString> localizedAttributedTextForConfidence(unsigned level) const;
  std::optional<platform::ui::NSAttributedString> localizedAttributedFeedbackTextForConfidence(unsigned level) const;

 private:
  bool donated_ = false;
  float confidence_ = 0;
  std::uint64_t rating_ = 0;
  std::optional<platform::ui::NSAttributedString> text_;
};

}  // namespace dralven::vm
