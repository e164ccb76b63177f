#include "app/singleinstance.h"

#include "app/commandline.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace app {

namespace {

// A request is one line: "show", or "start" / "start=1,5,8" to show and start slots.
constexpr QByteArrayView showRequest = "show\n";
constexpr QByteArrayView shownAnswer = "shown\n";
constexpr qsizetype longestRequest = 64;
constexpr int answerTimeoutMs = 1000;

// The file behind links, or where it will be made.
QString realPath(const QString &settingsPath)
{
    const QFileInfo file(settingsPath);
    const QString canonical = file.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? file.absoluteFilePath() : folder + u'/' + file.fileName();
}

// The user's runtime folder; a shared temporary folder gets the user's id in the names.
QString baseFor(const QString &key)
{
#if defined(Q_OS_UNIX)
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + QStringLiteral("/torvelle-") + key;
    return QDir::tempPath() + QStringLiteral("/torvelle-%1-").arg(::getuid()) + key;
#else
    return QDir::tempPath() + QStringLiteral("/torvelle-") + key;
#endif
}

QString serverName(const QString &base)
{
#if defined(Q_OS_UNIX)
    return base + QStringLiteral(".socket");
#else
    return QFileInfo(base).fileName();
#endif
}

} // namespace

SingleInstance::SingleInstance(const QString &settingsPath, QObject *parent)
    : QObject(parent)
    , m_noSettingsPath(settingsPath.isEmpty())
    , m_base(baseFor(keyFor(settingsPath)))
    , m_lock(std::make_unique<QLockFile>(m_base + QStringLiteral(".lock")))
{
    // Only a lock whose process is gone is stale, however old it is.
    m_lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::keyFor(const QString &settingsPath)
{
    const QByteArray hash = QCryptographicHash::hash(realPath(settingsPath).toUtf8(),
                                                     QCryptographicHash::Sha256);
    return QString::fromLatin1(hash.toHex().left(16));
}

SingleInstance::Outcome SingleInstance::claim(std::chrono::milliseconds patience,
                                              const std::optional<QList<int>> &start)
{
    const QByteArray request = start
            ? (StartRequest{*start}.argument().mid(2) + u'\n').toLatin1()
            : showRequest.toByteArray();
    if (m_noSettingsPath)
        return Outcome::First; // no settings file to share
    const QDeadlineTimer deadline(patience);
    for (;;) {
        if (m_lock->tryLock(0)) {
            listen();
            return Outcome::First;
        }
        if (m_lock->error() != QLockFile::LockFailedError)
            return Outcome::First; // nowhere to keep a lock: run as if alone
        if (askToShow(request))
            return Outcome::ShownRunning;
        // The holder may be starting (not listening yet) or ending (lock not released yet).
        if (deadline.hasExpired())
            return Outcome::NoAnswer;
        QThread::msleep(100);
    }
}

void SingleInstance::listen()
{
    const QString name = serverName(m_base);
    // The lock is ours, so a socket left there belongs to a run that was killed.
    QLocalServer::removeServer(name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name))
        return;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                // One line; anything else is dropped unanswered.
                if (!peer->canReadLine() && peer->bytesAvailable() < longestRequest)
                    return;
                const QByteArray line = peer->readLine(longestRequest);
                std::optional<StartRequest> start;
                if (line.startsWith("start") && line.endsWith('\n')) {
                    const QByteArray list = line.chopped(1).mid(5);
                    if (list.isEmpty())
                        start = StartRequest{};
                    else if (list.startsWith('='))
                        start = StartRequest::parse(QString::fromLatin1(list.mid(1)));
                }
                if (line == showRequest || start) {
                    Q_EMIT showRequested();
                    if (start)
                        Q_EMIT startRequested(start->slots);
                    peer->write(shownAnswer.data(), shownAnswer.size());
                    peer->flush();
                }
                peer->disconnectFromServer();
            });
        }
    });
}

bool SingleInstance::askToShow(const QByteArray &request)
{
    QLocalSocket socket;
    socket.connectToServer(serverName(m_base));
    if (!socket.waitForConnected(answerTimeoutMs))
        return false;
    socket.write(request);
    if (!socket.waitForBytesWritten(answerTimeoutMs))
        return false;
    QByteArray answer;
    const QDeadlineTimer deadline(answerTimeoutMs);
    while (answer.size() < shownAnswer.size() && !deadline.hasExpired()) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        answer += socket.read(shownAnswer.size() - answer.size());
    }
    return answer == shownAnswer;
}

} // namespace app
