// health-requester with Guardane and health-service on a private bus: the sheet in the
// app's window, the statuses Allow stores, and a request for another app refused with
// nothing stored while everything serves on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/base/UserDefaults.h"
#include "platform/health/documents/testing/StoredZip.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"
#include "platform/base/testing/WaitUntil.h"

namespace {

class HealthRequesterTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  std::string runRequester(const std::string& script) {
    const std::string path = bus_.deviceRoot() + "/requester-script.txt";
    std::ofstream(path) << script;
    return platform::testing::commandOutput(std::string("'") + HEALTH_REQUESTER_PATH + "' '" + bus_.deviceRoot() +
                                            "/requester' --script '" + path + "' 2>&1");
  }
  std::string documents() {
    return platform::testing::commandOutput(std::string("'") + HEALTH_TOOL_PATH + "' list CDADocument 2>/dev/null");
  }
  std::size_t documentCount() {
    const std::string out = documents();
    return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
  }
  // A zip of one clinical document, with `fillers` empty entries after it.
  std::string recordsZip(const std::string& name, std::size_t fillers = 0) {
    const std::string path = bus_.deviceRoot() + "/" + name;
    platform::testing::StoredZip zip(path);
    std::ifstream in(VISIT_SUMMARY_PATH);
    zip.add("IHE_XDM/SUBSET01/DOC0001.XML", std::string(std::istreambuf_iterator<char>(in), {}));
    for (std::size_t i = 0; i < fillers; ++i) zip.add("IHE_XDM/filler/" + std::to_string(i) + ".txt", "");
    zip.close();
    return path;
  }
  std::string authorizations(const std::string& type) {
    return platform::testing::commandOutput(std::string("'") + HEALTH_TOOL_PATH + "' authorizations " + type + " 2>&1");
  }
};

TEST_F(HealthRequesterTest, AllowStoresWhatTheSheetSwitchedOnAndAnotherAppsRequestWritesNothing) {
  const std::string out = runRequester(
      "tap \"Ask for Another App's Records\"\nawaitfinished\n"
      "tap \"Ask for Health Access\"\nawaitsheet\nsheet\nsheettap read-HeartRate\nsheettap share-StepCount\n"
      "sheettap Allow\nawaitfinished\n");
  // The other app's request: the sheet was shown and refused at once, nothing begun.
  EXPECT_NE(out.find("Finished with error: "), std::string::npos) << out;
  EXPECT_NE(out.find("com.example.other-app's"), std::string::npos) << out;
  // The app's own request, shown and allowed in its window.
  // Named as a person reads them: the app by its name, the types by theirs.
  EXPECT_NE(out.find("Health Requester would like to access your health data"), std::string::npos) << out;
  EXPECT_EQ(out.find("com.example.health-requester would like"), std::string::npos) << out;
  EXPECT_NE(out.find("awaitfinished: Finished\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
  EXPECT_EQ(out.find("no sheet was shown"), std::string::npos) << out;
  EXPECT_EQ(authorizations("HeartRate"), "com.example.health-requester 103\n");
  EXPECT_EQ(authorizations("StepCount"), "com.example.health-requester 102\n");
}

TEST_F(HealthRequesterTest, DontAllowStoresNeitherForEveryTypeAsked) {
  const std::string out = runRequester(
      "tap \"Ask for Health Access\"\nawaitsheet\nsheettap read-HeartRate\nsheettap \"Don't Allow\"\nawaitfinished\n");
  EXPECT_NE(out.find("awaitfinished: Finished\n"), std::string::npos) << out;
  EXPECT_EQ(authorizations("HeartRate"), "com.example.health-requester 104\n");
  EXPECT_EQ(authorizations("StepCount"), "com.example.health-requester 104\n");
}

TEST_F(HealthRequesterTest, HostileSharesWriteNothingAndTheNextShareLandsOneDocument) {
  const std::string hostile = bus_.deviceRoot() + "/hostile.xml";
  std::ofstream(hostile) << "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">]>\n"
                            "<ClinicalDocument><title>&lol2;</title></ClinicalDocument>\n";
  // A document naming a file of this device as an entity: never read, never stored.
  const std::string outside = bus_.deviceRoot() + "/outside.xml";
  std::ofstream(bus_.deviceRoot() + "/secret.txt") << "Quillon Ashgrove, allergy: penicillin\n";
  std::ofstream(outside) << "<?xml version=\"1.0\"?>\n<!DOCTYPE d [<!ENTITY x SYSTEM \"file://" << bus_.deviceRoot()
                         << "/secret.txt\">]>\n<ClinicalDocument xmlns=\"urn:hl7-org:v3\"><title>&x;</title></ClinicalDocument>\n";
  const std::string many = recordsZip("many.zip", 100000);
  // A clinical document cut short, and a file of 100 MiB (sparse: nothing is written).
  const std::string truncated = bus_.deviceRoot() + "/truncated.xml";
  {
    std::ifstream in(VISIT_SUMMARY_PATH);
    const std::string whole(std::istreambuf_iterator<char>(in), {});
    std::ofstream(truncated) << whole.substr(0, whole.size() / 2);
  }
  const std::string huge = bus_.deviceRoot() + "/huge.xml";
  std::ofstream(huge) << "<ClinicalDocument>";
  std::filesystem::resize_file(huge, 100u * 1024 * 1024);
  const std::string good = recordsZip("records.zip");
  auto refused = [](const std::string& path) {
    return "share " + path + "\nawaitsheet\nawaitsheettext OK\nsheet\nsheettap OK\nawaitfinished\n";
  };
  const std::string out = runRequester(
      refused(hostile) + refused(outside) + refused(many) + refused(truncated) + refused(huge) +
      "share " + good + "\nawaitsheet\nawaitsheettext Import\nsheet\nsheettap Import\nawaitfinished\n");
  EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
  EXPECT_EQ(out.find("no sheet was shown"), std::string::npos) << out;
  // Each refused with its reason named.
  auto count = [&out](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("These documents cannot be imported:"), 5u) << out;
  EXPECT_EQ(count("There are no health documents to import."), 0u) << out;
  for (const char* reason : {"\u201chostile.xml\u201d declares a document type with entities, which is not accepted.",
                             "\u201coutside.xml\u201d declares a document type with entities, which is not accepted.",
                             "The archive \u201cmany.zip\u201d holds too many files or too much data to import",
                             "\u201ctruncated.xml\u201d is not a complete XML document; it may be damaged or cut short.",
                             "\u201chuge.xml\u201d is too large to import (a document may hold up to 5 MB)."})
    EXPECT_EQ(count(reason), 1u) << reason << "\n" << out;
  EXPECT_NE(out.find("Visit summary: sprained wrist"), std::string::npos) << out;
  EXPECT_EQ(out.find("Quillon"), std::string::npos) << out;
  const std::string stored = documents();
  EXPECT_EQ(documentCount(), 1u) << stored;
  EXPECT_NE(stored.find("com.orvek.Viduva.Dispensa"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("Quillon"), std::string::npos) << stored;
}

// The records the user turns on in the picker are the ones the app's query of its records
// then gives it: the imported document, by its title.
TEST_F(HealthRequesterTest, TheRecordTheUserTurnsOnIsTheOneTheAppsQueryReads) {
  const std::string good = recordsZip("records.zip");
  const std::string out = runRequester(
      "share " + good + "\nawaitsheet\nawaitsheettext Import\nsheettap Import\nawaitfinished\n"
      "tap \"Ask for Health Records\"\nawaitsheet\nsheet\nsheettap document-0\nsheettap Done\nawaitfinished\n");
  EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
  EXPECT_NE(out.find("awaitfinished: Finished; 1 of 1 records may be read; it reads 1: Visit summary: sprained wrist"),
            std::string::npos)
      << out;
}

// Dispensa killed while health-service holds its save: one document or none, never a part
// of one, and the next share is served.
TEST_F(HealthRequesterTest, KillingDispensaMidSaveStoresOneDocumentOrNone) {
  const std::string good = recordsZip("records.zip");
  // health-service answers a save only after a while (its device setting).
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("SaveDelay", platform::Value(std::int64_t{2}), "com.orvek.healthd").ok());
  // It reads the setting as it starts.
  ASSERT_TRUE(platform::ipc::testing::stopServiceOwning("com.orvek.healthd"));
  const std::string go = bus_.deviceRoot() + "/go";
  const std::string transcript = bus_.deviceRoot() + "/transcript.txt";
  const std::string path = bus_.deviceRoot() + "/requester-script.txt";
  std::ofstream(path) << "share " << good << "\nawaitsheet\nawaitsheettext Import\nsheettap Import\nawaitfile " << go << " 60\n";
  const std::string command = std::string("'") + HEALTH_REQUESTER_PATH + "' '" + bus_.deviceRoot() + "/requester' --script '" +
                              path + "' >'" + transcript + "' 2>&1";
  std::thread requester([command] { (void)std::system(command.c_str()); });
  auto tapped = [&transcript] {
    std::ifstream in(transcript);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.find("sheettap Import") != std::string::npos;
  };
  // The import was tapped: Dispensa's save is on its way to health-service, which holds it.
  const bool seen = platform::testing::waitUntil(tapped, 60);
  const std::string reply = platform::testing::commandOutput(
      "dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetConnectionUnixProcessID "
      "string:com.orvek.Viduva.Dispensa 2>/dev/null");
  const auto at = reply.find("uint32 ");
  const pid_t dispensa = at == std::string::npos ? 0 : std::atoi(reply.c_str() + at + 7);
  if (dispensa > 0) ::kill(dispensa, SIGKILL);
  std::ofstream(go) << "go";
  requester.join();
  ASSERT_TRUE(seen) << "the import was never tapped";
  ASSERT_GT(dispensa, 0);
  // A save of our own, held as long and queued after Dispensa's: once it is answered,
  // health-service has stored the save it took from Dispensa whole, or never took one.
  ASSERT_EQ(std::system((std::string("'") + HEALTH_TOOL_PATH + "' add StepCount 12 count >/dev/null 2>&1").c_str()), 0);
  const std::size_t afterKill = documentCount();
  EXPECT_LE(afterKill, 1u) << documents();
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("SaveDelay", platform::Value(std::int64_t{0}), "com.orvek.healthd").ok());
  ASSERT_TRUE(platform::ipc::testing::stopServiceOwning("com.orvek.healthd"));
  const std::string out = runRequester("share " + good + "\nawaitsheet\nawaitsheettext Import\nsheettap Import\nawaitfinished\n");
  EXPECT_NE(out.find("awaitfinished: Finished sharing\n"), std::string::npos) << out;
  EXPECT_EQ(documentCount(), afterKill + 1) << documents();
}

}  // namespace

