// Which of a pane's loads an end told by the engine belongs to. The pacer hands loads over one
// at a time, but past its patience the next goes while the one before has not ended; the end
// the engine tells next may then still be that earlier load's (its page finished as the next
// was handed over, on a slow server or a busy machine). An engine's end names no load, only
// the page it shows.
#pragma once

#include <QUrl>

namespace browser {

class LoadEnds
{
public:
    struct Load
    {
        quint64 id = 0; // 0: a load of nobody's
        QUrl url;
    };
    struct End
    {
        quint64 id = 0;
        bool underway = true; // the load underway ended, not one it overtook
    };

    // `load` was handed to the engine.
    void started(const Load &load);
    // The engine told an end with `shown` on screen.
    End ended(const QUrl &shown);
    // The load underway, which tells no end from now on (its renderer went), and nothing it
    // overtook either. Its address is kept.
    Load takeUnderway();
    const QUrl &underwayUrl() const { return m_underway.url; }

private:
    Load m_underway;
    Load m_overtaken;
};

} // namespace browser
