#include "app/terminationsignals.h"

#include <QSocketNotifier>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace app {

#if defined(Q_OS_UNIX)

namespace {

constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

// [0] read by the object, [1] written by the handler. Made once, kept for the whole process.
int sockets[2] = {-1, -1};
// Signals ignored when the process started (nohup, a shell's background job) stay ignored.
bool ignoredAtStart[std::size(handledSignals)] = {};
// Set when no object reads any more: the run has ended and there is nothing left to save.
volatile sig_atomic_t runEnded = 0;
bool objectExists = false;

extern "C" void onSignal(int signalNumber)
{
    if (runEnded)
        ::_exit(0);
    const int savedErrno = errno;
    const char number = char(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(sockets[1], &number, 1);
    errno = savedErrno;
}

} // namespace

void TerminationSignals::catchSignals()
{
    if (sockets[0] < 0) {
        for (std::size_t i = 0; i < std::size(handledSignals); ++i) {
            struct sigaction current = {};
            ignoredAtStart[i] = ::sigaction(handledSignals[i], nullptr, &current) == 0
                    && current.sa_handler == SIG_IGN;
        }
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
            return;
        // Neither side may ever block: extra signals in a burst are dropped, and the object
        // also reads outside the event loop.
        for (int fd : sockets)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(handledSignals); ++i) {
        if (!ignoredAtStart[i])
            ::sigaction(handledSignals[i], &action, nullptr);
    }
}

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    if (objectExists)
        return;
    catchSignals();
    if (sockets[0] < 0)
        return;
    objectExists = true;
    runEnded = 0;
    m_notifier = new QSocketNotifier(sockets[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    runEnded = 1;
    objectExists = false;
}

int TerminationSignals::takePending()
{
    if (!m_notifier)
        return 0;
    char number = 0;
    return ::read(sockets[0], &number, 1) == 1 ? int(number) : 0;
}

void TerminationSignals::readSignal()
{
    if (const int signalNumber = takePending())
        Q_EMIT received(signalNumber);
}

QString TerminationSignals::signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signalNumber);
    }
}

#else

void TerminationSignals::catchSignals() { }
TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent) { }
TerminationSignals::~TerminationSignals() = default;
int TerminationSignals::takePending() { return 0; }
void TerminationSignals::readSignal() { }
QString TerminationSignals::signalName(int signalNumber)
{
    return QStringLiteral("signal %1").arg(signalNumber);
}

#endif

} // namespace app
