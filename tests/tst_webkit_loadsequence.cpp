// The order of a WebKitGTK view's loads, without GTK: each row tells the sequence what the
// view was asked and what the engine said, and compares what the sequence asked for.
//
// Steps: "warm", "load <url>", "html" (our own page), "held"/"release" (an HSTS removal),
// the engine's "started", "committed", "finished", "failed <how> <url>", "certificate <url>",
// "ended" (the web process), "end" (the view ends its renderer),
// "answered" (the page answered the last question); "shown" records what the view tells;
// "idle" runs what is posted and records "(idle)"; "wait" waits, 10 s at most, for the next
// entry; "later" lets 1.5 s go by (longer than what is to come soon) and records "(later)".
#include "browser/engine/webkit/loadsequence.h"

#include <QTest>

using browser::engine::LoadSequence;
using namespace Qt::StringLiterals;

namespace {

// The view around a sequence, recording what it is asked to do.
struct View
{
    View()
        : sequence([this] { return held; }, [] { return QUrl(u"http://before/"_s); })
    {
        QObject::connect(&sequence, &LoadSequence::loadNow, &sequence,
                         [this](const QUrl &url) { log << u"load "_s + url.toString(); });
        QObject::connect(&sequence, &LoadSequence::blankNow, &sequence,
                         [this] { log << u"blank"_s; });
        // Keeps the number of the question, because the "answered" step must hand the same number
        // back for the sequence to tell a current answer from a stale one.
        QObject::connect(&sequence, &LoadSequence::askPage, &sequence, [this](quint64 load) {
            asked = load;
            log << u"ask"_s;
        });
        QObject::connect(&sequence, &LoadSequence::loadSucceeded, &sequence,
                         [this] { log << u"ok"_s; });
    }

    // Plays one step. Calls that return a verdict are logged here, while loads, blank pages,
    // questions and successes are logged by the connections above as they are emitted. A step such
    // as "started" therefore adds nothing when all goes normally.
    bool run(const QString &step)
    {
        const QStringList words = step.split(u' ');
        const QString &what = words.at(0);
        const QUrl url(words.value(words.size() - 1));
        if (what == "warm"_L1) {
            sequence.warmUp();
        } else if (what == "load"_L1) {
            sequence.load(url);
        } else if (what == "html"_L1) {
            sequence.showingHtml();
        } else if (what == "held"_L1) {
            held = true;
        } else if (what == "release"_L1) {
            // The flag falls before the sequence is told, so that a sequence asking back from
            // within heldEnded() already finds loads free to go.
            held = false;
            sequence.heldEnded();
        } else if (what == "started"_L1) {
            // False means the view is to keep the event to itself, as it must for the blank page
            // of a warm-up.
            if (!sequence.started())
                log << u"untold"_s;
        } else if (what == "committed"_L1) {
            if (!sequence.committed())
                log << u"untold"_s;
        } else if (what == "finished"_L1) {
            sequence.finished();
        } else if (what == "failed"_L1) {
            log << failure(words.at(1), url);
        } else if (what == "certificate"_L1) {
            sequence.certificateAccepted(url);
        } else if (what == "ended"_L1) {
            // As the view: the renderer's end is told once.
            if (sequence.processEnded())
                log << (sequence.rendererGone() ? u"ended"_s : u"ended untold"_s);
            else
                log << u"untold"_s;
        } else if (what == "end"_L1) {
            // Only the renderer is given up here. The sequence is not told that the process ended,
            // which is why no blank page follows, unlike after "ended".
            log << (sequence.rendererGone() ? u"gone"_s : u"no renderer"_s);
        } else if (what == "answered"_L1) {
            // The number is not cleared after use, so a second "answered" repeats an old answer,
            // which must not produce a second "ok".
            sequence.pageAnswered(asked);
        } else if (what == "shown"_L1) {
            log << (sequence.blankShown() ? u"shown "_s + sequence.shownMeanwhile().toString()
                                          : u"page"_s);
        } else if (what == "idle"_L1) {
            // An entry expected before "(idle)" came by the end of this step, and one expected
            // after it had not come yet. That is how the rows tell a load that is held from one
            // that goes.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            log << u"(idle)"_s;
        } else if (what == "wait"_L1) {
            // Counts only entries added from here on. A load emitted directly by the step before
            // would go unnoticed and end in "(nothing came)", so rows with "finished", "wait" also
            // show that the new load comes after finished() has returned.
            const qsizetype before = log.size();
            if (!QTest::qWaitFor([&] { return log.size() > before; }, 10000))
                log << u"(nothing came)"_s;
        } else if (what == "later"_L1) {
            QTest::qWait(1500);
            log << u"(later)"_s;
        } else {
            // Lets the test fail on a misspelt step instead of passing over it.
            return false;
        }
        return true;
    }

    QString failure(const QString &how, const QUrl &url)
    {
        using Failure = LoadSequence::Failure;
        // Any word not listed counts as Other, so a misspelt kind is not caught here as a misspelt
        // step is.
        const Failure kind = how == "replaced"_L1  ? Failure::Replaced
                           : how == "network"_L1   ? Failure::CancelledByNetwork
                           : how == "download"_L1  ? Failure::TurnedDown
                                                   : Failure::Other;
        switch (sequence.failed(kind, url)) {
        case LoadSequence::Verdict::Drop:
            return u"drop"_s;
        case LoadSequence::Verdict::TryAgain:
            return u"again"_s;
        case LoadSequence::Verdict::KeepPage:
            return u"keep"_s;
        case LoadSequence::Verdict::Report:
            return u"report"_s;
        }
        // Reached only by a verdict the switch does not know. The empty entry then makes the
        // comparison fail.
        return {};
    }

    LoadSequence sequence;
    bool held = false;
    quint64 asked = 0;
    // Signals and returned verdicts share one list, so their order relative to each other is
    // compared too.
    QStringList log;
};

// Appends the steps themselves, not a nested list: times(2, {"a", "b"}) gives a, b, a, b.
QStringList times(int count, const QStringList &steps)
{
    QStringList all;
    for (int i = 0; i < count; ++i)
        all << steps;
    return all;
}

} // namespace

class LoadSequenceTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sequence_data();
    void sequence();
};

// Each row pairs the steps with the complete log they must leave. Steps that log nothing have no
// counterpart in the second list, so the two differ in length.
void LoadSequenceTest::sequence_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    // The blank page that starts a web process.
    QTest::newRow("a load asked during the warm-up waits for its end")
        << QStringList{"warm", "load http://a/", "idle", "shown", "finished", "idle", "shown"}
        << QStringList{"blank", "(idle)", "shown http://a/", "load http://a/", "(idle)", "page"};
    // The second "shown" comes after the blank page has finished: with no load asked, the address
    // of before still stands.
    QTest::newRow("the blank page shows the address of before, and none of it is told")
        << QStringList{"warm", "shown", "started", "committed", "failed other http://x/",
                       "finished", "idle", "shown"}
        << QStringList{"blank", "shown http://before/", "untold", "untold", "drop", "(idle)",
                       "shown http://before/"};
    // There is no "idle" here, so the load must be emitted from within load() itself.
    QTest::newRow("a load after the warm-up goes at once")
        << QStringList{"warm", "finished", "load http://a/", "shown"}
        << QStringList{"blank", "load http://a/", "page"};
    // The second "warm" meets a warm-up under way and the third a load already started. Neither
    // may add another "blank".
    QTest::newRow("no warm-up with a renderer, nor twice")
        << QStringList{"warm", "warm", "finished", "load http://a/", "started", "warm"}
        << QStringList{"blank", "load http://a/"};
    QTest::newRow("the blank page's process ends: the waiting loads go")
        << QStringList{"warm", "load http://a/", "ended", "idle"}
        << QStringList{"blank", "untold", "load http://a/", "(idle)"};
    QTest::newRow("and no blank page starts again")
        << QStringList{"warm", "ended", "idle", "load http://a/"}
        << QStringList{"blank", "untold", "(idle)", "load http://a/"};
    // No "finished" is given for the blank page: showing our own page is enough to free the next
    // load.
    QTest::newRow("our own page ends the warm-up: the next load goes at once")
        << QStringList{"warm", "html", "shown", "load http://a/"}
        << QStringList{"blank", "page", "load http://a/"};

    // A load asked while the one before may not have reached the server.
    QTest::newRow("waits for the commit of the one before, not its start")
        << QStringList{"load http://a/", "load http://b/", "idle", "started", "idle",
                       "committed", "idle"}
        << QStringList{"load http://a/", "(idle)", "(idle)", "load http://b/", "(idle)"};
    // The first load finishes without a commit. It still asks the page, but its success is not
    // told, since the next load goes first.
    QTest::newRow("or for its end")
        << QStringList{"load http://a/", "load http://b/", "started", "finished", "idle"}
        << QStringList{"load http://a/", "ask", "load http://b/", "(idle)"};
    QTest::newRow("or for its failure")
        << QStringList{"load http://a/", "load http://b/", "started", "failed other http://a/",
                       "idle"}
        << QStringList{"load http://a/", "report", "load http://b/", "(idle)"};
    // Before "started", both the commit and the failure belong to the earlier load. Neither may
    // release b, as the first "(idle)" without a load shows. Only a's own start and commit do.
    QTest::newRow("what ends before it started is the load it replaced")
        << QStringList{"load http://a/", "load http://b/", "committed",
                       "failed replaced http://old/", "idle", "started", "committed", "idle"}
        << QStringList{"load http://a/", "drop", "(idle)", "load http://b/", "(idle)"};
    // The first "(idle)" shows that b does not go at once. It then goes with no word from the
    // engine, so a lost event cannot block the queue.
    QTest::newRow("a start never told holds the next one for a while only")
        << QStringList{"load http://a/", "load http://b/", "idle", "wait"}
        << QStringList{"load http://a/", "(idle)", "load http://b/"};
    QTest::newRow("nor does a start without an answer")
        << QStringList{"load http://a/", "load http://b/", "started", "idle", "wait"}
        << QStringList{"load http://a/", "(idle)", "load http://b/"};
    QTest::newRow("loads asked in a row go one after the other, in order")
        << QStringList{"load http://a/", "load http://b/", "load http://c/", "started",
                       "committed", "idle", "started", "committed", "idle", "idle"}
        << QStringList{"load http://a/", "load http://b/", "(idle)", "load http://c/", "(idle)",
                       "(idle)"};
    {
        QStringList steps{"load http://a/"};
        // Nine loads queue behind a, one more than fits, so w1 is dropped and the expected list
        // begins at w2.
        for (int i = 1; i <= 9; ++i)
            steps << u"load http://w%1/"_s.arg(i);
        steps << times(9, {"started", "committed", "idle"});
        QStringList expected{"load http://a/"};
        for (int i = 2; i <= 9; ++i)
            expected << u"load http://w%1/"_s.arg(i) << u"(idle)"_s;
        // Rounds one to eight release w2 to w9. The ninth finds nothing waiting and leaves a bare
        // "(idle)".
        expected << u"(idle)"_s;
        QTest::newRow("eight wait at most: the oldest gives way") << steps << expected;
    }
    QTest::newRow("an HSTS removal holds loads until it ends")
        << QStringList{"held", "load http://a/", "idle", "release", "idle"}
        << QStringList{"(idle)", "load http://a/", "(idle)"};
    // The end of the removal must not release b early: b still waits for a's commit, hence the
    // "(idle)" before it.
    QTest::newRow("a removal that ends while a load is paced changes nothing")
        << QStringList{"load http://a/", "held", "load http://b/", "release", "idle", "started",
                       "committed", "idle"}
        << QStringList{"load http://a/", "(idle)", "load http://b/", "(idle)"};
    // Here the commit alone is not enough. Both conditions must be met when the waiting load is
    // due, and the removal is the last to clear.
    QTest::newRow("a removal begun meanwhile holds the waiting load")
        << QStringList{"load http://a/", "load http://b/", "held", "started", "committed", "idle",
                       "release", "idle"}
        << QStringList{"load http://a/", "(idle)", "load http://b/", "(idle)"};

    // Cancels.
    {
        // One full round: the load starts, is cancelled and ends, then "wait" catches the repeated
        // load.
        const QStringList cancelled{"started", "failed network http://a/", "finished", "wait"};
        // The first round is written out with an "idle" before "finished", to show that the repeat
        // waits for the cancelled load's end. With five more rounds that makes six repeats, seven
        // loads in all. The seventh cancel gives "report", and "(later)" shows that no eighth load
        // comes.
        QTest::newRow("network cancels: the load goes again after its end, six times, then fails")
            << (QStringList{"load http://a/", "started", "failed network http://a/", "idle",
                            "finished", "wait"}
                << times(5, cancelled)
                << QStringList{"started", "failed network http://a/", "finished", "later"})
            << (QStringList{"load http://a/", "again", "(idle)", "load http://a/"}
                << times(5, {"again", "load http://a/"}) << QStringList{"report", "(later)"});
        // a uses up its six tries before it commits. If the count carried over, b's first cancel
        // would give "report" instead of "again".
        QTest::newRow("a new load has six tries of its own")
            << (QStringList{"load http://a/"} << times(6, cancelled)
                                            << QStringList{"started", "committed", "load http://b/",
                                                           "started", "failed network http://b/",
                                                           "finished", "wait"})
            << (QStringList{"load http://a/"} << times(6, {"again", "load http://a/"})
                                            << QStringList{"load http://b/", "again", "load http://b/"});
    }
    // The two spellings must compare as equal, or the cancel would count as another address's and
    // be reported, as in the next row. The repeat uses the address as it was asked, without the
    // slash.
    QTest::newRow("an address with no path is the engine's with a slash")
        << QStringList{"load http://a:81", "started", "failed network http://a:81/", "finished",
                       "wait"}
        << QStringList{"load http://a:81", "again", "load http://a:81"};
    QTest::newRow("a network cancel of another address fails")
        << QStringList{"load http://a/", "started", "failed network http://b/"}
        << QStringList{"load http://a/", "report"};
    // "finished" still follows the replaced load, but brings no "ask": its end is not a success.
    QTest::newRow("a load we replaced has not failed")
        << QStringList{"load http://a/", "started", "failed replaced http://a/", "finished", "idle"}
        << QStringList{"load http://a/", "drop", "(idle)"};
    QTest::newRow("a download turned down keeps the page")
        << QStringList{"load http://a/", "started", "failed download http://a/"}
        << QStringList{"load http://a/", "keep"};
    QTest::newRow("a certificate accepted: the load goes again at its end, without a word")
        << QStringList{"load https://a/", "started", "certificate https://a/", "idle", "finished",
                       "idle"}
        << QStringList{"load https://a/", "(idle)", "load https://a/", "(idle)"};
    // Without this fallback, a missing "finished" would leave the accepted certificate without a
    // load.
    QTest::newRow("or soon, when its end is not told")
        << QStringList{"load https://a/", "started", "certificate https://a/", "idle", "wait"}
        << QStringList{"load https://a/", "(idle)", "load https://a/"};

    // An ended web process.
    QTest::newRow("what waited for an ended process is dropped, and a blank page starts")
        << QStringList{"load http://a/", "load http://b/", "ended", "idle", "finished", "idle",
                       "load http://c/", "idle"}
        << QStringList{"load http://a/", "ended", "blank", "(idle)", "(idle)", "load http://c/",
                       "(idle)"};
    // The blank page is missing from the list because no "idle" runs here: its start is posted,
    // not made within the call.
    QTest::newRow("the renderer's end is told once")
        << QStringList{"load http://a/", "ended", "end"}
        << QStringList{"load http://a/", "ended", "no renderer"};
    QTest::newRow("a renderer ended with no process running starts no blank page")
        << QStringList{"load http://a/", "end", "idle", "end"}
        << QStringList{"load http://a/", "gone", "(idle)", "no renderer"};
    // The renderer was already given up by "end", so the process's end is not told again, yet it
    // still brings a blank page.
    QTest::newRow("an ended process with no renderer told: nothing to tell")
        << QStringList{"load http://a/", "end", "ended", "idle"}
        << QStringList{"load http://a/", "gone", "ended untold", "blank", "(idle)"};

    // The end of a load, told once the page has answered.
    QTest::newRow("the end is told at the page's answer, once")
        << QStringList{"load http://a/", "started", "committed", "finished", "answered", "answered"}
        << QStringList{"load http://a/", "ask", "ok"};
    // "ask" is logged by "finished", before the wait begins, so what the wait catches is the "ok"
    // that comes without an answer.
    QTest::newRow("or a while after, when the page does not answer")
        << QStringList{"load http://a/", "started", "finished", "wait"}
        << QStringList{"load http://a/", "ask", "ok"};
    // Both ways to an "ok" are ruled out: the answer comes too late, and "later" outlasts the
    // delay after which the end would be told unanswered.
    QTest::newRow("a load started before the answer: the end of the one before is not told")
        << QStringList{"load http://a/", "started", "finished", "started", "answered", "later"}
        << QStringList{"load http://a/", "ask", "(later)"};
    QTest::newRow("nor once our own page replaced it")
        << QStringList{"load http://a/", "started", "finished", "html", "answered"}
        << QStringList{"load http://a/", "ask"};
    QTest::newRow("a failed load's end is not told")
        << QStringList{"load http://a/", "started", "failed other http://a/", "finished", "later"}
        << QStringList{"load http://a/", "report", "(later)"};
}

// Runs one row from start to end and compares only then. What would come after the last step is
// not seen, so a row claiming that nothing more comes has to end in "idle" or "later".
void LoadSequenceTest::sequence()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    // A new view for each row, so that tries, waiting loads and the renderer's state do not carry
    // over.
    View view;
    for (const QString &step : std::as_const(steps))
        QVERIFY2(view.run(step), qPrintable(u"no such step: "_s + step));
    QCOMPARE(view.log, expected);
}

// An application object is needed: posted calls and timers are delivered through its event loop.
QTEST_MAIN(LoadSequenceTest)
#include "tst_webkit_loadsequence.moc"
