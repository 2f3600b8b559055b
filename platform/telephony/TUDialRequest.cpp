/*
 * Writes a dial request as its tel: URL and reads one back. A query item is written only when its
 * field differs from the default, so a missing item stands for the default. Reading goes from
 * length and scheme to the query and then the number, because the dial type in the query decides
 * whether a number may be there. A request made by withGivenURL() stays unjudged until read()
 * hands its text to fromURL().
 */
#include "platform/telephony/TUDialRequest.h"

#include <map>
#include <utility>

#include "platform/telephony/TUPhoneNumber.h"

namespace platform::telephony {

namespace {

constexpr std::size_t kMaximumURLLength = 1024;

// The code tells which part was refused: 1 the URL as a whole, 2 a query item, 3 the number.
Error refusal(std::int64_t code, const std::string& why) {
  return Error::withDescription(kTUDialRequestErrorDomain, code, "The dial request is refused: " + why);
}

// A raw "#" would begin a URL's fragment, so it and the two pause characters are written as
// escapes: "12,3#" goes out as "12%2C3%23".
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '#') out += "%23";
    else if (c == ',') out += "%2C";
    else if (c == ';') out += "%3B";
    else out += c;
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes any two-digit hex escape, not just those escape() writes: "%2C" gives 2 * 16 + 12 = 44, a
// comma. On false, out holds only the part read so far.
bool unescape(const std::string& s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both hex digits must be there: in "5%2" the escape starts at 1, and 1 + 2 reaches the size
    // 3, so it is refused.
    if (i + 2 >= s.size()) return false;
    const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

}  // namespace

std::string TUDialRequest::URL() const {
  std::string url = "tel:" + (dialType == TUDialType::Voicemail ? std::string() : escape(handle.value));
  std::string query;
  auto add = [&](const std::string& item) { query += (query.empty() ? "?" : "&") + item; };
  if (dialType == TUDialType::Voicemail) add("dialType=voicemail");
  if (dialType == TUDialType::Emergency) add("dialType=emergency");
  // Voicemail's provider is left out because fromURL() sets it from the dial type.
  if (provider != kTUTelephonyProviderIdentifier && dialType != TUDialType::Voicemail) add("provider=" + provider);
  if (originatingUIType != 0) add("origin=" + std::to_string(originatingUIType));
  if (video) add("video=1");
  if (ttyType != kTUDialRequestTTYTypeUnset) add("tty=" + std::to_string(ttyType));
  return url + query;
}

Result<TUDialRequest> TUDialRequest::fromURL(const std::string& url) {
  if (url.size() > kMaximumURLLength) return refusal(1, "the URL is longer than 1024 bytes");
  if (url.rfind("tel:", 0) != 0) return refusal(1, "it is not a tel: URL");
  std::string rest = url.substr(4);
  while (rest.rfind("//", 0) == 0) rest.erase(0, 2);
  std::string query;
  if (auto q = rest.find('?'); q != std::string::npos) {
    query = rest.substr(q + 1);
    rest.erase(q);
  }
  TUDialRequest request;
  std::size_t start = 0;
  // The last item sets start to size + 1, which ends the loop. After a trailing "&" start equals
  // the size, so one more, empty item is read and refused as an unknown key. A bare "?" leaves the
  // query empty and skips the loop.
  while (!query.empty() && start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(start, end - start);
    const auto eq = item.find('=');
    const std::string key = item.substr(0, eq), value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    if (key == "dialType") {
      if (value == "voicemail") request.dialType = TUDialType::Voicemail;
      else if (value == "emergency") request.dialType = TUDialType::Emergency;
      else return refusal(2, "the dial type is not one of voicemail or emergency");
    } else if (key == "provider") {
      if (value.empty() || value.size() > 128) return refusal(2, "the provider is not named");
      request.provider = value;
    } else if (key == "origin") {
      // At most three digits are let through, so stoll cannot throw.
      if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos)
        return refusal(2, "the origin is not a small number");
      request.originatingUIType = std::stoll(value);
    } else if (key == "video") {
      request.video = value == "1";
    } else if (key == "tty") {
      if (value.size() != 1 || value[0] < '1' || value[0] > '3') return refusal(2, "the TTY type is not 1, 2 or 3");
      request.ttyType = value[0] - '0';
    } else {
      return refusal(2, "the query key is unknown");
    }
    start = end + 1;
  }
  std::string number;
  if (!unescape(rest, number)) return refusal(3, "the number holds a malformed escape");
  // Decided before the checks below, which would refuse the empty number. A provider named in the
  // query is overwritten.
  if (request.dialType == TUDialType::Voicemail) {
    if (!number.empty()) return refusal(3, "a voicemail request carries no number");
    request.provider = kTUVoicemailProviderIdentifier;
    request.handle.value.clear();
    return request;
  }
  if (number.empty()) return refusal(3, "the number is empty");
  if (number.size() > kTUMaximumNumberLength) return refusal(3, "the number is too long");
  if (TUDialableCharacters(number) != number) return refusal(3, "the number holds characters that cannot be dialled");
  request.handle.value = number;
  return request;
}

TUDialRequest TUDialRequest::withGivenURL(std::string url) {
  TUDialRequest request;
  request.givenURL = std::move(url);
  return request;
}

Result<TUDialRequest> TUDialRequest::read() const {
  if (givenURL) return fromURL(*givenURL);
  return *this;
}

// For a request still carrying a given URL this shows the default provider and type, since that
// text is not parsed here.
std::string TUDialRequest::description() const {
  std::string type = dialType == TUDialType::Voicemail ? "voicemail" : dialType == TUDialType::Emergency ? "emergency" : "default";
  return "<TUDialRequest provider=" + provider + " dialType=" + type + (video ? " video" : "") + ">";
}

}  // namespace platform::telephony
