#include "app/commandline.h"
#include "app/errorreport.h"
#include "app/platformchoice.h"
#include "app/singleinstance.h"
#include "app/skin.h"
#include "app/terminationsignals.h"
#include "app/tform1.h"
#include "common/log.h"
#include "settings/settingspasses.h"
#include "slots/engine/engine.h"

#include <QApplication>
#include <QSessionManager>

#include <unistd.h>

using namespace std::chrono_literals;

int main(int argc, char *argv[])
{
    // First of all: from here to the last instruction, SIGTERM, SIGINT and SIGHUP end the
    // run with status 0 instead of killing it.
    app::TerminationSignals::catchSignals();

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // --version and --help need neither a display nor the engine.
    if (const app::CommandLineOutcome line = app::readCommandLine(arguments);
        line.action == app::CommandLineOutcome::Action::Exit) {
        app::finishCommandLine(line);
        return line.exitStatus;
    }
    const QString refusal = refresh::engine::startRefusal(arguments);
    if (!refusal.isEmpty()) {
        common::logLine(refusal);
        return 1;
    }
    if (const QString platformRefusal = app::applyPlatformChoice(refresh::engine::runsOnWaylandAlone()); !platformRefusal.isEmpty()) {
        common::logLine(platformRefusal);
        return 1;
    }

    refresh::engine::prepare();
    QApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("torvelle"));
    application.setApplicationDisplayName(app::applicationTitle());
    application.setDesktopFileName(QStringLiteral("torvelle"));
    if (const QString engineRefusal = refresh::engine::start(); !engineRefusal.isEmpty()) {
        common::logLine(engineRefusal);
        return 1;
    }

    app::TerminationSignals termination;
    if (termination.takePending())
        return 0; // nothing of the user's is loaded yet: nothing to save

    // One run per dot.ini: a second window would save over the first one's edits.
    const QString settingsPath = settings::settingsPath();
    app::SingleInstance instance(settingsPath);
    switch (instance.claim(5s)) {
    case app::SingleInstance::Outcome::First:
        break;
    case app::SingleInstance::Outcome::ShownRunning:
        common::logLine(QStringLiteral("already running with %1; its window was brought to "
                                       "the front").arg(settingsPath));
        return 0;
    case app::SingleInstance::Outcome::NoAnswer:
        common::logLine(QStringLiteral("already running with %1, but it does not answer; "
                                       "not starting a second window").arg(settingsPath));
        return 1;
    }
    if (termination.takePending())
        return 0;

    app::applySkin(application);
    app::TForm1 form;
    // The browser engine has started: should it have replaced the handlers, they are back.
    app::TerminationSignals::catchSignals();
    // Ending the desktop session skips the close: save what the user has now.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &form,
                     [&form](QSessionManager &) { form.saveForSessionEnd(); },
                     Qt::DirectConnection);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &form,
                     [&form] { form.saveForSessionEnd(); });
    QObject::connect(&form, &app::TForm1::closed, &application, &QCoreApplication::quit);
    QObject::connect(&termination, &app::TerminationSignals::received, &form,
                     &app::TForm1::endForSignal);
    QObject::connect(&instance, &app::SingleInstance::showRequested, &form,
                     &app::TForm1::bringToFront);
    if (const int signalNumber = termination.takePending())
        form.endForSignal(signalNumber);

    form.FormCreate();
    // A signal during the fade-in or an error box ends the run before the loop would start,
    // and a quit() then is lost: the loop must not start at all.
    if (form.hasEnded())
        return 0;
    return application.exec();
}
