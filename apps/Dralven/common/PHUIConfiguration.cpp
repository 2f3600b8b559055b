/*
 * Turns the screen's pixel size into a screen class and the class into layout metrics, and
 * supplies images and fonts to the interface. Metrics flow from screenSize() through
 * metricsForScreenSize() to row(); the class and its metrics are worked out on first use and then
 * kept until the process ends. An image name is tried as a stored image first, then against a
 * table of cairo routines that draw glyphs in white. Those routines take the side s of a square
 * and place their shapes as shares of it, so a caller can scale them freely.
 */
#include "apps/Dralven/common/PHUIConfiguration.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "apps/Dralven/common/PHPreferences.h"
#include "platform/ui/Application.h"
#include "platform/ui/DrawnImage.h"

namespace dralven {

namespace ui = platform::ui;

namespace {

// Columns: compact, regular, tablet, tablet medium, tall, large, tablet large. The large
// class's 43.3 is the single-precision value widened, as the dialer was laid out with it.
const double kLarge433 = static_cast<double>(43.3f);

// Does no range check on c: metricsForScreenSize() sends a class past the last one to column 0
// before calling here.
PHUIMetrics row(int c) {
  // A column is a position in the argument list: with c = 1, pick(34.5, 38.5, ...) gives 38.5. A
  // new screen class needs a value at the same position in each call, because a list that is too
  // short would be read past its end.
  auto pick = [c](auto... values) {
    using T = std::common_type_t<decltype(values)...>;
    const T all[] = {static_cast<T>(values)...};
    return all[c];
  };
  // The braces zero the plain members, so one that gets no value below does not hold garbage.
  PHUIMetrics m{};
  m.dialerLCDFontSize = pick(34.5, 38.5, 34.5, 34.5, 34.5, kLarge433, 34.5);
  m.dialerLCDLabelFontSize = pick(18.0, 18.0, 18.0, 18.0, 18.0, 15.0, 18.0);
  // The compact screen shrinks the display while a call runs; the others keep its sizes.
  m.dialerLCDFontSizeInCall = c == PHScreenSizeCompact ? 30.5 : m.dialerLCDFontSize;
  m.dialerLCDLabelFontSizeInCall = c == PHScreenSizeCompact ? 10 : m.dialerLCDLabelFontSize;
  m.handsetDialerSpacing = pick(0u, 2u, 1u, 1u, 5u, 3u, 4u);
  m.handsetDialerSize = pick(2u, 3u, 2u, 2u, 3u, 4u, 4u);
  m.yOffsetForDialerLCDView = pick(80.0, 114.0, -61.0, 136.0, 168.5, 136.0, -61.0);
  m.yParticipantsViewAdjustmentForKeypad = pick(18.5, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
  // Needs the two values above to be set already. Compact gives 80 + 18.5 = 98.5; in the other
  // columns the adjustment is 0, so the participants view shares the display's offset.
  m.yOffsetForParticipantsView = m.yOffsetForDialerLCDView + m.yParticipantsViewAdjustmentForKeypad;
  m.inCallControlAlignment = pick(2u, 0u, 2u, 2u, 1u, 0u, 2u);
  m.inCallControlSpacing = pick(0u, 2u, 1u, 1u, 5u, 2u, 4u);
  m.inCallControlSize = pick(2u, 2u, 2u, 2u, 2u, 2u, 3u);
  m.inCallBottomBarSpacing = pick(1u, 2u, 1u, 1u, 5u, 3u, 4u);
  m.inCallBottomBarLowerOffset = pick(1u, 2u, 4u, 4u, 5u, 3u, 4u);
  m.inCallBottomBarMaxTitleSize = pick(1u, 2u, 2u, 2u, 2u, 2u, 2u);
  m.canAutoRotateInCallUIForLorvi = pick(false, false, true, true, false, false, true);
  m.canAutoRotateInCallUIForLorviAudio = m.canAutoRotateInCallUIForLorvi;
  m.canRotateInCallUIOverlayForLorvi = false;
  m.contentViewSizeForLorvi = pick(2u, 2u, 2u, 2u, 2u, 1u, 3u);
  m.topOffsetForLorviUIInLandscapeMode = pick(0.0, 0.0, 0.0, 0.0, 0.0, -40.0, 0.0);
  m.bottomOffsetForLorviUIInLandscapeMode = pick(0.0, 0.0, 0.0, 0.0, 0.0, 25.0, 0.0);
  m.inCallLorviOverlayUISize = pick(2u, 2u, 3u, 3u, 2u, 2u, 3u);
  m.pipWidth = pick(75.0, 86.25, 138.0, 138.0, 86.25, 86.25, 184.0);
  m.pipWallInset = pick(13.0, 13.0, 13.0, 13.0, 22.0, 13.0, 54.0);
  m.pipPartialHomeOffset = pick(0.0, 0.0, 0.0, 0.0, 2.5, 0.0, 0.0);
  m.pipRadius = pick(4.0, 4.0, 4.0, 4.0, 17.0, 4.0, 4.0);
  m.pipStatusBarPadding = pick(1u, 2u, 1u, 1u, 5u, 2u, 1u);
  m.shouldUseFullScreenKendrowe = pick(true, true, false, false, true, true, false);
  m.tableViewCellVerticalSpacing = pick(1u, 1u, 1u, 1u, 1u, 1u, 2u);
  m.voicemailLayoutSpacing = pick(2u, 2u, 2u, 2u, 2u, 3u, 2u);
  m.preferShorterStrings = c == PHScreenSizeCompact;
  return m;
}

// The glyphs the application draws itself where its bundle has no image: white shapes on
// clear, to be recoloured like any bundle glyph.
void drawHandset(cairo_t* cr, double s, bool hangUp) {
  // A handset: a thick arc with the ear and mouth pieces at its ends, tilted for a call,
  // lying down to hang up.
  cairo_save(cr);
  // The origin moves to the centre of the square so that the rotation turns the handset about its
  // own middle.
  cairo_translate(cr, s / 2, s / 2);
  cairo_rotate(cr, hangUp ? -M_PI / 2 : -M_PI / 4);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  // The arc spans 0.8 pi centred on the angle pi, and the rotation above moves that centre to 3/4
  // pi for a call or 1/2 pi to hang up. For s = 30 the radius is 9 and the end discs reach 9 + 3 =
  // 12 from the centre, inside the half side of 15.
  const double radius = s * 0.3, from = M_PI * 0.6, to = M_PI * 1.4;
  cairo_set_line_width(cr, s * 0.11);
  cairo_arc(cr, 0, 0, radius, from, to);
  cairo_stroke(cr);
  for (double angle : {from, to}) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, radius * std::cos(angle), radius * std::sin(angle), s * 0.1, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  // Undoes the move, the rotation, the colour and the line width, so drawHandsetPair() can draw a
  // second handset from a known state.
  cairo_restore(cr);
}

void drawCross(cairo_t* cr, double s) {
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_line_width(cr, s * 0.1);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, s * 0.3, s * 0.3);
  cairo_line_to(cr, s * 0.7, s * 0.7);
  cairo_move_to(cr, s * 0.7, s * 0.3);
  cairo_line_to(cr, s * 0.3, s * 0.7);
  cairo_stroke(cr);
}

// The audio routes' glyphs, strokes and fills in white.
void drawDevice(cairo_t* cr, double s, double width, double height, bool wheel) {
  // The body is centred in the square. For the music player at s = 30 it is 13.5 by 21, its wheel
  // has a radius of 3.375 and sits 3.15 off the centre along the y axis.
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_line_width(cr, s * 0.08);
  cairo_rectangle(cr, (s - width) / 2, (s - height) / 2, width, height);
  cairo_stroke(cr);
  if (wheel) {
    cairo_arc(cr, s / 2, s / 2 + height * 0.15, width * 0.25, 0, 2 * M_PI);
    cairo_stroke(cr);
  } else {
    cairo_move_to(cr, s * 0.45, (s - height) / 2 + s * 0.08);
    cairo_line_to(cr, s * 0.55, (s - height) / 2 + s * 0.08);
    cairo_stroke(cr);
  }
}

void drawSpeaker(cairo_t* cr, double s) {
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_move_to(cr, s * 0.15, s * 0.4);
  cairo_line_to(cr, s * 0.3, s * 0.4);
  cairo_line_to(cr, s * 0.5, s * 0.2);
  cairo_line_to(cr, s * 0.5, s * 0.8);
  cairo_line_to(cr, s * 0.3, s * 0.6);
  cairo_line_to(cr, s * 0.15, s * 0.6);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_set_line_width(cr, s * 0.07);
  // Both waves go into one path and are stroked together. Without a new sub-path cairo would draw
  // a line from the end of the first arc to the start of the second.
  for (double r : {0.15, 0.28}) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, s * 0.5, s * 0.5, s * r, -M_PI / 4, M_PI / 4);
  }
  cairo_stroke(cr);
}

void drawBluetooth(cairo_t* cr, double s) {
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_line_width(cr, s * 0.08);
  // The path turns back sharply at the ends of the spine; round joins keep those corners from
  // growing into spikes.
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // One unbroken line of five segments: a diagonal, half of the point, the whole spine, the other
  // half and the second diagonal. The order of the points is what makes the figure, so moving one
  // changes two segments.
  cairo_move_to(cr, s * 0.3, s * 0.32);
  cairo_line_to(cr, s * 0.68, s * 0.65);
  cairo_line_to(cr, s * 0.5, s * 0.82);
  cairo_line_to(cr, s * 0.5, s * 0.18);
  cairo_line_to(cr, s * 0.68, s * 0.35);
  cairo_line_to(cr, s * 0.3, s * 0.68);
  cairo_stroke(cr);
}

void drawCar(cairo_t* cr, double s) {
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_line_width(cr, s * 0.08);
  cairo_move_to(cr, s * 0.12, s * 0.65);
  cairo_line_to(cr, s * 0.12, s * 0.48);
  cairo_line_to(cr, s * 0.28, s * 0.3);
  cairo_line_to(cr, s * 0.72, s * 0.3);
  cairo_line_to(cr, s * 0.88, s * 0.48);
  cairo_line_to(cr, s * 0.88, s * 0.65);
  cairo_close_path(cr);
  cairo_stroke(cr);
  // The wheels are centred at 0.7 with a radius of 0.08, so they overlap the body's lower edge at
  // 0.65 and hide part of its line.
  for (double x : {0.3, 0.7}) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, s * x, s * 0.7, s * 0.08, 0, 2 * M_PI);
  }
  cairo_fill(cr);
}

void drawHeadphones(cairo_t* cr, double s) {
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_line_width(cr, s * 0.08);
  // The band ends at 0.18 and 0.82 of the side, within the widths of the two ear pieces below
  // (0.14 to 0.28 and 0.72 to 0.86), so the parts join without a gap.
  cairo_arc(cr, s / 2, s * 0.55, s * 0.32, M_PI, 2 * M_PI);
  cairo_stroke(cr);
  cairo_rectangle(cr, s * 0.14, s * 0.55, s * 0.14, s * 0.25);
  cairo_rectangle(cr, s * 0.72, s * 0.55, s * 0.14, s * 0.25);
  cairo_fill(cr);
}

// The car's in-call glyphs: a microphone, the keypad's dots, a plus, two calls joined,
// swapped or parted, the hold bars, a speech bubble, the voicemail loops, and a handset
// pair for answering one call while ending or holding another.
void strokeWhite(cairo_t* cr, double s, double width = 0.08) {
  // Sets the pen and draws nothing; the caller builds the path and strokes it. The width is a
  // share of the side, and the settings stay on the context afterwards.
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_line_width(cr, s * width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
}

void drawMicrophone(cairo_t* cr, double s) {
  strokeWhite(cr, s);
  cairo_move_to(cr, s * 0.42, s * 0.22);
  cairo_line_to(cr, s * 0.42, s * 0.5);
  // The capsule is traced down one side, round the end, up the other side and round the other end.
  // The arcs must run in the negative direction to bulge outwards; cairo_arc with the same angles
  // would take the opposite half circle and cut into the body.
  cairo_arc_negative(cr, s * 0.5, s * 0.5, s * 0.08, M_PI, 0);
  cairo_line_to(cr, s * 0.58, s * 0.22);
  cairo_arc_negative(cr, s * 0.5, s * 0.22, s * 0.08, 0, M_PI);
  cairo_close_path(cr);
  cairo_fill(cr);
  // The fill has emptied the path, so the cradle starts afresh. Its radius of 0.18 puts its lowest
  // point at 0.68, where the stand begins.
  cairo_arc(cr, s * 0.5, s * 0.5, s * 0.18, 0, M_PI);
  cairo_move_to(cr, s * 0.5, s * 0.68);
  cairo_line_to(cr, s * 0.5, s * 0.8);
  cairo_stroke(cr);
}

void drawKeypadDots(cairo_t* cr, double s) {
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 3; ++column) {
      // The last row keeps its middle dot alone, which makes 3 x 3 + 1 = 10 dots.
      if (row == 3 && column != 1) continue;
      // The dots share a single fill, and lines joining them would enclose areas that would be
      // filled as well.
      cairo_new_sub_path(cr);
      cairo_arc(cr, s * (0.3 + 0.2 * column), s * (0.2 + 0.2 * row), s * 0.06, 0, 2 * M_PI);
    }
  cairo_fill(cr);
}

void drawPlus(cairo_t* cr, double s) {
  strokeWhite(cr, s, 0.09);
  cairo_move_to(cr, s * 0.5, s * 0.25);
  cairo_line_to(cr, s * 0.5, s * 0.75);
  cairo_move_to(cr, s * 0.25, s * 0.5);
  cairo_line_to(cr, s * 0.75, s * 0.5);
  cairo_stroke(cr);
}

void drawMerge(cairo_t* cr, double s) {
  strokeWhite(cr, s);
  cairo_move_to(cr, s * 0.25, s * 0.2);
  // Both curves end at the same point with the same last control point straight above it, so they
  // arrive in one direction and run together smoothly.
  cairo_curve_to(cr, s * 0.25, s * 0.5, s * 0.5, s * 0.45, s * 0.5, s * 0.8);
  cairo_move_to(cr, s * 0.75, s * 0.2);
  cairo_curve_to(cr, s * 0.75, s * 0.5, s * 0.5, s * 0.45, s * 0.5, s * 0.8);
  cairo_stroke(cr);
}

void drawSwap(cairo_t* cr, double s) {
  strokeWhite(cr, s);
  // An arrow is a shaft with a single barb. The second one is the first turned by half a turn
  // about the centre: (0.65, 0.22) becomes (0.35, 0.78).
  cairo_move_to(cr, s * 0.2, s * 0.35);
  cairo_line_to(cr, s * 0.8, s * 0.35);
  cairo_line_to(cr, s * 0.65, s * 0.22);
  cairo_move_to(cr, s * 0.8, s * 0.65);
  cairo_line_to(cr, s * 0.2, s * 0.65);
  cairo_line_to(cr, s * 0.35, s * 0.78);
  cairo_stroke(cr);
}

void drawSplit(cairo_t* cr, double s) {
  strokeWhite(cr, s);
  cairo_move_to(cr, s * 0.5, s * 0.8);
  cairo_line_to(cr, s * 0.5, s * 0.5);
  cairo_line_to(cr, s * 0.25, s * 0.2);
  // Returns to the fork at the middle, since the left branch left the current point at its tip.
  cairo_move_to(cr, s * 0.5, s * 0.5);
  cairo_line_to(cr, s * 0.75, s * 0.2);
  cairo_stroke(cr);
}

void drawHold(cairo_t* cr, double s) {
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  // The bars run from 0.32 to 0.44 and from 0.56 to 0.68, so the gap equals a bar's width and the
  // pair is centred.
  cairo_rectangle(cr, s * 0.32, s * 0.25, s * 0.12, s * 0.5);
  cairo_rectangle(cr, s * 0.56, s * 0.25, s * 0.12, s * 0.5);
  cairo_fill(cr);
}

void drawBubble(cairo_t* cr, double s) {
  strokeWhite(cr, s);
  cairo_save(cr);
  cairo_translate(cr, s * 0.5, s * 0.45);
  // Flattens the circle to an ellipse 0.3 by 0.225 of the side.
  cairo_scale(cr, 1, 0.75);
  cairo_arc(cr, 0, 0, s * 0.3, 0, 2 * M_PI);
  // Restored before the stroke: the path keeps its flattened shape, while the pen is round again
  // and the outline has an even width. Stroking first would thin parts of the line.
  cairo_restore(cr);
  cairo_stroke(cr);
  cairo_move_to(cr, s * 0.32, s * 0.6);
  cairo_line_to(cr, s * 0.25, s * 0.8);
  cairo_line_to(cr, s * 0.45, s * 0.66);
  cairo_stroke(cr);
}

void drawVoicemailLoops(cairo_t* cr, double s) {
  strokeWhite(cr, s);
  cairo_arc(cr, s * 0.3, s * 0.5, s * 0.13, 0, 2 * M_PI);
  // Keeps the stroke from joining the two loops through their middles; the joining line is the one
  // below, which touches both at 0.5 + 0.13 = 0.63.
  cairo_new_sub_path(cr);
  cairo_arc(cr, s * 0.7, s * 0.5, s * 0.13, 0, 2 * M_PI);
  cairo_move_to(cr, s * 0.3, s * 0.63);
  cairo_line_to(cr, s * 0.7, s * 0.63);
  cairo_stroke(cr);
}

void drawHandsetPair(cairo_t* cr, double s, bool endFirst) {
  // The call that goes (or waits) small at the left, the one answered at the right.
  cairo_save(cr);
  // The scale comes first, so the shift that follows is halved too. For s = 30 this handset's
  // square covers 0 to 15 across and 7.5 to 22.5 down.
  cairo_scale(cr, 0.5, 0.5);
  cairo_translate(cr, 0, s * 0.5);
  drawHandset(cr, s, endFirst);
  cairo_restore(cr);
  cairo_save(cr);
  // Here the shift comes first and counts in full. For s = 30 the square starts at (13.5, 6) and
  // its side is 16.5, so it ends exactly at the right edge, 30.
  cairo_translate(cr, s * 0.45, s * 0.2);
  cairo_scale(cr, 0.55, 0.55);
  drawHandset(cr, s, false);
  cairo_restore(cr);
}

// Returns null for a name that is neither in the table nor an answering pair. A new image is drawn
// at each call; the table alone is kept.
std::shared_ptr<ui::UIImage> drawnGlyph(const std::string& name) {
  static const std::map<std::string, std::function<void(cairo_t*, double)>> glyphs = {
      {"phone_dial", [](cairo_t* cr, double s) { drawHandset(cr, s, false); }},
      {"phone_dial_voip", [](cairo_t* cr, double s) { drawHandset(cr, s, false); }},
      {"phone_end", [](cairo_t* cr, double s) { drawHandset(cr, s, true); }},
      {"end_call_voip", [](cairo_t* cr, double s) { drawHandset(cr, s, true); }},
      {"cancel", drawCross},
      {"audio-route-receiver-phone", [](cairo_t* cr, double s) { drawDevice(cr, s, s * 0.4, s * 0.75, false); }},
      {"audio-route-receiver-tablet", [](cairo_t* cr, double s) { drawDevice(cr, s, s * 0.65, s * 0.8, false); }},
      {"audio-route-receiver-music-player", [](cairo_t* cr, double s) { drawDevice(cr, s, s * 0.45, s * 0.7, true); }},
      {"audio-route-speaker", drawSpeaker},
      {"audio-route-bluetooth", drawBluetooth},
      {"audio-route-car", drawCar},
      {"audio-route-headphones", drawHeadphones},
      {"drivane_incall_button_end", [](cairo_t* cr, double s) { drawHandset(cr, s, true); }},
      {"drivane_incall_button_end_voip", [](cairo_t* cr, double s) { drawHandset(cr, s, true); }},
      {"drivane_incall_button_decline_glyph", [](cairo_t* cr, double s) { drawHandset(cr, s, true); }},
      {"drivane_incall_button_decline_glyph_voip", [](cairo_t* cr, double s) { drawHandset(cr, s, true); }},
      {"drivane_incall_button_answer_glyph", [](cairo_t* cr, double s) { drawHandset(cr, s, false); }},
      {"drivane_incall_button_answer_glyph_voip", [](cairo_t* cr, double s) { drawHandset(cr, s, false); }},
      {"drivane_incall_button_decline", drawCross},
      {"drivane_incall_button_mute", drawMicrophone},
      {"drivane_incall_button_keypad", drawKeypadDots},
      {"drivane_incall_button_addcall", drawPlus},
      {"drivane_incall_button_merge", drawMerge},
      {"drivane_incall_button_swap", drawSwap},
      {"drivane_incall_button_split", drawSplit},
      {"drivane_incall_button_hold", drawHold},
      {"drivane_incall_button_decline_message", drawBubble},
      {"drivane_incall_button_decline_to_voicemail", drawVoicemailLoops},
  };
  auto it = glyphs.find(name);
  // Stays empty unless the name has the button prefix and contains "_and_answer". With "hold_and"
  // in the name the left handset is drawn as for a call, otherwise as hanging up.
  std::function<void(cairo_t*, double)> pair;
  // The answering pairs, in every kind's name and their focused forms.
  if (it == glyphs.end() && name.rfind("drivane_incall_button_", 0) == 0 && name.find("_and_answer") != std::string::npos)
    pair = [held = name.find("hold_and") != std::string::npos](cairo_t* cr, double s) { drawHandsetPair(cr, s, !held); };
  // Past this line either pair is set or the iterator points at an entry, which the choice of
  // routine below relies on.
  if (it == glyphs.end() && !pair) return nullptr;
  const double side = 30;
  ui::UIGraphicsBeginImageContextWithOptions({side, side}, false, 0);
  (pair ? pair : it->second)(ui::UIGraphicsGetCurrentContext()->cairo(), side);
  // The image has to be taken while its context is still the current one; the end call that
  // follows must match the begin above.
  auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  return image;
}

}  // namespace

// Takes the longer side, so the orientation does not matter: 750 by 1334 and 1334 by 750 are both
// regular. The match is exact after the fraction is dropped, and a length not listed falls to
// compact.
PHScreenSize PHUIConfiguration::screenSizeForPixels(double width, double height) {
  switch (static_cast<long>(std::max(width, height))) {
    case 1334: case 2001: return PHScreenSizeRegular;
    case 1024: case 2048: return PHScreenSizeTablet;
    case 2224: return PHScreenSizeTabletMedium;
    case 2436: return PHScreenSizeTall;
    case 2208: return PHScreenSizeLarge;
    case 2732: return PHScreenSizeTabletLarge;
    default: return PHScreenSizeCompact;
  }
}

PHUIMetrics PHUIConfiguration::metricsForScreenSize(PHScreenSize size) {
  // A value past the last class gets the compact column, which keeps the index inside the lists of
  // row().
  return row(size <= PHScreenSizeTabletLarge ? static_cast<int>(size) : 0);
}

PHScreenSize PHUIConfiguration::screenSize() {
  // The initializer runs once, even with several threads calling, so the log line appears once and
  // a later change of the screen is not noticed.
  static const PHScreenSize size = [] {
    const auto& screen = ui::UIScreen::mainScreen();
    const auto bounds = screen.bounds();
    const PHScreenSize s = screenSizeForPixels(bounds.width() * screen.scale(), bounds.height() * screen.scale());
    PHDefaultLog().log("Determined screen size to be %ld", static_cast<long>(s));
    return s;
  }();
  return size;
}

// The reference stays valid for callers to keep, as it names a static that is filled once.
const PHUIMetrics& PHUIConfiguration::metrics() {
  static const PHUIMetrics m = metricsForScreenSize(screenSize());
  return m;
}

std::optional<std::filesystem::path> PHPathForImageNamed(const std::string& name, const std::filesystem::path& directory, double scale) {
  // With an error code passed in, a failing file check counts as not found instead of throwing.
  std::error_code ec;
  if (scale > 1) {
    const std::string suffix = "@" + std::to_string(static_cast<int>(scale)) + "x";
    const bool hasSuffix = name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (!hasSuffix) {
      const auto scaled = directory / (name + suffix + ".png");
      if (std::filesystem::is_regular_file(scaled, ec)) return scaled;
    }
  }
  const auto plain = directory / (name + ".png");
  if (std::filesystem::is_regular_file(plain, ec)) return plain;
  return std::nullopt;
}

// A stored image wins over the drawn glyph of the same name. The result is null when neither
// exists, so callers have to check it.
std::shared_ptr<ui::UIImage> PHImageNamed(const std::string& name) {
  if (auto image = ui::UIImage::imageNamed(name)) return image;
  return drawnGlyph(name);
}

std::shared_ptr<ui::UIImage> PHCenterSquareImage(const ui::UIImage& image) {
  // Pixels, as the bitmap is cut; the cut is horizontal only, as callers pass wide images.
  const float l = static_cast<float>(image.pixelWidth()), s = static_cast<float>(image.pixelHeight());
  const int side = static_cast<int>(std::min(l, s));
  // Half of the surplus width is cut from each side: an image of 200 by 100 gives x = 50, and the
  // square shows columns 50 to 149.
  const double x = (l - s) / 2;
  auto square = ui::drawnImage(side, side, 1, [&](cairo_t* cr) {
    cairo_set_source_surface(cr, image.surface(), -x, 0);
    cairo_paint(cr);
  });
  // The cut works on the stored pixels, so the original orientation is put back on the result.
  return square->imageWithScale(1, image.imageOrientation());
}

std::shared_ptr<ui::UIImage> PHShrinkImageToSize(const ui::UIImage& image, ui::CGSize size) {
  // The scale of 1 makes the size count in pixels. The image is drawn into the whole rectangle, so
  // the caller chooses a size with the right proportions.
  ui::UIGraphicsBeginImageContextWithOptions(size, false, 1);
  image.drawInRect({{0, 0}, size});
  auto shrunk = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  return shrunk;
}

namespace {

// The shared path of the preferred fonts below: the style gives the descriptor, the traits are put
// on it, and the size of 0 leaves the point size to the descriptor.
platform::ui::UIFont preferredFont(platform::ui::UIFontTextStyle style, std::uint32_t traits) {
  const auto descriptor = platform::ui::UIFontDescriptor::preferredFontDescriptorWithTextStyle(style);
  return platform::ui::UIFont::fontWithDescriptor(descriptor.fontDescriptorWithSymbolicTraits(traits), 0);
}

}  // namespace

platform::ui::UIFont PHPreferredFontForTextStyle(platform::ui::UIFontTextStyle style) { return preferredFont(style, 0); }
platform::ui::UIFont PHPreferredBoldFontForTextStyle(platform::ui::UIFontTextStyle style) {
  return preferredFont(style, platform::ui::UIFontDescriptorTraitBold);
}
platform::ui::UIFont PHPreferredItalicFontForTextStyle(platform::ui::UIFontTextStyle style) {
  return preferredFont(style, platform::ui::UIFontDescriptorTraitItalic);
}
platform::ui::UIFont PHPreferredTightLeadingFontForTextStyle(platform::ui::UIFontTextStyle style) {
  return preferredFont(style, platform::ui::UIFontDescriptorTraitTightLeading);
}
platform::ui::UIFont PHPreferredCaption1Font() { return PHPreferredFontForTextStyle(platform::ui::UIFontTextStyle::Caption1); }
platform::ui::UIFont PHPreferredCaption1BoldFont() { return PHPreferredBoldFontForTextStyle(platform::ui::UIFontTextStyle::Caption1); }
platform::ui::UIFont PHPreferredSubheadline1Font() { return PHPreferredFontForTextStyle(platform::ui::UIFontTextStyle::Subheadline); }

platform::ui::UIFont PHFontByAddingCaseSensitiveLayoutEnabledAttribute(const platform::ui::UIFont& font) {
  return font.fontWithFeatureSettings({{33, 0}});
}

// The size is the caller's own and does not come from a text style, unlike the preferred fonts
// above.
platform::ui::UIFont PHThinSystemFontWithDialerCharacteristicsOfSize(double size) {
  return PHFontByAddingCaseSensitiveLayoutEnabledAttribute(platform::ui::UIFont::systemFontOfSize(size, platform::ui::UIFontWeight::Thin));
}

}  // namespace dralven
