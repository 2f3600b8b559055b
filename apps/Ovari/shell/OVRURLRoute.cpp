/*
 * Parses a URL into a route without keeping any state. The scheme is checked first, then the query
 * is cut off, then the text before the first slash becomes the route name and the rest becomes the
 * path. Splitting comes before percent decoding throughout, so an escaped separator stays part of
 * the value it was written in.
 */
#include "apps/Ovari/shell/OVRURLRoute.h"

#include <vector>

namespace ovari {

namespace {

constexpr const char* kTransactionIdentifierKey = "transactionIdentifier";
constexpr const char* kServiceIdentifierKey = "serviceIdentifier";

// "%41" and the like; a malformed escape leaves the text as it is.
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // Both digits must lie inside the text, so a trailing "%4" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      // With the loop's own step this passes the whole escape, and decoded text is not read again:
      // "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Empty parts are kept: "a//b" gives "a", "" and "b", and an empty text gives one empty part.
// Callers drop what they do not want.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::optional<OVRRoute> OVRRouteForURL(const std::string& url) {
  const std::string prefix = std::string(kOVRURLScheme) + "://";
  // The comparison is exact, so a scheme written in capitals is refused.
  if (url.size() < prefix.size() || url.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string rest = url.substr(prefix.size());
  std::string query;
  if (auto mark = rest.find('?'); mark != std::string::npos) {
    query = rest.substr(mark + 1);
    rest.resize(mark);
  }
  const std::size_t slash = rest.find('/');
  const std::string route = rest.substr(0, slash);
  // The path's components, "/" first, as the URL's path components are counted.
  std::vector<std::string> path;
  if (slash != std::string::npos) {
    path.push_back("/");
    // Empty parts are dropped, so "view-pass//pass-7/" counts the same as "view-pass/pass-7": "/"
    // and "pass-7", a length of 2. "a%2Fb" remains a single component.
    for (auto& part : split(rest.substr(slash + 1), '/'))
      if (!part.empty()) path.push_back(percentDecoded(part));
  }
  const std::size_t n = path.size();
  if (route == "pass-update" && n == 2) return OVRRoute{OVRRouteKind::PassUpdate, path[1]};
  if (route == "view-pass" && n == 2) return OVRRoute{OVRRouteKind::ViewPass, path[1]};
  if (route == "view-pass" && n == 3) {
    const std::string& action = path[2];
    if (action == "top-up") return OVRRoute{OVRRouteKind::ViewPassAction, path[1], 1};
    if (action == "reload") return OVRRoute{OVRRouteKind::ViewPassAction, path[1], 2};
    if (action == "emulate") return OVRRoute{OVRRouteKind::ViewPassPersistentEmulation, path[1]};
    if (action == "details") return OVRRoute{OVRRouteKind::ViewPassDetails, path[1]};
    return std::nullopt;
  }
  if (route == "view-transaction") {
    // The order of the items in the URL decides, not the order of the two checks below.
    for (const auto& item : split(query, '&')) {
      const std::size_t equals = item.find('=');
      if (equals == std::string::npos) continue;
      const std::string name = percentDecoded(item.substr(0, equals));
      // Only the first "=" separates, so "a=b=c" has the value "b=c".
      const std::string value = percentDecoded(item.substr(equals + 1));
      if (value.empty()) continue;
      if (name == kTransactionIdentifierKey) return OVRRoute{OVRRouteKind::TransactionByIdentifier, value};
      if (name == kServiceIdentifierKey) return OVRRoute{OVRRouteKind::TransactionByServiceIdentifier, value};
    }
    return std::nullopt;
  }
  if (route == "automatic-presentation" && n == 2) return OVRRoute{OVRRouteKind::AutomaticPresentation, path[1]};
  if (route == "add-vas-pass" && n == 2) return OVRRoute{OVRRouteKind::AddValueAddedServicePass, path[1]};
  if (route == "payment-setup") return OVRRoute{OVRRouteKind::PaymentSetup, ""};
  if (route == "payment-setup-card-on-file") {
    OVRRoute r{OVRRouteKind::PaymentSetupCardOnFile, ""};
    // A longer path is still accepted here, but without a referrer.
    if (n == 2) r.referrer = path[1];
    return r;
  }
  return std::nullopt;
}

}  // namespace ovari
