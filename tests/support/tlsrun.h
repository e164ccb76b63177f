// The real executable in a folder and a home of its own, against TLS sites of the test's
// own: what tst_tls and tst_webkit_hsts share.
#pragma once

#include "apprun.h"
#include "httpserver.h"
#include "testfiles.h"
#include "testtls.h"
#include "xserver.h"

#include <QHostAddress>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <optional>

namespace tlsrun {

// A port of 127.0.0.1 that nothing listens on now.
inline quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// The executable with a dot.ini, and a home of its own: the engine's data and cache (an HSTS
// store among them) live there from one run to the next.
struct Folder
{
    Folder()
    {
        ready = dir.isValid() && home.isValid() && AppRun::install(dir.path());
    }
    QString settingsPath() const { return dir.filePath(QStringLiteral("dot.ini")); }
    QString cacheHome() const { return home.filePath(QStringLiteral("cache")); }

    bool write(const QList<std::pair<int, QString>> &slots, const QByteArray &certificates = {})
    {
        QByteArray addresses = "[TXT]\r\n";
        QByteArray intervals = "[Time]\r\n";
        for (const auto &[n, address] : slots) {
            addresses += QByteArray::number(n) + '=' + address.toUtf8() + "\r\n";
            intervals += QByteArray::number(n) + "=1\r\n";
        }
        QByteArray pins;
        if (!certificates.isEmpty())
            pins = "[Certificates]\r\n" + certificates + "\r\n";
        return testfiles::writeFile(settingsPath(), "[Form]\r\nTop=100\r\nLeft=120\r\n"
                                                    "Height=449\r\nWidth=625\r\n"
                                                    + addresses + intervals + pins);
    }

    void prepare(AppRun &run) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        run.process().setProcessEnvironment(environment);
    }

    // Starts `run` here with its slots running, and waits for its window.
    bool startUp(AppRun &run, xserver::XServer &x) const
    {
        prepare(run);
        return run.start({QStringLiteral("--start")}) && run.waitUntilUp(x);
    }

    QTemporaryDir dir;
    QTemporaryDir home;
    bool ready = false;
};

inline QString localUrl(const httptest::HttpServer &server, const QString &scheme, const QString &path)
{
    return QStringLiteral("%1://localhost:%2%3").arg(scheme).arg(server.port()).arg(path);
}

// What each test program sets up once: a certificate for 127.0.0.1 and a plain site.
struct Sites
{
    bool setUp()
    {
        if (!certificates.isValid())
            return false;
        certificate = testtls::selfSigned(certificates.path(), QStringLiteral("site"));
        plain = std::make_unique<httptest::HttpServer>();
        if (!certificate || !plain->isListening())
            return false;
        plain->serveHtml(QStringLiteral("/plain"), "<!DOCTYPE html><title>plain</title><p>plain");
        return true;
    }

    QTemporaryDir certificates;
    std::optional<testtls::Certificate> certificate;
    std::unique_ptr<httptest::HttpServer> plain;
};

// Ends `run` as the desktop would, and whether it ended well.
inline bool end(AppRun &run, int timeoutMs = 20000)
{
    return ::kill(pid_t(run.pid()), SIGTERM) == 0 && run.endsWithStatusZero(timeoutMs);
}

} // namespace tlsrun
