// Where dot.ini is kept: beside a copy the user keeps, per user for an installed copy, and
// what happens when the per-user folder cannot be made.
#include "settings/settingslocation.h"
#include "settings/settingspasses.h"

#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The order is top, left, height, width.
const settings::WindowGeometry geometry{206, 380, 449, 625};
const QSize screen{1280, 1024};

// Builds an environment holding at most these two variables. A null string leaves its variable
// unset, while an empty one sets it to empty text; the rows need both cases, hence isNull() and
// not isEmpty().
QProcessEnvironment environment(const QString &configHome, const QString &home)
{
    QProcessEnvironment e;
    if (!configHome.isNull())
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    if (!home.isNull())
        e.insert(QStringLiteral("HOME"), home);
    return e;
}

} // namespace

// The location rows feed invented paths to settingsFileLocation. The next two tests carry a path
// from settingsPathFor into geometryAtStartup, inside temporary folders, and the last one asks for
// the path of the running test binary.
class TestSettingsLocation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void location_data()
    {
        QTest::addColumn<QString>("executableDirectory");
        QTest::addColumn<QString>("installBinDirectory");
        QTest::addColumn<QString>("configHome"); // null: unset
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("expected");

        const QString none;
        const QString home = QStringLiteral("/home/ann");
        const QString perUser = QStringLiteral("/home/ann/.config/torvelle/dot.ini");
        // Copies the user keeps: beside the executable, whatever the environment says.
        QTest::newRow("build tree") << "/home/ann/src/torvelle/build" << "/usr/local/bin" << "/x"
                                    << home << "/home/ann/src/torvelle/build/dot.ini";
        QTest::newRow("portable folder") << "/home/ann/apps/torvelle" << "/usr/local/bin" << none
                                         << home << "/home/ann/apps/torvelle/dot.ini";
        // Ending in a folder called bin is not enough to count as installed.
        QTest::newRow("a folder merely named bin") << "/home/ann/bin" << "/usr/local/bin" << none
                                                   << home << "/home/ann/bin/dot.ini";
        // The path ends in the characters "usr/bin", but the folder is myusr. The comparison has
        // to respect whole path components.
        QTest::newRow("a folder named like usr/bin") << "/home/ann/myusr/bin" << none << none
                                                     << home << "/home/ann/myusr/bin/dot.ini";
        // Installed copies: per user, never into the system folder.
        QTest::newRow("package") << "/usr/bin" << "/usr/local/bin" << none << home << perUser;
        QTest::newRow("make install") << "/usr/local/bin" << "/usr/local/bin" << none << home
                                      << perUser;
        QTest::newRow("/bin") << "/bin" << none << none << home << perUser;
        // Here /usr/bin is matched as the tail of a longer path, so a package unpacked under
        // another root counts as installed too.
        QTest::newRow("unpacked package") << "/tmp/root.x1/usr/bin" << none << none << home
                                          << perUser;
        // Nothing in this path looks like a system folder; it counts as installed because it
        // equals the install directory passed in.
        QTest::newRow("own install prefix") << "/opt/torvelle/bin" << "/opt/torvelle/bin" << none
                                            << home << perUser;
        // The doubled and trailing slashes must be cleaned away before comparing, giving /usr/bin.
        QTest::newRow("uncleaned path") << "/usr//bin/" << none << none << home << perUser;
        // An absolute XDG_CONFIG_HOME wins over HOME and takes the place of the whole
        // /home/ann/.config part.
        QTest::newRow("XDG_CONFIG_HOME") << "/usr/bin" << none << "/srv/conf" << home
                                         << "/srv/conf/torvelle/dot.ini";
        QTest::newRow("empty XDG_CONFIG_HOME") << "/usr/bin" << none << "" << home << perUser;
        QTest::newRow("relative XDG_CONFIG_HOME is ignored") << "/usr/bin" << none << "conf"
                                                             << home << perUser;
        QTest::newRow("root's home") << "/usr/bin" << none << none << "/root"
                                     << "/root/.config/torvelle/dot.ini";
        // With no usable base folder the result is an empty string, not a path relative to the
        // current directory.
        QTest::newRow("no home at all") << "/usr/bin" << none << none << none << "";
        QTest::newRow("relative home") << "/usr/bin" << none << none << "ann" << "";
    }

    void location()
    {
        QFETCH(QString, executableDirectory);
        QFETCH(QString, installBinDirectory);
        QFETCH(QString, configHome);
        QFETCH(QString, home);
        QFETCH(QString, expected);
        QCOMPARE(settings::settingsFileLocation(executableDirectory,
                                               environment(configHome, home),
                                               installBinDirectory),
                 expected);
    }

    // The first start of an installed copy makes the folder and writes dot.ini there.
    void installedCopyCreatesItsFolder()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // The executable directory is only an argument, so the test binary poses as an installed
        // copy while the writes go to the temporary home.
        const QString path = settings::settingsPathFor(QStringLiteral("/usr/bin"),
                                                       environment(QString(), home.path()));
        QCOMPARE(path, home.filePath(QStringLiteral(".config/torvelle/dot.ini")));

        // Neither .config nor torvelle exists in the fresh home, so both must have been made by
        // the time this returns.
        const settings::StartupGeometry startup = settings::geometryAtStartup(path, geometry, screen);
        QCOMPARE(startup.error, settings::WriteError());
        QVERIFY(QFileInfo(path).isFile());
    }

    // A folder that cannot be made ends in the ordinary report, naming the file.
    void uncreatableFolderIsReported()
    {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        // A regular file stands where the configuration folder should be. Creating a folder below
        // it fails for root as well, which a test based on permissions could not promise.
        const QString file = scratch.filePath(QStringLiteral("config"));
        QVERIFY(testfiles::writeFile(file, "not a folder"));
        const QString path = settings::settingsPathFor(QStringLiteral("/usr/bin"),
                                                       environment(file, QString()));
        // The path is returned even though its folder cannot exist; the failure shows up in the
        // startup result below.
        QCOMPARE(path, file + QStringLiteral("/torvelle/dot.ini"));

        const settings::StartupGeometry startup = settings::geometryAtStartup(path, geometry, screen);
        QCOMPARE(startup.error, settings::WriteError(testfiles::unableToWrite(path)));
        // The file in the way must not be replaced or emptied.
        QCOMPARE(testfiles::readFile(file), QByteArray("not a folder"));
    }

    // This test's own executable is a copy in the build tree: beside it.
    void buildTreeCopyKeepsItBeside()
    {
        QCOMPARE(settings::settingsPath(),
                 QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("dot.ini")));
    }
};

// The application object is needed for applicationDirPath(), but no display is.
QTEST_GUILESS_MAIN(TestSettingsLocation)
#include "tst_settingslocation.moc"
