// SIGTERM, SIGINT and SIGHUP turned into a Qt signal on the thread that made the object.
// catchSignals() runs first thing in main, so no moment of a run is left to the default
// action: the handler only writes the signal's number to a socket, which the object reads.
// Once the object is gone the run is over, and a signal ends the process at once.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace app {

class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    // Installs the handlers; signals caught before an object exists wait for it. Safe to
    // call again, to put the handlers back if a library replaced them.
    static void catchSignals();

    explicit TerminationSignals(QObject *parent = nullptr);
    // The handlers stay: from now on a signal ends the process with status 0.
    ~TerminationSignals() override;

    // Whether signals are read here (one object at a time, POSIX systems only).
    bool isActive() const { return m_notifier != nullptr; }

    // A signal that came and was not read yet, without waiting for the event loop; 0 if none.
    int takePending();

    // "SIGTERM", "SIGINT", "SIGHUP", otherwise "signal N".
    static QString signalName(int signalNumber);

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readSignal();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace app
