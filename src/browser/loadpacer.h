// Hands a pane's loads to its engine one at a time: a load asked while the one before has not
// ended waits for that end (or for a while at most), so loads that fall together each reach
// the server, in their order, each end is told of its own load, and the last is what stays on
// screen. (An engine drops a load replaced before its request went out.)
#pragma once

#include <QList>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace browser {

class LoadPacer : public QObject
{
    Q_OBJECT
public:
    // How long a load underway holds the next one at most, ended or not (a server that took
    // the request and never answers, an engine that tells nothing).
    static constexpr std::chrono::milliseconds defaultPatience{2000};
    // Loads in a row that outlast the patience before loads go at once, until one ends: a
    // renderer stuck in a script tells no end of what it is given.
    static constexpr int unendedBeforeLetGo = 2;
    // Loads that wait beyond this many drop their oldest: one per slot of a pane and more.
    static constexpr qsizetype maxWaiting = 8;

    // `start` hands a load to the engine, with the id it was asked with.
    explicit LoadPacer(std::function<void(const QUrl &, quint64)> start, QObject *parent = nullptr,
                       std::chrono::milliseconds patience = defaultPatience);

    // Starts `url` now, or once the loads before it have ended; `id` goes with it. A script
    // address goes at once.
    void ask(const QUrl &url, quint64 id = 0);
    // As ask(), but holding nothing back: a load asked while it is underway replaces it at
    // once (the page loaded again after its renderer, which a slot's load makes moot).
    void askYielding(const QUrl &url);
    // The engine says a load has ended.
    void loadEnded();
    // Forgets the load underway and what waits (the page went with its renderer).
    void clear();
    // What is asked from now on waits until loadEnded() (a renderer being ended), or the
    // patience at most.
    void hold();
    // The load underway will not end soon (its page has stopped answering): what waits goes
    // now, and what is asked goes at once, until a load ends.
    void letGo();
    // A load started that went with its renderer before its request went out: it goes again
    // first, once what is underway has ended.
    void askAgainFirst(const QUrl &url, quint64 id);

    // The last load asked that has not been started yet.
    std::optional<QUrl> lastWaiting() const;

private:
    struct Load
    {
        QUrl url;
        quint64 id = 0;
        bool yields = false;
    };

    // Starts `load` now, or after what is underway or waiting.
    void queue(const Load &load);
    void start(const Load &load);
    void startNext();
    void patienceOver();
    void release();

    std::function<void(const QUrl &, quint64)> m_start;
    QList<Load> m_waiting;
    QTimer m_patience;
    bool m_underway = false; // a load was started that has not ended
    bool m_nextQueued = false;
    int m_unended = 0; // loads in a row that outlasted the patience
};

} // namespace browser
