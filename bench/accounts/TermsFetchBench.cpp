// The terms step's fetch beside a bare libcurl GET of the same page, in the same run.
//
// Each iteration makes both, one after the other, against one loopback HTTPS server:
// - the terms fetch: the request with the paired device's headers (POST of the documents
//   asked for, the extra trust anchor), its answer, and the parse of its pages;
// - the bare GET: a fresh libcurl handle that trusts the same anchor and reads the same
//   page.
// The iteration time is the terms fetch's; "bare_us" and "terms_us" are the medians of the
// two and "ratio" the one over the other (the goal: at most 1.5).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "apps/Vazuda/accounts/TRVOAGenericTermsUIRequest.h"
#include "apps/Vazuda/accounts/TRVTermsConditionsController.h"
#include "platform/accounts/ACAccountStore.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/registry/RegistryNames.h"
#include "platform/testing/HttpsServer.h"

namespace {

namespace pa = platform::accounts;
using platform::Value;

constexpr const char* kAnchor = "/var/anchors/terms-bench.pem";

// About 6 KB of pages, as a licence with its privacy and warranty documents runs.
std::string termsPages() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "Section " + std::to_string(i) + ": the watch's software is licensed, not sold. ";
  std::string pages = "{\"pages\": [";
  for (const char* title : {"Licence", "Privacy", "Warranty"}) {
    if (pages.back() == '}') pages += ", ";
    pages += std::string("{\"title\": \"") + title + "\", \"text\": \"" + text +
             "\", \"links\": [{\"title\": \"More\", \"url\": \"https://127.0.0.1/terms/more\", \"method\": \"get\"}], "
             "\"buttons\": [{\"name\": \"disagree\", \"title\": \"Disagree\"}, {\"name\": \"agree\", \"title\": "
             "\"Agree\"}]}";
  }
  return pages + "], \"clientInfo\": {\"agreeDialogText\": \"I agree.\", \"agreeDialogOK\": \"Agree\", "
                 "\"agreeDialogCancel\": \"Cancel\"}}";
}

vazuda::ZRDevice watch() {
  platform::registry::ZRDeviceProperties properties;
  properties[platform::registry::ZRDevicePropertyPairingID] = Value(platform::Uuid::random());
  properties[vazuda::ZRDevicePropertyProductType] = Value("Wrist7,2");
  properties[vazuda::ZRDevicePropertyModelNumber] = Value("W1-42");
  properties[platform::registry::ZRDevicePropertySystemName] = Value("WristOS");
  properties[platform::registry::ZRDevicePropertySystemVersion] = Value("7.1");
  properties[platform::registry::ZRDevicePropertySystemBuildVersion] = Value("21S100");
  return std::make_shared<platform::registry::ZRMutableDevice>(std::move(properties));
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A bare GET of the page on a fresh handle; the body's length, 0 on failure.
std::size_t bareGet(const std::string& url, const std::string& anchor) {
  CURL* handle = curl_easy_init();
  std::string body;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_CAINFO, anchor.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  const CURLcode result = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(handle);
  return result == CURLE_OK && status == 200 ? body.size() : 0;
}

// The terms fetch and parse; the number of pages, 0 on failure.
std::size_t termsFetch(const vazuda::ZRDevice& device) {
  auto request = std::make_shared<vazuda::TRVOAGenericTermsUIRequest>(device, true);
  platform::dispatch::Semaphore done;
  std::size_t pages = 0;
  request->performRequestWithHandler([&](const std::optional<pa::OAGenericTermsUIResponse>& response,
                                         const std::optional<platform::Error>& error) {
    if (!error && response) {
      auto markup = vazuda::TRVTermsMarkup::parse(platform::stringFromData(response->responseData));
      pages = markup ? markup->pages.size() : 0;
    }
    done.signal();
  });
  done.wait();
  return pages;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_TermsFetchBesideBareGet(benchmark::State& state) {
  platform::testing::TemporaryDeviceRoot root("terms-bench");
  const auto certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  platform::testing::HttpsServer server(certificate);
  const std::string pages = termsPages();
  server.route("/terms", [&pages](const platform::testing::HttpsServer::Request&) {
    return platform::testing::HttpsServer::Response{200, {{"Content-Type", "application/json"}}, pages};
  });
  if (!platform::testing::configureClient(certificate, server.url("/terms"), kAnchor, pa::kAccountsSettingsDomain,
                                          pa::kGenericTermsURLKey, pa::kTermsTrustAnchorsKey)
           .ok()) {
    state.SkipWithError("the account settings were not written");
    return;
  }
  const std::string anchor = platform::files::devicePath(kAnchor).string();
  const auto device = watch();
  // Once each before timing: the server, the handshake code and the log are warm.
  if (bareGet(server.url("/terms"), anchor) == 0 || termsFetch(device) != 3) {
    state.SkipWithError("the terms server did not answer");
    return;
  }
  std::vector<double> bare, terms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t got = bareGet(server.url("/terms"), anchor);
    const auto middle = std::chrono::steady_clock::now();
    const std::size_t parsed = termsFetch(device);
    const auto end = std::chrono::steady_clock::now();
    if (got == 0 || parsed != 3) {
      state.SkipWithError("a fetch failed");
      break;
    }
    bare.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
    terms.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
    state.SetIterationTime(std::chrono::duration<double>(end - middle).count());
  }
  state.counters["bare_us"] = median(bare);
  state.counters["terms_us"] = median(terms);
  state.counters["ratio"] = median(bare) > 0 ? median(terms) / median(bare) : 0;
}
BENCHMARK(BM_TermsFetchBesideBareGet)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
