// Dispensa's share sheet with a recording store: what it offers for each kind of shared
// content, what it saves, and the counters and alerts along the way.
#include <gtest/gtest.h>

#include <fstream>

#include "extensions/Dispensa/SMShareExtensionViewController.h"
#include "platform/health/documents/SMClinicalDocuments.h"
#include "platform/health/documents/testing/StoredZip.h"
#include "platform/metrics/CaptureSink.h"
#include "platform/ui/testing/Driver.h"

namespace dispensa {
namespace {

namespace fs = std::filesystem;
using platform::Data;
using platform::Error;

// Builds a small clinical document. With `valid` false only the recordTarget block is left out:
// the root element and title stay, so the text is still recognised as a clinical document and is
// turned down later, by validation. The title goes in unescaped, so it must not hold markup
// characters.
std::string cda(const std::string& title, bool valid = true) {
  return "<?xml version=\"1.0\"?>\n<ClinicalDocument xmlns=\"urn:hl7-org:v3\"><title>" + title + "</title>" +
         (valid ? "<recordTarget><patientRole><patient><name><given>Ilsabet</given></name></patient></patientRole></recordTarget>"
                : "") +
         "<component><structuredBody><component><section><templateId root=\"2.16.840.1.113883.10.20.22.2.6\"/>"
         "</section></component></structuredBody></component></ClinicalDocument>\n";
}
Data bytes(const std::string& s) { return Data(s.begin(), s.end()); }

// Fixture around one share sheet whose store and request completion only record what they receive.
// `driver` and `sink` are declared before `sheet`, so they are destroyed after it.
class ShareTest : public ::testing::Test {
 public:
  // Writes an archive under the device root and returns its path. The entries keep the order
  // given, which decides the order of the refusal lines. `fillers` adds that many empty entries
  // named f/0, f/1 and so on, none with an XML extension, to push up the entry count alone.
  std::string zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries,
                  std::size_t fillers = 0) {
    const fs::path path = driver.deviceRoot() / name;
    platform::testing::StoredZip zip(path.string());
    for (const auto& [n, c] : entries) zip.add(n, c);
    for (std::size_t i = 0; i < fillers; ++i) zip.add("f/" + std::to_string(i), "");
    zip.close();
    return path.string();
  }
  SMShareItem zipItem(const std::string& path) { return {{"public.zip-archive", "public.file-url"}, path, std::nullopt}; }
  // Carries the XML itself and no path, so the sheet has no file name for it and its alerts say
  // "The shared document".
  SMShareItem xmlItem(const std::string& xml) { return {{"public.xml"}, std::nullopt, bytes(xml)}; }

  // Shows a new sheet in place of the previous one, so a test may call it repeatedly. Passing the
  // main queue replaces the default worker queue: the item loads then run on the queue the driver
  // works with, and callers can check the outcome right after this returns.
  void open(std::vector<SMShareItem> items) {
    sheet = std::make_shared<SMShareExtensionViewController>(
        std::move(items),
        [this](std::vector<platform::health::SMSample> samples, std::function<void(std::optional<Error>)> done) {
          // Recorded before answering, because `done` runs inside the save call and may complete
          // the request at once. `saveError` is read at this moment, so a test has to set it
          // before it taps Import.
          saved.push_back(samples);
          done(saveError);
        },
        [this](std::optional<Error> e) { completions.push_back(e); }, platform::dispatch::Queue::main());
    driver.showRootViewController(sheet);
    driver.finishTransitions();
  }
  // Message of the last alert in the driver's list, or nothing when no alert is up.
  std::optional<std::string> alertMessage() {
    auto alerts = driver.alerts();
    return alerts.empty() ? std::nullopt : alerts.back().message;
  }
  // One element per time the counter was set, so comparing with {1} checks both that it was set
  // once and that the value was 1. The sink is not cleared between the cases of a loop, so the
  // result covers the whole test so far.
  std::vector<std::int64_t> counter(const char* key) {
    std::vector<std::int64_t> out;
    for (const auto& r : sink.recordsFor(platform::metrics::RecordKind::ScalarSet, key)) out.push_back(r.value);
    return out;
  }

  platform::ui::testing::AppDriver driver;
  platform::metrics::CaptureSink sink;
  std::shared_ptr<SMShareExtensionViewController> sheet;
  std::vector<std::vector<platform::health::SMSample>> saved;
  std::vector<std::optional<Error>> completions;
  std::optional<Error> saveError;
};

TEST_F(ShareTest, OneValidXMLGoesStraightToThePickerAndImportSavesItOnce) {
  open({xmlItem(cda("Visit summary"))});
  ASSERT_TRUE(sheet->documentPickerController());
  EXPECT_FALSE(alertMessage());
  // A lone document can be imported without choosing it first; with two, the table test below
  // expects the button to be disabled.
  ASSERT_TRUE(sheet->importButton()->isEnabled());
  EXPECT_TRUE(driver.find("text:Visit summary"));
  ASSERT_TRUE(driver.tap("text:Import"));
  driver.finishTransitions();
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_EQ(saved[0].size(), 1u);
  EXPECT_EQ(saved[0][0].metadata.at("DocumentTitle"), "Visit summary");
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_FALSE(completions[0]);
  EXPECT_EQ(counter(kSMCDACounterOffered), std::vector<std::int64_t>{1});
  EXPECT_EQ(counter(kSMCDACounterSaved), std::vector<std::int64_t>{1});
  // Calls the action directly, since the request has already completed and the button can no
  // longer be relied on.
  sheet->saveDocumentsAction();
  EXPECT_EQ(saved.size(), 1u) << "a completed request saves nothing more";
}

// Runs each case through the decision, then through the alert's button if there is one, and checks
// that neither step saves anything.
TEST_F(ShareTest, WhatEachKindOfSharedContentLeadsTo) {
  // Built from a count because a string literal would end at its first NUL.
  const std::string nul(64, '\0');
  struct Case {
    const char* name;
    std::function<std::vector<SMShareItem>(ShareTest&)> items;
    // Whether the picker is there as soon as the sheet has decided, before any alert is answered.
    bool picker;
    std::optional<std::string> alert;
    // Documents kept for the picker. When an alert is shown, a count above zero also means that
    // its button leads on to the picker.
    std::size_t documents;
  };
  const std::vector<Case> cases = {
      {"two valid documents in one archive", [](ShareTest& t) {
         // The upper-case extension of b.XML checks that entries are matched without regard to
         // case.
         return std::vector<SMShareItem>{t.zipItem(t.zip("two.zip", {{"a.xml", cda("One")}, {"b.XML", cda("Two")}}))};
       }, true, std::nullopt, 2},
      {"an all-NUL entry", [nul](ShareTest& t) {
         return std::vector<SMShareItem>{t.zipItem(t.zip("locked.zip", {{"doc.xml", nul}}))};
       }, false, SMLocalizedCDAString("CDA_SHARE_PASSWORD_PROTECTED"), 0},
      {"no XML entries", [](ShareTest& t) {
         return std::vector<SMShareItem>{t.zipItem(t.zip("photos.zip", {{"a.png", "png"}}))};
       }, false, SMLocalizedCDAString("CDA_SHARE_NO_DOCUMENTS"), 0},
      {"three offered, one valid", [](ShareTest& t) {
         // All three pass as clinical documents, but b.xml and c.xml lack the patient block: 3
         // offered less 1 valid gives "2 of 3", and each failed one gets its own line.
         return std::vector<SMShareItem>{t.zipItem(t.zip("mixed.zip", {{"a.xml", cda("Good")}, {"b.xml", cda("Bad", false)},
                                                                       {"c.xml", cda("Worse", false)}}))};
       }, false, std::string("2 of 3 documents could not be read and will not be imported.\n"
                             "\u201cb.xml\u201d is not a valid clinical document.\n"
                             "\u201cc.xml\u201d is not a valid clinical document."), 1},
      {"one document among other XML", [](ShareTest& t) {
         // The other two entries are XML but not clinical documents. Since doc.xml can be offered,
         // they are passed over silently and no alert appears.
         return std::vector<SMShareItem>{t.zipItem(t.zip("xdm.zip", {{"METADATA.XML", "<Submission/>"}, {"doc.xml", cda("Good")},
                                                                     {"style.xml", "<xsl/>"}}))};
       }, true, std::nullopt, 1},
      {"another type only", [](ShareTest&) {
         // Has neither path nor data, so it also covers a sheet that decides with nothing to read.
         return std::vector<SMShareItem>{{{"public.jpeg"}, std::nullopt, std::nullopt}};
       }, false, SMLocalizedCDAString("CDA_SHARE_NO_DOCUMENTS"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by all cases, so the recordings must be emptied or the counts below
    // would include earlier cases.
    saved.clear();
    completions.clear();
    open(c.items(*this));
    ASSERT_TRUE(sheet->hasDecided());
    EXPECT_EQ(sheet->documentsForPreview().size(), c.documents);
    EXPECT_EQ(alertMessage(), c.alert);
    // Checked while the alert is still up: in the "three offered, one valid" case the picker must
    // be absent here and present after OK.
    EXPECT_EQ(sheet->documentPickerController() != nullptr, c.picker);
    if (c.picker) {
      EXPECT_EQ(sheet->importButton()->isEnabled(), c.documents == 1);
    }
    if (c.alert) {
      ASSERT_TRUE(driver.pickAlertAction("OK"));
      driver.finishTransitions();
      // Only the some-invalid alert goes on to the picker; the others end the request.
      EXPECT_EQ(completions.size(), c.documents ? 0u : 1u);
      EXPECT_EQ(sheet->documentPickerController() != nullptr, c.documents > 0);
    }
    EXPECT_TRUE(saved.empty());
  }
  // Only locked.zip may report a locked entry, so one record is expected over all the cases.
  EXPECT_EQ(counter(kSMCDACounterPasswordProtected), std::vector<std::int64_t>{1});
}

// Hostile or damaged documents: each refused, the sheet naming why, and nothing saved.
TEST_F(ShareTest, EachRefusedDocumentIsNamedWithItsReason) {
  const std::string refused = SMLocalizedCDAString("CDA_SHARE_REFUSED_DOCUMENTS");
  const std::string valid = cda("Visit summary");
  // Ten bytes over the limit and not XML at all, so the "too large" text also shows that size is
  // judged before content.
  const std::string big(platform::health::kSMMaximumDocumentBytes + 10, 'x');
  // Writes the content byte for byte under the device root, for inputs that the archive helper
  // cannot produce.
  auto file = [this](const std::string& name, const std::string& content) {
    const fs::path path = driver.deviceRoot() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  };
  auto xmlFile = [](const std::string& path) { return SMShareItem{{"public.xml"}, path, std::nullopt}; };
  struct Case {
    const char* name;
    std::function<std::vector<SMShareItem>(ShareTest&)> items;
    std::string alert;
    bool picker = false;  // the alert's button goes on to the picker
  };
  const std::vector<Case> cases = {
      {"an entity declaration", [](ShareTest& t) {
         // The entity points at a local file. The refusal must come from the declaration itself,
         // before the reference in the title is ever expanded.
         return std::vector<SMShareItem>{t.xmlItem("<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                                   "<ClinicalDocument><title>&x;</title></ClinicalDocument>")};
       }, refused + "\n\u201cThe shared document\u201d declares a document type with entities, which is not accepted."},
      {"a truncated file", [&](ShareTest&) {
         return std::vector<SMShareItem>{xmlFile(file("cut.xml", valid.substr(0, valid.size() / 2)))};
       }, refused + "\n\u201ccut.xml\u201d is not a complete XML document; it may be damaged or cut short."},
      {"a 100 MiB file", [&](ShareTest& t) {
         const std::string path = (t.driver.deviceRoot() / "huge.xml").string();
         std::ofstream(path) << "<ClinicalDocument>";
         // Extends the file with zero bytes to 104,857,600 without writing them out, so the case
         // stays cheap while the reported size is far above the limit.
         fs::resize_file(path, 100u * 1024 * 1024);
         return std::vector<SMShareItem>{xmlFile(path)};
       }, refused + "\n\u201chuge.xml\u201d is too large to import (a document may hold up to 5 MB)."},
      {"an archive entry too large to read, beside a locked one", [&](ShareTest& t) {
         // With two different reasons the general heading is used and each entry is named in
         // archive order, unlike the archive holding just a locked entry, which gets the password
         // alert.
         return std::vector<SMShareItem>{t.zipItem(t.zip("big.zip", {{"big.xml", big}, {"locked.xml", std::string(64, '\0')}}))};
       }, refused + "\n\u201cbig.xml\u201d is too large to import (a document may hold up to 5 MB)."
                    "\n\u201clocked.xml\u201d is password-protected."},
      {"a damaged archive", [&](ShareTest& t) {
         return std::vector<SMShareItem>{t.zipItem(file("damaged.zip", "PK\x03\x04 not really an archive"))};
       }, refused + "\nThe archive \u201cdamaged.zip\u201d is damaged and could not be read."},
      {"an archive of 100,000 entries", [](ShareTest& t) {
         // 100,000 fillers and doc.xml make 100,001 entries against a limit of 1,000. The valid
         // doc.xml must not be offered either, as the archive is refused whole.
         return std::vector<SMShareItem>{t.zipItem(t.zip("many.zip", {{"doc.xml", cda("Good")}}, 100000))};
       }, refused + "\nThe archive \u201cmany.zip\u201d holds too many files or too much data to import (at most 1,000 files "
                    "and 64 MB)."},
      {"a device in place of a file", [](ShareTest& t) {
         // Reading this device never reaches an end, so it has to be turned down before its
         // content is read. It is shared once as an archive and once as XML, hence two equal
         // lines.
         return std::vector<SMShareItem>{t.zipItem("/dev/zero"), {{"public.xml"}, std::string("/dev/zero"), std::nullopt}};
       }, refused + "\n\u201czero\u201d could not be read.\n\u201czero\u201d could not be read."},
      {"XML that is no clinical document", [](ShareTest& t) {
         // The same kind of XML is skipped silently beside a good document; here nothing can be
         // offered, so it is named.
         return std::vector<SMShareItem>{t.xmlItem("<Submission/>")};
       }, refused + "\n\u201cThe shared document\u201d is not a clinical document."},
      {"a document that does not validate", [](ShareTest& t) {
         return std::vector<SMShareItem>{t.zipItem(t.zip("bad.zip", {{"bad.xml", cda("Bad", false)}}))};
       }, SMLocalizedCDAString("CDA_SHARE_NO_VALID_DOCUMENTS") + "\n\u201cbad.xml\u201d is not a valid clinical document."},
      {"a valid document beside one too large", [&](ShareTest& t) {
         // index.xml goes unnamed because good.xml can be offered, while big.xml is still
         // reported. OK then leads to the picker with the remaining document.
         return std::vector<SMShareItem>{t.zipItem(t.zip("mixed.zip", {{"good.xml", valid}, {"big.xml", big}, {"index.xml", "<x/>"}}))};
       }, refused + "\n\u201cbig.xml\u201d is too large to import (a document may hold up to 5 MB).", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    saved.clear();
    completions.clear();
    open(c.items(*this));
    ASSERT_TRUE(sheet->hasDecided());
    EXPECT_EQ(alertMessage(), c.alert);
    // Every case here raises an alert, and the picker must wait until it is answered, even where a
    // good document remains.
    EXPECT_FALSE(sheet->documentPickerController());
    ASSERT_TRUE(driver.pickAlertAction("OK"));
    driver.finishTransitions();
    EXPECT_EQ(sheet->documentPickerController() != nullptr, c.picker);
    EXPECT_EQ(completions.size(), c.picker ? 0u : 1u);
    EXPECT_TRUE(saved.empty());
  }
  // An entry too large to read is not taken for a locked one: only the archive that held
  // a locked entry reported one.
  EXPECT_EQ(counter(kSMCDACounterPasswordProtected), std::vector<std::int64_t>{1});
}

TEST_F(ShareTest, AFailedSaveIsShownWithTheStoresErrorAndEndsTheRequestWithIt) {
  saveError = Error::withDescription("com.orvek.healthd", 5, "The health database is full");
  open({xmlItem(cda("Visit summary"))});
  ASSERT_TRUE(driver.tap("text:Import"));
  driver.finishTransitions();
  EXPECT_EQ(alertMessage(), std::string("The health database is full"));
  // The request stays open while the error is on screen; OK then completes it with the store's own
  // error, code 5 included.
  EXPECT_TRUE(completions.empty());
  ASSERT_TRUE(driver.pickAlertAction("OK"));
  driver.finishTransitions();
  ASSERT_EQ(completions.size(), 1u);
  ASSERT_TRUE(completions[0]);
  EXPECT_EQ(completions[0]->code(), 5);
  EXPECT_EQ(counter(kSMCDACounterFailed), std::vector<std::int64_t>{1});
}

}  // namespace
}  // namespace dispensa
