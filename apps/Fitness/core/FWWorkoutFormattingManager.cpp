#include "apps/Fitness/core/FWWorkoutFormattingManager.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>

#include "apps/Fitness/core/FWWorkoutModel.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMWeatherTemperature.h"
#include "platform/healthui/SMActivityRingsView.h"
#include "platform/ui/DrawnImage.h"

namespace fitness {

using platform::health::SMSample;

namespace {

std::optional<double> number(const SMSample& w, const char* key) {
  auto found = w.metadata.find(key);
  if (found == w.metadata.end()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(found->second.c_str(), &end);
  if (end == found->second.c_str() || *end || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

std::string meta(const SMSample& w, const char* key) {
  auto found = w.metadata.find(key);
  return found == w.metadata.end() ? std::string() : found->second;
}

std::shared_ptr<platform::ui::UIImage> drawIcon(bool ring, const FWWorkoutDisplayContext& context) {
  const double size = ring ? context.ringDiameter : 44;
  const double scale = 3;
  auto image = platform::ui::drawnImage(static_cast<int>(size * scale), static_cast<int>(size * scale), scale, [&](cairo_t* cr) {
    cairo_scale(cr, scale, scale);
    if (ring) {
      platform::healthui::SMRingGroup g;
      g.centre = {size / 2, size / 2};
      g.diameter = size;
      g.thickness = context.ringThickness;
      g.fractions = {1, 1, 1};
      platform::healthui::SMDrawRingGroup(cr, g);
    } else {
      // The health app's icon: a rounded square with a heart-red cross.
      platform::ui::roundedRectPath(cr, {0, 0, size, size}, 10);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0.96, 0.2, 0.35);
      cairo_rectangle(cr, size / 2 - 4, 10, 8, size - 20);
      cairo_rectangle(cr, 10, size / 2 - 4, size - 20, 8);
      cairo_fill(cr);
    }
  });
  return image;
}

}  // namespace

std::string FWWorkoutFormattingManager::activityName(const SMSample& w) const {
  const std::string type = meta(w, "activityType");
  const bool indoor = meta(w, "indoor") == "1";
  if (type == "Running") return indoor ? "Indoor Run" : "Outdoor Run";
  if (type == "Walking") return indoor ? "Indoor Walk" : "Outdoor Walk";
  if (type == "Cycling") return indoor ? "Indoor Cycle" : "Outdoor Cycle";
  if (type == "Swimming") return indoor ? "Pool Swim" : "Open Water Swim";
  return type.empty() ? "Other" : type;
}

std::string FWWorkoutFormattingManager::dayViewDescription(const SMSample& w) const {
  const std::string goal = meta(w, "goal");
  return (goal.empty() ? std::string("Open Goal") : goal) + " " + activityName(w);
}

std::string FWWorkoutFormattingManager::durationText(const SMSample& w) const {
  const long total = std::isfinite(w.value) && w.value > 0 ? std::lround(w.value) : 0;
  char out[32];
  if (total >= 3600) std::snprintf(out, sizeof out, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else std::snprintf(out, sizeof out, "%ld:%02ld", total / 60, total % 60);
  return out;
}

std::optional<std::string> FWWorkoutFormattingManager::energyText(const SMSample& w) const {
  auto kcal = number(w, "energy");
  if (!kcal) return std::nullopt;
  return localizedEnergy(*kcal);
}

std::optional<std::string> FWWorkoutFormattingManager::distanceText(const SMSample& w) const {
  auto km = number(w, "distance");
  if (!km) return std::nullopt;
  return localizedDistance(*km * 1000, w);
}

FIUIUnitManager& FWWorkoutFormattingManager::unitManager() const {
  if (!units_) units_ = std::make_shared<FIUIUnitManager>();
  return *units_;
}

std::string FWWorkoutFormattingManager::distanceUnitForWorkout(const SMSample& w) const {
  return unitManager().userDistanceUnitForDistanceType(FWDistanceTypeForWorkout(w));
}

std::string FWWorkoutFormattingManager::localizedDistance(double meters, const SMSample& w) const {
  return formatDistanceInUnit(meters, distanceUnitForWorkout(w));
}

std::string FWWorkoutFormattingManager::localizedEnergy(std::optional<double> kcal) const {
  return formatEnergyInUnit(kcal, unitManager().userActiveEnergyUnit());
}

std::string FWWorkoutFormattingManager::localizedPace(double seconds, double meters, const SMSample& w) const {
  const std::string unit = distanceUnitForWorkout(w);
  return formatPaceInUnit(seconds, meters, unit, FIUIIsShortDistanceUnit(unit) ? 100 : 1);
}

std::string FWWorkoutFormattingManager::energyUnitLabel() const {
  return unitManager().userActiveEnergyUnit() == "kJ" ? "KJ" : "KCAL";
}

std::string FWWorkoutFormattingManager::formatDuration(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e9) return kPlaceholder;
  const long total = std::lround(seconds);
  char out[40];
  if (total >= 3600) std::snprintf(out, sizeof out, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else std::snprintf(out, sizeof out, "%ld:%02ld", total / 60, total % 60);
  return out;
}

std::string FWWorkoutFormattingManager::formatDistance(double meters, bool swim) {
  return formatDistanceInUnit(meters, swim ? "m" : "km");
}

std::string FWWorkoutFormattingManager::formatDistanceInUnit(double meters, const std::string& unit) {
  const double per = FIUIMetersPerDistanceUnit(unit);
  if (!std::isfinite(meters) || meters < 0 || meters > 1e9 || per <= 0) return kPlaceholder;
  char out[48];
  const std::string label = FIUIShortUnitString(unit);
  if (FIUIIsShortDistanceUnit(unit)) {
    const long n = std::lround(meters / per);
    if (n >= 1000) std::snprintf(out, sizeof out, "%ld,%03ld %s", n / 1000, n % 1000, label.c_str());
    else std::snprintf(out, sizeof out, "%ld %s", n, label.c_str());
  } else {
    std::snprintf(out, sizeof out, "%.2f %s", meters / per, label.c_str());
  }
  return out;
}

std::string FWWorkoutFormattingManager::formatPace(double seconds, double meters, double per) {
  return per == 1000 ? formatPaceInUnit(seconds, meters, "km", 1) : formatPaceInUnit(seconds, meters, "m", per);
}

std::string FWWorkoutFormattingManager::formatPaceInUnit(double seconds, double meters, const std::string& unit, double perUnits) {
  const double unitMeters = FIUIMetersPerDistanceUnit(unit);
  if (!std::isfinite(seconds) || !std::isfinite(meters) || !std::isfinite(perUnits) || seconds <= 0 || meters <= 0 ||
      perUnits <= 0 || unitMeters <= 0)
    return kPlaceholder;
  const double pace = seconds * perUnits * unitMeters / meters;
  if (!std::isfinite(pace) || pace > 360000) return kPlaceholder;
  const long total = std::lround(pace);
  const std::string label = FIUIShortUnitString(unit);
  char out[48];
  if (perUnits == 1) std::snprintf(out, sizeof out, "%ld'%02ld\"/%s", total / 60, total % 60, label.c_str());
  else std::snprintf(out, sizeof out, "%ld'%02ld\"/%ld%s", total / 60, total % 60, std::lround(perUnits), label.c_str());
  return out;
}

std::string FWWorkoutFormattingManager::formatHeartRate(std::optional<double> bpm) {
  if (!bpm || !std::isfinite(*bpm) || *bpm <= 0 || *bpm > 400) return std::string(kPlaceholder) + " BPM";
  return std::to_string(std::lround(*bpm)) + " BPM";
}

std::string FWWorkoutFormattingManager::formatEnergy(std::optional<double> kcal) { return formatEnergyInUnit(kcal, "kcal"); }

std::string FWWorkoutFormattingManager::formatEnergyInUnit(std::optional<double> kcal, const std::string& unit) {
  const bool kj = unit == "kJ";
  const char* label = kj ? " KJ" : " KCAL";
  if (!kcal || !std::isfinite(*kcal) || *kcal < 0 || *kcal > 1e7) return std::string(kPlaceholder) + label;
  return std::to_string(std::lround(kj ? *kcal * 4.184 : *kcal)) + label;
}

std::string FWWorkoutFormattingManager::weatherText(const SMSample& w) const {
  std::string out;
  auto temperature = w.metadata.find("weatherTemperature");
  if (temperature != w.metadata.end()) {
    char* end = nullptr;
    const double t = std::strtod(temperature->second.c_str(), &end);
    if (end != temperature->second.c_str() && !*end && std::isfinite(t) && t > -100 && t < 100)
    {
      const auto unit = platform::health::SMWeatherTemperatureUnit();
      out = std::to_string(std::lround(platform::health::SMTemperatureFromCelsius(t, unit))) + platform::health::SMTemperatureUnitSymbol(unit);
    }
  }
  if (auto humidity = number(w, "weatherHumidity"); humidity && *humidity <= 100)
    out += (out.empty() ? "" : ", ") + std::string("humidity ") + std::to_string(std::lround(*humidity)) + "%";
  return out;
}

std::string FWWorkoutFormattingManager::iconSourceForWorkout(const SMSample& w) const {
  const bool firstParty = w.source.rfind("com.orvek.", 0) == 0;
  const bool onWrist = w.device.find("Wrist") != std::string::npos || meta(w, "recordedOn") == "wrist";
  if (firstParty) return onWrist ? "ring" : "com.orvek.Viduva";
  return w.source.empty() ? "com.orvek.Viduva" : w.source;
}

void FWWorkoutFormattingManager::fetchIconImageForWorkout(
    const SMSample& w, std::function<void(std::shared_ptr<platform::ui::UIImage>)> completion,
    const std::string& contextName) const {
  if (!completion) return;
  const FWWorkoutDisplayContext& context = FWWorkoutDisplayContext::displayContextWithName(contextName);
  const std::string source = iconSourceForWorkout(w);
  if (source == "ring") {
    platform::dispatch::Queue::main()->async([completion = std::move(completion), &context] { completion(drawIcon(true, context)); });
    return;
  }
  const bool firstParty = source == "com.orvek.Viduva";
  const bool onWrist = w.device.find("Wrist") != std::string::npos || meta(w, "recordedOn") == "wrist";
  auto done = [completion = std::move(completion), firstParty, &context](FWIconImage image, std::optional<platform::Error>) {
    // The health app's own icon is drawn here when the catalogue has none for it.
    completion(image || !firstParty ? image : drawIcon(false, context));
  };
  if (!firstParty && onWrist) {
    FWWatchIconParameters p;
    p.bundleID = source;
    p.preferredAppStoreIconWidth = context.appIconWidth;
    p.iconVariant2x = 50;
    p.iconVariant3x = 50;
    iconCache().fetchWatchIconWithParameters(p, std::move(done));
    return;
  }
  FWPhoneIconParameters p;
  p.bundleID = source;
  p.preferredAppStoreIconWidth = context.appIconWidth;
  p.appIconFormat = 2;
  iconCache().fetchPhoneIconWithParameters(p, std::move(done));
}

}  // namespace fitness
