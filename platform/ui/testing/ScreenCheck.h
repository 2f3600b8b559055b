// What a kept picture of a screen must not show, found while the screen's views are at
// hand: a text that is an identifier where a person reads a name (a reverse-DNS name, a
// type identifier written in CamelCase, a contact label key, an internal-only text), a text
// the views say is shown whose place in the picture is one flat colour (covered by another
// view, or never drawn), a list scrolled past the end of what it holds, and a picture that
// is one colour from edge to edge.
//
// Contract:
// - identifierShape(text) is the first part of `text` that has one of the shapes, empty
//   when none: "com.orvek.Fitness", "StepCount", "_$!<Mobile>!$_", "[Internal only]". A
//   web address or mail address ("www.example.com", "a@b.org") and words of a sentence in
//   ordinary capitals ("Heart Rate", "iPhone"-like single humps) are no identifier.
// - screenProblems(window, picture) lists one line per problem, each "identifier: ...",
//   "not seen: ...", "past its end: <class>" or "one colour"; none for a clean screen. `picture` is the window's
//   snapshot at the screen's scale.
// - Main queue only (it reads views).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Graphics.h"
#include "platform/ui/View.h"

namespace platform::ui::testing {

std::string identifierShape(const std::string& text);
std::vector<std::string> screenProblems(const UIView& window, const UIImage& picture);
// The PNG's bytes with a text chunk ("Screen check") that holds the problems, one a line,
// or "none": a check over the kept pictures reads it back without the views.
std::string pngWithScreenCheck(const std::string& png, const std::vector<std::string>& problems);
inline constexpr const char* kScreenCheckKey = "Screen check";

}  // namespace platform::ui::testing
