// SIGTERM, SIGINT and SIGHUP turned into a Qt signal on the thread that made this object.
// The handler only writes the signal's number to a socket; a notifier reads it here.
// Make it after the browser engine has started: the engine resets these signals' handlers
// when it starts.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace app {

class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    // Puts the handlers back as they were.
    ~TerminationSignals() override;

    // Whether the handlers are in place (one object at a time, POSIX systems only).
    bool isActive() const { return m_notifier != nullptr; }

    // "SIGTERM", "SIGINT", "SIGHUP", otherwise "signal N".
    static QString signalName(int signalNumber);

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readSignal();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace app
