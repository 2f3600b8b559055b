// The verbs the telephone application's runner scripts may say besides the runner's own
// (platform/ui/testing/Runner.h), and the stand-ins the runner's app uses.
//
// Besides the runner's verbs a script may say
// "paste TEXT" (a paste onto the keypad's display), "awaitcall [SECONDS]" (until
// telephonyd answered the last dial), "swipedelete Q" (a swipe's Delete on the table row
// holding Q), "info Q" (the info button of the row holding Q),
// "awaitstore [SECONDS]" (until the call history answered the deletions and read marks),
// "segment Q INDEX" (a tap on a segment), "moverow FROM TO" (a drag of a row of the table shown, by index), "activity
// TAB" (a continued activity naming that tab type; "activity call NUMBER" a continued call
// of the history), "awaitvoicemail N [SECONDS]" (until the voicemail tab's model holds N
// messages or more), "awaitvmstore [SECONDS]" (until telephonyd answered every voicemail
// action and call back), "sharesheet TYPE|cancel" (the share sheet shown: that activity, or Cancel),
// "attachroute NAME..." (audio routes attached beside the receiver and speaker),
// "awaitgreeting [SECONDS]" (until cubrand answered the greeting screen's fetch and save),
// "openlink URL" (a link the application may refuse), "heard" (the sound stand-in's file of the voicemail player's last playback) and
// "remotehost" (the tabs shown inside another application's window) and
// "setpref KEY true|false" (a
// boolean of the application's preferences, as the settings would store it), "metadata
// NUMBER KEY=TEXT..." (what the caller metadata sources know of NUMBER, as the device
// settings give it; the cache fetches it anew) and "ttytranscript NUMBER LINE..." (the
// hearing-support service's conversation of NUMBER's newest call in the history) and
// "runtest NAME [KEY=N...]" (the platform's performance test NAME with those options, as
// when launched for a test, until it finished or failed) and "firmpress Q" (a firm press
// on the recents row holding Q: its caller's card previewed; "firmpress -" lets go) and
// "messageview ID" (message ID alone on the voicemail tab's message screen, as the
// voicemail notification shows it) and "airplane on|off" (airplane mode, until the
// device's cellular radio follows) and "locale" (the user's locale changed, as the system
// announces it) and "lastcallended" (the in-call screen's word that the last call ended:
// the application asks to be suspended, back to the application before it) and "holddelete
// SECONDS" (the keypad's delete button held down that long, then let go) and "cursor
// OFFSET" (the keypad's cursor put after that many characters of the display as shown) and
// "idstatus NUMBER STATUS" (the messaging service's registration of NUMBER, for calls and
// video calls: 1 registered, 2 not) and "idquery plain|fail|silent|lag:SECONDS" (how its
// registration query behaves) and "tapdisplay FRACTION" (a tap on the keypad's display at that fraction of its width) and
// "reducemotion on|off" and "reducetransparency on|off" (the accessibility settings, as the
// settings change them). The application's own notices print as "app: ...". Every text
// the display shows is printed as "display: TEXT", every name as "name: TEXT"; the tabs
// print what their rows show ("recents: ...", "favorites: ...", "contacts: ..."); the car
// screen prints what it does as "car: ...".
#pragma once

namespace dralven::run {

// The microphone stand-in the greeting screen records: a steady tone.
void useMicrophoneStandIn();
// Adds the verbs above to the runner's.
void addScriptVerbs();

}  // namespace dralven::run
