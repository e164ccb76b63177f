// A session bus of the test's own (dbus-daemon) that activates nothing: only what the test
// serves is there. Without a desktop's services, its accessibility bus included.
#pragma once

#include "testfiles.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Writes a bus configuration into a temporary folder, starts dbus-daemon on it and reads the
// address that the daemon prints. Each step is bounded to ten seconds, and a failure leaves the
// address empty, so check address() before connecting. The folder is declared before the process,
// so it is removed after the process object is gone.
class PrivateBus
{
public:
    PrivateBus()
    {
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        if (!m_dir.isValid()
            || !testfiles::writeFile(config, "<busconfig><type>session</type><listen>unix:dir="
                                                 + QFile::encodeName(m_dir.path())
                                                 + "</listen><auth>EXTERNAL</auth>"
                                                   "<policy context=\"default\">"
                                                   "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                                   "</policy></busconfig>"))
            return;
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                        QStringLiteral("--config-file=") + config});
        if (!m_daemon.waitForStarted(10000))
            return;
        if (QTest::qWaitFor([this] { return m_daemon.canReadLine(); }, 10000))
            m_address = QString::fromLatin1(m_daemon.readLine().trimmed());
    }
    ~PrivateBus()
    {
        // Frees the connection name, so that a later bus does not get this one's connection.
        QDBusConnection::disconnectFromBus(QStringLiteral("stand-in"));
        m_daemon.terminate();
        m_daemon.waitForFinished(10000);
    }
    QString address() const { return m_address; }
    // The test's own connection, on which the stand-ins serve.
    QDBusConnection connection() const
    {
        // Repeated calls share one connection, as Qt keeps it under its name.
        return QDBusConnection::connectToBus(m_address, QStringLiteral("stand-in"));
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};
