// Browser engine settings that must be in place before the application object exists,
// and the persistent profile the panes share.
#pragma once

class QWebEngineProfile;

namespace refresh {

// Sets the engine up for lower memory use (pages drawn in software, no OpenGL, no zygote for
// unsandboxed helpers); whatever the user set in the environment wins, and the user's
// Chromium flags are kept. Also keeps the harmless start-up lines that these settings cause
// off the terminal, unless the user asks for logging (QT_LOGGING_RULES), and keeps dialogs
// to Qt's own, which the panes can turn down before they show.
// Call before constructing QApplication.
void prepareBrowserEngine();

// Persistent profile in the user's data folder: cookies and logins survive a restart.
// Downloads are refused.
QWebEngineProfile *persistentProfile();

} // namespace refresh
