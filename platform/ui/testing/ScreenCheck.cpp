#include "platform/ui/testing/ScreenCheck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <regex>
#include <tuple>

#include "platform/ui/UILabel.h"
#include "platform/ui/UIScrollView.h"

namespace platform::ui::testing {

namespace {

// The first label of a reverse-DNS name is one of the tops such names start with.
const std::regex& reverseDNS() {
  static const std::regex r(R"((^|[^A-Za-z0-9@/.:-])((com|org|net|io|edu|gov|dev|app|de|ch|uk|fr)\.[A-Za-z0-9-]+\.[A-Za-z0-9.-]*[A-Za-z0-9]))");
  return r;
}
// Two or more capitalised humps run together, or a class prefix before them: StepCount,
// ActivityMoveGoal, QMCurrentValueTableViewCell.
const std::regex& camelCase() {
  static const std::regex r(R"((^|[^A-Za-z0-9_])(([A-Z]{1,3})?[A-Z][a-z0-9]{2,}(?:[A-Z][a-z0-9]{2,})+)(?=$|[^A-Za-z0-9_]))");
  return r;
}
const std::regex& labelKey() {
  static const std::regex r(R"(_\$!<[^>]*>!\$_)");
  return r;
}

}  // namespace

std::string identifierShape(const std::string& text) {
  if (auto at = text.find("[Internal only]"); at != std::string::npos) return "[Internal only]";
  std::smatch m;
  if (std::regex_search(text, m, labelKey())) return m.str(0);
  if (std::regex_search(text, m, reverseDNS())) return m.str(2);
  if (std::regex_search(text, m, camelCase())) return m.str(2);
  return "";
}

namespace {

using Pixel = std::tuple<int, int, int>;

Pixel pixel(const UIImage& picture, int x, int y) {
  const UIColor c = picture.pixelAt(x, y);
  return {static_cast<int>(std::lround(c.red * 255)), static_cast<int>(std::lround(c.green * 255)),
          static_cast<int>(std::lround(c.blue * 255))};
}

bool close(const Pixel& a, const Pixel& b) {
  return std::abs(std::get<0>(a) - std::get<0>(b)) <= 6 && std::abs(std::get<1>(a) - std::get<1>(b)) <= 6 &&
         std::abs(std::get<2>(a) - std::get<2>(b)) <= 6;
}

// Whether every sampled pixel of the rectangle (in pixels) is the colour of its first one.
bool flat(const UIImage& picture, int x0, int y0, int x1, int y1) {
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, picture.pixelWidth()), y1 = std::min(y1, picture.pixelHeight());
  if (x1 - x0 < 2 || y1 - y0 < 2) return false;  // nothing of it is on the picture to judge
  const Pixel first = pixel(picture, x0, y0);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (!close(pixel(picture, x, y), first)) return false;
  return true;
}

void collect(const UIView& v, const UIView& window, double scale, const UIImage& picture, std::vector<std::string>& out) {
  if (v.isHidden() || v.alpha() <= 0.01) return;
  const std::string text = v.visibleText();
  if (text.find_first_not_of(" \t\n") != std::string::npos) {
    if (const std::string shape = identifierShape(text); !shape.empty()) out.push_back("identifier: " + shape + " (in \"" + text + "\")");
    if (dynamic_cast<const UILabel*>(&v)) {
      // Only the part that its clipping ancestors (a scrolled list) let show is judged.
      CGRect r = v.convertRectToView(v.bounds(), &window);
      for (const UIView* a = v.superview(); a && a != &window; a = a->superview())
        if (a->clipsToBounds()) r = r.intersection(a->convertRectToView(a->bounds(), &window));
      if (flat(picture, static_cast<int>(r.minX() * scale), static_cast<int>(r.minY() * scale), static_cast<int>(r.maxX() * scale),
               static_cast<int>(r.maxY() * scale)))
        out.push_back("not seen: " + text);
    }
  }
  // A list scrolled past the end of what it holds shows an empty page where its rows are.
  if (const auto* scroll = dynamic_cast<const UIScrollView*>(&v);
      scroll && scroll->contentSize().height > 0 && scroll->contentOffset().y > scroll->maximumContentOffset().y + 1)
    out.push_back("past its end: " + v.className());
  for (const auto& s : v.subviews()) collect(*s, window, scale, picture, out);
}

}  // namespace

std::vector<std::string> screenProblems(const UIView& window, const UIImage& picture) {
  std::vector<std::string> out;
  const double width = window.bounds().width();
  const double scale = width > 0 ? picture.pixelWidth() / width : 1;
  collect(window, window, scale, picture, out);
  // One colour from edge to edge, on a grid of samples: a black or blank page.
  std::map<Pixel, int> counts;
  int samples = 0;
  for (int y = 0; y < picture.pixelHeight(); y += 7)
    for (int x = 0; x < picture.pixelWidth(); x += 7, ++samples) ++counts[pixel(picture, x, y)];
  int most = 0;
  for (const auto& [p, n] : counts) most = std::max(most, n);
  if (samples > 0 && most >= samples * 999 / 1000) out.push_back("one colour");
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

std::uint32_t crc32(const std::string& bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string bigEndian(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

}  // namespace

std::string pngWithScreenCheck(const std::string& png, const std::vector<std::string>& problems) {
  // The last chunk is IEND (12 bytes): the text chunk goes before it.
  if (png.size() < 20 || png.compare(png.size() - 8, 4, "IEND") != 0) return png;
  std::string text;
  for (const auto& p : problems) {
    // Latin-1 only in a text chunk: what is beyond it is left out rather than garbled.
    for (unsigned char c : p)
      if (c >= 0x20 && c < 0x7F) text += static_cast<char>(c);
    text += '\n';
  }
  if (problems.empty()) text = "none";
  const std::string body = std::string("tEXt") + kScreenCheckKey + '\0' + text;
  const std::string chunk = bigEndian(static_cast<std::uint32_t>(body.size() - 4)) + body + bigEndian(crc32(body));
  std::string out = png;
  out.insert(png.size() - 12, chunk);
  return out;
}

}  // namespace platform::ui::testing
