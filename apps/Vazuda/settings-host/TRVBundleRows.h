// The root list's settings-bundle rows: one link row per pane bundle in the bundle
// folders, kept only when the wrist device has the capabilities the bundle asks for.
//
// Bundles are code the app loads into itself, so a folder, a bundle or a file in it that
// anyone but its owner may write is not trusted, nor one owned by another user than the
// system (root) or the one the app runs as: such a bundle gives no row and is never opened.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/registry/Device.h"
#include "platform/settings/PSSpecifier.h"

namespace vazuda {

// Whether the phone path (a folder or a file) may be loaded from: it exists, is owned by
// root or by this process's user, and neither its group nor others may write it. A
// bundle is trusted when it, its information dictionary and its code are.
bool TRVIsTrustedBundlePath(std::string_view phonePath);
bool TRVIsTrustedBundle(std::string_view bundlePhonePath);

// The rows of the folders that hold the wrist-device panes, sorted by title
// (case-insensitively), each a link row that opens its bundle: rows whose required or
// forbidden capabilities do not fit `device` (nil: no rows with such lists), and bundles
// that are not trusted, are left out. `ignoreCapabilities` keeps the rows whatever their
// lists say (the notifications screen lists every pane's notification settings).
platform::settings::PSSpecifierArray TRVSettingsBundleSpecifiers(
    const std::shared_ptr<const platform::registry::ZRMutableDevice>& device, bool ignoreCapabilities = false);

// The bundle a row names, when it is one of the trusted pane bundles.
std::string TRVTrustedBundlePathForSpecifier(const platform::settings::PSSpecifier& specifier);

}  // namespace vazuda
