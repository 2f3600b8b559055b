// The records telephonyd tells its clients of the line: a call in progress and the
// network's registration. Each crosses the bus as its dictionary, in the order below, so
// that a client of before reads them as it always did.
//
// Contract:
// - A call's dictionary: "callID", "uniqueID", "handle", "provider", "status" (TUCallStatus),
//   "originated", "date", "connected", "ended", "disconnectReason", "blocked",
//   "networkName", "ttyType", "mediaType", "bytesOfDataUsed", "conference", "muted".
// - The registration's: "registered" true, "number", "voicemailNumber", "carrier",
//   "operator", then "voicemailWaiting" once the network's indicator said a count. Before
//   any registration it is {"registered": false}, or the indicator's count alone when the
//   network said one first.
// - fromDictionary refuses a value of the wrong kind under a known key; a key left out
//   reads as its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Value.h"

namespace platform::telephony {

enum class TUCallStatus : std::int64_t { Active = 1, Held = 2, Sending = 3, Ringing = 4, Disconnected = 6 };

struct TUCall {
  std::int64_t callID = 0;
  std::string uniqueID;
  std::string handle;
  std::string provider;
  TUCallStatus status = TUCallStatus::Sending;
  bool originated = true;
  double date = 0;
  double connected = 0;  // when the network answered; 0 before
  double ended = 0;      // when it ended; 0 before
  std::int64_t disconnectReason = 0;
  bool blocked = false;               // an incoming call whose caller withheld the number
  std::string networkName;            // the caller's name as the network gave it
  std::int64_t ttyType = 0;           // CHTTYType
  std::int64_t mediaType = 1;         // CHMediaType
  std::int64_t bytesOfDataUsed = 0;
  std::int64_t conference = 0;        // the conference it was merged into; 0 alone
  bool muted = false;                 // the phone's microphone, over every call

  Dictionary dictionary() const;
  static std::optional<TUCall> fromDictionary(const Dictionary& d);
  bool operator==(const TUCall&) const = default;
};

struct TUNetworkStatus {
  bool registered = false;
  std::string number;
  std::string voicemailNumber;
  std::string carrier;
  std::string operatorName;  // the network serving the phone; the carrier's own but when roaming
  std::optional<std::int64_t> voicemailWaiting;  // the indicator's unread count, once said

  Dictionary dictionary() const;
  static std::optional<TUNetworkStatus> fromDictionary(const Dictionary& d);
  bool operator==(const TUNetworkStatus&) const = default;
};

}  // namespace platform::telephony
