// The order of a WebKitGTK view's loads: the blank page that starts a web process, the loads
// that wait for the one underway, a load started once more after the network layer cancelled
// it, and what an ended web process means for them. WebKitView tells it what the engine
// said and does what it asks; nothing here knows GTK.
#pragma once

#include <QList>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace browser::engine {

class LoadSequence : public QObject
{
    Q_OBJECT
public:
    // How the engine said a load failed.
    enum class Failure {
        Replaced, // cancelled here: another load took its place, or we ended it
        CancelledByNetwork, // cancelled by the engine's network layer on its own
        TurnedDown, // its response was refused (a download)
        Other,
    };
    // What the view does with a failure.
    enum class Verdict {
        Drop, // nothing: no end is told
        TryAgain, // nothing now: the same load starts once more after its end
        KeepPage, // the page shown stays, and its address
        Report, // the load failed: tell it
    };

    // Loads wait while `held` says so (an HSTS policy being removed), until heldEnded().
    explicit LoadSequence(std::function<bool()> held, std::function<QUrl()> shownAddress,
                          QObject *parent = nullptr);

    // What the view is asked.
    void load(const QUrl &url);
    // Starts the blank page when the view has no web process.
    void warmUp();
    // Our own page replaces whatever loads.
    void showingHtml();
    void heldEnded();

    // What the engine says. started() and committed() return whether the load is one to tell
    // of (the blank page's is nobody's).
    bool started();
    bool committed();
    void finished();
    Verdict failed(Failure how, const QUrl &uri);
    // A certificate was accepted: the load ends without a word, and its address goes again.
    void certificateAccepted(const QUrl &url);
    // The web process ended; returns whether the page's renderer went with it (not the blank
    // page's own).
    bool processEnded();
    // The page answered a question asked at askPage(load).
    void pageAnswered(quint64 load);
    // Returns whether the view had a renderer to tell the end of.
    bool rendererGone();

    bool hasRenderer() const { return m_hasRenderer; }
    // The blank page is what the view has: nobody is told of it, and shownMeanwhile() is the
    // address the view tells.
    bool blankShown() const { return m_blankShown; }
    QUrl shownMeanwhile() const { return m_shownMeanwhile; }
    // The address of the last load asked (empty after our own page).
    QUrl requested() const { return m_requested; }

Q_SIGNALS:
    // Start loading `url` now.
    void loadNow(const QUrl &url);
    void blankNow();
    // Ask the page a question; its answer comes after what it told before (its title).
    void askPage(quint64 load);
    // The load underway has ended well, told once.
    void loadSucceeded();

private:
    void beginLoad(const QUrl &url);
    void startLoad(const QUrl &url);
    void nextWaitingLoad();
    void loadAgain();

    std::function<bool()> m_held;
    std::function<QUrl()> m_shownAddress;
    bool m_warming = false; // the blank page is loading; loads wait for it
    bool m_blankShown = false;
    QUrl m_shownMeanwhile; // what the view tells behind the blank page
    QUrl m_loadAgain; // loaded again once the load underway has ended
    QUrl m_requested;
    int m_triesAgain = 0; // times the last load() has been started once more
    int m_loadAgainAfterMs = 0; // how long after the end of the load underway
    QList<QUrl> m_waiting; // asked while the load before may not have reached the server
    QTimer m_pace; // runs while a load of ours may not have reached the server
    bool m_loadStarted = true; // our last load has told its start
    bool m_loadFailed = false;
    bool m_hasRenderer = false;
    quint64 m_loads = 0;
    quint64 m_finishing = 0; // the load whose end is still to be told, or 0
};

} // namespace browser::engine
