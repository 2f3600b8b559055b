// The computer names where a transferred voice memo lies: whatever it says, the file the
// phone moves it to is one audio file directly inside the recordings folder, and its source
// stays below the Media root.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bundles/plug-ins/Noctavel/RCSyncFolders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  auto asset = platform::mediasync::FKAsset::downloadAssetWithIdentifier("42", "VoiceMemo", "x");
  asset->setPath(path);
  const auto source = noctavel::RCAssetAbsoluteDownloadSourcePath(*asset);
  const auto destination = noctavel::RCAssetAbsoluteDownloadDestinationPath(*asset);
  if (source.has_value() != destination.has_value()) std::abort();
  if (!destination) return 0;
  const auto recordings = noctavel::RCSyncFolders::absolutePathToRecordingsDestinationFolder();
  const auto name = destination->filename().string();
  if (destination->parent_path() != recordings || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    std::abort();
  if (destination->extension() != ".m4a") std::abort();
  const auto root = noctavel::RCSyncFolders::absolutePathToFerriskRootFolder();
  const auto relative = source->lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") std::abort();
  for (const auto& part : relative)
    if (part == ".." || part == ".") std::abort();
  return 0;
}
