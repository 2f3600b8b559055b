// The account store on a fresh device root: the file it reads, passwords kept only in the
// keychain, the scripted paired-device answers, and the terms request over loopback HTTPS.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/accounts/ACAccountStore.h"
#include "platform/accounts/OAGenericTermsUIRequest.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/testing/HttpsServer.h"

namespace platform::accounts {
namespace {

ACAccount cloud(std::string id, std::string user) {
  ACAccount account;
  account.identifier = std::move(id);
  account.accountTypeIdentifier = ACAccountTypeIdentifierOrvekAccount;
  account.username = std::move(user);
  account.altDSID = "alt-1";
  account.primary = true;
  return account;
}

// Waits for an answer that comes on another queue.
template <class T>
class Answer {
 public:
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    changed_.notify_all();
  }
  std::optional<T> wait(double seconds = 30) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return value_.has_value(); });
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> value_;
};

// A deletion rewrites the file without the account; a store that could not be read, or an
// account it does not hold, leaves the file as it is.
TEST(AccountStoreTest, ADeletionWritesTheRestAndNeverOverwritesAnUnreadableFile) {
  testing::TemporaryDeviceRoot root;
  ACAccount managed = cloud("cloud-2", "tove@example.org");
  managed.managed = true;
  ASSERT_TRUE(ACAccountStore::writeAccounts({cloud("cloud-1", "mira@example.org"), managed}).ok());
  auto store = ACAccountStore::make();
  auto stranger = std::make_shared<ACAccount>(cloud("cloud-9", "nobody@example.org"));
  EXPECT_FALSE(store->removeAccount(stranger).ok());
  EXPECT_FALSE(store->removeAccount(nullptr).ok());
  ASSERT_TRUE(store->removeAccount(store->accountWithIdentifier("cloud-1")).ok());
  EXPECT_EQ(store->accounts().size(), 1u);
  auto reread = ACAccountStore::make();
  ASSERT_EQ(reread->accounts().size(), 1u);
  EXPECT_EQ(reread->accounts()[0]->identifier, "cloud-2");
  EXPECT_TRUE(reread->accounts()[0]->managed);  // the rewrite keeps what it does not change

  const auto path = files::devicePath(kAccountsPhonePath);
  ASSERT_TRUE(files::writeAtomically(path, dataFromString("{\"accounts\": [{\"identifier\""), files::DataProtection::None).ok());
  auto damaged = ACAccountStore::make();
  ASSERT_TRUE(damaged->loadError());
  EXPECT_FALSE(damaged->removeAccount(reread->accounts()[0]).ok());
  EXPECT_EQ(stringFromData(*files::readFile(path)), "{\"accounts\": [{\"identifier\"");
}

TEST(AccountStoreTest, ReadsTheAccountsFileAndKeepsPasswordsOutOfIt) {
  testing::TemporaryDeviceRoot root;
  ACAccount store1;
  store1.identifier = "store-1";
  store1.accountTypeIdentifier = ACAccountTypeIdentifierSorraStore;
  store1.username = "lena@example.org";
  store1.storeDSID = 4711;
  store1.active = true;
  ACAccount pellinOther;
  pellinOther.identifier = "pellin-0";
  pellinOther.accountTypeIdentifier = ACAccountTypeIdentifierRivaxen;
  pellinOther.service = RVXServiceNamePellin;
  pellinOther.kind = 2;
  auto withCredential = cloud("cloud-1", "lena@example.org");
  withCredential.credential = "Secret-Tulip-42";
  ASSERT_TRUE(ACAccountStore::writeAccounts({withCredential, store1, pellinOther}).ok());

  auto store = ACAccountStore::make();
  EXPECT_FALSE(store->loadError());
  ASSERT_EQ(store->accounts().size(), 3u);
  ASSERT_TRUE(store->oa_primaryOrvekAccount());
  EXPECT_EQ(store->oa_primaryOrvekAccount()->altDSID, std::optional<std::string>("alt-1"));
  EXPECT_FALSE(store->oa_primaryOrvekAccount()->credential) << "a credential never comes from the file";
  ASSERT_TRUE(store->activeSorraStoreAccount());
  EXPECT_EQ(store->activeSorraStoreAccount()->storeDSID, std::optional<std::int64_t>(4711));
  EXPECT_EQ(store->rvxAccountsForServiceName(RVXServiceNamePellin).size(), 1u);

  EXPECT_FALSE(store->credentialForAccount(*store->oa_primaryOrvekAccount()).ok());
  ASSERT_TRUE(store->saveVerifiedCredential(*store->oa_primaryOrvekAccount(), "Secret-Tulip-42").ok());
  auto credential = ACAccountStore::make()->credentialForAccount(*store->oa_primaryOrvekAccount());
  ASSERT_TRUE(credential.ok());
  EXPECT_EQ(*credential, "Secret-Tulip-42");
  auto file = files::readFile(files::devicePath(kAccountsPhonePath));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(stringFromData(*file).find("Secret-Tulip-42"), std::string::npos);
}

TEST(AccountStoreTest, ADamagedFileIsReportedAndLeftAsItIs) {
  testing::TemporaryDeviceRoot root;
  const auto path = files::devicePath(kAccountsPhonePath);
  ASSERT_TRUE(files::createDirectory(path.parent_path(), files::Intermediates::Create).ok());
  ASSERT_TRUE(files::writeAtomically(path, dataFromString("{\"accounts\": [tru"), files::DataProtection::None).ok());
  auto store = ACAccountStore::make();
  EXPECT_TRUE(store->loadError());
  EXPECT_TRUE(store->accounts().empty());
  EXPECT_EQ(stringFromData(*files::readFile(path)), "{\"accounts\": [tru");
}

TEST(AccountStoreTest, TheScriptedPairedDeviceAnswers) {
  testing::TemporaryDeviceRoot root;
  struct Case {
    const char* outcome;
    bool success;
    std::int64_t code;
  };
  const Case cases[] = {
      {"ok", true, 0},
      {"fail", false, -1},
      {"combined-fail", false, kOAErrorCombinedSignInFailed},
      {"proxied", false, kOAErrorProxiedAuthRequired},
      {"delay:0.05", true, 0},
  };
  auto account = std::make_shared<ACAccount>(cloud("cloud-1", "lena@example.org"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    ASSERT_TRUE(UserDefaults::shared()
                    .setAppValue(kPairedSaveOutcomeKey, Value(Dictionary{{"*", Value(c.outcome)}}), kAccountsSettingsDomain)
                    .ok());
    Answer<std::pair<bool, std::optional<Error>>> answer;
    ACAccountStore::make()->saveAccountToPairedDevice(
        account, {}, [&](bool success, const std::optional<Error>& error) { answer.set({success, error}); });
    auto got = answer.wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, c.success);
    if (c.success) continue;
    ASSERT_TRUE(got->second);
    EXPECT_EQ(got->second->domain(), kOAErrorDomain);
    EXPECT_EQ(got->second->code(), c.code);
    if (c.code == kOAErrorProxiedAuthRequired) {
      const Value* data = got->second->userInfo().find(kOAErrorDetailsProxiedDeviceDataKey);
      ASSERT_TRUE(data && data->isData());
      EXPECT_TRUE(CJDevice::deviceWithSerializedData(*data->asData()));
    }
  }
  // Silence: no answer at all.
  ASSERT_TRUE(UserDefaults::shared().setAppValue(kPairedSaveOutcomeKey, Value("silence"), kAccountsSettingsDomain).ok());
  Answer<bool> silent;
  ACAccountStore::make()->saveAccountToPairedDevice(account, {}, [&](bool success, const std::optional<Error>&) {
    silent.set(success);
  });
  EXPECT_FALSE(silent.wait(0.3));
}

TEST(AccountStoreTest, SerializedDeviceDataThatDoesNotDecodeGivesNoDevice) {
  EXPECT_FALSE(CJDevice::deviceWithSerializedData(dataFromString("not json")));
  EXPECT_FALSE(CJDevice::deviceWithSerializedData(dataFromString("{\"model\": \"W1\"}")));
  const CJDevice device{"Wren", "W1", "WS-2"};
  auto back = CJDevice::deviceWithSerializedData(device.serializedData());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->modelNumber, "W1");
}

class TermsRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto anchors = files::devicePath("/var/mobile/Library/Accounts/terms-anchors.pem");
    ASSERT_TRUE(certificate_.writeAnchor(anchors).ok());
    ASSERT_TRUE(UserDefaults::shared()
                    .setAppValue(kTermsTrustAnchorsKey, Value("/var/mobile/Library/Accounts/terms-anchors.pem"),
                                 kAccountsSettingsDomain)
                    .ok());
    ASSERT_TRUE(UserDefaults::shared().setAppValue(kGenericTermsURLKey, Value(server_.url("/terms")), kAccountsSettingsDomain).ok());
  }
  std::pair<std::optional<OAGenericTermsUIResponse>, std::optional<Error>> perform() {
    Answer<std::pair<std::optional<OAGenericTermsUIResponse>, std::optional<Error>>> answer;
    OAGenericTermsUIRequest request(Dictionary{{"terms", Value(Array{Value("Brelix")})}});
    request.performRequestWithHandler(
        [&](const std::optional<OAGenericTermsUIResponse>& response, const std::optional<Error>& error) {
          answer.set({response, error});
        });
    auto got = answer.wait(60);
    EXPECT_TRUE(got);
    return got.value_or(std::pair<std::optional<OAGenericTermsUIResponse>, std::optional<Error>>{});
  }
  testing::TemporaryDeviceRoot root_;
  testing::TestCertificate certificate_ = testing::TestCertificate::selfSigned("IP:127.0.0.1");
  testing::HttpsServer server_{certificate_};
};

TEST_F(TermsRequestTest, PostsTheParametersAndGetsTheMarkup) {
  server_.answer("/terms", 200, "<page title=\"Terms\"/>", {{"Content-Type", "application/xml"}});
  auto [response, error] = perform();
  ASSERT_FALSE(error) << error->description();
  ASSERT_TRUE(response);
  EXPECT_EQ(stringFromData(response->responseData), "<page title=\"Terms\"/>");
  ASSERT_EQ(server_.requests().size(), 1u);
  const auto request = server_.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("content-type"), std::optional<std::string>("application/json"));
  EXPECT_NE(request.body.find("Brelix"), std::string::npos);
}

TEST_F(TermsRequestTest, EveryFailureIsAnError) {
  server_.answer("/terms", 500, "oops");
  EXPECT_TRUE(perform().second);
  server_.answer("/terms", 200, "");
  EXPECT_TRUE(perform().second) << "an empty answer is no terms";
  server_.setBehaviour(testing::HttpsServer::Behaviour::Garbage, "/terms");
  EXPECT_TRUE(perform().second);
  // A server that is not https is never asked.
  ASSERT_TRUE(UserDefaults::shared().setAppValue(kGenericTermsURLKey, Value("http://127.0.0.1:9/terms"), kAccountsSettingsDomain).ok());
  EXPECT_FALSE(OAURLConfigurationGenericTermsURL());
  EXPECT_TRUE(perform().second);
}

TEST_F(TermsRequestTest, AServerThatIsNotTrustedIsRefused) {
  ASSERT_TRUE(UserDefaults::shared().setAppValue(kTermsTrustAnchorsKey, Value(), kAccountsSettingsDomain).ok());
  server_.answer("/terms", 200, "<page/>");
  EXPECT_TRUE(perform().second);
  EXPECT_GE(server_.failedHandshakes(), 1);
}

}  // namespace
}  // namespace platform::accounts
