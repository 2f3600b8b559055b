// For tests that lay out bundles: a property-list file written where the code under test
// reads it, with the folders on its way.
#pragma once

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/base/PropertyList.h"
#include "platform/base/Value.h"

namespace platform::bundle::testing {

inline void writePropertyList(const std::filesystem::path& path, const Value& value,
                              plist::Format format = plist::Format::Xml) {
  std::filesystem::create_directories(path.parent_path());
  auto bytes = plist::encode(value, format);
  ASSERT_TRUE(bytes.ok()) << bytes.error().description();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

}  // namespace platform::bundle::testing
