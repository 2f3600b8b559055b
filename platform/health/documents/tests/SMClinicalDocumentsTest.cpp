// Clinical documents from outside: the tag extractor and its refusals, the bounded zip
// reader, the sample factory and the password test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/documents/SMClinicalDocuments.h"
#include "platform/health/documents/testing/StoredZip.h"

namespace platform::health {
namespace {

// Copies by length, so NUL bytes inside the string are kept; the UTF-16 and NUL cases depend on
// that.
Data bytes(const std::string& s) { return Data(s.begin(), s.end()); }

// Little-endian UTF-16 with its byte-order mark, of ASCII text.
std::string utf16(const std::string& ascii) {
  // Each character is followed by a zero byte, so "<!DOCTYPE" never appears as consecutive bytes.
  // The byte search misses it, and the refusal has to come from the check on the parsed tree.
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// The smallest document these tests need: a title and a patient's given name for the factory, and
// a templateId for the attribute path. `title` and `extra` go in unescaped, so they must already
// be valid XML; `extra` lands just before the closing root tag.
std::string cda(const std::string& title, const std::string& extra = {}) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ClinicalDocument xmlns=\"urn:hl7-org:v3\">"
         "<title>" + title + "</title><recordTarget><patientRole><patient><name><given>Ilsabet</given>"
         "</name></patient></patientRole></recordTarget><component><structuredBody><component><section>"
         "<templateId root=\"2.16.840.1.113883.10.20.22.2.6\"/><text>Seen for a sprained wrist.</text></section>"
         "</component></structuredBody></component>" + extra + "</ClinicalDocument>\n";
}

// The empty entries come after the real ones. A failed ASSERT here leaves only this helper, not
// the test that called it.
void writeZip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries,
              std::size_t emptyEntries = 0) {
  platform::testing::StoredZip zip(path.string());
  ASSERT_TRUE(zip.opened());
  for (const auto& [name, content] : entries) zip.add(name, content);
  for (std::size_t i = 0; i < emptyEntries; ++i) zip.add("filler/" + std::to_string(i) + ".txt", "");
  // The archive must be finished before a reader opens the same path.
  zip.close();
}

// The document has a default namespace while the paths name none, so a match shows that only local
// names count. The template path also passes through two nested `component` elements before its
// attribute step.
TEST(SMClinicalDocumentsTest, TheExtractorFindsTheTagPathsOfTheRootInAnyNamespace) {
  SMXMLExtractor extractor;
  extractor.addPathForExtraction(kSMCDATitlePath);
  extractor.addPathForExtraction(kSMCDATemplatePath);
  // The root has another name, so this path yields no values even though a title exists below.
  extractor.addPathForExtraction("Other/title");
  ASSERT_TRUE(extractor.parseWithData(bytes(cda("Visit summary"))).ok());
  EXPECT_EQ(extractor.valuesAtPath(kSMCDATitlePath), std::vector<std::string>{"Visit summary"});
  EXPECT_EQ(extractor.valuesAtPath(kSMCDATemplatePath),
            std::vector<std::string>{"2.16.840.1.113883.10.20.22.2.6"});
  EXPECT_TRUE(extractor.valuesAtPath("Other/title").empty());
}

// Each case pairs a document with the error code it must give, which also shows which check caught
// it. In the size case the padding alone has kSMMaximumDocumentBytes characters, so the document
// is refused before the parser runs.
TEST(SMClinicalDocumentsTest, DocumentsThatCouldReachOutOrExpandAreRefusedWhole) {
  const struct {
    const char* name;
    std::string xml;
    std::int64_t code;
  } cases[] = {
      {"external entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE ClinicalDocument [<!ENTITY leak SYSTEM \"file:///etc/passwd\">]>\n"
       "<ClinicalDocument><title>&leak;</title></ClinicalDocument>",
       kSMDocumentErrorUnsafe},
      {"billion laughs",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
       "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>\n<ClinicalDocument><title>&lol3;</title></ClinicalDocument>",
       kSMDocumentErrorUnsafe},
      {"remote document type", "<?xml version=\"1.0\"?>\n<!DOCTYPE ClinicalDocument SYSTEM \"http://127.0.0.1:9/cda.dtd\">\n" + cda("x"),
       kSMDocumentErrorUnsafe},
      {"not well-formed", "<ClinicalDocument><title>open", kSMDocumentErrorMalformed},
      {"a declaration in UTF-16", utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE d [<!ENTITY x \"y\">]><ClinicalDocument><title>&x;</title></ClinicalDocument>"),
       kSMDocumentErrorUnsafe},
      {"at the size limit", cda("x", "<!--" + std::string(kSMMaximumDocumentBytes, 'p') + "-->"), kSMDocumentErrorTooLarge},
  };
  for (const auto& c : cases) {
    SMXMLExtractor extractor;
    extractor.addPathForExtraction(kSMCDATitlePath);
    auto parsed = extractor.parseWithData(bytes(c.xml));
    // Stops the test at the first document accepted, since error() is read next.
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_EQ(parsed.error().domain(), kSMDocumentErrorDomain) << c.name;
    EXPECT_EQ(parsed.error().code(), c.code) << c.name;
    // A refusal must leave no partial values behind.
    EXPECT_TRUE(extractor.valuesAtPath(kSMCDATitlePath).empty()) << c.name;
  }
}

TEST(SMClinicalDocumentsTest, TheFactoryMakesADocumentSampleOnlyOfASoundClinicalDocument) {
  Error error;
  // Start and end are equal on purpose: only an end before the start is refused.
  auto sample = SMCDADocumentSampleWithData(bytes(cda("Visit summary")), 100, 100, {}, &error);
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->type, kSMClinicalDocumentType);
  EXPECT_EQ(sample->kind, SMSampleKind::Document);
  EXPECT_EQ(sample->metadata.at(kSMDocumentTitleKey), "Visit summary");
  // The sample keeps the document's bytes unchanged, not a re-serialized tree.
  EXPECT_EQ(sample->document, bytes(cda("Visit summary")));
  // One document for each refusal: a wrong root, an empty title, and a title with no patient
  // named.
  for (const std::string& bad : {std::string("<Other><title>x</title></Other>"), cda(""),
                                 std::string("<ClinicalDocument><title>x</title></ClinicalDocument>")}) {
    EXPECT_FALSE(SMCDADocumentSampleWithData(bytes(bad), 100, 100, {}, &error)) << bad;
    EXPECT_EQ(error.domain(), kSMDocumentErrorDomain);
  }
}

// The cases cover both sides of the cut: a character split by the 50-byte limit is tolerated,
// while one that the data itself leaves unfinished is not.
TEST(SMClinicalDocumentsTest, ThePasswordTestReadsTheFirstFiftyBytesAsText) {
  // Fills indexes 0 to 48, so whatever follows starts at the 50th byte. With "\xC3" alone the data
  // is exactly 50 bytes long, nothing lies beyond the cut, and the lone lead byte counts as
  // undecodable.
  const std::string prefix49(49, 'a');
  const struct {
    const char* name;
    std::optional<Data> data;
    bool protectedData;
  } cases[] = {
      {"no data", std::nullopt, true},
      {"empty", Data{}, true},
      {"all NUL", Data(80, 0), true},
      {"NUL then text", bytes(std::string(10, '\0') + "<ClinicalDocument/>"), false},
      {"plain XML", bytes(cda("x")), false},
      {"shorter than 50", bytes("<a/>"), false},
      {"undecodable bytes", Data{0xFF, 0xFE, 0x00, 0x41, 0x42}, true},
      // "é" is two bytes, the 50th and the 51st: the cut at 50 splits it.
      {"the 50th byte splits a character", bytes(prefix49 + "\xC3\xA9" + "tail"), false},
      {"a character cut off at the very end of the data", bytes(prefix49 + "\xC3"), true},
  };
  // The case's name is printed on failure, since all of them share this line.
  for (const auto& c : cases) EXPECT_EQ(SMContainsPasswordProtectedData(c.data), c.protectedData) << c.name;
  // 49 bytes then a three-byte character: cut after its first byte.
  EXPECT_FALSE(SMContainsPasswordProtectedData(bytes(std::string(49, 'b') + "\xE2\x82\xAC")));
}

TEST(SMClinicalDocumentsTest, TheZipReaderGoesThroughTheEntriesInOrderWithinItsLimits) {
  testing::TemporaryDeviceRoot root("cda-zip");
  const auto path = root.path() / "records.zip";
  writeZip(path, {{"IHE_XDM/README.txt", "read me"}, {"IHE_XDM/DOC0001.XML", cda("Visit summary")}});
  std::vector<std::string> names;
  std::vector<std::size_t> sizes;
  SMZipArchiveExtractor zip(path.string());
  ASSERT_TRUE(zip.enumerateEntriesUsingBlock([&](const std::string& name, const SMZipArchiveExtractor::Reader& data) {
    names.push_back(name);
    // The reader is called inside the block because it works on the archive's current entry.
    auto d = data(kSMMaximumDocumentBytes);
    sizes.push_back(d ? d->size() : 0);
  }).ok());
  // The order is the one the entries were written in, not alphabetical.
  EXPECT_EQ(names, (std::vector<std::string>{"IHE_XDM/README.txt", "IHE_XDM/DOC0001.XML"}));
  EXPECT_EQ(sizes[1], cda("Visit summary").size());
  // An entry above the reader's maximum answers nothing.
  std::optional<Data> small;
  // The walk still has to succeed: an entry too large for the caller's maximum is that entry's
  // matter, not an error of the archive.
  ASSERT_TRUE(SMZipArchiveExtractor(path.string()).enumerateEntriesUsingBlock(
      [&](const std::string& name, const SMZipArchiveExtractor::Reader& data) {
        if (name.ends_with(".XML")) small = data(10);
      }).ok());
  EXPECT_FALSE(small);
}

// The block never reads any data, so the limit on unpacked bytes plays no part and the entry count
// alone must stop the walk.
TEST(SMClinicalDocumentsTest, AnArchiveOfAHundredThousandEntriesIsRefused) {
  testing::TemporaryDeviceRoot root("cda-zip-many");
  const auto path = root.path() / "many.zip";
  // Makes 100001 entries in all, the one document first.
  writeZip(path, {{"DOC0001.XML", cda("Visit summary")}}, 100000);
  std::size_t seen = 0;
  auto read = SMZipArchiveExtractor(path.string()).enumerateEntriesUsingBlock(
      [&](const std::string&, const SMZipArchiveExtractor::Reader&) { ++seen; });
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code(), kSMDocumentErrorTooLarge);
  // The 1001st header raises the error before the block is called for it, so exactly 1000 calls
  // are seen.
  EXPECT_EQ(seen, kSMMaximumArchiveEntries) << "it stops at the limit, not at the end";
  // Not an archive at all.
  std::filesystem::path junk = root.path() / "junk.zip";
  { std::FILE* f = std::fopen(junk.c_str(), "w"); std::fputs("not a zip", f); std::fclose(f); }
  EXPECT_FALSE(SMZipArchiveExtractor(junk.string()).enumerateEntriesUsingBlock([](const std::string&, const auto&) {}).ok());
}

}  // namespace
}  // namespace platform::health
