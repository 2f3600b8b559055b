// The row property lists of the settings host's own panes. The app carries no resource
// folder, so they live here as the XML a bundle would hold; their texts are keys of the
// list's "stringsTable", looked up with TRVLocalizedString.
#pragma once

#include <string_view>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace vazuda {

// The property list "<name>" decoded: an error for a name the host has none for, or for
// one that does not decode.
platform::Result<platform::Value> TRVSettingsHostPropertyList(std::string_view name);

}  // namespace vazuda
