// Enter toggles a slot from either of its fields; interval fields take only typed digits.
#include "bareslot.h"
#include "slots/keyboardrules.h"
#include "slots/slot.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace refresh;

namespace {

struct SlotFixture : BareSlot
{
    KeyboardRules rules;
    SlotFixture() { rules.addSlot(&slot); }
};

void sendKey(QWidget *target, int key, Qt::KeyboardModifiers mods, const QString &text,
             bool autoRepeat = false)
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text, autoRepeat);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text, autoRepeat);
    QApplication::sendEvent(target, &release);
}

} // namespace

class KeyboardRulesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void typingThirtyAndEnterStartsAndEnterAgainStops()
    {
        SlotFixture f;
        QTest::keyClicks(&f.interval, QStringLiteral("30"));
        QTest::keyClick(&f.interval, Qt::Key_Return);
        QVERIFY(f.slot.isRunning());
        QCOMPARE(f.slot.countdown(), 30);
        QCOMPARE(f.startStopButton.text(), stopCaption);
        QTest::keyClick(&f.interval, Qt::Key_Return);
        QVERIFY(!f.slot.isRunning());
        QCOMPARE(f.startStopButton.text(), startCaption);
    }

    void enterTogglesFromEitherFieldWithAnyModifier_data()
    {
        QTest::addColumn<bool>("inAddressField");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::newRow("address, Return") << true << int(Qt::Key_Return) << Qt::KeyboardModifiers();
        QTest::newRow("address, keypad Enter") << true << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier);
        QTest::newRow("interval, Shift+Return") << false << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier);
        QTest::newRow("interval, Ctrl+Return") << false << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier);
        QTest::newRow("address, Alt+Return") << true << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::AltModifier);
    }
    void enterTogglesFromEitherFieldWithAnyModifier()
    {
        QFETCH(bool, inAddressField);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        SlotFixture f;
        f.interval.setText(QStringLiteral("5"));
        QLineEdit *field = inAddressField ? &f.address : &f.interval;
        sendKey(field, key, modifiers, QStringLiteral("\r"));
        QVERIFY(f.slot.isRunning());
        sendKey(field, key, modifiers, QStringLiteral("\r"));
        QVERIFY(!f.slot.isRunning());
    }

    void heldEnterTogglesOncePerRepeat()
    {
        SlotFixture f;
        f.interval.setText(QStringLiteral("5"));
        QSignalSpy toggles(&f.slot, &Slot::runningChanged);
        QKeyEvent first(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(&f.address, &first);
        for (int i = 0; i < 4; ++i) {
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier,
                             QStringLiteral("\r"), true);
            QApplication::sendEvent(&f.address, &repeat);
        }
        QCOMPARE(toggles.count(), 5);
        QVERIFY(f.slot.isRunning());
    }

    void enterStillReachesTheField()
    {
        SlotFixture f;
        f.interval.setText(QStringLiteral("5"));
        QSignalSpy returns(&f.address, &QLineEdit::returnPressed);
        QTest::keyClick(&f.address, Qt::Key_Return);
        QCOMPARE(returns.count(), 1);
    }

    void intervalFieldKeepsOnlyTypedDigitsAndDot_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("digits") << QStringLiteral("0123456789") << QStringLiteral("0123456789");
        QTest::newRow("dot") << QStringLiteral("2.5") << QStringLiteral("2.5");
        QTest::newRow("letters") << QStringLiteral("1a2B") << QStringLiteral("12");
        QTest::newRow("space") << QStringLiteral("1 2") << QStringLiteral("12");
        QTest::newRow("signs") << QStringLiteral("-5+") << QStringLiteral("5");
        QTest::newRow("hex prefix") << QStringLiteral("$1E") << QStringLiteral("1");
        QTest::newRow("chinese") << QStringLiteral("3秒") << QStringLiteral("3");
    }
    void intervalFieldKeepsOnlyTypedDigitsAndDot()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        SlotFixture f;
        for (const QChar c : typed) {
            // Printable ASCII characters are their own Qt key codes (letters upper case).
            const int key = c.unicode() < 128 ? c.toUpper().unicode() : int(Qt::Key_unknown);
            sendKey(&f.interval, key, Qt::NoModifier, QString(c));
        }
        QCOMPARE(f.interval.text(), expected);
    }

    void backspaceStillEdits()
    {
        SlotFixture f;
        QTest::keyClicks(&f.interval, QStringLiteral("123"));
        QTest::keyClick(&f.interval, Qt::Key_Backspace);
        QCOMPARE(f.interval.text(), QStringLiteral("12"));
    }

    void ctrlShortcutsDoNotReachTheIntervalField()
    {
        SlotFixture f;
        QGuiApplication::clipboard()->setText(QStringLiteral("42"));
        QTest::keyClick(&f.interval, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f.interval.text(), QString());

        f.interval.setText(QStringLiteral("15"));
        f.interval.selectAll();
        QTest::keyClick(&f.interval, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(f.interval.text(), QStringLiteral("15"));
    }

    void shiftInsertStillPastesUnfiltered()
    {
        SlotFixture f;
        QGuiApplication::clipboard()->setText(QStringLiteral("-5"));
        QTest::keyClick(&f.interval, Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(f.interval.text(), QStringLiteral("-5"));
    }

    void addressFieldHasNoCharacterRule()
    {
        SlotFixture f;
        QTest::keyClicks(&f.address, QStringLiteral("a b-c.d"));
        QCOMPARE(f.address.text(), QStringLiteral("a b-c.d"));
        QGuiApplication::clipboard()->setText(QStringLiteral("x"));
        QTest::keyClick(&f.address, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f.address.text(), QStringLiteral("a b-c.dx"));
    }

    void aTypedDotIsRefusedAtStart()
    {
        SlotFixture f;
        QSignalSpy refusals(&f.slot, &Slot::intervalRefused);
        QTest::keyClicks(&f.interval, QStringLiteral("2.5"));
        QTest::keyClick(&f.interval, Qt::Key_Return);
        QVERIFY(!f.slot.isRunning());
        QCOMPARE(refusals.count(), 1);
        QCOMPARE(refusals.at(0).at(0).toString(), QStringLiteral("'2.5' is not a valid integer value"));
    }
};

QTEST_MAIN(KeyboardRulesTest)
#include "tst_keyboardrules.moc"
