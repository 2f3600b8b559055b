// What the settings host offers its panes beside rows and lists: its own bundle, whose
// string tables ("Software Update", "DevicePIN", ...) hold the host's texts.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/bundle/Bundle.h"

namespace platform::settings {

// Set by the application at start; tests set their own. Null until set.
void PSSetHostBundle(std::shared_ptr<bundle::Bundle> bundle);
std::shared_ptr<bundle::Bundle> PSHostBundle();
// The host's text for a key in one of its tables; `english` without a host bundle or entry.
std::string PSHostLocalizedString(std::string_view key, std::string_view english, std::string_view table);

}  // namespace platform::settings
