// A bundle's seal holds while nothing in it changes, and no link or stray file passes as
// sealed; a profile-signed bundle also needs the user's trust of its team when asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/notify/Notify.h"

namespace platform::codesign {
namespace {

namespace fs = std::filesystem;

// Makes missing parent folders and replaces an existing file, so the cases use it both to add
// files and to change them.
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are written before the
  // bundle is sealed or checked.
  std::ofstream(path, std::ios::binary) << text;
}

// Builds an unsealed bundle with a second app nested under Watch, so the seal has to reach files
// in subfolders. The payload is 300 * 1024 = 307,200 bytes.
fs::path makeBundle(const fs::path& root) {
  fs::path bundle = root / "source/Tallyo.app";
  writeFile(bundle / "Info.plist", "<plist><dict/></plist>");
  writeFile(bundle / "Watch/Wrist.app/payload.bin", std::string(300 * 1024, 'q'));
  writeFile(bundle / "Watch/Wrist.app/Info.plist", "<plist><dict/></plist>");
  return bundle;
}

constexpr ValidationOptions kHonouringTrust{.validateSignatureOnly = true, .respectUserProfileTrust = true};

TEST(CodeSignatureTest, ASealHoldsOnlyWhileTheBundleIsExactlyAsSealed) {
  struct Case {
    const char* name;
    // Gets the bundle already sealed, and the device root for things placed outside the bundle.
    std::function<void(const fs::path& bundle, const fs::path& root)> change;
    std::int32_t result;
  };
  const Case cases[] = {
      {"untouched", [](const fs::path&, const fs::path&) {}, kCodeSignatureValid},
      {"a file changed, same size",
       [](const fs::path& b, const fs::path&) { writeFile(b / "Watch/Wrist.app/Info.plist", "<plist><dict/></plisx>"); },
       kCodeSignatureModified},
      {"a file added", [](const fs::path& b, const fs::path&) { writeFile(b / "Watch/extra.txt", "x"); },
       kCodeSignatureModified},
      {"a file removed", [](const fs::path& b, const fs::path&) { fs::remove(b / "Watch/Wrist.app/payload.bin"); },
       kCodeSignatureModified},
      {"a sealed file replaced by a link to the same bytes outside",
       [](const fs::path& b, const fs::path& root) {
         // The bytes behind the link equal the sealed ones, so a digest taken through the link
         // would match. The case passes only if the link itself is refused.
         writeFile(root / "outside.plist", "<plist><dict/></plist>");
         fs::remove(b / "Info.plist");
         fs::create_symlink(root / "outside.plist", b / "Info.plist");
       },
       kCodeSignatureModified},
      {"a link to a folder outside added",
       [](const fs::path& b, const fs::path& root) { fs::create_directory_symlink(root, b / "Watch/escape"); },
       kCodeSignatureModified},
      {"an empty folder added", [](const fs::path& b, const fs::path&) { fs::create_directories(b / "Empty"); },
       kCodeSignatureValid},
      {"the seal removed", [](const fs::path& b, const fs::path&) { fs::remove(b / kSealPath); }, kCodeSignatureMissing},
      {"the seal damaged", [](const fs::path& b, const fs::path&) { writeFile(b / kSealPath, "garbage"); },
       kCodeSignatureDamaged},
      {"the seal is a list",
       [](const fs::path& b, const fs::path&) {
         // A well-formed property list, but an array where a dictionary is due: decoding succeeds,
         // so the check of its shape has to fail it.
         auto bytes = plist::encode(Value(Array{Value("files")}), plist::Format::Binary);
         ASSERT_TRUE(bytes);
         writeFile(b / kSealPath, std::string(bytes->begin(), bytes->end()));
       },
       kCodeSignatureDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh root and bundle, so one change cannot affect the next result.
    platform::testing::TemporaryDeviceRoot root;
    fs::path bundle = makeBundle(root.path());
    ASSERT_TRUE(sealBundle(bundle).ok());
    c.change(bundle, root.path());
    EXPECT_EQ(validateBundle(bundle, kHonouringTrust), c.result) << codeSigningErrorText(validateBundle(bundle, kHonouringTrust));
  }
  platform::testing::TemporaryDeviceRoot root;
  EXPECT_EQ(validateBundle(root.path() / "none.app", kHonouringTrust), kCodeSignatureMissing);
  // A bundle holding a link cannot be sealed at all.
  fs::path bundle = makeBundle(root.path());
  // The link's target need not exist, as create_symlink does not look at it.
  fs::create_symlink("/etc/hostname", bundle / "hostname");
  EXPECT_FALSE(sealBundle(bundle).ok());
  // makeBundle writes no seal, so this result shows that the failed sealBundle left none behind.
  EXPECT_EQ(validateBundle(bundle, kHonouringTrust), kCodeSignatureMissing);
}

// Takes one seal through untrusted, trusted and revoked. The bundle's files stay the same until
// the last step, so the changing answers come from the user's settings alone.
TEST(CodeSignatureTest, AProfileSignedBundleNeedsTheUsersTrustOfItsTeamWhenAsked) {
  platform::testing::TemporaryDeviceRoot root;
  notify::useInProcess();
  // Both registrations come before any change of trust, so the checks below see what
  // setProfileTeamTrusted posts.
  auto set = notify::registerCheck(kProfileTrustSetNotification);
  auto revoked = notify::registerCheck(kProfileTrustRevokedNotification);
  fs::path bundle = makeBundle(root.path());
  ASSERT_TRUE(sealBundle(bundle, std::string("EXAMPLETM7")).ok());

  EXPECT_EQ(validateBundle(bundle, kHonouringTrust), kCodeSignatureProfileNotTrusted);
  // respectUserProfileTrust keeps its default of false here, so the same untrusted bundle is
  // valid.
  EXPECT_EQ(validateBundle(bundle, {.validateSignatureOnly = true}), kCodeSignatureValid);
  ASSERT_TRUE(setProfileTeamTrusted("EXAMPLETM7", true).ok());
  EXPECT_TRUE(notify::check(set.token));
  EXPECT_FALSE(notify::check(revoked.token));
  EXPECT_TRUE(isProfileTeamTrusted("EXAMPLETM7"));
  // One character short of the trusted team: the match is on the whole identifier, not on a
  // prefix.
  EXPECT_FALSE(isProfileTeamTrusted("EXAMPLETM"));
  EXPECT_EQ(validateBundle(bundle, kHonouringTrust), kCodeSignatureValid);

  // Another team's trust leaves this one as it is; withdrawing it is told as a revocation.
  ASSERT_TRUE(setProfileTeamTrusted("OTHERTEAM1", true).ok());
  ASSERT_TRUE(setProfileTeamTrusted("EXAMPLETM7", false).ok());
  EXPECT_TRUE(notify::check(revoked.token));
  EXPECT_TRUE(isProfileTeamTrusted("OTHERTEAM1"));
  EXPECT_EQ(validateBundle(bundle, kHonouringTrust), kCodeSignatureProfileNotTrusted);
  // A bundle signed without a profile needs no team's trust.
  ASSERT_TRUE(sealBundle(bundle).ok());
  // EXAMPLETM7 is untrusted again by now, so a valid answer shows that sealing anew dropped the
  // team from the seal.
  EXPECT_EQ(validateBundle(bundle, kHonouringTrust), kCodeSignatureValid);
}

}  // namespace
}  // namespace platform::codesign
