#include "platform/ipc/Entitlements.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/ipc/Errors.h"
#include "platform/log/Log.h"

#ifndef PLATFORM_IPC_DEFAULT_MANIFEST
#define PLATFORM_IPC_DEFAULT_MANIFEST ""
#endif

namespace platform::ipc {

bool isGranted(const Value& value) { return value.isBool() && value.boolValue(); }

bool isGranted(const Dictionary& entitlements, std::string_view key) {
  const Value* value = entitlements.find(key);
  return value && isGranted(*value);
}

namespace {

Value fromJson(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      // JSON has one kind of integer; keep those that fit signed, as a reader expects.
      auto u = j.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<std::int64_t>(u));
      return Value(u);
    }
    case nlohmann::json::value_t::number_float: return Value(j.get<double>());
    case nlohmann::json::value_t::string: return Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      Array a;
      for (const auto& e : j) a.push_back(fromJson(e));
      return Value(std::move(a));
    }
    case nlohmann::json::value_t::object: {
      Dictionary d;
      for (const auto& [k, v] : j.items()) d.set(k, fromJson(v));
      return Value(std::move(d));
    }
    default: return Value();
  }
}

std::string canonical(const std::string& path) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : resolved.string();
}

}  // namespace

Result<EntitlementsManifest> EntitlementsManifest::parse(const std::string& json) {
  auto j = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return makeError(ErrorCode::MalformedMessage, "entitlements manifest is not JSON");
  if (!j.is_object()) return makeError(ErrorCode::MalformedMessage, "entitlements manifest is not an object");
  EntitlementsManifest manifest;
  for (const auto& [path, entitlements] : j.items()) {
    if (!entitlements.is_object()) {
      return makeError(ErrorCode::MalformedMessage, "entitlements of " + path + " are not an object");
    }
    Value v = fromJson(entitlements);
    manifest.executables_[canonical(path)] = std::move(*v.asDictionary());
  }
  return manifest;
}

Result<EntitlementsManifest> EntitlementsManifest::load(const std::string& path) {
  std::ifstream in(path);
  if (!in) return makeError(ErrorCode::BusFailure, "cannot read entitlements manifest " + path);
  std::stringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

std::string EntitlementsManifest::defaultPath() { return PLATFORM_IPC_DEFAULT_MANIFEST; }

const EntitlementsManifest& EntitlementsManifest::process() {
  static const EntitlementsManifest manifest = [] {
    std::string path = defaultPath();
    auto loaded = load(path);
    if (!loaded) {
      log::Logger::get("platform.ipc", "entitlements")
          .error("%{public}s; no client is granted any entitlement", loaded.error().localizedDescription());
      return EntitlementsManifest();
    }
    return std::move(*loaded);
  }();
  return manifest;
}

Dictionary EntitlementsManifest::entitlementsForExecutable(const std::string& path) const {
  if (path.empty()) return {};
  auto it = executables_.find(canonical(path));
  return it == executables_.end() ? Dictionary() : it->second;
}

Dictionary EntitlementsManifest::entitlementsForIdentity(const ExecutableIdentity& identity) const {
  for (const auto& [path, entitlements] : executables_) {
    if (ExecutableIdentity::ofFile(path) == identity) return entitlements;
  }
  return {};
}

std::optional<ExecutableIdentity> ExecutableIdentity::ofFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return ExecutableIdentity{st.st_dev, st.st_ino};
}

std::optional<ExecutableIdentity> ExecutableIdentity::ofProcess(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  // stat() follows the exe link to the mapped file itself, not to what its path names.
  return ofFile("/proc/" + std::to_string(pid) + "/exe");
}

}  // namespace platform::ipc
