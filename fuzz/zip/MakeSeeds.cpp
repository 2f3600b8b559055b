// Writes the seed corpus of the zip extractor target with the project's own zip writer: a
// small bundle of folders and files, compressed and stored. Run by hand when the format
// changes:
//   zip_fuzz_seeds fuzz/zip/corpus
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/support/FuzzScratch.h"
#include "fuzz/support/SeedCorpus.h"
#include "platform/zip/SZZipWriter.h"

using namespace platform::zip;

int main(int argc, char** argv) {
  const auto argument = seedcorpus::corpusArgument(argc, argv);
  if (!argument) return 2;
  const std::filesystem::path& corpus = *argument;
  std::filesystem::create_directories(corpus);
  const auto folder = fuzzscratch::root() / "Watch.bundle";
  std::filesystem::create_directories(folder / "Resources" / "en.lproj");
  std::ofstream(folder / "Info.plist") << "<plist><dict><key>Name</key><string>Face</string></dict></plist>\n";
  std::ofstream(folder / "Resources" / "en.lproj" / "Localizable.strings") << "\"Done\" = \"Done\";\n";
  std::ofstream(folder / "Resources" / "face.bin") << std::string(600, 'x') << std::string(200, 'y');
  std::filesystem::create_directories(folder / "Empty");
  int failures = 0;
  auto write = [&](const char* name, bool compress) {
    int fd = ::open((corpus / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || !writeStreamableZip(folder, fd, SZZipWriteOptions{compress}).ok()) ++failures;
    if (fd >= 0) ::close(fd);
  };
  write("bundle-deflated.zip", true);
  write("bundle-stored.zip", false);
  return failures == 0 ? 0 : 1;
}
