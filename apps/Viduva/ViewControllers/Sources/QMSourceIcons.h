// The icons of the sources of health data, as the Sources screens and lists show them: an
// app's own icon, the phone's or the wrist device's picture for their own sources, and a
// sharing-device icon in the sharing blue for anything else, with a drawn placeholder
// wherever no picture exists.
//
// Contract:
// - QMIconForSource: none for no source. Connected gym equipment gets the placeholder (its
//   icon comes from its device; the attempt is logged). An app gets its installed icon,
//   or none; an icon found is kept for the process, one not found is asked for again. A
//   preferred (the phone's or the wrist device's own) source gets the picture of its
//   product type, else the wrist device's or the phone's. Anything else gets
//   QMIconForBluetooth. Those pictures and the placeholder are kept while the main
//   bundle and the screen's scale stay; another bundle or scale gets its own.
// - QMTintedIconNamed flattens the named picture to the sharing blue; without a name or a
//   picture it gives the 29-point placeholder.
// - QMFallbackImage draws the placeholder: on an internal install grey with a red cross,
//   else white with a sharing-blue disc of a quarter of the width as radius, centred.
// - Main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/health/SMHealthStore.h"
#include "platform/ui/Graphics.h"

namespace viduva {

// What a source's icon is chosen by.
struct QMSourceDescription {
  explicit QMSourceDescription(std::string bundle = {}) : bundleIdentifier(std::move(bundle)) {}
  std::string bundleIdentifier;
  bool isApplication = true;
  bool isPreferredSource = false;
  bool isWristDevice = false;
  bool isConnectedGym = false;
  std::string productType;
};

platform::ui::UIColor QMSharingBlueColor();
std::shared_ptr<platform::ui::UIImage> QMIconForSource(const std::optional<QMSourceDescription>& source);
std::shared_ptr<platform::ui::UIImage> QMIconForBluetooth();
// Gym equipment gets the "watch" picture (no equipment has an icon of its own here); any
// other device the sharing-device icon.
std::shared_ptr<platform::ui::UIImage> QMIconForDevice(const platform::health::SMDevice& device);
std::shared_ptr<platform::ui::UIImage> QMTintedIconNamed(const std::optional<std::string>& name);
std::shared_ptr<platform::ui::UIImage> QMFallbackImage(double width, double height);
bool QMSourceIsInstalled(const QMSourceDescription& source);

}  // namespace viduva
