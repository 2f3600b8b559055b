// The telephony service's notifications, as telephonyd posts them on the system
// notification centre (platform/notify) and on the launch event stream, so that a daemon
// that declares them is started when one comes. The centre carries no user info: a
// receiver of one of these names takes it as an empty one, but for the two whose user info
// decides what is done: their name's state is set before the post
// (platform/notify/PostedState.h) and the receiver makes the user info from it.
#pragma once

#include <cstdint>

namespace platform::telephony {

inline constexpr const char* kCTDataServiceAvailabilityNotification = "com.orvek.telephony.dataserviceavailability";
// The network's message-waiting indicator: the mailbox holds something new.
inline constexpr const char* kCTIndicatorsVoiceMailNotification = "com.orvek.telephony.indicators.voicemail";
// The network registered the phone with another carrier than before.
inline constexpr const char* kCTNewCarrierChangeNotification = "com.orvek.telephony.newcarrier";
inline constexpr const char* kCTNewOperatorChangeNotification = "com.orvek.telephony.newoperator";
inline constexpr const char* kCTRegistrationDataStatusChangedNotification = "com.orvek.telephony.registration.datastatus";
inline constexpr const char* kCTRegistrationStatusChangedNotification = "com.orvek.telephony.registration.status";
inline constexpr const char* kCTSettingRequestSuccessNotification = "com.orvek.telephony.setting.success";
inline constexpr const char* kCTSettingPhoneNumberChangedNotification = "com.orvek.telephony.setting.phonenumber";
// The phone's own number became known (the first registration that carries one).
inline constexpr const char* kCTSettingPhoneNumberAvailableNotification = "com.orvek.telephony.setting.phonenumber.available";
inline constexpr const char* kCTSMSReadyStateNotification = "com.orvek.telephony.sms.ready";
inline constexpr const char* kCTVoicemailDatabaseResetNotification = "com.orvek.telephony.voicemail.databasereset";
inline constexpr const char* kCTVoiceCarrierBundleChangedNotification = "com.orvek.telephony.carrierbundle";

// The SIM's status changed (its state says to what); a SIM was put in.
inline constexpr const char* kCTSIMSupportSIMStatusChangeNotification = "com.orvek.telephony.sim.status";
inline constexpr const char* kCTSIMSupportSIMNewInsertionNotification = "com.orvek.telephony.sim.newinsertion";

// User-info keys and values.
inline constexpr const char* kCTSettingTypeKey = "settingType";
inline constexpr const char* kCTSettingTypeServiceCentreAddress = "serviceCentreAddress";
inline constexpr const char* kCTSMSReadyStateKey = "smsReady";

// The state of kCTSettingRequestSuccessNotification: the setting the request was of (0 one
// without a code here). The state of kCTSMSReadyStateNotification: 1 ready, 0 not.
inline constexpr std::uint64_t kCTSettingTypeServiceCentreAddressState = 1;
// The state of kCTSIMSupportSIMStatusChangeNotification (0: never told).
inline constexpr std::uint64_t kCTSIMSupportSIMStatusReadyState = 1;
inline constexpr std::uint64_t kCTSIMSupportSIMStatusNotInsertedState = 2;

}  // namespace platform::telephony
