// A start as root is refused with one line unless the user switched the browser sandbox off;
// the real executable exits with status 1 before it makes a window.
#include "browser/engine/webengine/sandboxcheck.h"

#include <QProcess>
#include <QTest>

#include <unistd.h>

using Variables = QList<std::pair<QString, QString>>;
// The alias keeps the comma of std::pair out of this macro and out of QFETCH, which would
// otherwise split the type into two arguments.
Q_DECLARE_METATYPE(Variables)

class TestSandboxCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusal_data()
    {
        // Each row streams its values in the order of these columns and with exactly these types,
        // so user ids carry the u suffix.
        QTest::addColumn<uint>("user");
        QTest::addColumn<Variables>("variables");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("refused");

        const QString flags = QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS");
        const QString disable = QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX");
        const QStringList plain{QStringLiteral("torvelle")};
        QTest::newRow("normal user") << 1000u << Variables{} << plain << false;
        QTest::newRow("root") << 0u << Variables{} << plain << true;
        QTest::newRow("root, variable set") << 0u << Variables{{disable, "1"}} << plain << false;
        // The engine only asks whether it is set.
        QTest::newRow("root, variable empty") << 0u << Variables{{disable, ""}} << plain << false;
        // The two blanks before --no-sandbox leave an empty piece when the text is split at single
        // spaces; the flag must still be found.
        QTest::newRow("root, flag among others")
            << 0u << Variables{{flags, "--disable-sync  --no-sandbox --lang=de"}} << plain << false;
        QTest::newRow("root, one-dash flag") << 0u << Variables{{flags, "-no-sandbox"}} << plain
                                             << false;
        // --no-sandbox is a prefix of the first flag here, so a plain substring search would
        // wrongly let root start. The flag has to match as a whole word.
        QTest::newRow("root, a similar flag")
            << 0u << Variables{{flags, "--no-sandbox-and-more --disable-sync"}} << plain << true;
        QTest::newRow("root, engine argument")
            << 0u << Variables{} << QStringList{"torvelle", "--webEngineArgs", "--no-sandbox"}
            << false;
        // Without --webEngineArgs the engine never sees it and would refuse to start.
        QTest::newRow("root, bare argument")
            << 0u << Variables{} << QStringList{"torvelle", "--no-sandbox"} << true;
        QTest::newRow("root, argument before --webEngineArgs")
            << 0u << Variables{} << QStringList{"torvelle", "--no-sandbox", "--webEngineArgs"}
            << true;
    }

    void refusal()
    {
        QFETCH(uint, user);
        QFETCH(Variables, variables);
        QFETCH(QStringList, arguments);
        QFETCH(bool, refused);
        // A default-constructed environment is empty, so variables set for the test run itself
        // cannot change a row's outcome.
        QProcessEnvironment environment;
        for (const auto &[name, value] : variables)
            environment.insert(name, value);
        // An empty text means the start may go on. The user id is passed in, so the root rows also
        // work for a normal user.
        QCOMPARE(!browser::engine::startRefusal(uid_t(user), environment, arguments).isEmpty(), refused);
    }

    // The executable itself, as root with the sandbox on: one line, status 1, no display needed.
    void executableRefusesAsRoot()
    {
        if (geteuid() != 0)
            QSKIP("needs root");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
        environment.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
        environment.remove(QStringLiteral("DISPLAY"));
        // With xcb forced and no DISPLAY, creating the GUI application would abort. An ordinary
        // exit with status 1 therefore shows that the check ran first.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TORVELLE_EXECUTABLE), {});
        QVERIFY(process.waitForFinished(20000));
        // The exit code means something only after a normal exit, so this is checked first.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        // Without trimmed() the final newline would add an empty second element. Silent output
        // also gives one element, an empty one, which the prefix check below catches.
        const QList<QByteArray> lines = process.readAllStandardError().trimmed().split('\n');
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().startsWith("torvelle: "));
        QVERIFY(lines.first().contains("QTWEBENGINE_DISABLE_SANDBOX=1"));
    }
};

QTEST_MAIN(TestSandboxCheck)
#include "tst_sandboxcheck.moc"
