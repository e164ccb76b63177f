#include "app/autostart.h"
#include "app/awakehold.h"
#include "app/commandline.h"
#include "app/errorreport.h"
#include "app/platformchoice.h"
#include "app/pointerhider.h"
#include "app/saveatdisplayloss.h"
#include "app/screeninhibitor.h"
#include "app/singleinstance.h"
#include "app/skin.h"
#include "app/terminationsignals.h"
#include "app/tform1.h"
#include "common/languages.h"
#include "common/log.h"
#include "refresh/slot.h"
#include "refresh/slottable.h"
#include "settings/settingspasses.h"
#include "browser/engine/engine.h"

#include <QApplication>
#include <QSessionManager>

#include <optional>

#include <unistd.h>

using namespace std::chrono_literals;

int main(int argc, char *argv[])
{
    // First of all: from here to the last instruction, SIGTERM, SIGINT and SIGHUP end the
    // run with status 0 instead of killing it.
    app::TerminationSignals::catchSignals();
    common::preferUtf8Characters();

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // --version, --help and the login entry need neither a display nor the engine.
    const app::CommandLineOutcome line = app::readCommandLine(arguments);
    if (line.action == app::CommandLineOutcome::Action::Exit) {
        app::finishCommandLine(line);
        return line.exitStatus;
    }
    if (line.action == app::CommandLineOutcome::Action::Autostart
        || line.action == app::CommandLineOutcome::Action::NoAutostart) {
        const QCoreApplication core(argc, argv); // for the executable's own path
        const app::autostart::Outcome outcome =
                line.action == app::CommandLineOutcome::Action::Autostart
                ? app::autostart::install(app::autostart::entryPath(),
                                          QCoreApplication::applicationFilePath(),
                                          line.start.value_or(app::StartRequest{}).argument())
                : app::autostart::remove(app::autostart::entryPath());
        app::finishCommandLine({app::CommandLineOutcome::Action::Exit, outcome.exitStatus,
                                outcome.output, outcome.refusal, std::nullopt});
        return outcome.exitStatus;
    }
    const std::optional<QList<int>> start =
            line.start ? std::optional<QList<int>>(line.start->slots) : std::nullopt;
    const QString refusal = browser::engine::startRefusal(arguments);
    if (!refusal.isEmpty()) {
        common::logLine(refusal);
        return 1;
    }
    app::AppliedPlatform platform = app::applyPlatformChoice(browser::engine::runsOnWaylandAlone());
    if (!platform.refusal.isEmpty()) {
        common::logLine(platform.refusal);
        return 1;
    }

    browser::engine::prepare();
    QApplication application(argc, argv);
    platform.probe.reset(); // Qt has its own connection now
    application.setApplicationName(QStringLiteral("torvelle"));
    application.setApplicationDisplayName(app::applicationTitle());
    application.setDesktopFileName(QStringLiteral("torvelle"));
    if (const QString engineRefusal = browser::engine::start(); !engineRefusal.isEmpty()) {
        common::logLine(engineRefusal);
        return 1;
    }

    app::TerminationSignals termination;
    if (termination.takePending())
        return 0; // nothing of the user's is loaded yet: nothing to save

    // One run per dot.ini: a second window would save over the first one's edits.
    const QString settingsPath = settings::settingsPath();
    app::SingleInstance instance(settingsPath);
    switch (instance.claim(5s, start)) {
    case app::SingleInstance::Outcome::First:
        break;
    case app::SingleInstance::Outcome::ShownRunning:
        common::logLine(QStringLiteral("already running with %1; its window was brought to "
                                       "the front%2")
                            .arg(settingsPath, start ? QStringLiteral(" and asked to start the slots")
                                                     : QString()));
        return 0;
    case app::SingleInstance::Outcome::NoAnswer:
        common::logLine(QStringLiteral("already running with %1, but it does not answer; "
                                       "not starting a second window").arg(settingsPath));
        return 1;
    }
    if (termination.takePending())
        return 0;

    app::applySkin(application);
    app::TForm1::Options options;
    // Started with its slots running, as at login: nobody may be there to answer a box.
    options.unattended = start.has_value();
    // Left alone, the wall stays lit while it works, and no arrow stands over its pages; a
    // plain start leaves the desk to lock as it always does. The hold outlives the window, whose
    // slots tell it.
    std::optional<app::AwakeHold> awake;
    std::optional<app::PointerHider> pointer;
    app::TForm1 form(options);
    // The X server going ends the run at once: what was typed is saved first.
    const app::SaveAtDisplayLoss displayLoss([&form] { form.saveForLostDisplay(); });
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
    QObject::connect(&instance, &app::SingleInstance::startRequested, &form,
                     &app::TForm1::startSlots);
    if (options.unattended) {
        awake.emplace(app::desktopInhibitor());
        for (int n = 1; n <= refresh::slotCount; ++n)
            QObject::connect(form.slot(n), &refresh::Slot::runningChanged, &form,
                             [&awake, n](bool running) { awake->setSlotRunning(n, running); });
        pointer.emplace();
    }
    if (start)
        form.startSlots(*start);
    if (const int signalNumber = termination.takePending())
        form.endForSignal(signalNumber);

    form.FormCreate();
    // A signal during the fade-in or an error box ends the run before the loop would start,
    // and a quit() then is lost: the loop must not start at all.
    if (form.hasEnded())
        return 0;
    return application.exec();
}
