#include "browser/engine/capabilities.h"

#include <csignal>

namespace browser::engine {

const Capabilities &capabilities()
{
    static const Capabilities webkit = [] {
        Capabilities c;
        c.takesQtInput = false; // a GTK window embedded in Qt's
        c.tabEntersPanes = false;
        c.pagesReadEveryLanguage = false; // less to fingerprint; the header has them all
        c.keepsWorkingLogins = true;
        c.permissionsAnsweredItself = {QStringLiteral("notifications"),
                                       QStringLiteral("camera"), QStringLiteral("microphone")};
        c.whyPermissionsAnsweredItself = "WebKitGTK refuses notifications itself, unasked, and "
                                         "asks for no camera or microphone where there is no "
                                         "device";
        c.certificateNoticeKeepsAddress = true;
        c.toldOfRefusedSubresources = false;
        // Its script engine takes a SIGSEGV from outside as one of its own; a killed web
        // process is told as a crashed one.
        c.crashSignal = SIGABRT;
        c.killedToldAs = QStringLiteral("crashed");
        c.hasBareViews = false; // its view is a GTK window the app embeds
        c.panesMemoryGoal = "<= 230 MiB";
        return c;
    }();
    return webkit;
}

} // namespace browser::engine
