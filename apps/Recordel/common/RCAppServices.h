// What the application object hands the screens it does not make itself (the view the
// lock screen's host asks for by identifier), so that none of them asks the application
// object for itself.
#pragma once

#include <functional>
#include <optional>

#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace recordel {

struct RCAppServices {
  // The memo the app shows: the editor's, else the one selected in the visible list. None
  // when it shows none; a screen made without services sees none.
  std::function<std::optional<platform::voicememos::RCSavedRecording>()> shownRecording;
};

}  // namespace recordel
