// Debian's chromium as a user would run it next to Torvelle: the same pages in tabs of a
// fresh profile, with the background traffic the benchmarks also keep off in the engine.
#pragma once

#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <unistd.h>

namespace chromium {

// Empty when chromium is not installed.
inline QString program()
{
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

// "Chromium 156.0..." as the program says it, or "chromium".
inline QString versionText(const QString &program)
{
    QProcess version;
    version.start(program, {QStringLiteral("--version")});
    version.waitForFinished(30000);
    const QString text = QString::fromLocal8Bit(version.readAllStandardOutput()).trimmed();
    return text.isEmpty() ? QStringLiteral("chromium") : text;
}

// A running chromium with one tab per address; its profile lives as long as the object.
class Run
{
public:
    Run(const QString &program, const QList<QUrl> &tabs, QSize window = QSize(900, 1000))
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        QStringList arguments{QStringLiteral("--user-data-dir=") + m_home.filePath(QStringLiteral("profile")),
                              QStringLiteral("--no-first-run"),
                              QStringLiteral("--no-default-browser-check"),
                              QStringLiteral("--disable-background-networking"),
                              QStringLiteral("--disable-component-update"),
                              QStringLiteral("--disable-sync"),
                              QStringLiteral("--password-store=basic"),
                              QStringLiteral("--window-size=%1,%2").arg(window.width()).arg(window.height())};
        // Root can only run it unsandboxed; as a user it keeps its sandbox.
        if (geteuid() == 0)
            arguments << QStringLiteral("--no-sandbox");
        for (const QUrl &tab : tabs)
            arguments << tab.toString();
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(program, arguments);
        m_process.waitForStarted();
    }

    ~Run()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(20000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    bool running() const { return m_process.state() == QProcess::Running; }
    int pid() const { return int(m_process.processId()); }

private:
    QTemporaryDir m_home;
    QProcess m_process;
};

} // namespace chromium
