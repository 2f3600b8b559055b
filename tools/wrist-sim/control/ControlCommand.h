// The simulator's control language: one command per line, the same on the command line
// (--execute) and on the control socket.
//
//   drop [SERVICE]            lose incoming messages silently (no acknowledgement)
//   delay SECONDS [SERVICE]   take incoming messages in SECONDS later
//   refuse [SERVICE [STATUS]] acknowledge incoming messages with a failure status
//                             (default 1, the messaging service's invalid-argument code)
//   accept [SERVICE]          normal delivery for SERVICE; without one, clears every rule
//   stall [SERVICE]           hold incoming messages and files, unacknowledged, until the
//                             rule changes
//   reset                     drop the link at once (in the middle of whatever moves) and
//                             dial again
//   files, file N, stream NAME [SECONDS], stream-status NAME, send-file ..., send-held-file
//   ..., hold-incoming ..., send-bad-file ..., file-ack ID,
//                             files, joined streams and damaged frames
//   garbage, oversize         (transfer/TransferSide.h)
//   disconnect                leave the link service and stay away
//   connect                   dial the link service again
//   advertise on|off          start or stop advertising on the radio
//   pair-phone NAME oob|passcode [simultaneous|sequential] [garbage|out-of-range]
//                             pair as the central with the phone that advertises NAME:
//                             out of band with the oob-key, or by a passkey this device
//                             shows; the strategy defaults to simultaneous; with garbage
//                             it writes bytes that are no strategy record in its place,
//                             with out-of-range a record of strategy and style 255
//   report-logs               submit a problem report: advertise the report service, pair
//                             with the phone that connects by a passkey this device shows
//                             and send it the device's logs
//                             (radio-status tells how far these two got, and the passkey)
//   status                    one line: link, pairing, radio and rules
//   quit                      end the simulator
//   pairing accept|refuse|silent|disconnect
//                             how the device meets a Bluetooth pairing prompt: answer it,
//                             decline it, leave it unanswered (the pairing times out) or
//                             drop off the radio in the middle of it
//   oob-key HEX|none          the out-of-band key it answers out-of-band prompts with
//   passkey N|none            the passkey it enters if a pairing asks it to enter one (a
//                             wrong number makes the pairing fail); as the device only
//                             displays, the radio has it show the passkey instead
//                             (radio-status display-passkey=N) and the phone type it
//   show-pattern FILE         draw the pairing pattern the device shows, as the phone's
//                             camera films it (raw 420f frames, 1280 x 720, one cycle),
//                             into FILE: its code carries the advertised name and the
//                             oob-key, a fresh one when none is set; the drawing goes on
//                             behind the answer and FILE appears whole when it is done
//   garbage-write on|off      take what the phone writes to the pairing characteristics as
//                             garbage: answer the write with an error and keep nothing
//   radio-status              one line: what the phone wrote to the pairing
//                             characteristics, the bonds, the last pairing's outcome
//                             and the passkey shown for a pairing under way
//   answer normal|garbage|wrong-type|silent [SERVICE]
//                             how the handlers' responses leave the device (Faults.h);
//                             "answer normal" without SERVICE clears every answer rule
//
// Without SERVICE a rule applies to every service; "all" and "*" say so explicitly.
//
//   find ARGUMENTS...         the find daemon's peer (findlocally/FindLocallySide.h)
//   range out|in              the device's signal on the radio drops out of the phone's
//                             reach, or comes back
//
// Commands for the registry services (carried out by the handler that takes them):
//   set-property KEY VALUE    store a property of the device and send it to the phone as
//                             a partial update; VALUE is the rest of the line, a string,
//                             or "int:N", "bool:true|false", "string:TEXT" for a typed one,
//                             "uuids:UUID[,UUID...]" for an array of UUIDs (capabilities)
//   push-properties           send every property of the device, as all of them
//   request-properties        ask the phone for all its properties
//   properties [own|phone]    show the device's properties or the phone's as received
//   unpair-requests           the phone's will-unpair requests so far: their count, then
//                             the last one's fields, then answered=N (the phone's answers
//                             to the device's own requests)
//   will-unpair [obliterate] [brick] [preserve-esim] [code N] [name NAME] [reason TEXT]
//                             ask the phone to unpair (reason takes the rest of the line;
//                             the name defaults to the advertised name)
//   migration-complete [STATUS]   report the end of a migration (default 0: success)
//   pairing-mode MODE         send a pairing-mode request of the device's own
//
// Commands for the migration services (class A and cloud):
//   set-key-error CODE        the error code of the answers to the phone's set-key
//                             requests (32-bit; 0, the default, is success)
//   migration-error CODE      the error code of the answers to the phone's migration
//                             requests (32-bit; default 0)
//   migration ARGUMENTS...    the device's side of a migration to this phone; see
//                             migration/MigrationSide.h
//   sync ARGUMENTS...         the companion sync peer of a service; see
//                             sync/CompanionSyncHandler.h
//   apps [root DIR | fault KIND]  the wrist apps the phone installed; see app-install/AppInstallSide.h
//   update ARGUMENTS...       the software-update side; see update/UpdateSide.h
//   mail ARGUMENTS...         the device's mail traffic; see mail/MailSide.h
//   messages ARGUMENTS...     the device's messages side; see messages/MessagesSide.h
//   media ARGUMENTS...        the media remote; see media/MediaSide.h
//   camera ARGUMENTS...       the remote of the phone's camera; see camera/CameraSide.h
//   calendar ARGUMENTS...     the wrist calendar and its mutations; see
//                             calendar/CalendarPeer.h
//   contacts ARGUMENTS...     the wrist contacts and favorites; see contacts/ContactsPeer.h
//   prefs DOMAIN | store DIR  the synced preferences the phone sent; see
//                             prefs/PrefsHandler.h
//   photos [ARGUMENTS...]     the photos the phone sent; see photos/PhotosHandler.h
//   holdings FILE             what the device holds of each synced kind, in the form
//                             tools/sync-check reads (holdings/HoldingsReport.h)
//   received [mark]           the phone's records the device's stores took in since the
//                             last mark, "KIND=N" per kind (holdings/ReceivedRecords.h);
//                             "received mark" answers as much and sets the mark
//   faces ...                 the face library the phone keeps in step; see
//                             faces/FacesHandler.h
//   app-registry ARGUMENTS... the wrist device's app registry the phone mirrors; see
//                             app-registry/AppRegistrySide.h
//   icons ARGUMENTS...        the icons the wrist device exchanges with the phone; see
//                             icons/IconsSide.h
//   pictures ARGUMENTS...     send the phone a screenshot or a face picture; see
//                             pictures/PicturesSide.h
//   passes [ARGUMENTS...]     the wrist device's pass agent and the passes it holds; see
//                             passes/PassesSide.h
//   tethrix ARGUMENTS...      the counterpart of the phone's wrist-app connectivity daemon;
//                             see tethrix/TethrixSide.h
//   migrated-away [--no-name | NAME]
//                             tell the phone that the device moved to another phone; the
//                             name (the rest of the line) defaults to the advertised name,
//                             --no-name sends the notice without one
//   settings ARGUMENTS...     the device's settings service; see settings/SettingsSide.h
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/protocol/ZRPropertyValue.h"
#include "platform/base/Result.h"
#include "tools/wrist-sim/Faults.h"

namespace wristsim {

struct WillUnpairOptions {
  bool obliterate = false;
  bool brick = false;
  bool preserveESim = false;
  std::optional<std::int32_t> failureCode;
  std::optional<std::string> abortReason;
  std::optional<std::string> advertisedName;  // nothing: the device's advertised name
  bool operator==(const WillUnpairOptions&) const = default;
};

struct ControlCommand {
  enum class Verb {
    Drop,
    Delay,
    Refuse,
    Accept,
    Disconnect,
    Connect,
    Advertise,
    PairPhone,
    ReportLogs,
    Status,
    Quit,
    Answer,
    SetProperty,
    FloodProperty,
    PushProperties,
    RequestProperties,
    Properties,
    UnpairRequests,
    WillUnpair,
    MigrationComplete,
    PairingMode,
    SetKeyError,
    MigrationError,
    MigratedAway,
    Pairing,
    OOBKey,
    LinkKey,
    Passkey,
    GarbageWrite,
    RadioStatus,
    Migration,
    ShowPattern,
    Sync,
    Prefs,
    Photos,
    Calendar,
    Faces,
    Stall,
    Reset,
    Transfer,
    Apps,
    SetupStatus,
    AppRegistry,
    Icons,
    Pictures,
    Contacts,
    Passes,
    Unlock,
    Tethrix,
    Update,
    Find,
    Range,
    Mail,
    Setup,
    Messages,
    Media,
    Camera,
    Accounts,
    Settings,
    Exchange,
    Holdings,
    Received,
    Tally,
  };
  enum class Side { Own, Phone };

  Verb verb = Verb::Status;
  std::string service;  // empty: every service
  double seconds = 0.0;
  // Refuse; MigrationComplete (low 32 bits sent); PairingMode (the mode); SetKeyError and
  // MigrationError (the code, 32-bit)
  std::int64_t status = 1;
  bool on = true;
  AnswerRule answer;                        // Answer
  std::string key;                          // SetProperty, FloodProperty
  ::registry::protocol::ZRPropertyValue value;  // SetProperty; FloodProperty: the text before "-N"
  std::int64_t count = 0;                   // FloodProperty
  Side side = Side::Own;                    // Properties
  WillUnpairOptions unpair;                 // WillUnpair
  // MigratedAway: the name to send; nothing: the device's advertised name, unless
  // withoutName says to send none.
  std::optional<std::string> advertisedName;
  bool withoutName = false;
  bool mark = false;                        // Received: start counting again
  std::string phoneName;                    // PairPhone: the phone's advertised name
  bool outOfBand = true;                    // PairPhone: oob or passcode
  bool sequential = false;                  // PairPhone: the strategy
  bool garbage = false;                     // PairPhone: write no strategy record
  bool outOfRange = false;                  // PairPhone: write strategy and style 255
  std::string pairingMode;                  // Pairing: accept, refuse, silent, disconnect
  std::optional<platform::Data> oobKey;     // OOBKey, LinkKey; nothing: none
  std::optional<std::int64_t> passkey;      // Passkey; nothing: none
  std::vector<std::string> arguments;       // Migration, Sync, Prefs, Apps, Photos, Calendar, Exchange: the words after the verb; Transfer: every word
  std::string patternFile;                  // ShowPattern: the rest of the line
};

inline constexpr const char* kControlErrorDomain = "wristsim.control";
inline constexpr const char* kControlErrorDomainSocket = "wristsim.control.socket";

// Fails (with a message fit to send back) on an unknown verb, a missing or malformed
// argument, or arguments left over.
platform::Result<ControlCommand> parseControlCommand(const std::string& line);

}  // namespace wristsim
