#include "browser/engine/webkit/loadsequence.h"

#include "common/pageaddress.h"

#include <algorithm>
#include <utility>

namespace browser::engine {

namespace {

// Loads that wait for the one underway, at most; the oldest give way. A web process that no
// longer answers takes none of them, and a pane has four slots.
constexpr qsizetype maxWaitingLoads = 8;

// Loads the network layer cancels on its own, started again before the load counts as failed.
// On a busy machine a few cancels come in a row, so the pause doubles each time (about 4.7 s
// in all): a user sees the load's own verdict, not a cancel.
constexpr int maxTriesAgain = 6;
constexpr int firstPauseMs = 100;
constexpr int longestPauseMs = 1600;

// The engine writes an address as it sends it ("http://host/" for "http://host").
QUrl comparable(const QUrl &url)
{
    return common::pageAddress(url).adjusted(QUrl::StripTrailingSlash);
}

bool sameAddress(const QUrl &a, const QUrl &b)
{
    return a.isValid() && comparable(a) == comparable(b);
}

} // namespace

LoadSequence::LoadSequence(std::function<bool()> held, std::function<QUrl()> shownAddress,
                           QObject *parent)
    : QObject(parent)
    , m_held(std::move(held))
    , m_shownAddress(std::move(shownAddress))
{
    m_pace.setSingleShot(true);
    m_pace.setTimerType(Qt::PreciseTimer);
    connect(&m_pace, &QTimer::timeout, this, &LoadSequence::nextWaitingLoad);
}

void LoadSequence::load(const QUrl &url)
{
    // The engine sends a load's request only once a web process has started it, and a web
    // process may take a second to be up (the first load, a new site, a busy machine). A
    // load replacing one whose request is not out yet would leave no trace at the server:
    // it waits until that one is answered, or for a second after its start. While an HSTS
    // policy of a pinned host is being removed, a plain load would still go to https: it
    // waits for that too.
    if (m_warming || m_pace.isActive() || !m_waiting.isEmpty() || m_held()) {
        // Behind the blank page, the address told is the one asked for, as at once.
        if (m_blankShown)
            m_shownMeanwhile = url;
        m_waiting.append(url);
        if (m_waiting.size() > maxWaitingLoads)
            m_waiting.removeFirst();
        return;
    }
    beginLoad(url);
}

void LoadSequence::beginLoad(const QUrl &url)
{
    m_requested = url;
    m_triesAgain = 0;
    startLoad(url);
}

void LoadSequence::startLoad(const QUrl &url)
{
    m_warming = false;
    m_blankShown = false;
    m_hasRenderer = true;
    m_finishing = 0; // the caller waits for this load now
    m_loadAgain.clear();
    m_loadAgainAfterMs = 0;
    m_loadStarted = false;
    m_pace.start(5000); // a load whose start is never told holds the next one no longer
    Q_EMIT loadNow(url);
}

void LoadSequence::loadAgain()
{
    const QUrl url = std::exchange(m_loadAgain, QUrl());
    if (!url.isEmpty())
        startLoad(url);
}

void LoadSequence::nextWaitingLoad()
{
    m_pace.stop();
    if (m_waiting.isEmpty())
        return;
    // Not from within the engine's signal.
    QTimer::singleShot(0, this, [this] {
        if (!m_waiting.isEmpty() && !m_pace.isActive() && !m_warming && !m_held())
            beginLoad(m_waiting.takeFirst());
    });
}

void LoadSequence::warmUp()
{
    if (m_hasRenderer || m_warming)
        return;
    // The engine starts a web process with a view's first load and makes the load wait for
    // it; a blank page started now has it running (and reused) by the first load of a slot.
    m_shownMeanwhile = m_shownAddress();
    m_warming = true;
    m_blankShown = true;
    Q_EMIT blankNow();
}

void LoadSequence::showingHtml()
{
    m_warming = false;
    m_blankShown = false;
    m_hasRenderer = true;
    m_finishing = 0;
    m_requested.clear();
}

void LoadSequence::heldEnded()
{
    if (!m_pace.isActive())
        nextWaitingLoad();
}

bool LoadSequence::started()
{
    if (m_warming)
        return false;
    // Its request is on its way, and has reached the server by its answer; the first load of
    // a web process takes a while longer.
    m_loadStarted = true;
    if (m_pace.isActive())
        m_pace.start(1000);
    // A load that another replaces before its end was told is not told at all: whoever waits
    // now waits for the new one.
    m_finishing = 0;
    m_loadFailed = false;
    m_hasRenderer = true;
    return true;
}

bool LoadSequence::committed()
{
    if (m_warming)
        return false;
    if (m_loadStarted)
        nextWaitingLoad();
    return true;
}

void LoadSequence::finished()
{
    if (m_warming) {
        // The process is up: what was asked meanwhile goes now.
        m_warming = false;
        nextWaitingLoad();
        return;
    }
    // (What ends before our load has started is the load it replaced.)
    if (m_loadStarted)
        nextWaitingLoad();
    if (!std::exchange(m_loadFailed, false)) {
        // WebKit may tell the page's title just after the end of its load. An answer from the
        // page comes after that, so whoever hears of the end finds the title in place. A page
        // busy at once does not hold the end back for long.
        const quint64 load = ++m_loads;
        m_finishing = load;
        Q_EMIT askPage(load);
        QTimer::singleShot(500, Qt::PreciseTimer, this, [this, load] { pageAnswered(load); });
    } else if (!m_loadAgain.isEmpty()) {
        QTimer::singleShot(std::exchange(m_loadAgainAfterMs, 0), Qt::PreciseTimer, this,
                           [this] { loadAgain(); });
    }
}

void LoadSequence::pageAnswered(quint64 load)
{
    if (load != 0 && m_finishing == load) {
        m_finishing = 0;
        Q_EMIT loadSucceeded();
    }
}

LoadSequence::Verdict LoadSequence::failed(Failure how, const QUrl &uri)
{
    if (m_warming)
        return Verdict::Drop;
    m_loadFailed = true;
    if (m_loadStarted)
        nextWaitingLoad();
    // A load that another one replaced has not failed: the other one ends for both, as with
    // Qt WebEngine.
    if (how == Failure::Replaced)
        return Verdict::Drop;
    // Nobody here cancelled it: WebKit's network layer at times cancels a load itself as it
    // turns down a certificate, and the certificate is never told (WebKitGTK 2.50), now and
    // then several times in a row. Started once more a little later, the load tells it.
    if (how == Failure::CancelledByNetwork && sameAddress(uri, m_requested)
        && m_triesAgain < maxTriesAgain) {
        ++m_triesAgain;
        m_loadAgain = m_requested;
        m_loadAgainAfterMs = std::min(firstPauseMs << (m_triesAgain - 1), longestPauseMs);
        return Verdict::TryAgain;
    }
    if (how == Failure::TurnedDown)
        return Verdict::KeepPage;
    return Verdict::Report;
}

void LoadSequence::certificateAccepted(const QUrl &url)
{
    // This load ends here without a word; the same address is loaded again once it has ended
    // (or soon, should WebKit not tell its end).
    m_loadFailed = true;
    m_loadAgain = url;
    QTimer::singleShot(1000, Qt::PreciseTimer, this, [this] { loadAgain(); });
}

bool LoadSequence::processEnded()
{
    // The blank page's own process: none is started again (it might never start), and the
    // loads that waited for it go, each starting one.
    if (std::exchange(m_warming, false)) {
        nextWaitingLoad();
        return false;
    }
    // What waited for the ended process is not loaded: recovery loads the page again.
    m_waiting.clear();
    m_pace.stop();
    // A new web process is started at once, so the next load does not wait for one.
    QTimer::singleShot(0, this, [this] { warmUp(); });
    return true;
}

bool LoadSequence::rendererGone()
{
    return std::exchange(m_hasRenderer, false);
}

} // namespace browser::engine
