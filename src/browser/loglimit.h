// How often one page's messages reach the log. A page that alerts a clock at every load, or
// asks for a permission every second, must not fill the log: of each kind of message the
// first is written at once, then at most one a minute, whatever the text; a text already
// written is not written again.
#pragma once

#include <QSet>
#include <QString>

#include <array>
#include <chrono>
#include <optional>

namespace browser {

class LogLimit
{
public:
    using Clock = std::chrono::steady_clock;
    enum class Kind { Dialog, Permission, Popup, Login, Certificate, ClientCertificate, Renderer, Memory };

    explicit LogLimit(std::chrono::milliseconds period = std::chrono::minutes(1))
        : m_period(period)
    {
    }

    // Whether a message of `kind` with this text, at `now`, is to be written; one that is
    // counts as written.
    bool admits(Kind kind, const QString &text, Clock::time_point now);

private:
    static constexpr std::size_t kinds = std::size_t(Kind::Memory) + 1;

    std::chrono::milliseconds m_period;
    std::array<std::optional<Clock::time_point>, kinds> m_lastWritten;
    QSet<QString> m_written;
};

} // namespace browser
