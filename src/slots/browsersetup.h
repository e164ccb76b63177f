// Browser engine settings that must be in place before the application object exists,
// and the persistent profile the panes share.
#pragma once

class QWebEngineProfile;

namespace slots {

// Adds the application's own engine flags (lower memory use) to those in the environment.
// Call before constructing QApplication.
void prepareBrowserEngine();

// Persistent profile in the user's data folder: cookies and logins survive a restart.
// Downloads are refused.
QWebEngineProfile *persistentProfile();

} // namespace slots
