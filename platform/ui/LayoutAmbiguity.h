// Which parts of a view's frame its constraints leave open: the solver could have given
// them other values that meet the constraints just as well (a layout debugging aid).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

// The variables of a view's frame, as the layout of the last pass left them.
enum class UILayoutVariable { Width, Height, MinX, MinY };
// In that order; none for a view not laid out by constraints (its frame is set, or its
// autoresizing mask is translated).
std::vector<UILayoutVariable> layoutVariablesWithAmbiguousValue(const UIView& view);
// ".Width", ".Height", ".minX", ".minY".
std::string layoutVariableName(UILayoutVariable variable);
// Whether the view's own frame is open; a view in no superview (a window) answers for
// every view of its tree.
bool hasAmbiguousLayout(const UIView& view);

}  // namespace platform::ui
