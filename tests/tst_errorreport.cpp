// The error box: its title, its text, and that it is modal without stopping the slots.
#include "app/errorreport.h"
#include "refresh/slot.h"

#include "bareslot.h"
#include "errorrecorder.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Checks how an error message becomes a modal box: the title made from a program path, the text
// made from the message, and what then stands on the screen. The two text rules are tested through
// data tables. The box itself is opened with reportError, which returns only once the box is
// closed, so a watcher queued beforehand reads the box and presses OK. While an ErrorRecorder is
// alive, messages go to it and no box opens.
class ErrorReportTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void titleFor_data();
    void titleFor();
    void titleOfThisProgram();
    void boxText_data();
    void boxText();
    void handlerReplacesBox();
    void boxIsModalWhileSlotsTick();
};

// The rows pin the rule: drop the directory, cut at the first dot, lower the case, raise the first
// letter. So /opt/my.app.exe becomes my.app.exe, then my, then My. A name that starts with a dot
// leaves nothing before the cut, hence the empty title.
void ErrorReportTest::titleFor_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");

    QTest::newRow("installed") << u"/usr/bin/torvelle"_s << u"Torvelle"_s;
    QTest::newRow("no directory") << u"torvelle"_s << u"Torvelle"_s;
    QTest::newRow("upper case with extension") << u"/opt/x/TORVELLE.EXE"_s << u"Torvelle"_s;
    QTest::newRow("mixed case") << u"/opt/tOrVeLLe"_s << u"Torvelle"_s;
    QTest::newRow("cut at first dot") << u"/opt/my.app.exe"_s << u"My"_s;
    QTest::newRow("dot in directory only") << u"/opt/v1.2/torvelle"_s << u"Torvelle"_s;
    QTest::newRow("one letter") << u"/bin/t"_s << u"T"_s;
    QTest::newRow("digit first") << u"/bin/2torvelle"_s << u"2torvelle"_s;
    QTest::newRow("non-ASCII") << u"/bin/ÄRGER"_s << u"Ärger"_s;
    QTest::newRow("name starts with dot") << u"/bin/.torvelle"_s << QString();
}

void ErrorReportTest::titleFor()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(app::applicationTitleFor(path), title);
}

void ErrorReportTest::titleOfThisProgram()
{
    QCOMPARE(app::applicationTitle(), u"Tst_errorreport"_s);
}

// A dot is added when the last character's code is above that of the dot itself, 0x2E. Slash
// (0x2F), digits, the colon and CJK get one; minus (0x2D), bang, parenthesis and space do not.
void ErrorReportTest::boxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");

    QTest::newRow("conversion message") << u"'x' is not a valid integer value"_s
                                        << u"'x' is not a valid integer value."_s;
    QTest::newRow("ends with dot") << u"Done."_s << u"Done."_s;
    QTest::newRow("ends with slash (just after dot)") << u"a/"_s << u"a/."_s;
    QTest::newRow("ends with minus (just before dot)") << u"a-"_s << u"a-"_s;
    QTest::newRow("ends with bang") << u"Stop!"_s << u"Stop!"_s;
    QTest::newRow("ends with parenthesis") << u"(a)"_s << u"(a)"_s;
    QTest::newRow("ends with space") << u"a "_s << u"a "_s;
    QTest::newRow("ends with digit") << u"code 7"_s << u"code 7."_s;
    QTest::newRow("ends with colon") << u"reason:"_s << u"reason:."_s;
    QTest::newRow("ends with question mark") << u"why?"_s << u"why?."_s;
    QTest::newRow("ends with CJK") << u"错误"_s << u"错误."_s;
    QTest::newRow("empty") << QString() << QString();
}

void ErrorReportTest::boxText()
{
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(app::errorBoxText(message), text);
}

void ErrorReportTest::handlerReplacesBox()
{
    {
        // Recorders nest by scope: the inner one has to be destroyed before the second report for
        // this one to receive it.
        ErrorRecorder outer;
        {
            ErrorRecorder inner;
            app::reportError(u"first"_s);
            QCOMPARE(inner.messages, QStringList{u"first"_s});
        }
        // The inner recorder hands back to the outer one; the message arrives as reported.
        app::reportError(u"second"_s);
        // Only the second message is here, since the first stopped at the inner recorder.
        QCOMPARE(outer.messages, QStringList{u"second"_s});
    }
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void ErrorReportTest::boxIsModalWhileSlotsTick()
{
    BareSlot bare(u"1"_s, 20ms, u"Timer2"_s);
    refresh::Slot &neighbour = bare.slot;
    QSignalSpy ticks(&neighbour, &refresh::Slot::reloadRequested);
    neighbour.toggle();
    QVERIFY(neighbour.isRunning());

    struct Seen
    {
        bool found = false;
        QString objectName;
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        qsizetype buttonCount = 0;
        bool modal = false;
        qsizetype ticksWhileOpen = 0;
    } seen;

    // Watches for the box, lets the neighbour tick a few times while it is open, then
    // presses OK. The deadline closes it anyway so that a failure cannot hang the test.
    QObject watcher;
    const QDeadlineTimer deadline(5s);
    qsizetype ticksAtOpen = -1;
    std::function<void()> watch = [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            // No message box yet, so look again in 5 ms. The watcher is the context object: a
            // callback still pending when the test returns is dropped instead of running on dead
            // locals.
            QTimer::singleShot(5, &watcher, watch);
            return;
        }
        if (!seen.found) {
            seen.found = true;
            seen.objectName = box->objectName();
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.icon = box->icon();
            seen.buttons = box->standardButtons();
            // standardButtons() leaves out buttons that are not standard ones, so the total is
            // kept as well.
            seen.buttonCount = box->buttons().size();
            seen.modal = box->isModal();
            ticksAtOpen = ticks.count();
        }
        // If 2 ticks were counted when the box was first seen, it stays open until the count
        // reaches 5 or the deadline passes.
        if (ticks.count() < ticksAtOpen + 3 && !deadline.hasExpired()) {
            QTimer::singleShot(5, &watcher, watch);
            return;
        }
        seen.ticksWhileOpen = ticks.count() - ticksAtOpen;
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    };
    // Has to be queued before reportError blocks; it then runs in the box's own event loop.
    QTimer::singleShot(0, &watcher, watch);

    app::reportError(u"Boom"_s);

    // Checked first, because without a sighting the other fields hold only their defaults.
    QVERIFY(seen.found);
    QCOMPARE(seen.objectName, u"ErrorBox"_s);
    QCOMPARE(seen.title, u"Tst_errorreport"_s);
    QCOMPARE(seen.text, u"Boom."_s);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(seen.buttonCount, 1);
    QVERIFY(seen.modal);
    QVERIFY2(seen.ticksWhileOpen >= 3, qPrintable(QString::number(seen.ticksWhileOpen)));
    QVERIFY(neighbour.isRunning());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

QTEST_MAIN(ErrorReportTest)
#include "tst_errorreport.moc"
