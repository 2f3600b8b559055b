/*
 * Draws a face into a square bitmap with cairo and keeps finished pictures as PNG files in one
 * folder. Drawing goes from back to front: black ground, dial, hour marks, hands, then the
 * complication slots, so later shapes cover earlier ones. Lengths are fractions of the picture's
 * side or of the dial's radius, which lets the same code serve any pixel size. The cache holds no
 * state beyond its folder path; the files themselves are the record, and keys are checked before
 * they become part of a path.
 */
#include "platform/watchface/ZTKFaceSnapshotter.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <system_error>

#include "platform/base/Files.h"
#include "platform/watchface/ZTKNames.h"
#include "platform/ui/DrawnImage.h"

namespace platform::watchface {
namespace {

namespace fs = std::filesystem;

// Takes a colour packed as 0xRRGGBB and scales each byte to 0..1: 0xf2a33a gives red 242/255,
// green 163/255 and blue 58/255.
ui::UIColor colorOf(std::uint32_t rgb) {
  return ui::UIColor::colorWithRGBA(((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
}

// The tints a face's colour option picks from.
ui::UIColor tint(std::int64_t option) {
  static const std::uint32_t tints[] = {0xffffff, 0xf2a33a, 0x5ac8fa, 0x4cd964, 0xff3b30, 0xaf52de, 0xffcc00, 0x8e8e93};
  // The option wraps around the eight tints and its sign is dropped, so 9 and -1 both pick the
  // tint at index 1.
  return colorOf(tints[static_cast<std::size_t>(option < 0 ? -option : option) % (sizeof tints / sizeof tints[0])]);
}

void setColor(cairo_t* cr, const ui::UIColor& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

}  // namespace

std::shared_ptr<ui::UIImage> ZTKFaceSnapshotter::takeSnapshotOfFace(const ZTKFace& face, bool unadorned, int pixels) {
  // With every client said to have a sample, no slot can come out blank, so there is nothing to
  // report back.
  return takeSnapshotOfFace(face, unadorned, [](const std::string&) { return true; }, nullptr, pixels);
}

std::shared_ptr<ui::UIImage> ZTKFaceSnapshotter::takeSnapshotOfFace(const ZTKFace& face, bool unadorned,
                                                                    const std::function<bool(const std::string&)>& hasSample,
                                                                    bool* hasBlankComplication, int pixels) {
  // Cleared before drawing, so the answer is right even when no slot turns out blank or the
  // picture is unadorned.
  if (hasBlankComplication) *hasBlankComplication = false;
  auto image = ui::drawnImage(pixels, pixels, 1.0, [&](cairo_t* cr) {
    const double size = pixels, centre = size / 2, radius = size * 0.46;
    const ZTKFaceStyleInfo* info = ZTKFaceStyleInfoFor(face.faceStyle());
    setColor(cr, ui::UIColor::blackColor());
    cairo_paint(cr);
    // A style without an entry gets a dark grey dial.
    setColor(cr, colorOf(info ? info->color : 0x202020));
    cairo_arc(cr, centre, centre, radius, 0, 2 * M_PI);
    cairo_fill(cr);
    auto option = face.configuration().options.find(kZTKEditModeColor);
    // A face that sets no colour option gets option 0, the white tint.
    const ui::UIColor hands = tint(option == face.configuration().options.end() ? 0 : option->second);
    setColor(cr, ui::UIColor::colorWithWhite(1, 0.8));
    for (int hour = 0; hour < 12; ++hour) {
      // Angles run clockwise from twelve. Cairo's y axis points down, hence the sine added to x
      // and the cosine subtracted from y: hour 3 is a quarter turn and lands right of the centre.
      const double a = hour * M_PI / 6;
      cairo_set_line_width(cr, hour % 3 == 0 ? size * 0.02 : size * 0.01);
      cairo_move_to(cr, centre + std::sin(a) * radius * 0.85, centre - std::cos(a) * radius * 0.85);
      cairo_line_to(cr, centre + std::sin(a) * radius * 0.95, centre - std::cos(a) * radius * 0.95);
      cairo_stroke(cr);
    }
    // Ten past ten.
    setColor(cr, hands);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // The hour hand moves on with the minutes: 10 1/6 hours at 30 degrees each is 305 degrees. Ten
    // minutes at 6 degrees each is 60.
    const double hourAngle = (10 + 10 / 60.0) * M_PI / 6, minuteAngle = 10 * M_PI / 30;
    for (auto [angle, length, width] : {std::tuple{hourAngle, 0.5, 0.04}, std::tuple{minuteAngle, 0.78, 0.025}}) {
      cairo_set_line_width(cr, size * width);
      cairo_move_to(cr, centre, centre);
      cairo_line_to(cr, centre + std::sin(angle) * radius * length, centre - std::cos(angle) * radius * length);
      cairo_stroke(cr);
    }
    if (!unadorned) {
      // Slot centres as fractions of the side, x before y. At 184 pixels the top left disc sits at
      // about (40, 40) with a radius of about 11.
      const std::vector<std::pair<std::string, std::pair<double, double>>> places = {
          {kZTKSlotTopLeft, {0.22, 0.22}},    {kZTKSlotTopRight, {0.78, 0.22}},    {kZTKSlotBottomLeft, {0.22, 0.78}},
          {kZTKSlotBottomCenter, {0.5, 0.8}}, {kZTKSlotBottomRight, {0.78, 0.78}}, {kZTKSlotDate, {0.75, 0.5}},
          {kZTKSlotCenter, {0.5, 0.32}}};
      for (const auto& [slot, at] : places) {
        auto complication = face.complicationForSlot(slot);
        if (!complication || complication->tombstone) continue;
        // The shift by one gives type 0 the tint at index 1 instead of white.
        setColor(cr, tint(complication->type + 1));
        // This only lays the path. The stroke or the fill below draws it and clears it, so the
        // next slot starts with an empty path.
        cairo_arc(cr, at.first * size, at.second * size, size * 0.06, 0, 2 * M_PI);
        if (complication->type == kZTKRemoteComplicationType && !hasSample(complication->clientIdentifier)) {
          // Nothing to show yet: the app has not given its sample.
          if (hasBlankComplication) *hasBlankComplication = true;
          cairo_set_line_width(cr, size * 0.01);
          cairo_stroke(cr);
        } else {
          cairo_fill(cr);
        }
      }
    }
  });
  return image;
}

ZTKSnapshotMappedImageCache::ZTKSnapshotMappedImageCache(fs::path directory) : directory_(std::move(directory)) {
  // The error is dropped here; a folder that could not be made shows later as a failing setImage
  // and an empty allKeys.
  std::error_code ec;
  fs::create_directories(directory_, ec);
}

std::vector<std::string> ZTKSnapshotMappedImageCache::allKeys() const {
  std::vector<std::string> keys;
  std::error_code ec;
  // The error-code forms keep this from throwing: a missing folder gives an empty list, and an
  // error midway ends the walk with the keys found so far.
  for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".png") keys.push_back(it->path().stem().string());
  }
  // Directory order is unspecified, so sorting makes the answer repeatable.
  std::sort(keys.begin(), keys.end());
  return keys;
}

bool ZTKSnapshotMappedImageCache::hasImageForKey(const std::string& key) const {
  // The key is checked first, so one such as "../x" is answered with false before a path is built
  // from it.
  return ZTKIsSafePathComponent(key) && files::fileExists(directory_ / (key + ".png"));
}

Status ZTKSnapshotMappedImageCache::setImage(const ui::UIImage& image, const std::string& key) {
  if (!ZTKIsSafePathComponent(key)) return Error::withDescription(kZTKErrorDomain, kZTKErrorInvalidFace, "Not a snapshot key");
  const std::string png = image.pngData();
  return files::writeAtomically(directory_ / (key + ".png"), Data(png.begin(), png.end()), files::DataProtection::None);
}

void ZTKSnapshotMappedImageCache::removeImageForKey(const std::string& key) {
  if (!ZTKIsSafePathComponent(key)) return;
  std::error_code ec;
  // Removing a picture that is not there is no error, and other failures are not reported to the
  // caller.
  fs::remove(directory_ / (key + ".png"), ec);
}

}  // namespace platform::watchface
