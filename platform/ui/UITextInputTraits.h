// What text inputs share: their traits (border, keyboard, return key, correction) and the keyboard's height.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

enum class UITextBorderStyle { None = 0, Line, Bezel, RoundedRect };
enum class UIKeyboardType { Default = 0, ASCIICapable = 1, NumbersAndPunctuation, URL, NumberPad, PhonePad, NamePhonePad, EmailAddress, DecimalPad };
enum class UIKeyboardAppearance { Default = 0, Dark = 1, Light = 2 };
enum class UIReturnKeyType { Default = 0, Go, Google, Join, Next, Route, Search, Send, Yahoo, Done = 9, EmergencyCall, Continue };
enum class UITextAutocapitalizationType { None = 0, Words, Sentences = 2, AllCharacters };
enum class UITextAutocorrectionType { Default = 0, No = 1, Yes = 2 };
enum class UITextSpellCheckingType { Default = 0, No = 1, Yes = 2 };
enum class UITextFieldViewMode { Never = 0, WhileEditing, UnlessEditing, Always = 3 };

// The height of the keyboard that shows while a text input is first responder.
inline constexpr double kKeyboardHeight = 216;

}  // namespace platform::ui
