/*
 * Couples a running server and its ctl command through two files in a state folder, so readControl
 * sees a new fault on the next read without any message between them. faultAnswer then turns the
 * JSON that was read into a canned response, or nothing, in which case the route answers as usual.
 * The one piece of state held in memory is the mutex around the request log.
 */
#include "platform/testing/LoopbackControl.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/base/Files.h"
#include "platform/base/testing/WaitUntil.h"

namespace platform::testing::loopback {

namespace {

// A '%' with fewer than two characters after it stays as written: "b%20c" gives "b c", while
// "100%" is unchanged.
std::string decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

std::mutex& logging() {
  static std::mutex m;
  return m;
}

}  // namespace

std::map<std::string, std::string> queryValues(const std::string& query) {
  std::map<std::string, std::string> out;
  std::stringstream in(query);
  std::string pair;
  while (std::getline(in, pair, '&')) {
    const auto eq = pair.find('=');
    if (eq == std::string::npos) continue;
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its value. A
    // repeated name keeps its last value.
    out[decode(pair.substr(0, eq))] = decode(pair.substr(eq + 1));
  }
  return out;
}

nlohmann::json readControl(const std::filesystem::path& state) {
  std::ifstream in(state / "control.json");
  if (!in) return nlohmann::json::object();
  // With exceptions turned off, bad JSON gives a discarded value, which is no object and so ends
  // as the empty one.
  auto control = nlohmann::json::parse(in, nullptr, false);
  return control.is_object() ? control : nlohmann::json::object();
}

bool writeControl(const std::filesystem::path& state, const nlohmann::json& control) {
  std::error_code ec;
  std::filesystem::create_directories(state, ec);
  const std::string text = control.dump(2);
  return files::writeAtomically(state / "control.json", Data(text.begin(), text.end()), files::DataProtection::None).ok();
}

void logRequest(const std::filesystem::path& state, const HttpsServer::Request& request) {
  // Held until the temporary stream has been flushed and closed, so lines from different threads
  // do not mix.
  std::lock_guard lock(logging());
  std::ofstream(state / "requests.log", std::ios::app) << "asked " << request.path << " " << request.query << "\n";
}

int printRequests(const std::filesystem::path& state) {
  std::ifstream in(state / "requests.log");
  std::string line;
  while (std::getline(in, line)) std::printf("%s\n", line.c_str());
  return 0;
}

std::optional<HttpsServer::Response> faultAnswer(const nlohmann::json& control, const std::string& kind,
                                                 const std::atomic<bool>& ending) {
  nlohmann::json fault;
  if (auto faults = control.find("faults"); faults != control.end() && faults->is_object()) {
    // A kind's own entry hides "all" completely; the two are not merged.
    if (faults->contains(kind)) fault = (*faults)[kind];
    else if (faults->contains("all")) fault = (*faults)["all"];
  }
  const std::string mode = fault.is_object() ? fault.value("mode", "") : "";
  if (mode == "fail") return HttpsServer::Response{500, {}, "unavailable"};
  if (mode == "garbage") return HttpsServer::Response{200, {{"Content-Type", "application/json"}}, "<<<not json at all"};
  if (mode == "silent" || mode == "lag") {
    const double seconds = mode == "silent" ? 600 : fault.value("seconds", 0.0);
    // Watching `ending` keeps a 600 second silence from holding up the server's shutdown.
    waitUntil([&] { return ending.load(); }, seconds);
    if (mode == "silent" || ending) return HttpsServer::Response{503, {}, ""};
  }
  return std::nullopt;
}

}  // namespace platform::testing::loopback
