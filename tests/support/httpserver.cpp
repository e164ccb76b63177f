/*
 * Answers browser requests from tables held in memory, on a thread of its own. The owner's calls
 * change or read a shared State under its mutex, and the Worker on the server thread consults the
 * same State for each request. A request is buffered until its head and body are in, then logged,
 * counted, matched to a response, announced through a queued signal, and answered unless its path
 * is stalled. Responses, stalls and logins are looked up as each request comes in, so a change
 * affects the requests handled after it.
 */
#include "httpserver.h"

#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <optional>

namespace httptest {

Response download(const QByteArray &data, const QString &fileName)
{
    Response response;
    response.contentType = "application/octet-stream";
    response.body = data;
    response.headers.append({"Content-Disposition",
                             "attachment; filename=\"" + fileName.toUtf8() + '"'});
    return response;
}

// Owned jointly by the HttpServer and its Worker. The mutex guards every other member, because
// tests read and write them while the server thread handles requests.
struct HttpServer::State
{
    mutable QMutex mutex;
    QHash<QString, Response> responses;
    QSet<QString> stalled;
    QList<Request> log;
    // Keyed by the path without its query, so /a?x=1 and /a?x=2 both count for /a.
    QHash<QString, int> counts;
    struct Login
    {
        QByteArray realm;
        QByteArray credentials; // user:password
    };
    QHash<QString, Login> logins;
};

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 401: return "Unauthorized";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

QByteArray serialized(const Response &response)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
                     + reasonPhrase(response.status) + "\r\n";
    // A 304 describes the stored response; its body has no length or type of its own.
    if (response.status != 304) {
        out += "Content-Type: " + response.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    }
    // Every load must reach the server, unless a test says otherwise: tests and benchmarks
    // count them.
    if (!response.cacheControl.isEmpty())
        out += "Cache-Control: " + response.cacheControl + "\r\n";
    if (!response.etag.isEmpty())
        out += "ETag: " + response.etag + "\r\n";
    if (!response.lastModified.isEmpty())
        out += "Last-Modified: " + response.lastModified + "\r\n";
    // Matches answer(), which closes the socket after one response; the browser has to open a new
    // connection for its next request.
    out += "Connection: close\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += response.body;
    return out;
}

Response notFound()
{
    Response response;
    response.status = 404;
    response.contentType = "text/plain; charset=utf-8";
    response.body = "not found\n";
    return response;
}

// Parses a request head (request line and header lines, without the blank line).
std::optional<Request> parsedHead(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    // Splitting at '\n' leaves a '\r' on each line, which trimmed() removes. "GET /a?b=1 HTTP/1.1"
    // gives the target "/a?b=1" and the path "/a".
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() < 2)
        return std::nullopt;
    Request request;
    request.method = requestLine.at(0);
    request.target = QString::fromLatin1(requestLine.at(1));
    const qsizetype query = request.target.indexOf(u'?');
    request.path = query < 0 ? request.target : request.target.left(query);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return request;
}

// Header names match in any case and the first match wins. A missing header gives a null array,
// which callers testing isEmpty() treat like an empty value.
QByteArray headerValue(const Request &request, const QByteArray &wanted)
{
    for (const auto &[name, value] : request.headers) {
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

// What the server sends when the request already has the response's version.
Response notModifiedOr(const Request &request, const Response &response)
{
    const QByteArray ifNoneMatch = headerValue(request, "If-None-Match");
    const QByteArray ifModifiedSince = headerValue(request, "If-Modified-Since");
    // An If-None-Match header decides alone; the date counts only without one. Both are compared
    // as whole text, so a date has to repeat lastModified exactly, and a response without
    // validators never matches.
    const bool sameVersion = ifNoneMatch.isEmpty()
        ? !ifModifiedSince.isEmpty() && ifModifiedSince == response.lastModified
        : ifNoneMatch == response.etag;
    if (response.status != 200 || !sameVersion)
        return response;
    // The copy keeps the validators, the extra headers and the delay, so a 304 is as late as the
    // full answer would be.
    Response notModified = response;
    notModified.status = 304;
    notModified.body.clear();
    return notModified;
}

qsizetype contentLength(const Request &request)
{
    for (const auto &[name, value] : request.headers) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            return value.toLongLong();
    }
    return 0;
}

} // namespace

// Lives on the server thread: accepts connections, reads request heads, answers.
class HttpServer::Worker : public QObject
{
public:
    Worker(std::shared_ptr<State> state, std::function<void(const QString &)> notify,
           std::optional<QSslConfiguration> tls)
        : m_state(std::move(state))
        , m_notify(std::move(notify))
        , m_tls(std::move(tls))
    {
    }

    // Runs on the server thread, so that the server and its sockets belong to that thread. Returns
    // the port in use, or 0 on failure.
    quint16 listen(const QHostAddress &address, quint16 port)
    {
        if (m_tls) {
            auto *server = new QSslServer(this);
            server->setSslConfiguration(*m_tls);
            // Qt's 5 s would drop a handshake that a busy machine's browser is still making,
            // and a load that should fail for its certificate would fail for that; servers
            // wait a minute.
            server->setHandshakeTimeout(60000);
            m_server = server;
        } else {
            m_server = new QTcpServer(this);
        }
        // Over TLS a connection is pending once its handshake is done.
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] { acceptAll(); });
        // An address that is not loopback is refused before anything listens. Port 0 lets the
        // system pick a free one, which serverPort() then reports.
        if (!address.isLoopback() || !m_server->listen(address, port))
            return 0;
        return m_server->serverPort();
    }

private:
    void acceptAll()
    {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // The buffer goes before the socket does: the key is a pointer, and a later socket
                // at the same address must start with nothing buffered.
                m_buffers.remove(socket);
                socket->deleteLater();
            });
        }
    }

    // Runs for each piece of data that arrives, and starts over from the collected buffer until
    // the request is complete.
    void readFrom(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        // One request per connection: the answer closes it.
        if (socket->property("answered").toBool())
            return;
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const auto arrival = std::chrono::steady_clock::now();
        std::optional<Request> request = parsedHead(buffer.left(end));
        if (!request) {
            // The abort can emit disconnected at once, which removes the buffer that `buffer`
            // refers to; nothing may use it after this.
            socket->abort();
            return;
        }
        // Wait for a body, if any, before answering, so the browser never sees a reset.
        if (buffer.size() < end + 4 + contentLength(*request))
            return;
        request->arrival = arrival;
        // Set before the answer is sent, since a stalled or delayed request leaves the socket open
        // and further bytes must not log or answer it again.
        socket->setProperty("answered", true);

        bool stalled = false;
        Response response;
        {
            // Logging, counting and choosing the answer happen under one lock, so no other thread
            // sees half of it. The lock is released before the notification and the writing.
            QMutexLocker lock(&m_state->mutex);
            m_state->log.append(*request);
            ++m_state->counts[request->path];
            stalled = m_state->stalled.contains(request->path);
            response = notModifiedOr(*request, m_state->responses.value(request->path, notFound()));
            const auto login = m_state->logins.constFind(request->path);
            // The login is checked last and replaces whatever was chosen, a 404 or 304 included.
            // The 401 has no delay, even where the path's response has one.
            if (login != m_state->logins.cend() && basicLogin(*request) != login->credentials)
                response = loginWanted(login->realm);
        }
        // Stalled requests are announced too, so a test can wait for one to arrive.
        m_notify(request->path);
        if (stalled)
            return;
        if (response.delay.count() > 0) {
            // With the socket as its context, the timer is dropped if the browser disconnects and
            // the socket is deleted first.
            QTimer::singleShot(response.delay, socket, [socket, response] { answer(socket, response); });
            return;
        }
        answer(socket, response);
    }

    static Response loginWanted(const QByteArray &realm)
    {
        Response response;
        response.status = 401;
        response.body = "<!DOCTYPE html><title>401</title><p>login wanted</p>";
        response.headers.append({"WWW-Authenticate", "Basic realm=\"" + realm + '"'});
        return response;
    }

    static void answer(QTcpSocket *socket, const Response &response)
    {
        socket->write(serialized(response));
        // Closes only after the pending bytes are written, so the response is not cut short.
        socket->disconnectFromHost();
    }

    std::shared_ptr<State> m_state;
    std::function<void(const QString &)> m_notify;
    std::optional<QSslConfiguration> m_tls;
    QTcpServer *m_server = nullptr;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

HttpServer::HttpServer(QObject *parent)
    : HttpServer(std::nullopt, QHostAddress(QHostAddress::LocalHost), 0, parent)
{
}

HttpServer::HttpServer(const QSslConfiguration &tls, QObject *parent)
    : HttpServer(std::optional<QSslConfiguration>(tls), QHostAddress(QHostAddress::LocalHost), 0,
                 parent)
{
}

HttpServer::HttpServer(const QHostAddress &loopback, quint16 port, QObject *parent)
    : HttpServer(std::nullopt, loopback, port, parent)
{
}

HttpServer::HttpServer(std::optional<QSslConfiguration> tls, const QHostAddress &address,
                       quint16 port, QObject *parent)
    : QObject(parent)
    , m_state(std::make_shared<State>())
    , m_tls(tls.has_value())
    , m_address(address)
{
    m_thread.setObjectName(QStringLiteral("HttpServer"));
    // The callback runs on the server thread; the queued call moves the signal to this object's
    // thread. By then the request is already in the log and the counts.
    auto *worker = new Worker(m_state, [this](const QString &path) {
        QMetaObject::invokeMethod(this, [this, path] { Q_EMIT requestReceived(path); },
                                  Qt::QueuedConnection);
    }, std::move(tls));
    worker->moveToThread(&m_thread);
    // The worker and its sockets are deleted on their own thread as it finishes.
    connect(&m_thread, &QThread::finished, worker, &QObject::deleteLater);
    m_thread.start();
    // Blocks until listen() has returned, so m_port is final when the constructor ends and can be
    // read without the lock. The thread has to be running already, or this would wait forever.
    QMetaObject::invokeMethod(worker, [worker, this, port] { m_port = worker->listen(m_address, port); },
                              Qt::BlockingQueuedConnection);
}

HttpServer::~HttpServer()
{
    // The worker's callback uses this object, so the thread must have ended before the members are
    // destroyed.
    m_thread.quit();
    m_thread.wait();
}

QString HttpServer::hostAndPort() const
{
    return QStringLiteral("%1:%2").arg(m_address.toString()).arg(m_port);
}

QUrl HttpServer::url(const QString &path) const
{
    return QUrl((m_tls ? QStringLiteral("https://") : QStringLiteral("http://")) + hostAndPort()
                + path);
}

// Replaces any earlier response and ends a stall for later requests. Connections already stalled
// stay unanswered, and a login required for the path still applies.
void HttpServer::serve(const QString &path, const Response &response)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->stalled.remove(path);
    m_state->responses.insert(path, response);
}

void HttpServer::serveHtml(const QString &path, const QByteArray &html)
{
    Response response;
    response.body = html;
    serve(path, response);
}

void HttpServer::stall(const QString &path)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->stalled.insert(path);
}

void HttpServer::requireLogin(const QString &path, const QByteArray &realm,
                              const QByteArray &user, const QByteArray &password)
{
    QMutexLocker lock(&m_state->mutex);
    // Kept as "user:password", the form basicLogin() decodes: user "u" and password "p" are stored
    // as "u:p", which a browser sends as "Basic dTpw".
    m_state->logins.insert(path, {realm, user + ':' + password});
}

QByteArray basicLogin(const Request &request)
{
    const QByteArray value = headerValue(request, "Authorization");
    if (!value.startsWith("Basic "))
        return QByteArray();
    return QByteArray::fromBase64(value.mid(6).trimmed());
}

int HttpServer::requestCount(const QString &path) const
{
    QMutexLocker lock(&m_state->mutex);
    // A path that was never requested gives 0.
    return m_state->counts.value(path);
}

int HttpServer::totalRequestCount() const
{
    QMutexLocker lock(&m_state->mutex);
    return int(m_state->log.size());
}

QList<Request> HttpServer::requests() const
{
    QMutexLocker lock(&m_state->mutex);
    // The caller gets a list of its own, which later requests do not change.
    return m_state->log;
}

QList<std::chrono::steady_clock::time_point> HttpServer::arrivals(const QString &path) const
{
    QMutexLocker lock(&m_state->mutex);
    QList<std::chrono::steady_clock::time_point> times;
    for (const Request &request : std::as_const(m_state->log)) {
        if (request.path == path)
            times.append(request.arrival);
    }
    return times;
}

// Restarts the counting only; responses, stalls and logins stay as they are.
void HttpServer::clearRequests()
{
    QMutexLocker lock(&m_state->mutex);
    m_state->log.clear();
    m_state->counts.clear();
}

} // namespace httptest
