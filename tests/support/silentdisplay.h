// An X display name where no server answers, for as long as the test holds it. Other X
// servers on the machine (other builds, other suites) may take any number: this one holds the
// lock file an X server would, so no server that starts meanwhile takes it.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace testsupport {

class SilentDisplay
{
public:
    SilentDisplay()
    {
        for (int number = 200; number < 1000; ++number) {
            const QByteArray lock = "/tmp/.X" + QByteArray::number(number) + "-lock";
            const int fd = ::open(lock.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
            if (fd < 0)
                continue;
            // As an X server writes it: the pid, which other servers see alive.
            char pid[16];
            const int length = std::snprintf(pid, sizeof pid, "%10d\n", int(::getpid()));
            const bool written = ::write(fd, pid, size_t(length)) == length;
            ::close(fd);
            if (written && !answers(number)) {
                m_number = number;
                m_lock = lock;
                return;
            }
            ::unlink(lock.constData());
        }
    }
    ~SilentDisplay()
    {
        if (!m_lock.isEmpty())
            ::unlink(m_lock.constData());
    }
    SilentDisplay(const SilentDisplay &) = delete;
    SilentDisplay &operator=(const SilentDisplay &) = delete;

    bool isValid() const { return m_number >= 0; }
    // ":250"
    QString name() const { return QStringLiteral(":%1").arg(m_number); }

private:
    // A server that lost its lock file may still listen: on the abstract socket or the file.
    static bool answers(int number)
    {
        const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(number);
        for (bool abstract : {true, false}) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return true;
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const int offset = abstract ? 1 : 0;
            std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
            const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size());
            const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), length) == 0;
            ::close(fd);
            if (connected)
                return true;
        }
        return false;
    }

    int m_number = -1;
    QByteArray m_lock;
};

} // namespace testsupport
