#include "common/childoutput.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <utility>
#endif

namespace common {

bool engineLoggingAsked()
{
    for (const char *asked : {"QT_LOGGING_RULES", "G_MESSAGES_DEBUG", "WEBKIT_DEBUG"}) {
        if (qEnvironmentVariableIsSet(asked))
            return true;
    }
    return false;
}

void drainChildOutput()
{
#ifdef Q_OS_UNIX
    static bool done = false;
    if (std::exchange(done, true) || engineLoggingAsked())
        return;
    int drain[2];
    if (pipe2(drain, O_CLOEXEC) != 0)
        return;
    // This process's own stream moves to a copy of the descriptor (closed in children);
    // descriptor 2, which children inherit, becomes the drain. stdio's stderr is assignable
    // in the C libraries this runs on (glibc, musl).
    const int own = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    FILE *ownStream = own < 0 ? nullptr : fdopen(own, "w");
    if (!ownStream) {
        if (own >= 0)
            close(own);
        close(drain[0]);
        close(drain[1]);
        return;
    }
    setvbuf(ownStream, nullptr, _IONBF, 0); // as stderr is: a line is out when written
    std::fflush(stderr);
    if (dup2(drain[1], STDERR_FILENO) < 0) {
        std::fclose(ownStream);
        close(drain[0]);
        close(drain[1]);
        return;
    }
    close(drain[1]);
    stderr = ownStream;
    // Read on a thread of its own: a child must never wait on a full pipe because the main
    // thread is busy.
    std::thread([fd = drain[0]] {
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EINTR))
                break;
        }
        close(fd);
    }).detach();
#endif
}

} // namespace common
