// A clinical document, or a zip of them, as another app shares one: the tag extractor, the
// sample factory and the password test take the bytes as XML; the zip reader takes them as
// an archive file. Whatever they read stays within their limits and never crashes.
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "fuzz/support/FuzzScratch.h"
#include "platform/health/documents/SMClinicalDocuments.h"

using namespace platform;
using namespace platform::health;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Data bytes(data, data + size);
  (void)SMContainsPasswordProtectedData(bytes);
  SMXMLExtractor extractor;
  extractor.addPathForExtraction(kSMCDATitlePath);
  extractor.addPathForExtraction(kSMCDATemplatePath);
  if (extractor.parseWithData(bytes).ok()) (void)extractor.valuesAtPath(kSMCDATitlePath);
  Error error;
  if (auto sample = SMCDADocumentSampleWithData(bytes, 0, 0, {}, &error); sample && sample->document != bytes)
    fuzzscratch::fail("the sample", "does not hold the document's bytes");
  fuzzscratch::root();
  fuzzscratch::clear();
  const auto path = fuzzscratch::root() / "shared.zip";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  std::size_t entries = 0;
  (void)SMZipArchiveExtractor(path.string()).enumerateEntriesUsingBlock(
      [&entries](const std::string&, const SMZipArchiveExtractor::Reader& read) {
        ++entries;
        if (auto d = read(1 << 16); d && d->size() > (1 << 16)) fuzzscratch::fail("an entry", "passed its limit");
      });
  if (entries > kSMMaximumArchiveEntries) fuzzscratch::fail("the archive", "passed its entry limit");
  return 0;
}
