// The command line: --version and --help answer without a display or the engine, Qt's and the
// engine's own arguments pass, anything else is refused with one line and status 2.
#include "app/commandline.h"
#include "browser/engine/engine.h"
#include "silentdisplay.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Checks how command-line arguments become an outcome, and then what the built executable does
// with them. The parsing tests call app::readCommandLine() directly, with rows from the _data
// functions, which Qt Test pairs with the test of the same name. The others start the executable
// as a child process and judge it by exit status, stdout, stderr and the files it leaves. The
// class has no fields, so the tests can run in any order; within autostartEntry() the order
// matters, because the runs share the entry on disk.
class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reading_data()
    {
        // Without the program's name: reading() puts "torvelle" in front, where a real argument
        // list has it.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status"); // -1: the window runs
        QTest::newRow("none") << QStringList{} << -1;
        QTest::newRow("version") << QStringList{"--version"} << 0;
        QTest::newRow("short version") << QStringList{"-v"} << 0;
        QTest::newRow("help") << QStringList{"--help"} << 0;
        QTest::newRow("short help") << QStringList{"-h"} << 0;
        QTest::newRow("unknown option") << QStringList{"--fullscreen"} << 2;
        QTest::newRow("a bare word") << QStringList{"example.com"} << 2;
        QTest::newRow("Qt's platform option") << QStringList{"-platform", "xcb"} << -1;
        QTest::newRow("Qt's option, two dashes") << QStringList{"--style", "fusion"} << -1;
        QTest::newRow("Qt's option with =") << QStringList{"-style=fusion", "-reverse"} << -1;
        // The value of Qt's option is not read as an argument of Torvelle's.
        QTest::newRow("value that looks unknown") << QStringList{"-qwindowtitle", "--x"} << -1;
        // Reading stops at the first argument that settles the outcome, so the unknown --nope
        // after --help is not refused.
        QTest::newRow("first one decides") << QStringList{"--help", "--nope"} << 0;
        QTest::newRow("start") << QStringList{"--start"} << -1;
        QTest::newRow("start named slots") << QStringList{"--start=1,5,8"} << -1;
        QTest::newRow("start slot 0") << QStringList{"--start=0"} << 2;
        QTest::newRow("start slot 9") << QStringList{"--start=9"} << 2;
        QTest::newRow("start a word") << QStringList{"--start=x"} << 2;
        QTest::newRow("start an empty item") << QStringList{"--start=1,,2"} << 2;
        QTest::newRow("start nothing named") << QStringList{"--start="} << 2;
        // Slot numbers are plain digits; QString::toInt() alone would take "+1" as 1.
        QTest::newRow("start with a sign") << QStringList{"--start=+1"} << 2;
        // The list belongs to --start only after an equals sign. Here "1,5" is an argument of its
        // own, refused like the bare word above.
        QTest::newRow("start, list apart") << QStringList{"--start", "1,5"} << 2;
        QTest::newRow("both login options") << QStringList{"--autostart", "--no-autostart"} << 2;
        // --start may go with --autostart, as startRequests_data() shows, but not with
        // --no-autostart, which leaves no entry to carry it.
        QTest::newRow("no login entry, with start") << QStringList{"--no-autostart", "--start"} << 2;
    }

    // Which slots --start names: all (empty), or these, each once.
    void startRequests_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QList<int>>("slots");
        QTest::addColumn<int>("action");
        // The action is kept as an int in the table, and startRequests() casts the outcome's
        // action the same way before comparing.
        const int run = int(app::CommandLineOutcome::Action::Run);
        QTest::newRow("plain") << QStringList{"--start"} << QList<int>{} << run;
        // The slots keep the order they were typed in: 8,1,5 is not sorted to 1,5,8.
        QTest::newRow("named") << QStringList{"--start=8,1,5"} << QList<int>{8, 1, 5} << run;
        QTest::newRow("named twice") << QStringList{"--start=1,1"} << QList<int>{1} << run;
        // Several lists add up, with duplicates dropped across them: 1, then 5,1 gives 1,5.
        QTest::newRow("two lists") << QStringList{"--start=1", "--start=5,1"} << QList<int>{1, 5} << run;
        // The empty list means all slots, so a plain --start has to clear the 1 already collected,
        // not add to it.
        QTest::newRow("a plain one covers the rest")
            << QStringList{"--start=1", "--start"} << QList<int>{} << run;
        QTest::newRow("login entry with named slots")
            << QStringList{"--autostart", "--start=2"} << QList<int>{2}
            << int(app::CommandLineOutcome::Action::Autostart);
    }

    // An outcome has two separate answers here: whether a start was asked for (start has a value)
    // and for which slots (the list in it, empty for all).
    void startRequests()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QList<int>, slots);
        QFETCH(int, action);
        const app::CommandLineOutcome outcome =
                app::readCommandLine(QStringList{"torvelle"} + arguments);
        QCOMPARE(int(outcome.action), action);
        QVERIFY(outcome.start.has_value());
        QCOMPARE(outcome.start->slots, slots);
        // Without --start the optional itself is empty. If it held an empty list instead, a plain
        // launch would look like a request to start every slot.
        QCOMPARE(app::readCommandLine({"torvelle"}).start.has_value(), false);
    }

    void reading()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        const app::CommandLineOutcome outcome =
                app::readCommandLine(QStringList{"torvelle"} + arguments);
        // An outcome that runs has no status or text to check, so the row ends here.
        if (status < 0) {
            QCOMPARE(outcome.action, app::CommandLineOutcome::Action::Run);
            return;
        }
        QCOMPARE(outcome.action, app::CommandLineOutcome::Action::Exit);
        QCOMPARE(outcome.exitStatus, status);
        // Exactly one of the two texts is filled: output with status 0, refusal with status 2.
        // Together with the next line this catches both being set, or neither.
        QCOMPARE(outcome.refusal.isEmpty(), status == 0);
        QCOMPARE(outcome.output.isEmpty(), status != 0);
    }

    // After its marker the arguments are the engine's; an engine that takes none refuses it.
    void engineArguments_data()
    {
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status"); // -1: the window runs
        // The marker is handed to the parser instead of taken from the engine built in, so these
        // rows give the same result whichever engine the build has.
        const QString marker = QStringLiteral("--webEngineArgs");
        QTest::newRow("engine arguments")
            << marker << QStringList{"--webEngineArgs", "--no-sandbox", "--whatever"} << -1;
        QTest::newRow("unknown before engine arguments")
            << marker << QStringList{"--nope", "--webEngineArgs", "--no-sandbox"} << 2;
        QTest::newRow("version after engine arguments is theirs")
            << marker << QStringList{"--webEngineArgs", "--version"} << -1;
        QTest::newRow("an engine that takes none")
            << QString() << QStringList{"--webEngineArgs", "--no-sandbox"} << 2;
    }

    void engineArguments()
    {
        QFETCH(QString, marker);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        const app::CommandLineOutcome outcome =
                app::readCommandLine(QStringList{"torvelle"} + arguments, marker);
        QCOMPARE(outcome.action, status < 0 ? app::CommandLineOutcome::Action::Run
                                            : app::CommandLineOutcome::Action::Exit);
        if (status >= 0) {
            QCOMPARE(outcome.exitStatus, status);
            // The refusal has to name the offending argument. In both refused rows that is the
            // first one, and a new refused row must keep it there.
            QVERIFY(outcome.refusal.contains(arguments.first()));
        }
    }

    // The executable itself: no display, no engine started, nothing else on stderr.
    void executable_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("expected");
        // The engine built in, and the version it runs with.
        QTest::newRow("version") << "--version" << 0 << browser::engine::description().toUtf8();
        // For status 0 the expected text may stand anywhere in stdout, so the help only has to
        // mention --version; for the refusals below it is what the line on stderr must start with.
        QTest::newRow("help") << "--help" << 0 << QByteArray("--version");
        QTest::newRow("unknown") << "--frobnicate" << 2 << QByteArray("torvelle: ");
        // Refused before anything starts: no display is needed to say so.
        for (const char *bad : {"--start=0", "--start=9", "--start=x", "--start=1,,2"})
            QTest::newRow(bad) << QString::fromLatin1(bad) << 2 << QByteArray("torvelle: ");
        // Another engine's arguments, in a build without it.
        if (browser::engine::ownArgumentsMarker() != QLatin1String("--webEngineArgs"))
            QTest::newRow("--webEngineArgs") << "--webEngineArgs" << 2 << QByteArray("torvelle: ");
    }

    void executable()
    {
        QFETCH(QString, argument);
        QFETCH(int, status);
        QFETCH(QByteArray, expected);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With a display variable inherited from the desktop, a run that wrongly opens a display
        // would still pass.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                 "QTWEBENGINE_DISABLE_SANDBOX"})
            environment.remove(QString::fromLatin1(name));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TORVELLE_EXECUTABLE), {argument});
        // False also when the executable could not be started, so this covers a wrong path as well
        // as a hang.
        QVERIFY(process.waitForFinished(20000));
        // Comes before the exit code, which QProcess gives a meaning only after a normal exit.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), status);
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        if (status == 0) {
            QVERIFY2(out.contains(expected), out.constData());
            QVERIFY2(err.isEmpty(), err.constData());
            if (argument == QLatin1String("--version")) {
                // qVersion() is the Qt this test itself runs with, so the executable has to load
                // the same version for this to hold.
                QVERIFY(out.contains(QByteArray("Qt ") + qVersion()));
            }
        } else {
            QVERIFY(out.isEmpty());
            // Trimmed first, since the line's own newline would otherwise give a second, empty
            // item. Empty stderr also splits into one item, but then fails the check of its start.
            const QList<QByteArray> lines = err.trimmed().split('\n');
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().startsWith(expected), err.constData());
            QVERIFY(lines.first().contains(argument.toLocal8Bit()));
        }
    }

    // The login entry: written for this very executable with --start, valid, replaced only
    // when it is Torvelle's own, removed by --no-autostart. No display is needed.
    void autostartEntry()
    {
        QTemporaryDir dir;
        // The dollar sign, the quotes and the spaces each need care in an Exec line; a plain path
        // would not show whether they are escaped.
        const QString folder = dir.filePath(QStringLiteral("a folder with $ and \"quotes\""));
        QVERIFY(QDir().mkpath(folder));
        const QString executable = folder + QStringLiteral("/torvelle");
        // The entry must name the program that wrote it, so a copy in the awkward folder is run.
        // QFile::copy() takes the permissions along, which keeps it executable.
        QVERIFY(QFile::copy(QStringLiteral(TORVELLE_EXECUTABLE), executable));
        // Not created here: the first --autostart has to make this folder and the autostart folder
        // in it.
        const QString config = dir.filePath(QStringLiteral("config"));
        const QString entry = config + QStringLiteral("/autostart/torvelle.desktop");
        // Runs the copy once and gives its exit code, or -1 if it did not start, hung or crashed;
        // out and err then keep what the previous run left in them.
        const auto run = [&](const QStringList &arguments, QByteArray *out, QByteArray *err) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                environment.remove(QString::fromLatin1(name));
            // Sends the entry into the temporary folder; without it the test would write and
            // remove the login entry of whoever runs it.
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
            QProcess process;
            process.setProcessEnvironment(environment);
            process.start(executable, arguments);
            if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit)
                return -1;
            *out = process.readAllStandardOutput();
            *err = process.readAllStandardError();
            return process.exitCode();
        };
        QByteArray out, err;

        QCOMPARE(run({QStringLiteral("--autostart")}, &out, &err), 0);
        QCOMPARE(err, QByteArray());
        QCOMPARE(out.count('\n'), 1);
        QVERIFY2(out.contains(entry.toUtf8()) || out.contains("/autostart/torvelle.desktop"),
                 out.constData());
        QFile written(entry);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // Two layers of escaping are checked below. In the file the dollar sign stands as \\$:
        // reading the value as a string turns that into \$, and the quoting rules of Exec turn
        // that into $. The C++ literal doubles each backslash once more, hence four of them before
        // the dollar sign.
        const QByteArray text = written.readAll();
        written.close();
        // The path quoted as the desktop entry rules ask: \" and \$ inside quotes, each
        // backslash written twice.
        QVERIFY2(text.contains("\nExec=\"" + dir.path().toUtf8()
                               + "/a folder with \\\\$ and \\\\\"quotes\\\\\"/torvelle\" --start\n"),
                 text.constData());
        QProcess validate;
        // An outside tool that must be installed: if it cannot be started, the wait below returns
        // false and the test fails.
        validate.start(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY(validate.waitForFinished(20000));
        QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());

        // Written again with named slots: it is Torvelle's own entry.
        QCOMPARE(run({QStringLiteral("--autostart"), QStringLiteral("--start=1,5")}, &out, &err), 0);
        // Opened anew after each run and closed before the next, so that what is read is the file
        // as that run left it.
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The closing quote stands before the option: only the path is quoted, and the list is
        // passed on as it was given.
        QVERIFY(written.readAll().contains("/torvelle\" --start=1,5\n"));
        written.close();

        QCOMPARE(run({QStringLiteral("--no-autostart")}, &out, &err), 0);
        QCOMPARE(err, QByteArray());
        QCOMPARE(out.count('\n'), 1);
        QVERIFY(!QFile::exists(entry));
        // Removing an entry that is no longer there still succeeds, and still says so in one line.
        QCOMPARE(run({QStringLiteral("--no-autostart")}, &out, &err), 0);
        QCOMPARE(out.count('\n'), 1);

        // An entry of the user's own is neither replaced nor removed, and that is said.
        const QByteArray own = "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n";
        // Creates the file, which the last runs left absent, but not its folder: this relies on
        // the autostart folder from the first run still being there.
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write(own);
        written.close();
        for (const QString &argument : {QStringLiteral("--autostart"), QStringLiteral("--no-autostart")}) {
            // Status 1, not 2: the arguments are understood, but the work could not be done.
            QCOMPARE(run({argument}, &out, &err), 1);
            QCOMPARE(out, QByteArray());
            QCOMPARE(err.count('\n'), 1);
            QVERIFY2(err.startsWith("torvelle: ") && err.contains("did not write"), err.constData());
            QVERIFY(written.open(QIODevice::ReadOnly));
            // Compared byte for byte after each refusal, so the second option also starts from the
            // untouched entry.
            QCOMPARE(written.readAll(), own);
            written.close();
        }
    }

    // Qt would abort (status 134, five lines); the run says which display and why, in one
    // line, and writes nothing.
    void unopenableDisplayIsOneLine()
    {
        QTemporaryDir dir;
        // Run from an otherwise empty folder, so that a dot.ini found beside the executable at the
        // end can only come from this run.
        const QString executable = dir.filePath(QStringLiteral("torvelle"));
        QVERIFY(QFile::copy(QStringLiteral(TORVELLE_EXECUTABLE), executable));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Either of these could make Qt choose another platform than X11, and DISPLAY would then
        // not be tried.
        for (const char *name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        // Stays in scope until the child has ended, and its name is needed again for the expected
        // message.
        const testsupport::SilentDisplay silent;
        QVERIFY(silent.isValid());
        environment.insert(QStringLiteral("DISPLAY"), silent.name());
        QProcess process;
        process.setProcessEnvironment(environment);
        // No arguments, so the command line is accepted and the run gets as far as opening the
        // display.
        process.start(executable, {});
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        // The whole of stderr is compared, so a single extra line from Qt or a library fails the
        // test.
        QCOMPARE(process.readAllStandardError(),
                 "torvelle: cannot open the X display " + silent.name().toLatin1()
                     + ": no X server answers there\n");
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("dot.ini"))));
    }
};

// The macro creates the application object that suits the Qt modules the test is built with. That
// concerns this process only: the children get the environments put together above.
QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
