#include <gtest/gtest.h>

#include "platform/telephony/TUDialRequest.h"

using namespace platform::telephony;

TEST(TUDialRequestTest, URLsRoundTrip) {
  TUDialRequest call;
  call.handle.value = "+15550100142,1#";
  call.originatingUIType = 1;
  EXPECT_EQ(call.URL(), "tel:+15550100142%2C1%23?origin=1");
  auto back = TUDialRequest::fromURL(call.URL());
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_EQ(back->handle.value, call.handle.value);
  EXPECT_EQ(back->originatingUIType, 1);
  EXPECT_EQ(back->provider, kTUTelephonyProviderIdentifier);

  TUDialRequest voicemail;
  voicemail.dialType = TUDialType::Voicemail;
  auto vm = TUDialRequest::fromURL(voicemail.URL());
  ASSERT_TRUE(vm.ok());
  EXPECT_EQ(vm->dialType, TUDialType::Voicemail);
  EXPECT_EQ(vm->provider, kTUVoicemailProviderIdentifier);
  EXPECT_EQ(call.description().find("5550100142"), std::string::npos);

  TUDialRequest relay;
  relay.handle.value = "2015550111";
  relay.ttyType = kTUDialRequestTTYTypeRelay;
  relay.video = true;
  EXPECT_EQ(relay.URL(), "tel:2015550111?video=1&tty=3");
  auto relayBack = TUDialRequest::fromURL(relay.URL());
  ASSERT_TRUE(relayBack.ok());
  EXPECT_EQ(relayBack->ttyType, kTUDialRequestTTYTypeRelay);
  EXPECT_TRUE(relayBack->video);
}

TEST(TUDialRequestTest, JunkURLsAreRefusedWithAReason) {
  for (const std::string& url : {std::string("http://x"), std::string("tel:"), std::string("tel:555%2"),
                                std::string("tel:555%ZZ"), std::string("tel:555 0100"), std::string("tel:555'; DROP"),
                                std::string("tel:555?dialType=other"), std::string("tel:555?unknown=1"),
                                std::string("tel:123?dialType=voicemail"), std::string("tel:") + std::string(2000, '5'),
                                std::string("tel:") + std::string(200, '5'), std::string("tel:555?origin=-1"),
                                std::string("tel:555?tty=0"), std::string("tel:555?tty=4"), std::string("tel:555?tty=22")}) {
    auto parsed = TUDialRequest::fromURL(url);
    EXPECT_FALSE(parsed.ok()) << url;
    if (!parsed.ok()) {
      EXPECT_EQ(parsed.error().domain(), std::string(kTUDialRequestErrorDomain));
    }
  }
}
