/*
 * Chooses the title and message to show for an error, and judges from a transcript's rating or
 * confidence whether it is good enough to show. An error is sorted by its domain first and its
 * code second: the store's codes are looked up in a table of string keys, the other domains are
 * handled by branches. The keys become texts only at the moment of the call, through one helper.
 * The two confidence tests share a rule: a rating other than 0 decides alone, and the thresholds
 * count only without one.
 */
#include "apps/Dralven/voicemail/message/VMErrorTexts.h"

#include <map>
#include <utility>

#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "apps/Dralven/voicemail/message/VMTranscript.h"
#include "platform/ipc/Errors.h"
#include "platform/telephony/VMVoicemailStore.h"

namespace dralven::vm {

namespace {

// The default is the empty text, so a key that the table lacks shows as nothing; the keys below
// have to match the table's letter for letter.
std::string text(const char* key) { return DVLocalizedString(key, "Voicemail", ""); }

constexpr const char* kUnavailable = "VOICEMAIL_ERROR_TITLE_UNAVAILABLE";
constexpr const char* kError = "VOICEMAIL_ERROR_TITLE_ERROR";
constexpr const char* kPassword = "VOICEMAIL_ERROR_TITLE_PASSWORD";
constexpr const char* kPasswordInvalid = "VOICEMAIL_ERROR_TITLE_PASSWORD_INVALID";
// A title of nullptr: the error's own description.
const std::map<std::int64_t, std::pair<const char*, const char*>>& storeCodes() {
  // Built at the first call and kept for the program's life. It holds pointers to string literals,
  // which live as long, so nothing is copied or freed.
  static const std::map<std::int64_t, std::pair<const char*, const char*>> codes = {
      {1000, {kError, "VOICEMAIL_ERROR_MSG_PARSE_FAIL"}},
      {1004, {kPassword, "VOICEMAIL_ERROR_MSG_PASSWORD_INVALID_OLD"}},
      {1006, {kUnavailable, "VOICEMAIL_ERROR_MSG_NO_SERVICE"}},
      {1007, {kError, "VOICEMAIL_ERROR_MSG_PARSE_FAIL"}},
      {1008, {kError, "VOICEMAIL_ERROR_MSG_TRY_AGAIN_LATER"}},
      {1010, {kError, "VOICEMAIL_ERROR_MSG_FILE_WRITE_ERROR"}},
      {1011, {kUnavailable, "VOICEMAIL_ERROR_MSG_CONNECTIVITY"}},
      {1012, {kError, "VOICEMAIL_ERROR_MSG_PLAYBACK_FAIL"}},
      {1013, {kError, "VOICEMAIL_ERROR_MSG_TRANSCODE_ERROR"}},
      {1014, {kUnavailable, "VOICEMAIL_ERROR_MSG_SERVICE_BUSY"}},
      {1015, {kUnavailable, "VOICEMAIL_ERROR_MSG_CONNECT_FAIL"}},
      {1016, {kError, "VOICEMAIL_ERROR_MSG_TRY_AGAIN_LATER"}},
      {1017, {kUnavailable, "VOICEMAIL_ERROR_MSG_TRY_AGAIN_LATER"}},
      {1018, {kUnavailable, "VOICEMAIL_ERROR_MSG_COULD_NOT_AUTHORIZE"}},
      {1019, {kUnavailable, "VOICEMAIL_ERROR_MSG_MAILBOX_NOT_AVAILABLE"}},
      {1020, {kUnavailable, "VOICEMAIL_ERROR_MSG_MAILBOX_LOCKED"}},
      {1021, {nullptr, "VOICEMAIL_ERROR_MAILBOX_USAGE"}},
      {1022, {nullptr, "VOICEMAIL_ERROR_MAILBOX_FULL"}},
      {1023, {kUnavailable, "VOICEMAIL_ERROR_MSG_CONNECTIVITY"}},
      {1024, {kPasswordInvalid, "VOICEMAIL_ERROR_MSG_PASSWORD_INVALID"}},
      {1025, {kPasswordInvalid, "VOICEMAIL_ERROR_MSG_PASSWORD_SHORT"}},
      {1026, {kPasswordInvalid, "VOICEMAIL_ERROR_MSG_PASSWORD_LONG"}},
      {1027, {kPassword, "VOICEMAIL_ERROR_MSG_PASSWORD_AGE"}},
      {1028, {kPasswordInvalid, "VOICEMAIL_ERROR_MSG_PASSWORD_TRIVIAL"}},
      {1029, {kPassword, "VOICEMAIL_ERROR_MSG_PASSWORD_CHANGE_FAIL"}},
      {1030, {kPasswordInvalid, "VOICEMAIL_ERROR_MSG_PASSWORD_SAME"}},
      {1031, {"VOICEMAIL_ERROR_MSG_PASSWORD_CHANGE_FAIL", "VOICEMAIL_ERROR_MSG_PASSWORD_CHANGE_FAIL"}},
      {1032, {kError, "VOICEMAIL_ERROR_MSG_INVALID_GREETING"}},
      {1033, {kError, "VOICEMAIL_ERROR_MSG_NO_CUSTOM_GRETING"}},
      {1034, {"GREETING_FETCH_FAILED", "GREETING_FETCH_FAILED_DETAIL"}},
      {1035, {"GREETING_SAVE_FAILED", "GREETING_SAVE_FAILED_DETAIL"}},
      {1036, {kError, "VOICEMAIL_ERROR_MSG_GREETING_FAIL"}},
  };
  return codes;
}

bool isIPC(const platform::Error& error, std::initializer_list<platform::ipc::ErrorCode> codes) {
  // The domain is tested before the code, because a number means something only within its domain.
  if (error.domain() != platform::ipc::kErrorDomain) return false;
  for (auto code : codes)
    if (error.code() == static_cast<std::int64_t>(code)) return true;
  return false;
}

}  // namespace

void VMDisplayedErrorTitleMessage(const platform::Error& error, std::string* title, std::string* message) {
  // Both are needed: with one of them missing, the other is not even emptied.
  if (!title || !message) return;
  title->clear();
  message->clear();
  using platform::ipc::ErrorCode;
  if (error.domain() == platform::telephony::kVMErrorDomain) {
    const auto found = storeCodes().find(error.code());
    // A code outside the table, such as 1005, leaves both texts empty, which tells the caller to
    // use its own.
    if (found == storeCodes().end()) return;
    *title = found->second.first ? text(found->second.first) : error.localizedDescription();
    *message = text(found->second.second);
  } else if (error.domain() == platform::telephony::kVMPDPActivationErrorDomain) {
    *title = text(kUnavailable);
    // Code 55 gives the not-subscribed message, while 56, which lies between the listed ones,
    // gives the failure message.
    const bool notSubscribed = error.code() == 54 || error.code() == 55 || error.code() == 57;
    *message = text(notSubscribed ? "VOICEMAIL_ERROR_MSG_PDP_NOT_SUBSCRIBED" : "VOICEMAIL_ERROR_MSG_PDP_FAILURE");
  } else if (isIPC(error, {ErrorCode::NotEntitled})) {
    *title = text(kUnavailable);
    *message = text("VOICEMAIL_ERROR_MSG_SECURITY");
  } else if (isIPC(error, {ErrorCode::ConnectionInvalid, ErrorCode::ConnectionInterrupted, ErrorCode::TimedOut, ErrorCode::BusFailure})) {
    *title = text(kUnavailable);
    *message = text("VOICEMAIL_ERROR_MSG_CONNECTIVITY");
  }
}

// A rating of 1 refuses the transcript however high its confidence is. Without a rating, a
// confidence equal to the threshold is enough.
bool VMHasAcceptableConfidenceForDisplay(const VMMessage& message) {
  // Compared without a sign: a negative rating, if one came, would turn into a very large number
  // and count as above 1.
  const auto rating = static_cast<std::uint64_t>(message.transcriptConfidenceRating);
  if (rating != 0) return rating > 1;
  return static_cast<float>(message.transcriptConfidence) >= VMConfidenceThresholdForTranscript();
}

// Reduced is a part of acceptable, not its opposite: rating 2 passes both tests, 3 and up only the
// first, 1 neither. Without a rating it is the band from the display threshold to the low-quality
// one, both ends included.
bool VMHasReducedConfidence(const VMMessage& message) {
  const auto rating = static_cast<std::uint64_t>(message.transcriptConfidenceRating);
  if (rating != 0) return rating == 2;
  return static_cast<float>(message.transcriptConfidence) <= VMLowQualityConfidenceThresholdForTranscript() &&
         VMHasAcceptableConfidenceForDisplay(message);
}

}  // namespace dralven::vm
