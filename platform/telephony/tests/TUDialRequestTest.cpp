/*
 * Checks a dial request in its two forms, as fields and as a tel: URL, and the codec that carries
 * it over the bus as that URL. The first two tests cover URL() and fromURL() directly: what is
 * written must read back, and junk must give an error in the request's own domain. The last sends
 * requests through the codec, where text that does not parse still decodes and keeps its original
 * URL, so that read() can report the error later. Values that are not strings do not decode at
 * all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/telephony/TUCallService.h"
#include "platform/telephony/TUDialRequest.h"

using namespace platform::telephony;

TEST(TUDialRequestTest, URLsRoundTrip) {
  TUDialRequest call;
  call.handle.value = "+15550100142,1#";
  call.originatingUIType = 1;
  // The comma and the # in the handle are escaped as %2C and %23, while the leading + stays as it
  // is. A bare # would begin a URL's fragment and cut the number short.
  EXPECT_EQ(call.URL(), "tel:+15550100142%2C1%23?origin=1");
  auto back = TUDialRequest::fromURL(call.URL());
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_EQ(back->handle.value, call.handle.value);
  EXPECT_EQ(back->originatingUIType, 1);
  EXPECT_EQ(back->provider, kTUTelephonyProviderIdentifier);

  // Only the dial type is set, with no number; the voicemail provider on the way back therefore
  // follows from the type in the URL.
  TUDialRequest voicemail;
  voicemail.dialType = TUDialType::Voicemail;
  auto vm = TUDialRequest::fromURL(voicemail.URL());
  ASSERT_TRUE(vm.ok());
  EXPECT_EQ(vm->dialType, TUDialType::Voicemail);
  EXPECT_EQ(vm->provider, kTUVoicemailProviderIdentifier);
  // A request's description must leave the number out. The search omits the + so that the digits
  // are found with or without it.
  EXPECT_EQ(call.description().find("5550100142"), std::string::npos);

  TUDialRequest relay;
  relay.handle.value = "2015550111";
  relay.ttyType = kTUDialRequestTTYTypeRelay;
  relay.video = true;
  // Fields left at their defaults are not written, so there is no origin here. The relay type
  // appears as 3, and video comes before tty, an order this exact comparison fixes.
  EXPECT_EQ(relay.URL(), "tel:2015550111?video=1&tty=3");
  auto relayBack = TUDialRequest::fromURL(relay.URL());
  ASSERT_TRUE(relayBack.ok());
  EXPECT_EQ(relayBack->ttyType, kTUDialRequestTTYTypeRelay);
  EXPECT_TRUE(relayBack->video);
}

TEST(TUDialRequestTest, JunkURLsAreRefusedWithAReason) {
  // The cases include an escape cut short (%2), one that is not hexadecimal (%ZZ), a number given
  // along with the voicemail type, and tty values on both sides of the accepted 3. The 200-digit
  // number is refused as well as the 2000-digit one, so the limit lies below 200 digits.
  for (const std::string& url : {std::string("http://x"), std::string("tel:"), std::string("tel:555%2"),
                                std::string("tel:555%ZZ"), std::string("tel:555 0100"), std::string("tel:555'; DROP"),
                                std::string("tel:555?dialType=other"), std::string("tel:555?unknown=1"),
                                std::string("tel:123?dialType=voicemail"), std::string("tel:") + std::string(2000, '5'),
                                std::string("tel:") + std::string(200, '5'), std::string("tel:555?origin=-1"),
                                std::string("tel:555?tty=0"), std::string("tel:555?tty=4"), std::string("tel:555?tty=22")}) {
    auto parsed = TUDialRequest::fromURL(url);
    EXPECT_FALSE(parsed.ok()) << url;
    // A failed EXPECT does not end the loop, so this keeps error() from being asked of a result
    // that parsed.
    if (!parsed.ok()) {
      EXPECT_EQ(parsed.error().domain(), std::string(kTUDialRequestErrorDomain));
    }
  }
}

// On the bus a request is its URL: one built from fields goes as the URL of its fields, one
// handed over as a URL goes exactly as given, and whatever text arrives reaches telephonyd,
// read when it reads and carried as given, to be refused there, when it does not.
TEST(TUDialRequestTest, CrossesTheBusAsItsURLAndJunkArrivesAsGiven) {
  using BusCodec = platform::ipc::Codec<TUDialRequest>;
  TUDialRequest video;
  video.handle.value = "5550100190;2";
  video.video = true;
  video.ttyType = kTUDialRequestTTYTypeDirect;
  video.originatingUIType = 4;
  TUDialRequest emergency;
  emergency.handle.value = "5550100100";
  emergency.dialType = TUDialType::Emergency;
  for (const TUDialRequest& built : {video, emergency}) {
    const platform::Value wire = BusCodec::encode(built);
    EXPECT_EQ(wire, platform::Value(built.URL()));
    auto back = BusCodec::decode(wire);
    ASSERT_TRUE(back.has_value()) << built.URL();
    // A URL that reads is turned into fields and givenURL stays empty; it is set only for text
    // that did not parse.
    EXPECT_FALSE(back->givenURL.has_value());
    EXPECT_EQ(back->handle.value, built.handle.value);
    EXPECT_EQ(back->dialType, built.dialType);
    EXPECT_EQ(back->video, built.video);
    EXPECT_EQ(back->ttyType, built.ttyType);
    EXPECT_EQ(back->originatingUIType, built.originatingUIType);
  }

  // reads says whether fromURL accepts the text, and the checks below branch on it.
  struct Given {
    std::string url;
    bool reads;
  };
  for (const Given& g : {Given{"tel://5550100190?video=0", true}, Given{"tel:?dialType=voicemail", true},
                         Given{"mailto:x", false}, Given{"", false}, Given{"tel:12%", false},
                         Given{"tel:555?dialType=nope", false}, Given{"tel:" + std::string(1100, '5'), false}}) {
    // Cut to 40 characters so that the 1100-digit case does not fill the failure output.
    SCOPED_TRACE(g.url.substr(0, 40));
    const platform::Value wire = BusCodec::encode(TUDialRequest::withGivenURL(g.url));
    EXPECT_EQ(wire, platform::Value(g.url));
    auto arrived = BusCodec::decode(wire);
    // Decoding succeeds even for junk text; the refusal comes from read() below, with the same
    // description fromURL gives.
    ASSERT_TRUE(arrived.has_value());
    const auto direct = TUDialRequest::fromURL(g.url);
    ASSERT_EQ(direct.ok(), g.reads);
    EXPECT_EQ(arrived->givenURL.has_value(), !g.reads);
    const auto read = arrived->read();
    ASSERT_EQ(read.ok(), g.reads);
    if (g.reads) EXPECT_EQ(read->URL(), direct->URL());
    else EXPECT_EQ(read.error().description(), direct.error().description());
  }

  EXPECT_EQ(BusCodec::spec().types, std::vector<platform::ValueType>{platform::ValueType::String});
  // Here decode itself refuses, since only a string can carry a request. A dictionary holding a
  // good URL is not unpacked to find it.
  for (const platform::Value& notAURL :
       {platform::Value(std::int64_t{5550100190}), platform::Value(platform::Dictionary{{"url", platform::Value("tel:5550100190")}}),
        platform::Value()})
    EXPECT_FALSE(BusCodec::decode(notAURL).has_value()) << notAURL.description();
}
