/*
 * Checks how a pairing report takes in failures and what can be read back from it. The first
 * failure recorded sets the subreason and, derived from it, the reason; later ones leave both
 * alone. The report string, detailed error, description and archive are then built from that
 * state, so the tables here show which code yields which string and numbers. The archive tests go
 * through roundTrip or through a small encoder that passes itself off as the report's class.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "daemons/registry/core/reports/ZRPairingReport.h"
#include "platform/base/Archive.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace quellind::testing {
namespace {

using platform::Error;
using platform::Value;
namespace archive = platform::archive;

// Uses EXPECT and null returns because GoogleTest's ASSERT macros need a void function. A null
// result means a failure was already noted, and the caller must stop before dereferencing it.
std::shared_ptr<ZRPairingReport> roundTrip(const ZRPairingReport& report) {
  auto data = archive::KeyedArchiver::archivedData(report);
  EXPECT_TRUE(data.ok());
  if (!data.ok()) return nullptr;
  auto decoded = archive::KeyedUnarchiver::unarchiveObjectOfClass<ZRPairingReport>(data.value());
  EXPECT_TRUE(decoded.ok());
  return decoded.ok() ? decoded.value() : nullptr;
}

TEST(PairingReport, StartsAsASuccessOfTheMagicTypeWithDropoutsNotMeasured) {
  ZRPairingReport report;
  EXPECT_EQ(report.tlmdReportString(), "pairSuccess");
  EXPECT_EQ(report.pairingType(), 1u);
  EXPECT_TRUE(report.shouldFilePairingReport());
  // -1 stands for "not measured", which keeps it apart from a measured count of 0.
  EXPECT_EQ(report.lossOfRVXConnectivity(), -1);
  EXPECT_FALSE(report.isErrorSet());
  EXPECT_FALSE(report.detailedError().has_value());
}

TEST(PairingReport, SubreasonsSetTheirReasonAndTheFirstFailureWins) {
  struct Case {
    std::uint32_t subreason;
    std::uint32_t reason;
  } cases[] = {{1, 0}, {11, 5}, {19, 1}, {23, 2}, {31, 4}, {39, 1}, {40, 200}, {43, 0}, {77, 200}, {200, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subreason);
    ZRPairingReport report;
    report.setSubreason(c.subreason);
    EXPECT_EQ(report.subreason(), c.subreason);
    EXPECT_EQ(report.reason(), c.reason);
    // Subreasons 1 and 43 map to reason 0 and still count as an error, so the flag can't be
    // derived from a non-zero reason.
    EXPECT_TRUE(report.isErrorSet());
    report.setSubreason(19);
    // For the row that starts with 19, the setSubreason(19) above changes nothing, so this call is
    // its real test: code 28 would otherwise turn it into subreason 38.
    report.setSubreasonWithPairingError(Error(kZRRegistryErrorDomain, 28));
    EXPECT_EQ(report.subreason(), c.subreason);
    EXPECT_EQ(report.reason(), c.reason);
  }
}

TEST(PairingReport, PairingErrorsMapToReportStringsAndSubreasons) {
  struct Case {
    std::int64_t code;
    const char* reportString;
    std::uint32_t subreason;
    std::uint32_t reason;
  } cases[] = {{0, "hlnError", 29, 4},          {1, "alreadyPairedError", 43, 0}, {28, "badPINError", 38, 0},
               {20, "missingError20", 200, 200}, {36, "pairedDeviceNotCompatibleWithFlitover", 42, 200},
               {37, "missingError37", 200, 200}, {-3, "missingError-3", 200, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ZRPairingReport report;
    report.setSubreasonWithPairingError(Error(kZRRegistryErrorDomain, c.code));
    EXPECT_EQ(report.tlmdReportString(), c.reportString);
    EXPECT_EQ(report.subreason(), c.subreason);
    EXPECT_EQ(report.reason(), c.reason);
    EXPECT_TRUE(report.isErrorSet());
  }
}

TEST(PairingReport, AClientAbortKeepsItsStringsAgainstLaterErrors) {
  ZRPairingReport report;
  // A null name doesn't use up the single assignment, so "Setup" is still accepted after it, while
  // "Other" is not.
  report.setProcessName(std::nullopt);
  report.setProcessName("Setup");
  report.setProcessName("Other");
  report.setAbortPairingReason("user left");
  report.setAbortPairingReason("again");
  report.setTlmdReportString("pairingAborted.Setup.user left");
  report.setSubreason(35);
  // Code 6 may replace neither the abort string nor subreason 35, since both were set before it
  // arrived.
  report.setSubreasonWithPairingError(Error(kZRRegistryErrorDomain, 6));
  EXPECT_EQ(report.processName(), "Setup");
  EXPECT_EQ(report.abortPairingReason(), "user left");
  EXPECT_EQ(report.tlmdReportString(), "pairingAborted.Setup.user left");
  EXPECT_EQ(report.subreason(), 35u);
  EXPECT_EQ(report.reason(), 5u);
  report.setSubmitted(true);
  // Submission is one-way: once true, the flag can't be taken back.
  report.setSubmitted(false);
  EXPECT_TRUE(report.submitted());
}

TEST(PairingReport, SubreasonZeroRecordsNothingAndANullStringIsFilledIn) {
  ZRPairingReport report;
  report.setSubreason(0);
  EXPECT_FALSE(report.isErrorSet());
  // A new report holds "pairSuccess", and setSubreason alone leaves that in place. Only after the
  // string is cleared does subreason 16 supply "missingOWDError16".
  report.setTlmdReportString(std::nullopt);
  report.setSubreason(16);
  EXPECT_EQ(report.tlmdReportString(), "missingOWDError16");
}

TEST(PairingReport, DetailedErrorCarriesTheCodesAndTheirNames) {
  ZRPairingReport bare;
  bare.setSubreason(77);
  auto error = bare.detailedError();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain(), "com.orvek.VeskRegistry");
  EXPECT_EQ(error->code(), 0);
  EXPECT_EQ(error->userInfo()["reason"].asUInt64(), 200u);
  EXPECT_EQ(error->userInfo()["subreason"].asUInt64(), 77u);
  EXPECT_EQ(error->userInfo()["reasonString"].stringValue(), "ZRPairingReportReasonOther");
  // 77 has no name, so the key is left out instead of holding an empty or invented one.
  EXPECT_FALSE(error->userInfo().contains("subreasonString"));

  ZRPairingReport withOriginal;
  withOriginal.setOriginalError(
      Error("com.example.pairing", 12, {{"subreasonString", Value("stale")}, {"detail", Value("kept")}}));
  withOriginal.setSubreason(40);
  // The original error lends its domain, code and extra entries, and the report's own keys are
  // laid over them. As 40 yields no name, the "stale" entry is removed, or it would describe a
  // different failure.
  error = withOriginal.detailedError();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain(), "com.example.pairing");
  EXPECT_EQ(error->code(), 12);
  EXPECT_EQ(error->userInfo()["detail"].stringValue(), "kept");
  EXPECT_FALSE(error->userInfo().contains("subreasonString"));
}

TEST(PairingReport, DescriptionNamesTheCodes) {
  ZRPairingReport report;
  report.setSubreason(38);
  report.incrementIncorrectPINcount();
  report.setPairingType(2);
  // Unset strings print as "(null)" and the flag as 0. The report string still reads "pairSuccess"
  // because subreason 38 was set without a pairing error.
  EXPECT_EQ(report.description(),
            "Reason: ZRPairingReportReasonSuccessOrUserAbort\tSubreason: ZRPairingReportSubreasonCompanionBluetoothBadPIN"
            "\tIncorrect PIN Count: 1\tPairing Type: ZRPairingReportAttemptTypePIN\tIs Automated: 0"
            "\tTLMD ReportString: pairSuccess\tProcess Name: (null)\tAbort Pairing Reason: (null)");
}

TEST(PairingReport, ArchivedFieldsRoundTripAndTheRestDoNot) {
  ZRPairingReport report;
  report.setSubreasonWithPairingError(Error(kZRRegistryErrorDomain, 13));
  report.setOriginalError(Error(kZRRegistryErrorDomain, 13, {{"detail", Value("link")}}));
  report.setProcessName("Setup");
  report.setAbortPairingReason("gone");
  report.setIncorrectPINcount(2);
  // 2 differs both from a new report's 1 and from the 0 read when the key is absent, so a lost key
  // would show.
  report.setPairingType(2);
  report.setIsAutomated(true);
  report.setSubmitted(true);
  report.setKivraBuild("20A100");
  report.setKivraHardware("Wrist9,1");
  report.setKivraMaxPairingVersion(9);
  report.setShouldFilePairingReport(false);
  report.setLossOfRVXConnectivity(4);
  report.setKivraSerial("SAMPLE-SERIAL");
  report.setAttemptCounter(3);

  auto decoded = roundTrip(report);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->reason(), 1u);
  EXPECT_EQ(decoded->subreason(), 20u);
  EXPECT_EQ(decoded->tlmdReportString(), "rvxConnectTimeoutError");
  EXPECT_EQ(decoded->originalError(), report.originalError());
  EXPECT_EQ(decoded->processName(), "Setup");
  EXPECT_EQ(decoded->abortPairingReason(), "gone");
  EXPECT_EQ(decoded->incorrectPINcount(), 2u);
  EXPECT_EQ(decoded->pairingType(), 2u);
  EXPECT_TRUE(decoded->isAutomated());
  EXPECT_TRUE(decoded->submitted());
  EXPECT_EQ(decoded->kivraBuild(), "20A100");
  EXPECT_EQ(decoded->kivraHardware(), "Wrist9,1");
  EXPECT_EQ(decoded->kivraMaxPairingVersion(), 9);
  EXPECT_FALSE(decoded->shouldFilePairingReport());
  EXPECT_EQ(decoded->lossOfRVXConnectivity(), 4);
  // The serial number and the attempt counter are not archived, so they come back unset and 0
  // although both were set above.
  EXPECT_FALSE(decoded->kivraSerial().has_value());
  EXPECT_EQ(decoded->attemptCounter(), 0u);
}

// An archive written before the report measured dropouts, or with fewer keys.
class OlderReport final : public archive::Codable {
 public:
  // Borrows the report's class name so that the unarchiver builds a ZRPairingReport from these
  // three keys.
  std::string_view className() const override { return ZRPairingReport::kClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override {
    coder.encodeInt64("reason", 2);
    coder.encodeInt64("subreason", 23);
    coder.encodeString("tlmdReportString", "initialPropertySendFailure");
  }
};

TEST(PairingReport, AnOlderArchiveReadsAsNotMeasuredRatherThanZeroDropouts) {
  auto data = archive::KeyedArchiver::archivedData(OlderReport());
  ASSERT_TRUE(data.ok());
  auto decoded = archive::KeyedUnarchiver::unarchiveObjectOfClass<ZRPairingReport>(data.value());
  ASSERT_TRUE(decoded.ok());
  const auto& report = *decoded.value();
  EXPECT_EQ(report.lossOfRVXConnectivity(), -1);
  // Absent keys don't fall back to a new report's values: the type reads 0, not 1, and filing
  // reads false, not true. The dropout count is the exception and reads -1.
  EXPECT_EQ(report.pairingType(), 0u);
  EXPECT_FALSE(report.shouldFilePairingReport());
  EXPECT_EQ(report.subreason(), 23u);
  EXPECT_EQ(report.tlmdReportString(), "initialPropertySendFailure");
}

}  // namespace
}  // namespace quellind::testing
