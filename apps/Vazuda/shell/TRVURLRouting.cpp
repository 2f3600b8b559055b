/*
 * Takes the app's URLs apart in stages using plain string functions that share no state. The
 * scheme is removed first, the rest is cut into pairs, and only then are values percent-decoded. A
 * path value can then be cut further into rows with optional offsets. Malformed input raises no
 * error: bad pairs are skipped and bad escapes are kept as text.
 */
#include "apps/Vazuda/shell/TRVURLRouting.h"

#include <cctype>
#include <cstdlib>

namespace vazuda {

namespace {

std::vector<std::string> split(const std::string& text, char divider) {
  // Starts with one empty part, so the result is never empty, and neighbouring dividers give empty
  // parts: "a=" yields "a" and "".
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == divider) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

}  // namespace

std::string TRVResourceSpecifier(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos) return url;
  // A scheme is letters, digits, "+", "-" and "." after a letter; anything else means the
  // colon belongs to the text.
  if (colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return url;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = url[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return url;
  }
  return url.substr(colon + 1);
}

std::string TRVPercentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must lie inside the text, otherwise the percent sign is copied as it is:
    // "50%" stays "50%". Decoded output is not scanned again, so "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::map<std::string, std::string> TRVKeyValueDictionaryForURL(const std::string& url) {
  std::map<std::string, std::string> out;
  for (const auto& piece : split(TRVResourceSpecifier(url), '&')) {
    auto parts = split(piece, '=');
    // A second "=" makes three parts and drops the pair, so a literal one must be written as %3D.
    // Decoding after the split keeps escaped "&" and "=" inside the value; keys are not decoded.
    if (parts.size() != 2) continue;
    out[parts[0]] = TRVPercentDecode(parts[1]);
  }
  return out;
}

std::string TRVLaunchedByValueForURL(const std::string& url) {
  const std::string specifier = TRVResourceSpecifier(url);
  static const std::string kMarker = "launchedBy=";
  auto at = specifier.rfind(kMarker);
  // Takes everything to the end, undecoded, including later pairs: "launchedBy=X&a=b" gives
  // "X&a=b".
  return at == std::string::npos ? specifier : specifier.substr(at + kMarker.size());
}

TRVObjectAndOffset TRVObjectAndOffsetForURLPair(const std::string& component) {
  TRVObjectAndOffset out;
  auto hash = component.find('#');
  out.object = component.substr(0, hash);
  if (hash == std::string::npos) return out;
  const std::string offset = component.substr(hash + 1);
  if (offset.empty()) return out;
  char* end = nullptr;
  double value = std::strtod(offset.c_str(), &end);
  // The whole text must parse as a number: "Row#120" gives offset 120, while "Row#12px" gives the
  // item "12px". At most one of the two fields is set.
  if (end && *end == '\0') {
    out.offsetValue = value;
  } else {
    out.offsetItem = offset;
  }
  return out;
}

std::vector<TRVObjectAndOffset> TRVPathItems(const std::string& path) {
  std::vector<TRVObjectAndOffset> items;
  if (path.empty()) return items;
  for (const auto& component : split(path, '/')) {
    // Leading, trailing and doubled slashes produce no items: "/A//B#40" gives A, then B with
    // offset 40.
    if (!component.empty()) items.push_back(TRVObjectAndOffsetForURLPair(component));
  }
  return items;
}

}  // namespace vazuda
