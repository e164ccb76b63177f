#include "app/commandline.h"
#include "app/errorreport.h"
#include "app/platformchoice.h"
#include "app/sandboxcheck.h"
#include "app/skin.h"
#include "app/terminationsignals.h"
#include "app/tform1.h"
#include "common/log.h"
#include "slots/browsersetup.h"

#include <QApplication>
#include <QSessionManager>

#include <unistd.h>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // --version and --help need neither a display nor the engine.
    if (const app::CommandLineOutcome line = app::readCommandLine(arguments);
        line.action == app::CommandLineOutcome::Action::Exit) {
        app::finishCommandLine(line);
        return line.exitStatus;
    }
    const QString refusal =
            app::startRefusal(geteuid(), QProcessEnvironment::systemEnvironment(), arguments);
    if (!refusal.isEmpty()) {
        common::logLine(refusal);
        return 1;
    }
    if (const QString platformRefusal = app::applyPlatformChoice(); !platformRefusal.isEmpty()) {
        common::logLine(platformRefusal);
        return 1;
    }

    refresh::prepareBrowserEngine();
    QApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("torvelle"));
    application.setApplicationDisplayName(app::applicationTitle());
    application.setDesktopFileName(QStringLiteral("torvelle"));
    app::applySkin(application);

    app::TForm1 form;
    // Ending the desktop session skips the close: save what the user has now.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &form,
                     [&form](QSessionManager &) { form.saveForSessionEnd(); },
                     Qt::DirectConnection);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &form,
                     [&form] { form.saveForSessionEnd(); });
    QObject::connect(&form, &app::TForm1::closed, &application, &QCoreApplication::quit);
    // Made after the panes: the engine resets these signals' handlers when it starts.
    app::TerminationSignals termination;
    QObject::connect(&termination, &app::TerminationSignals::received, &form,
                     &app::TForm1::endForSignal);

    form.FormCreate();
    return application.exec();
}
