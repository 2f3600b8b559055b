// What the loopback JSON servers (quote-server, weather-server) share: a state folder with
// control.json, which their ctl command writes and every request reads, and requests.log,
// which their status command prints; the faults a route can be told to show; the query's
// values.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/testing/HttpsServer.h"

namespace platform::testing::loopback {

// The values of "a=1&b=x%20y", decoded ("+" is a space).
std::map<std::string, std::string> queryValues(const std::string& query);

// control.json of the state folder; an empty object when it is missing or unreadable.
nlohmann::json readControl(const std::filesystem::path& state);
// Written in one atomic write (the folder made first).
bool writeControl(const std::filesystem::path& state, const nlohmann::json& control);

// Appends "asked PATH QUERY" to requests.log; safe from every serving thread.
void logRequest(const std::filesystem::path& state, const HttpsServer::Request& request);
// Prints requests.log, one request a line.
int printRequests(const std::filesystem::path& state);

// The answer the fault set for `kind` (or for "all") gives in place of the route's: 500 for
// "fail", a body that is no JSON for "garbage", 503 after "seconds" for "lag" (when the
// server is ending, at once) and after ten minutes for "silent"; nothing when no fault is
// set or a lag has been waited out.
std::optional<HttpsServer::Response> faultAnswer(const nlohmann::json& control, const std::string& kind,
                                                 const std::atomic<bool>& ending);

// The ctl verbs of the faults: "fail|silent|garbage KIND", "lag KIND SECONDS", "normal
// [KIND]". Nothing when the words are none of them; false when they are one, badly formed
// or of a kind `isKind` does not take.
template <typename KindTest>
std::optional<bool> applyFaultVerb(nlohmann::json& control, const std::vector<std::string>& words, KindTest isKind) {
  if (words.empty()) return std::nullopt;
  const std::string& verb = words[0];
  if (verb == "fail" || verb == "silent" || verb == "garbage") {
    if (words.size() != 2 || !isKind(words[1])) return false;
    control["faults"][words[1]] = {{"mode", verb}};
    return true;
  }
  if (verb == "lag") {
    if (words.size() != 3 || !isKind(words[1])) return false;
    control["faults"][words[1]] = {{"mode", "lag"}, {"seconds", std::atof(words[2].c_str())}};
    return true;
  }
  if (verb == "normal") {
    if (words.size() > 2) return false;
    if (words.size() == 2 && control.contains("faults")) control["faults"].erase(words[1]);
    else control.erase("faults");
    return true;
  }
  return std::nullopt;
}

}  // namespace platform::testing::loopback
