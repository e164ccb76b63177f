// How the engines differ where tests and benchmarks must know it, as data: each engine's
// folder provides capabilities(). The app itself never asks; what it needs to know of an
// engine is in engine.h.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace browser::engine {

struct Capabilities
{
    // Its pages take Qt's own input events; otherwise only real X input (a page that is a
    // window of another toolkit).
    bool takesQtInput = true;
    // Tab from the window's controls moves the keyboard focus into a pane's page.
    bool tabEntersPanes = true;
    // Pages read all the user's languages in navigator.languages, not the first alone.
    bool pagesReadEveryLanguage = true;
    // A login that worked (also one in the address) is kept and sent at once at the next
    // loads, instead of after a request without it.
    bool keepsWorkingLogins = false;
    // Permissions the engine answers itself without asking the app, and why.
    QStringList permissionsAnsweredItself;
    const char *whyPermissionsAnsweredItself = nullptr;
    // A refused certificate's notice shows under the refused address (else the pane leaves it).
    bool certificateNoticeKeepsAddress = false;
    // A picture or other part of a page refused for its certificate is told, and so said.
    bool toldOfRefusedSubresources = true;
    // The signal that makes its renderer crash when sent from outside, and how the engine
    // tells a renderer killed by SIGKILL.
    int crashSignal = 0;
    QString killedToldAs;
    // What the engine writes on stderr at start once the user asks for its logging
    // (QT_LOGGING_RULES), and never otherwise; and what it writes only at other times or in
    // other versions. Both empty: a start writes nothing at all.
    QList<QByteArray> loggingAtStart;
    QList<QByteArray> loggingElsewhere;
    // It has a view that stands alone, with nothing of the app's (testing::createBareView).
    bool hasBareViews = true;
    // bench_memory's goal for the two panes with an ordinary page each.
    const char *panesMemoryGoal = "";
};

const Capabilities &capabilities();

} // namespace browser::engine
