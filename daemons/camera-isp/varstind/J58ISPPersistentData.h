// varstind's values that survive restarts, in one XML property list: "Version" (1) and
// "TimeOfOWDUpdate" (the last projector-statistics upload, absolute seconds).
//
// Contract:
// - Load(): no file gives a fresh dictionary (nothing written until Store()); a file of
//   another version or root type is replaced by a fresh one; a file that cannot be parsed
//   is set aside ("<name>.damaged") and a fresh one made, so it is never lost nor read as
//   a valid store. 0 when a dictionary exists afterwards, else 0xE00002BC.
// - Store() replaces the file atomically, readable only by its owner.
// - Used on one queue only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/Value.h"

namespace J58ISP {

inline constexpr const char* kPersistPhonePath = "/var/mobile/Library/ISP/varstind_persist.plist";

class J58ISPPersistentData {
 public:
  explicit J58ISPPersistentData(std::filesystem::path path) : path_(std::move(path)) {}

  std::uint32_t Create();
  std::uint32_t Load();
  std::uint32_t Store();
  std::uint32_t GetData(const std::string& key, platform::Value* value) const;
  std::uint32_t SetData(const std::string& key, platform::Value value);

 private:
  std::filesystem::path path_;
  std::optional<platform::Dictionary> dictionary_;
};

}  // namespace J58ISP
