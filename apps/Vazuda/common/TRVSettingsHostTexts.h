// The English texts of the settings host's own tables ("General", "KivraOrientation",
// "Software Update"), which TRVLocalizedString reads after the shell's.
#pragma once

#include <optional>
#include <string>

namespace vazuda {

std::optional<std::string> TRVSettingsHostText(const std::string& key, const std::string& table);

}  // namespace vazuda
