// A voicemail transcript as the screens show it: the level its confidence earns, the words
// heard poorly masked, the feedback line's links and what a used link leaves, and the
// string tables the texts come from, and the texts of the voicemail store's errors.
#include <gtest/gtest.h>

#include <cmath>

#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "apps/Dralven/voicemail/message/VMErrorTexts.h"
#include "apps/Dralven/voicemail/message/VMTranscript.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

using namespace dralven;
using namespace dralven::vm;
namespace ui = platform::ui;
namespace tel = platform::telephony;

namespace {

// A rating of 0 means unrated, which leaves the decision to the confidence. Segments are given as
// location, length, confidence and rating, with the first two counted in UTF-16 units of the text.
VMMessage transcribed(const std::string& text, double confidence, std::int64_t rating, std::vector<tel::VMTranscriptSegment> segments = {}) {
  VMMessage m;
  m.identifier = 1;
  m.transcript = text;
  m.transcriptConfidence = confidence;
  m.transcriptConfidenceRating = rating;
  m.transcriptSegments = std::move(segments);
  return m;
}

// Gives one string for each linked run, the link, a space and the words it covers, so a test can
// compare target and wording together.
std::vector<std::string> linksOf(const ui::NSAttributedString& text) {
  std::vector<std::string> out;
  const std::string& all = text.string();
  for (const auto& run : text.runs()) {
    if (!run.attributes.link) continue;
    // Runs are measured in UTF-16 units but the string is UTF-8, so both ends are converted before
    // substr. An opening curly quote, for example, is one unit but three bytes, and unconverted
    // offsets would cut the text in the wrong place.
    const std::size_t from = ui::utf8OffsetOfUtf16(all, run.range.location), to = ui::utf8OffsetOfUtf16(all, run.range.end());
    out.push_back(*run.attributes.link + " " + all.substr(from, to - from));
  }
  return out;
}

// Keeps the reports in order of arrival, so a test sees a missing or doubled report as well as a
// wrong one.
class Feedback : public VMMessageTranscriptViewDelegate {
 public:
  void messageTranscriptViewDidReportFeedback(VMMessageTranscriptView&, unsigned feedback) override { reports.push_back(feedback); }
  std::vector<unsigned> reports;
};

// The fixture is built anew for each test, and so is its device root, so a preference set in one
// test does not reach the next.
class DralvenTranscriptTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDeviceRoot root{"dralven-transcript"};
};

}  // namespace

TEST_F(DralvenTranscriptTest, TheLevelFollowsTheRatingElseTheConfidenceAgainstTheThresholds) {
  struct Case {
    double confidence;
    std::int64_t rating;
    unsigned level;
  };
  // A rating of 1 to 3 is the level itself: 0.1 rated 3 gives 3. A rating outside that, 0 or 4,
  // falls back to the confidence: 0.99 rated 4 gives 3 and 0.2 rated 4 gives 1. A value right at a
  // threshold stays on the lower side, so 0.6878 gives 2. NaN compares false with every number and
  // ends at level 0.
  for (const Case& c : {Case{0.99, 2, 2}, Case{0.99, 0, 3}, Case{0.6878, 0, 2}, Case{0.45096, 0, 1}, Case{0.46, 0, 2},
                        Case{0.1, 3, 3}, Case{0.1, 1, 1}, Case{0.99, 4, 3}, Case{0.2, 4, 1}, Case{std::nan(""), 0, 0}}) {
    VMMessageTranscriptViewModel model(transcribed("see you at the pier", c.confidence, c.rating));
    EXPECT_EQ(model.confidence(), c.level) << c.confidence << " rated " << c.rating;
  }
  // No transcript: confidence 0 and no rating, so the poor level's message and the
  // neutral link, whatever the message says of a confidence.
  VMMessageTranscriptViewModel none(transcribed("", 0.99, 3));
  EXPECT_EQ(none.confidence(), kVMTranscriptConfidencePoor);
  // The message's own text is absent, while localizedAttributedText still has something to show.
  // Code that wants the transcript itself must check for the empty optional.
  EXPECT_FALSE(none.messageTranscriptAttributedText().has_value());
  EXPECT_EQ(none.localizedAttributedText()->string(), "Transcription not available");
  EXPECT_FALSE(none.localizedAttributedTitle().has_value());
  EXPECT_EQ(linksOf(*none.localizedAttributedFeedbackText()),
            (std::vector<std::string>{VMMessageTranscriptViewModel::neutralFeedbackURL() + " Report a transcription problem"}));
  // Just the levels 1 to 3 have texts. Level 0 is what a NaN confidence gives, so a caller can
  // really meet the empty optionals and must not dereference them unchecked.
  for (unsigned level : {0u, 4u, 99u}) {
    EXPECT_FALSE(none.localizedAttributedTitleForConfidence(level));
    EXPECT_FALSE(none.localizedAttributedTextForConfidence(level));
    EXPECT_FALSE(none.localizedAttributedFeedbackTextForConfidence(level));
  }

  // The thresholds are read at each look: a changed preference moves an existing model,
  // and a numeric text counts as its number.
  VMMessageTranscriptViewModel kept(transcribed("see you at the pier", 0.5, 0));
  EXPECT_EQ(kept.confidence(), kVMTranscriptConfidenceLow);
  auto& defaults = platform::UserDefaults::shared();
  // The preference is stored as text and read as 0.4, so the unchanged confidence of 0.5 now lies
  // above the threshold and the same model goes from low to good.
  ASSERT_TRUE(defaults.setAppValue(kVMLowQualityConfidenceThresholdKey, platform::Value("0.4"), "com.orvek.dralven").ok());
  EXPECT_EQ(kept.confidence(), kVMTranscriptConfidenceGood);
  // A text that is no number counts as 0, not as the default.
  ASSERT_TRUE(defaults.setAppValue(kVMLowQualityConfidenceThresholdKey, platform::Value("high"), "com.orvek.dralven").ok());
  EXPECT_FLOAT_EQ(VMLowQualityConfidenceThresholdForTranscript(), 0);
  // A null value takes the preference away, and the built-in 0.6878 answers again.
  ASSERT_TRUE(defaults.setAppValue(kVMLowQualityConfidenceThresholdKey, platform::Value(), "com.orvek.dralven").ok());
  EXPECT_FLOAT_EQ(VMLowQualityConfidenceThresholdForTranscript(), 0.6878f);
}

TEST_F(DralvenTranscriptTest, WordsHeardPoorlyAreMaskedAndSegmentsOutsideTheTextAreSkipped) {
  // A masked word becomes one bullet for each letter with a word joiner (U+2060) between them. The
  // joiner is invisible and allows no line break, so the masked word stays in one piece.
  const std::string dot = "\u2022", joiner = "\u2060";
  // "see you at the pier": "you" (4, 3) is heard poorly; "the" is rated 2 and kept whatever
  // its confidence; "pier" sits at the segment threshold and is kept; one segment reaches
  // past the text and one starts inside the masked word.
  const auto text = VMFormatTranscript(transcribed("see you at the pier", 0.9, 0,
                                                   {{0, 3, 0.9, 0}, {4, 3, 0.1, 0}, {5, 2, 0.1, 0}, {11, 3, 0.01, 2}, {15, 4, 0.3, 0},
                                                    {17, 9, 0.1, 0}, {40, 3, 0.1, 1}}),
                                       1);
  // Of the seven segments just (4, 3) changes the text. (17, 9) would end at 26 in a text of 19
  // units, and (40, 3) starts beyond its end, so its rating of 1 masks nothing.
  EXPECT_EQ(text.string(), "see " + dot + joiner + dot + joiner + dot + " at the pier");
  // The text has 19 units; "you" gives up 3 and gets 3 bullets and 2 joiners, so 19 - 3 + 5 = 21.
  EXPECT_EQ(ui::utf16Length(text.string()), 21u);
  ASSERT_TRUE(text.attributesAtIndex(0).foregroundColor);
  EXPECT_EQ(*text.attributesAtIndex(0).foregroundColor, VMTranscriptionColor());
  // The mask covers units 4 to 8 and has a paler colour of its own. Unit 9 is the space and 10 the
  // "a" of "at", where the normal colour must be back although the replacement is longer than the
  // word.
  EXPECT_EQ(*text.attributesAtIndex(4).foregroundColor, (ui::UIColor{0.92, 0.92, 0.92, 1}));
  EXPECT_EQ(*text.attributesAtIndex(10).foregroundColor, VMTranscriptionColor());
  // A rating of 1 masks a word of any confidence; no segments, the text as it stands.
  EXPECT_EQ(VMFormatTranscript(transcribed("ok then", 0.9, 0, {{0, 2, 0.99, 1}}), 1).string(), dot + joiner + dot + " then");
  EXPECT_EQ(VMFormatTranscript(transcribed("ok then", 0.9, 0), 1).string(), "ok then");
  // Another style: one replacement for a run of poor words.
  EXPECT_EQ(VMFormatTranscript(transcribed("a b c d", 0.9, 0, {{2, 1, 0.1, 0}, {4, 1, 0.1, 0}}), 0).string(), "a \u2026 d");

  // Shown: the masked text between the marks, one colour over the whole.
  VMMessageTranscriptViewModel model(transcribed("see you at the pier", 0.9, 0, {{4, 3, 0.1, 0}}));
  // Dereferenced at once, as this message has a transcript and even an empty one gives a text.
  const auto shown = *model.localizedAttributedText();
  EXPECT_EQ(shown.string(), "\u201csee " + dot + joiner + dot + joiner + dot + " at the pier\u201d");
  // The opening quote moves everything by one, so index 5 is the first bullet. It is grey like the
  // rest and no longer has the pale colour the formatter gave it.
  EXPECT_EQ(*shown.attributesAtIndex(5).foregroundColor, ui::UIColor::systemGrayColor());
}

TEST_F(DralvenTranscriptTest, TheFeedbackLineLinksItsOptionsAndAUsedLinkLeavesTheThanks) {
  // 0.5 without a rating lies between the two thresholds, which is the low level. That level puts
  // its note in the title and asks for an opinion, where a message without a transcript offers a
  // single neutral link.
  VMMessageTranscriptViewModel low(transcribed("see you at the pier", 0.5, 0));
  EXPECT_EQ(low.localizedAttributedTitle()->string(), "Transcription (Low Confidence)");
  const auto line = *low.localizedAttributedFeedbackText();
  EXPECT_EQ(line.string(), "Was this transcription useful or not useful?");
  EXPECT_EQ(linksOf(line), (std::vector<std::string>{VMMessageTranscriptViewModel::negativeFeedbackURL() + " not useful",
                                                     VMMessageTranscriptViewModel::positiveFeedbackURL() + " useful"}));
  EXPECT_EQ(VMMessageTranscriptViewModel(transcribed("fine", 0.9, 0)).localizedAttributedTitle()->string(), "Transcription");

  auto view = std::make_shared<VMMessageTranscriptView>();
  auto delegate = std::make_shared<Feedback>();
  // The delegate is set before the tap, as the report is made during the tap itself.
  view->setDelegate(delegate);
  auto model = std::make_shared<VMMessageTranscriptViewModel>(transcribed("see you at the pier", 0.5, 0));
  // Setting the model fills the title, the text and the feedback line in one go, so the checks
  // below need no layout or run loop turn.
  view->setViewModel(model);
  EXPECT_EQ(view->titleLabel->text(), "Transcription (Low Confidence)");
  EXPECT_EQ(view->textLabel->text(), "\u201csee you at the pier\u201d");
  ASSERT_EQ(view->feedbackTextView->links().size(), 2u);
  // The link is the view's to report; the application never opens it.
  EXPECT_FALSE(view->feedbackTextView->tapLink(VMMessageTranscriptViewModel::negativeFeedbackURL()));
  EXPECT_EQ(delegate->reports, (std::vector<unsigned>{kVMTranscriptFeedbackNegative}));
  EXPECT_EQ(view->feedbackTextView->text(), "Thank you for your feedback.");
  // With the links gone the user has nothing left to tap, so one message is not rated twice from
  // the screen.
  EXPECT_TRUE(view->feedbackTextView->links().empty());
  EXPECT_EQ(view->feedbackTextView->attributedText().attributesAtIndex(0).foregroundColor, ui::UIColor::systemGrayColor());
  // The same model again puts nothing back; a link of no rating reports neutral.
  view->setViewModel(model);
  EXPECT_EQ(view->feedbackTextView->text(), "Thank you for your feedback.");
  // Called directly, since the line has no links any more. An unknown address is still reported,
  // as neutral, and a report is made even though the thanks already stand there.
  view->openFeedbackURL("https://elsewhere.invalid/");
  EXPECT_EQ(delegate->reports, (std::vector<unsigned>{kVMTranscriptFeedbackNegative, kVMTranscriptFeedbackNeutral}));
  // Without a delegate the line still becomes the thanks.
  auto alone = std::make_shared<VMMessageTranscriptView>();
  alone->setViewModel(std::make_shared<VMMessageTranscriptViewModel>(transcribed("", 0, 0)));
  // No delegate was ever set on this view, so the report has nowhere to go and the call must cope
  // with that.
  alone->openFeedbackURL(VMMessageTranscriptViewModel::neutralFeedbackURL());
  EXPECT_EQ(alone->feedbackTextView->text(), "Thank you for your feedback.");
  // Hidden accessories: no title, no feedback line.
  alone->setHideAccessoryViews(true);
  // Hiding works on a view that already has its content, and it spares the transcript label: the
  // text is no accessory.
  EXPECT_TRUE(alone->titleLabel->isHidden());
  EXPECT_TRUE(alone->feedbackTextView->isHidden());
  EXPECT_FALSE(alone->textLabel->isHidden());
}

TEST_F(DralvenTranscriptTest, StringTablesAnswerTheirKeysAndAMissingKeyItsDefault) {
  const auto names = DVStringTableNames();
  // The tables are looked up one by one, so neither their order nor further tables in the list
  // matter.
  for (const char* table : {"BottomBar", "DVKeypad", "DVVoicemail", "Dialer", "Favorites", "General", "PHCallHistory", "PHDrivane", "PHRecents", "Tapelore", "Voicemail"})
    EXPECT_NE(std::find(names.begin(), names.end(), table), names.end()) << table;
  struct Case {
    const char* key;
    const char* table;
    const char* fallback;
    const char* text;
  };
  // A found key wins over its fallback; a missing key and a missing table both give the fallback,
  // even an empty one, and never the key itself. Keys are matched as they stand, "+" included, and
  // the text cannot be told from the key: DIALER is "Keypad" and THIS_PHONE is "My Number".
  for (const Case& c : {Case{"TAPELORE_MESSAGE_TRANSCRIPT_VIEW_TITLE", "Tapelore", "", "Transcription"},
                        Case{"VOICEMAIL_TRANSCRIPTION_QUOTE_PREFIX", "General", "", "\u201c"},
                        Case{"END_+_ACCEPT", "BottomBar", "", "End & Accept"},
                        Case{"NO_SUCH_KEY", "Tapelore", "Its default", "Its default"},
                        Case{"TAPELORE_MESSAGE_TRANSCRIPT_VIEW_TITLE", "NoSuchTable", "Default title", "Default title"},
                        Case{"NO_SUCH_KEY", "General", "", ""},
                        Case{"CLEAR_ALL", "PHRecents", "", "Clear All Recents"},
                        Case{"FAVORITES_CONTENT_UNAVAILABLE_VIEW_TITLE", "Favorites", "", "No Favorites"},
                        Case{"THIS_PHONE", "General", "", "My Number"},
                        Case{"DVVOICEMAIL_TABLE_VIEW_CELL_TITLE_UNKNOWN", "DVVoicemail", "", "Unknown"},
                        Case{"DELETED_MESSAGES", "Voicemail", "", "Deleted Messages"},
                        Case{"ADD_NUMBER", "Dialer", "", "Add Number"},
                        Case{"ADD_TO_EXISTING", "Dialer", "", "Add to Existing Contact"},
                        Case{"CALL", "General", "", "Voice Call"},
                        Case{"KEYPAD_LORVI_VIDEO", "DVKeypad", "", "Video Call"},
                        Case{"DIALER", "General", "", "Keypad"},
                        Case{"DRIVANE_HARD_PAUSE_DEFAULT_TITLE", "PHDrivane", "", "Send Tones"}})
    EXPECT_EQ(DVLocalizedString(c.key, c.table, c.fallback), c.text) << c.table << " " << c.key;
  // A format's placeholders take the arguments in turn; an argument's own "%@" stays text.
  EXPECT_EQ(DVLocalizedFormat("DURATION_DATA_FORMAT_%@_(%@)", "PHCallHistory", "", {platform::Value("1 minute"), platform::Value("2.0 KB")}),
            "1 minute (2.0 KB)");
  // The argument is put in once and not searched again. A second look would take its "%@" for
  // another placeholder and lose it.
  EXPECT_EQ(DVLocalizedFormat("GREETING_CUSTOM_%@", "Voicemail", "", {platform::Value("%@ 0:03")}), "Custom greeting %@ 0:03");
  EXPECT_EQ(DVLocalizedFormat("KEYPAD_CALL_PROVIDER_NAME_%@_CALL_TYPE_NAME_AUDIO", "DVKeypad", "", {platform::Value("Nivra")}), "Nivra Audio");
  // When the key is missing the fallback becomes the format, so it needs the same placeholders as
  // the table's text: "Left %@" with "as is" gives "Left as is".
  EXPECT_EQ(DVLocalizedFormat("NO_SUCH_KEY", "Voicemail", "Left %@", {platform::Value("as is")}), "Left as is");
  EXPECT_EQ(DVLocalizedFormat("QUOTE_%@_QUOTE", "Dialer", "", {platform::Value("1-800-%@")}), "\u201c1-800-%@\u201d");
}

TEST_F(DralvenTranscriptTest, StoreErrorsShowTheirTitleAndMessageByDomainAndCode) {
  using platform::Error;
  struct Case {
    Error error;
    const char* title;
    const char* message;
  };
  // The domain is looked at as well as the code: 1000 has texts in the voicemail domain and none
  // in "elsewhere". The description "x" must not show up; the exception is 1021, whose title is
  // the error's own description, percent sign included. Codes without texts, such as 1009, 1037
  // and 21, give two empty strings, so a caller can tell that there is nothing to display.
  const Case cases[] = {
      {Error::withDescription(tel::kVMErrorDomain, 1000, "x"), "Voicemail Error", "The voicemail server sent something that could not be read."},
      {Error::withDescription(tel::kVMErrorDomain, 1024, "x"), "Invalid Password", "The password was not accepted."},
      {Error::withDescription(tel::kVMErrorDomain, 1021, "The mailbox is 90% full"), "The mailbox is 90% full",
       "The mailbox is nearly full. Delete messages to make room."},
      {Error::withDescription(tel::kVMErrorDomain, 1031, "x"), "The password could not be changed.", "The password could not be changed."},
      {Error::withDescription(tel::kVMErrorDomain, 1035, "x"), "Greeting Not Saved", "The greeting could not be saved on the server."},
      {Error::withDescription(tel::kVMErrorDomain, 1009, "x"), "", ""},
      {Error::withDescription(tel::kVMErrorDomain, 1037, "x"), "", ""},
      {Error::withDescription(tel::kVMErrorDomain, 21, "x"), "", ""},
      {Error::withDescription(tel::kVMPDPActivationErrorDomain, 57, "x"), "Voicemail Unavailable",
       "The plan does not include the data voicemail needs."},
      {Error::withDescription(tel::kVMPDPActivationErrorDomain, 56, "x"), "Voicemail Unavailable",
       "The data connection for voicemail could not be set up."},
      {Error::withDescription("platform.ipc", 4108, "x"), "Voicemail Unavailable", "Voicemail refused this request."},
      {Error::withDescription("platform.ipc", 4099, "x"), "Voicemail Unavailable",
       "Voicemail cannot be reached right now. Check the network connection."},
      {Error::withDescription("elsewhere", 1000, "x"), "", ""},
  };
  for (const Case& c : cases) {
    // Both strings start out filled, so the rows that expect empty texts prove that the function
    // clears them and does not merely leave them alone.
    std::string title = "left over", message = "left over";
    VMDisplayedErrorTitleMessage(c.error, &title, &message);
    EXPECT_EQ(title, c.title) << c.error.domain() << " " << c.error.code();
    EXPECT_EQ(message, c.message) << c.error.domain() << " " << c.error.code();
  }
  std::string only = "kept";
  // This error has a title, yet it is not written when there is no place for the message: the
  // function fills both strings or neither.
  VMDisplayedErrorTitleMessage(cases[0].error, &only, nullptr);
  EXPECT_EQ(only, "kept");

  // The record's own confidence tests: a rating decides when there is one.
  struct Confidence {
    double confidence;
    std::int64_t rating;
    bool acceptable, reduced;
  };
  // Rated, the confidence of 0.1 plays no part: 1 is not acceptable, 2 is acceptable but reduced,
  // 3 is acceptable in full. Unrated, 0.45 fails, 0.45096 passes as reduced and 0.69 lies above
  // 0.6878 and counts in full. The view model gives an unrated 0.45096 level 1, so the two do not
  // agree at that value and one cannot stand in for the other.
  for (const Confidence& c : {Confidence{0.1, 1, false, false}, Confidence{0.1, 2, true, true}, Confidence{0.1, 3, true, false},
                              Confidence{0.45096, 0, true, true}, Confidence{0.45, 0, false, false}, Confidence{0.69, 0, true, false}}) {
    const auto m = transcribed("words", c.confidence, c.rating);
    EXPECT_EQ(VMHasAcceptableConfidenceForDisplay(m), c.acceptable) << c.confidence << " " << c.rating;
    EXPECT_EQ(VMHasReducedConfidence(m), c.reduced) << c.confidence << " " << c.rating;
  }
}
