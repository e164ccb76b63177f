// Hands a pane's loads to its engine one at a time: a load asked while the one before may not
// have reached the server waits until the server has answered that one (or for a while at
// most), so loads that fall together each reach the server, in their order, and the last is
// what stays on screen. An engine drops a load replaced before its request went out.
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
    // How long a load underway holds the next one at most, answered or not (a server that
    // took the request and never answers, an engine that tells nothing).
    static constexpr std::chrono::milliseconds defaultPatience{2000};
    // Loads that wait beyond this many drop their oldest: one per slot of a pane and more.
    static constexpr qsizetype maxWaiting = 8;

    // `start` hands a load to the engine.
    explicit LoadPacer(std::function<void(const QUrl &)> start, QObject *parent = nullptr,
                       std::chrono::milliseconds patience = defaultPatience);

    // Starts `url` now, or once the loads before it have had their answers.
    void ask(const QUrl &url);
    // The engine says the load underway has its answer, or has ended.
    void answered();
    // Forgets the load underway and what waits (the page went with its renderer).
    void clear();

    // The last load asked that has not been started yet.
    std::optional<QUrl> lastWaiting() const;
    bool isHolding() const { return m_underway; }

private:
    void startNext();

    std::function<void(const QUrl &)> m_start;
    QList<QUrl> m_waiting;
    QTimer m_patience;
    bool m_underway = false; // a load was started whose answer has not come
    bool m_nextQueued = false;
};

} // namespace browser
