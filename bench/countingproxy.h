// A small loopback proxy in front of a real HTTP server: one listener per slot on 127.0.0.1,
// each passing bytes through to the server unchanged and noting every request it sees pass
// (the request line's target and when its head was complete). A slot's own port makes its
// page an address of its own, so its loads can be counted and its page told apart from the
// others even after the page rewrites its address (history.pushState keeps the origin).
// It runs on a thread of its own, so arrival times stay true while the benchmark samples
// memory.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <chrono>
#include <memory>

namespace countingproxy {

using Clock = std::chrono::steady_clock;

struct Arrival
{
    int slot;
    QByteArray method;
    QByteArray target; // as sent: path and query, percent-encoded
    bool conditional;  // If-Modified-Since or If-None-Match: the browser revalidates its copy
    Clock::time_point at;
};

class Proxy : public QObject
{
public:
    explicit Proxy(quint16 upstreamPort) : m_upstreamPort(upstreamPort)
    {
        moveToThread(&m_thread);
        m_thread.start();
    }
    ~Proxy() override
    {
        // The listeners and connections are children of this object and live on the thread.
        QMetaObject::invokeMethod(this, [this] {
            const QList<QObject *> children = this->children();
            qDeleteAll(children);
        }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    // A listener of its own for `slot`; its port, 0 when none could be opened.
    quint16 listen(int slot)
    {
        quint16 port = 0;
        QMetaObject::invokeMethod(this, [this, slot, &port] {
            auto *server = new QTcpServer(this);
            if (!server->listen(QHostAddress::LocalHost, 0)) {
                delete server;
                return;
            }
            port = server->serverPort();
            connect(server, &QTcpServer::newConnection, this, [this, server, slot] {
                while (QTcpSocket *client = server->nextPendingConnection())
                    relay(client, slot);
            });
        }, Qt::BlockingQueuedConnection);
        return port;
    }

    QList<Arrival> arrivals() const
    {
        QMutexLocker lock(&m_mutex);
        return m_arrivals;
    }

private:
    // What is known of the request stream of one connection.
    struct Stream
    {
        QByteArray head;
        qint64 bodyLeft = 0;
    };

    void relay(QTcpSocket *client, int slot)
    {
        client->setParent(this);
        auto *upstream = new QTcpSocket(client);
        auto stream = std::make_shared<Stream>();
        // Written while still connecting, the data waits in the socket's buffer.
        upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
        const auto forward = [this, client, upstream, stream, slot] {
            const QByteArray data = client->readAll();
            upstream->write(data);
            note(*stream, data, slot);
        };
        connect(client, &QTcpSocket::readyRead, this, forward);
        connect(upstream, &QTcpSocket::readyRead, this,
                [client, upstream] { client->write(upstream->readAll()); });
        // Either side closing closes the other once what it was sent is written.
        connect(upstream, &QTcpSocket::disconnected, this, [client] { client->disconnectFromHost(); });
        connect(upstream, &QTcpSocket::errorOccurred, this, [client, upstream] {
            if (upstream->state() != QAbstractSocket::ConnectedState)
                client->disconnectFromHost();
        });
        connect(client, &QTcpSocket::disconnected, this, [client, upstream] {
            upstream->disconnectFromHost();
            client->deleteLater();
        });
        if (client->bytesAvailable() > 0)
            forward();
    }

    // Finds the requests' heads in what a client sent; bodies (Content-Length) are skipped.
    void note(Stream &stream, QByteArray data, int slot)
    {
        while (!data.isEmpty()) {
            if (stream.bodyLeft > 0) {
                const qint64 skip = std::min<qint64>(stream.bodyLeft, data.size());
                stream.bodyLeft -= skip;
                data.remove(0, skip);
                continue;
            }
            stream.head += data;
            data.clear();
            const qsizetype end = stream.head.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            data = stream.head.mid(end + 4);
            const QByteArray head = stream.head.left(end);
            stream.head.clear();
            const QList<QByteArray> lines = head.split('\n');
            const QList<QByteArray> words = lines.value(0).trimmed().split(' ');
            bool conditional = false;
            for (const QByteArray &line : lines) {
                const QByteArray lower = line.toLower();
                if (lower.startsWith("content-length:"))
                    stream.bodyLeft = line.mid(15).trimmed().toLongLong();
                conditional |= lower.startsWith("if-modified-since:") || lower.startsWith("if-none-match:");
            }
            QMutexLocker lock(&m_mutex);
            m_arrivals.append({slot, words.value(0), words.value(1), conditional, Clock::now()});
        }
    }

    QThread m_thread;
    const quint16 m_upstreamPort;
    mutable QMutex m_mutex;
    QList<Arrival> m_arrivals;
};

} // namespace countingproxy
