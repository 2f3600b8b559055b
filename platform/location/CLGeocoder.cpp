/*
 * Asks the configured server for the place at a coordinate and turns its JSON answer into
 * placemarks. reverseGeocodeLocation checks the settings, sends the request and hands the body of
 * a 200 answer to parseReverseAnswer; success and failure alike leave through one closure that
 * posts the completion to the main queue. The callbacks capture that closure and not the geocoder.
 */
#include "platform/location/CLGeocoder.h"

#include <charconv>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/reachability/NSURLSession.h"

namespace platform::location {
namespace {

namespace rs = platform::reachability;

Error networkError(const std::string& why) { return Error::withDescription(kCLErrorDomain, kCLErrorNetwork, why); }

// A missing, non-string or empty field becomes nullopt, so one odd field leaves a gap in the
// placemark instead of failing the whole answer.
std::optional<std::string> text(const Value& v) {
  const std::string* s = v.asString();
  if (!s || s->empty()) return std::nullopt;
  return *s;
}

}  // namespace

std::string coordinateText(double degrees) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, degrees, std::chars_format::fixed, 6);
  // Fixed notation of a huge value does not fit the buffer: 1e60 needs 68 characters. A coordinate
  // such as 48.8583701 becomes "48.858370" and fits easily.
  if (ec != std::errc()) return "0.000000";
  return std::string(buffer, end);
}

CLGeocoder::CLGeocoder() = default;
CLGeocoder::~CLGeocoder() = default;

Result<std::vector<CLPlacemark>> CLGeocoder::parseReverseAnswer(const std::string& body) {
  auto decoded = json::decode(body);
  if (!decoded.ok()) return networkError("the maps server's answer is no JSON");
  const Array* marks = (*decoded)["placemarks"].asArray();
  if (!marks) return networkError("the maps server's answer has no placemarks");
  std::vector<CLPlacemark> out;
  for (const Value& m : *marks) {
    if (!m.isDictionary()) return networkError("a placemark is not an object");
    out.push_back({text(m["locality"]), text(m["administrativeArea"]), text(m["country"]), text(m["ISOcountryCode"])});
  }
  return out;
}

void CLGeocoder::reverseGeocodeLocation(const CLLocation& location, CLGeocodeCompletionHandler completion) {
  auto done = [completion](std::vector<CLPlacemark> marks, std::optional<Error> error) {
    dispatch::Queue::main()->async([completion, marks = std::move(marks), error = std::move(error)] {
      if (completion) completion(marks, error);
    });
  };
  auto& d = UserDefaults::shared();
  (void)d.synchronize(kMapsSettingsDomain);
  const std::string server = d.getAppStringValue(kMapsServerURLKey, kMapsSettingsDomain);
  if (server.rfind("https://", 0) != 0) return done({}, networkError("no maps server is configured"));
  rs::NSURLRequest request;
  // The path is appended as it stands, so ServerURL is to be written without a trailing slash.
  request.url = server + "/geocode/reverse?lat=" + coordinateText(location.coordinate().latitude) +
                "&lon=" + coordinateText(location.coordinate().longitude);
  request.timeoutInterval = timeoutSeconds;
  request.cachePolicy = rs::NSURLRequestCachePolicy::ReloadIgnoringLocalCacheData;
  // The anchor is a path of the device.
  const std::string anchors = d.getAppStringValue(kMapsTrustAnchorsKey, kMapsSettingsDomain);
  if (!anchors.empty()) request.extraAnchorsFile = files::devicePath(anchors).string();
  auto session = rs::NSURLSession::sessionWithConfiguration();
  // The member keeps the session alive after this call returns; the next call replaces it.
  session_ = session;
  auto task = session->dataTaskWithRequest(std::move(request), [done](const std::optional<rs::NSURLResponse>& response,
                                                                      const std::optional<Error>& error) {
    if (error || !response) return done({}, networkError("the maps server cannot be reached"));
    if (response->statusCode != 200) return done({}, networkError("the maps server answered " + std::to_string(response->statusCode)));
    auto marks = parseReverseAnswer(stringFromData(response->body));
    if (!marks.ok()) return done({}, marks.error());
    done(std::move(*marks), std::nullopt);
  });
  task->resume();
}

}  // namespace platform::location
