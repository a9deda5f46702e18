// The window of one platform: Win32 property sheet (win32/) or GTK 3 dialog (gtk/). It shows
// the session's form, lets the user edit it and calls Session::Apply for Apply and OK.
#pragma once

#include <cstdint>

#include "core/Session.h"

namespace mdac::dlg {

// Runs the window modally on the calling thread and returns one of the DLG_* results of
// <mdacvelmar/propdlg.h>; DLG_ERR_NO_DISPLAY at once when no window can be shown.
int32_t RunView(Session& session);

} // namespace mdac::dlg
