// A small HTTP/1.1 server on 127.0.0.1 for browser tests and benchmarks. It runs on a
// thread of its own, so arrival times stay true while the GUI thread is busy, and it
// counts what it receives. Every response carries Cache-Control: no-store unless it says
// otherwise, so each load the browser makes reaches it.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace httptest {

struct Response
{
    int status = 200;
    QByteArray contentType = "text/html; charset=utf-8";
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers; // sent besides the standard ones
    std::chrono::milliseconds delay{0};               // answer this much later
    QByteArray cacheControl = "no-store";             // empty: no Cache-Control at all
    // Validators; a request that carries the same (If-None-Match, If-Modified-Since) is
    // answered 304 Not Modified, without a body.
    QByteArray etag;
    QByteArray lastModified;
};

// A response that the browser takes as a file to save, not a page to show.
Response download(const QByteArray &data, const QString &fileName);

struct Request
{
    QByteArray method;
    QString target; // as sent, percent-encoded, with the query
    QString path;   // target without the query
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::chrono::steady_clock::time_point arrival; // when the request's head was complete
};

class HttpServer : public QObject
{
    Q_OBJECT
public:
    // Listens on 127.0.0.1 at a free port; isListening() tells whether that worked.
    explicit HttpServer(QObject *parent = nullptr);
    // The same over TLS with this configuration (certificate and key); url() is https.
    explicit HttpServer(const QSslConfiguration &tls, QObject *parent = nullptr);
    // Listens on another loopback address (127.0.0.2 and so on: a site of its own to the
    // engine, still on this machine), at `port` when given (a server that comes up late).
    explicit HttpServer(const QHostAddress &loopback, quint16 port = 0, QObject *parent = nullptr);
    ~HttpServer() override;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    // "127.0.0.1:PORT" and http://127.0.0.1:PORT/path ("path" starts with "/"), or the
    // loopback address asked for.
    QString hostAndPort() const;
    QUrl url(const QString &path = QStringLiteral("/")) const;

    // What a path answers; a path without a response answers 404.
    void serve(const QString &path, const Response &response);
    void serveHtml(const QString &path, const QByteArray &html);
    // Requests for the path are accepted and read but never answered.
    void stall(const QString &path);
    // The path answers 401 with a Basic challenge for `realm` unless the request carries
    // this login.
    void requireLogin(const QString &path, const QByteArray &realm, const QByteArray &user,
                      const QByteArray &password);

    // All of these are safe to call while the browser is talking to the server.
    int requestCount(const QString &path) const;
    int totalRequestCount() const;
    QList<Request> requests() const; // in arrival order
    QList<std::chrono::steady_clock::time_point> arrivals(const QString &path) const;
    void clearRequests();

Q_SIGNALS:
    // Emitted on the thread of this object once a request's head has arrived.
    void requestReceived(const QString &path);

private:
    struct State;
    class Worker;

    HttpServer(std::optional<QSslConfiguration> tls, const QHostAddress &address, quint16 port,
               QObject *parent);

    std::shared_ptr<State> m_state;
    QThread m_thread;
    quint16 m_port = 0;
    bool m_tls = false;
    QHostAddress m_address;
};

// The login a request carries in its Authorization header ("user:password"), or null.
QByteArray basicLogin(const Request &request);

} // namespace httptest
