#include "platform/telephony/TUCall.h"

namespace platform::telephony {

namespace {

// Each reader takes the key's value when it is of its kind, leaves the default when the key
// is absent, and says false when it holds anything else.
bool read(const Dictionary& d, const char* key, std::string& out) {
  const Value& v = d[key];
  if (v.isNull()) return true;
  const auto* s = v.asString();
  if (!s) return false;
  out = *s;
  return true;
}

bool read(const Dictionary& d, const char* key, std::int64_t& out) {
  const Value& v = d[key];
  if (v.isNull()) return true;
  if (!v.isInteger()) return false;
  auto n = v.asInt64();
  if (!n) return false;
  out = *n;
  return true;
}

bool read(const Dictionary& d, const char* key, bool& out) {
  const Value& v = d[key];
  if (v.isNull()) return true;
  if (v.type() != ValueType::Bool) return false;
  out = v.boolValue();
  return true;
}

bool read(const Dictionary& d, const char* key, double& out) {
  const Value& v = d[key];
  if (v.isNull()) return true;
  if (!v.isNumber()) return false;
  out = v.doubleValue();
  return true;
}

}  // namespace

Dictionary TUCall::dictionary() const {
  return Dictionary{{"callID", Value(callID)},
                    {"uniqueID", Value(uniqueID)},
                    {"handle", Value(handle)},
                    {"provider", Value(provider)},
                    {"status", Value(static_cast<std::int64_t>(status))},
                    {"originated", Value(originated)},
                    {"date", Value(date)},
                    {"connected", Value(connected)},
                    {"ended", Value(ended)},
                    {"disconnectReason", Value(disconnectReason)},
                    {"blocked", Value(blocked)},
                    {"networkName", Value(networkName)},
                    {"ttyType", Value(ttyType)},
                    {"mediaType", Value(mediaType)},
                    {"bytesOfDataUsed", Value(bytesOfDataUsed)},
                    {"conference", Value(conference)},
                    {"muted", Value(muted)}};
}

std::optional<TUCall> TUCall::fromDictionary(const Dictionary& d) {
  TUCall c;
  std::int64_t status = static_cast<std::int64_t>(c.status);
  const bool ok = read(d, "callID", c.callID) && read(d, "uniqueID", c.uniqueID) && read(d, "handle", c.handle) &&
                  read(d, "provider", c.provider) && read(d, "status", status) && read(d, "originated", c.originated) &&
                  read(d, "date", c.date) && read(d, "connected", c.connected) && read(d, "ended", c.ended) &&
                  read(d, "disconnectReason", c.disconnectReason) && read(d, "blocked", c.blocked) &&
                  read(d, "networkName", c.networkName) && read(d, "ttyType", c.ttyType) &&
                  read(d, "mediaType", c.mediaType) && read(d, "bytesOfDataUsed", c.bytesOfDataUsed) &&
                  read(d, "conference", c.conference) && read(d, "muted", c.muted);
  if (!ok) return std::nullopt;
  c.status = static_cast<TUCallStatus>(status);
  return c;
}

Dictionary TUNetworkStatus::dictionary() const {
  Dictionary d;
  if (registered) {
    d = Dictionary{{"registered", Value(true)},
                   {"number", Value(number)},
                   {"voicemailNumber", Value(voicemailNumber)},
                   {"carrier", Value(carrier)},
                   {"operator", Value(operatorName)}};
  } else if (!voicemailWaiting) {
    d = Dictionary{{"registered", Value(false)}};
  }
  if (voicemailWaiting) d.set("voicemailWaiting", Value(*voicemailWaiting));
  return d;
}

std::optional<TUNetworkStatus> TUNetworkStatus::fromDictionary(const Dictionary& d) {
  TUNetworkStatus s;
  std::int64_t waiting = 0;
  const bool ok = read(d, "registered", s.registered) && read(d, "number", s.number) &&
                  read(d, "voicemailNumber", s.voicemailNumber) && read(d, "carrier", s.carrier) &&
                  read(d, "operator", s.operatorName) && read(d, "voicemailWaiting", waiting);
  if (!ok) return std::nullopt;
  if (!d["voicemailWaiting"].isNull()) s.voicemailWaiting = waiting;
  return s;
}

}  // namespace platform::telephony
