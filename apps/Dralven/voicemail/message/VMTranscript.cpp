/*
 * Turns a message's transcript into styled text with its doubtful words masked, and picks the
 * title, body and feedback line to show for it. The view model formats the transcript once, when
 * it is made, and keeps the result with the message's rating and confidence. Its confidence()
 * turns those two into a level, and the localized methods take such a level and return nothing
 * where it has no text of that kind. A tapped feedback link comes back through feedbackForURL as
 * an answer.
 */
#include "apps/Dralven/voicemail/message/VMTranscript.h"

#include "apps/Dralven/common/PHUIConfiguration.h"

#include <cmath>
#include <cstdlib>

#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"

namespace dralven::vm {

namespace ui = platform::ui;

namespace {

constexpr const char* kApplicationDomain = "com.orvek.dralven";

// A number stored in the application's preferences replaces the built-in value. A stored string is
// parsed instead, and one that does not start with a number counts as 0, not as the fallback. The
// preference is asked for at each call; nothing is kept here.
float threshold(const char* key, float fallback) {
  const platform::Value value = platform::UserDefaults::shared().copyAppValue(key, kApplicationDomain);
  if (value.isNumber()) return static_cast<float>(value.doubleValue());
  if (value.isString()) return std::strtof(value.stringValue().c_str(), nullptr);
  return fallback;
}

std::string tapelore(const char* key, const char* fallback) { return DVLocalizedString(key, "Tapelore", fallback); }

ui::UIFont bodyFont() { return ui::UIFont::systemFontOfSize(17); }
ui::UIFont footnoteFont() { return ui::UIFont::systemFontOfSize(13); }

ui::NSAttributedString quoteMark(bool opening) {
  const bool rightToLeft = platform::bundle::isRightToLeftLanguage(platform::bundle::preferredLanguages().front());
  // In a right-to-left language the two marks change places: the opening one uses the suffix key
  // and the closing one the prefix key.
  const bool prefixKey = opening != rightToLeft;
  const std::string mark = DVLocalizedString(prefixKey ? "VOICEMAIL_TRANSCRIPTION_QUOTE_PREFIX" : "VOICEMAIL_TRANSCRIPTION_QUOTE_SUFFIX",
                                             "General", prefixKey ? "\u201c" : "\u201d");
  ui::NSTextAttributes attributes;
  attributes.foregroundColor = VMTranscriptionColor();
  attributes.font = PHPreferredTightLeadingFontForTextStyle(ui::UIFontTextStyle::Body);
  return ui::NSAttributedString(mark, attributes);
}

// A rating of 1 is low whatever the number says, a rating of 0 leaves it to the number, and any
// other rating is never low. The cast matters at the limit: 0.3 as a double is slightly less than
// 0.3f and would count as below it.
bool lowConfidence(const platform::telephony::VMTranscriptSegment& segment, float segmentThreshold) {
  if (segment.confidenceRating == 1) return true;
  // Single precision, as the thresholds are: a confidence equal to one is not below it.
  return segment.confidenceRating == 0 && static_cast<float>(segment.confidence) < segmentThreshold;
}

}  // namespace

float VMLowQualityConfidenceThresholdForTranscript() { return threshold(kVMLowQualityConfidenceThresholdKey, 0.6878f); }
float VMConfidenceThresholdForTranscript() { return threshold(kVMConfidenceThresholdKey, 0.45096f); }
float VMConfidenceThresholdForSegment() { return threshold(kVMSegmentConfidenceThresholdKey, 0.3f); }

ui::UIColor VMTranscriptionColor() { return {146 / 255.0, 146 / 255.0, 146 / 255.0, 1}; }

const ui::NSAttributedString& VMTranscriptAttributedPrefix() {
  // Made at the first call and kept for the life of the process, so a later change of language
  // does not reach it.
  static const ui::NSAttributedString mark = quoteMark(true);
  return mark;
}

const ui::NSAttributedString& VMTranscriptAttributedSuffix() {
  static const ui::NSAttributedString mark = quoteMark(false);
  return mark;
}

// Style 1 masks each doubtful word unit by unit; any other style puts one replacement for a whole
// run of them. With "Bob" and "Smith" doubtful, "call Bob Smith now" becomes "call ••• ••••• now"
// in style 1 and "call … now" otherwise. Segments are expected in text order, as one that starts
// before the cursor is skipped.
ui::NSAttributedString VMFormatTranscript(const VMMessage& message, int style) {
  const std::string& text = message.transcript;
  // Segment positions count UTF-16 units while the text is UTF-8, so each position is converted
  // before it is used as a byte offset.
  const std::size_t length = ui::utf16Length(text);
  const std::string replacement =
      DVLocalizedString("VOICEMAIL_TRANSCRIPTION_LOW_CONFIDENCE_WORD_REPLACEMENT", "General", "\u2026");
  const std::string character =
      DVLocalizedString("VOICEMAIL_TRANSCRIPTION_LOW_CONFIDENCE_WORD_REPLACEMENT_CHARACTER", "General", "\u2022");
  ui::NSTextAttributes plain;
  plain.foregroundColor = VMTranscriptionColor();
  ui::NSTextAttributes masked;
  masked.foregroundColor = style == 1 ? ui::UIColor{0.92, 0.92, 0.92, 1} : VMTranscriptionColor();
  const float segmentThreshold = VMConfidenceThresholdForSegment();

  ui::NSAttributedString out;
  std::size_t cursor = 0;  // UTF-16, in the transcript as sent
  bool inRun = false;
  // Copies the unmasked text from the cursor up to end. It does nothing when end is not past the
  // cursor, as happens when the only thing between two masked words is a dropped space.
  const auto copyTo = [&](std::size_t end) {
    if (end <= cursor) return;
    const std::size_t from = ui::utf8OffsetOfUtf16(text, cursor), to = ui::utf8OffsetOfUtf16(text, end);
    out.append(ui::NSAttributedString(text.substr(from, to - from), plain));
    cursor = end;
  };
  for (const auto& segment : message.transcriptSegments) {
    const auto location = static_cast<std::size_t>(segment.location), wordLength = static_cast<std::size_t>(segment.length);
    if (!lowConfidence(segment, segmentThreshold)) {
      // A trusted word ends the run, so the next doubtful one gets its own replacement. Its text
      // is not copied here but with the next copyTo.
      inRun = false;
      continue;
    }
    // A word past the text, or over one masked already, is the server's mistake: skipped.
    if (wordLength == 0 || location < cursor || location + wordLength > length) continue;
    // A later word of a run goes with the space before it when spaces stand on both sides.
    const auto at = [&](std::size_t i) { return text[ui::utf8OffsetOfUtf16(text, i)]; };
    // The order of the tests keeps at() inside the text: location is above the cursor, hence at
    // least 1, and the unit after the word exists. In the example "Smith" starts at 9 with spaces
    // at 8 and 14, so the space at 8 is dropped.
    const bool dropSpace = style != 1 && inRun && location > cursor && location + wordLength + 1 < length &&
                           at(location - 1) == ' ' && at(location + wordLength) == ' ';
    copyTo(dropSpace ? location - 1 : location);
    cursor = location;
    if (style == 1) {
      std::string mask;
      // The word joiner between the mask characters forbids a line break there, so a masked word
      // stays on one line. "Bob" gives three characters and two joiners.
      for (std::size_t i = 0; i < wordLength; ++i) mask += (i ? "\u2060" : "") + character;
      out.append(ui::NSAttributedString(mask, masked));
    } else if (!inRun) {
      out.append(ui::NSAttributedString(replacement, masked));
    }
    cursor = location + wordLength;
    inRun = true;
  }
  // Adds what follows the last masked word, which is the whole transcript when nothing was masked.
  copyTo(length);
  return out;
}

bool VMFeedbackReportingAvailable() {
  const std::string locale =
      platform::UserDefaults::shared().copyAppValue(platform::bundle::kLocaleKey, platform::bundle::kGlobalPreferencesDomain).stringValue();
  // The match is exact: a locale with anything added to these names does not count.
  return locale == "en_CA" || locale == "en_US";
}

// With an empty transcript only the donated flag is taken from the message; the other members keep
// their initial values and text_ stays unset.
VMMessageTranscriptViewModel::VMMessageTranscriptViewModel(const VMMessage& message) : donated_(message.transcriptionRated) {
  if (message.transcript.empty()) return;
  confidence_ = static_cast<float>(message.transcriptConfidence);
  rating_ = message.transcriptConfidenceRating > 0 ? static_cast<std::uint64_t>(message.transcriptConfidenceRating) : 0;
  text_ = VMFormatTranscript(message, 1);
}

VMTranscriptFeedback VMMessageTranscriptViewModel::feedbackForURL(const std::string& url) {
  if (url == neutralFeedbackURL()) return kVMTranscriptFeedbackNeutral;
  if (url == negativeFeedbackURL()) return kVMTranscriptFeedbackNegative;
  if (url == positiveFeedbackURL()) return kVMTranscriptFeedbackPositive;
  // An unknown address counts as neutral rather than as an error.
  return kVMTranscriptFeedbackNeutral;
}

// A rating from 1 to 3 is itself the level and overrides the number. Otherwise the limits are
// exclusive: with the built-in ones 0.5 is low, and exactly 0.45096 is poor. Not-a-number fails
// every comparison, so it must be caught before the last one or it would end as poor.
unsigned VMMessageTranscriptViewModel::confidence() const {
  if (rating_ >= 1 && rating_ <= 3) return static_cast<unsigned>(rating_);
  if (confidence_ > VMLowQualityConfidenceThresholdForTranscript()) return kVMTranscriptConfidenceGood;
  if (std::isnan(confidence_)) return kVMTranscriptConfidenceNone;
  if (confidence_ > VMConfidenceThresholdForTranscript()) return kVMTranscriptConfidenceLow;
  return kVMTranscriptConfidencePoor;
}

std::optional<ui::NSAttributedString> VMMessageTranscriptViewModel::localizedAttributedTitleForConfidence(unsigned level) const {
  if (level != kVMTranscriptConfidenceGood && level != kVMTranscriptConfidenceLow) return std::nullopt;
  ui::NSTextAttributes attributes;
  attributes.font = bodyFont();
  attributes.foregroundColor = ui::UIColor::systemGrayColor();
  return ui::NSAttributedString(level == kVMTranscriptConfidenceGood
                                    ? tapelore("TAPELORE_MESSAGE_TRANSCRIPT_VIEW_TITLE", "Transcription")
                                    : tapelore("TAPELORE_MESSAGE_TRANSCRIPT_VIEW_TITLE_CONFIDENCE_LOW", "Transcription (Low Confidence)"),
                                attributes);
}

std::optional<ui::NSAttributedString> VMMessageTranscriptViewModel::localizedAttributedTextForConfidence(unsigned level) const {
  ui::NSTextAttributes attributes;
  attributes.foregroundColor = ui::UIColor::systemGrayColor();
  if (level == kVMTranscriptConfidenceGood || level == kVMTranscriptConfidenceLow) {
    // A copy, since the prefix is shared and the appends below change the string.
    ui::NSAttributedString text = VMTranscriptAttributedPrefix();
    if (text_) text.append(*text_);
    text.append(VMTranscriptAttributedSuffix());
    // One colour and font over the whole: the masks too read as the rest of the text.
    attributes.font = bodyFont();
    ui::NSAttributedString out;
    out.append(ui::NSAttributedString(text.string(), attributes));
    return out;
  }
  // The transcript itself is not shown at this level, even when there is one.
  if (level == kVMTranscriptConfidencePoor) {
    attributes.font = ui::UIFont::italicSystemFontOfSize(17);
    ui::NSParagraphStyle centred;
    centred.alignment = ui::NSTextAlignment::Center;
    attributes.paragraphStyle = centred;
    return ui::NSAttributedString(tapelore("TAPELORE_MESSAGE_TRANSCRIPT_VIEW_MESSAGE_CONFIDENCE_NONE", "Transcription not available"),
                                  attributes);
  }
  return std::nullopt;
}

std::optional<ui::NSAttributedString> VMMessageTranscriptViewModel::localizedAttributedFeedbackTextForConfidence(unsigned level) const {
  ui::NSTextAttributes attributes;
  attributes.font = footnoteFont();
  attributes.foregroundColor = ui::UIColor::systemGrayColor();
  if (level == kVMTranscriptConfidenceGood || level == kVMTranscriptConfidenceLow) {
    const std::string negative = tapelore("TAPELORE_MESSAGE_TRANSCRIPT_VIEW_FEEDBACK_OPTION_NEGATIVE", "not useful");
    const std::string positive = tapelore("TAPELORE_MESSAGE_TRANSCRIPT_VIEW_FEEDBACK_OPTION_POSITIVE", "useful");
    const std::string format =
        tapelore("TAPELORE_MESSAGE_TRANSCRIPT_VIEW_FEEDBACK_WITH_OPTIONS_%_OR_%", "Was this transcription %@ or %@?");
    const std::string line = platform::bundle::formatString(format, {platform::Value(positive), platform::Value(negative)});
    ui::NSAttributedString out(line, attributes);
    // Searches the finished sentence, because a translation decides where the options stand. The
    // first match wins, and "useful" also occurs inside "not useful", so the sentence has to name
    // the positive option first. In the English text the links cover 6 units from 23 and 10 units
    // from 33. An option that is not found gets no link.
    const auto link = [&](const std::string& option, const std::string& url) {
      const auto at = option.empty() ? std::string::npos : line.find(option);
      if (at == std::string::npos) return;
      ui::NSTextAttributes linked;
      linked.link = url;
      // The search gives a byte offset, while attribute ranges count UTF-16 units; without the
      // conversion any accented letter before the option would shift the link.
      out.addAttributes(linked, {ui::utf16Length(line.substr(0, at)), ui::utf16Length(option)});
    };
    link(negative, negativeFeedbackURL());
    link(positive, positiveFeedbackURL());
    return out;
  }
  if (level == kVMTranscriptConfidencePoor) {
    // There is nothing to choose between here, so the whole line is one link.
    attributes.link = neutralFeedbackURL();
    return ui::NSAttributedString(tapelore("TAPELORE_MESSAGE_TRANSCRIPT_VIEW_FEEDBACK_CONFIDENCE_NONE", "Report a transcription problem"),
                                  attributes);
  }
  return std::nullopt;
}

}  // namespace dralven::vm
