// Enter toggles a slot from either of its fields; interval fields take only typed digits;
// every field holds one line.
#include "bareslot.h"
#include "settings/settingspasses.h"
#include "refresh/keyboardrules.h"
#include "refresh/slot.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace refresh;

namespace {

// Drives a refresh slot through key presses, pastes and input method commits sent to its two
// fields, and reads the outcome from the field texts, the slot's running state and the signals.
// The fixture builds the slot and its widgets in the base class, so they exist when the
// constructor hands the slot to the keyboard rules, and the rules are destroyed before them. Tests
// then act on the fields as a user would, and the rules decide whether a key toggles the slot,
// edits the text or is dropped.
struct SlotFixture : BareSlot
{
    KeyboardRules rules;
    SlotFixture() { rules.addSlot(&slot); }
};

// Delivers press and release straight to the widget with sendEvent, so their effect is complete on
// return and no focus is needed. Key code and text are separate arguments, because a character may
// have no key code of its own.
void sendKey(QWidget *target, int key, Qt::KeyboardModifiers mods, const QString &text,
             bool autoRepeat = false)
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text, autoRepeat);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text, autoRepeat);
    QApplication::sendEvent(target, &release);
}

// Counts seven characters as line breaks, among them vertical tab, form feed, U+0085 and the two
// Unicode separators. Looking for \r and \n alone would miss the other five.
bool hasLineBreak(const QString &text)
{
    for (const QChar c : text) {
        if (c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' || c == QChar(0x85)
            || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    }
    return false;
}

// Every text a field announced, as autosave and the slot see them.
QStringList announced(const QSignalSpy &spy)
{
    QStringList texts;
    // One entry of the spy is one emission, and its first argument is the text that was announced.
    for (const QList<QVariant> &args : spy)
        texts << args.at(0).toString();
    return texts;
}

} // namespace

// Tests build a fixture of their own, so texts and running state start fresh. The clipboard
// belongs to the whole process and outlives a test, which is why a test that pastes sets it first.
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
        // The countdown begins at the full interval, so it reads 30 before a tick has come.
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
        // The keypad's Enter has its own key code and brings the keypad modifier along, so
        // matching Key_Return without modifiers would miss it.
        QTest::newRow("address, keypad Enter") << true << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier);
        QTest::newRow("interval, Shift+Return") << false << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier);
        // Enter with Ctrl must still toggle here, although other Ctrl combinations are kept from
        // the interval field.
        QTest::newRow("interval, Ctrl+Return") << false << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier);
        QTest::newRow("address, Alt+Return") << true << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::AltModifier);
    }
    void enterTogglesFromEitherFieldWithAnyModifier()
    {
        QFETCH(bool, inAddressField);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        SlotFixture f;
        // A start needs a valid interval, even when Enter is pressed in the address field.
        f.interval.setText(QStringLiteral("5"));
        QLineEdit *field = inAddressField ? &f.address : &f.interval;
        sendKey(field, key, modifiers, QStringLiteral("\r"));
        QVERIFY(f.slot.isRunning());
        sendKey(field, key, modifiers, QStringLiteral("\r"));
        QVERIFY(!f.slot.isRunning());
    }

    // Auto-repeat is not filtered out: one real press and four repeats make five toggles. The slot
    // goes on, off, on, off, on, so the odd count leaves it running.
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

    // Toggling must not consume the key press: QLineEdit emits returnPressed only when the event
    // gets through to it.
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
        // The dot passes the key filter even though a number containing it is refused when the
        // slot is started.
        QTest::newRow("dot") << QStringLiteral("2.5") << QStringLiteral("2.5");
        QTest::newRow("letters") << QStringLiteral("1a2B") << QStringLiteral("12");
        QTest::newRow("space") << QStringLiteral("1 2") << QStringLiteral("12");
        QTest::newRow("signs") << QStringLiteral("-5+") << QStringLiteral("5");
        // Both $ and E are dropped, so a hex interval cannot be typed, although
        // common::parseInteger would read $1E as 30.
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
            // For 秒 the key code is Key_unknown, and only the text carries the character.
            sendKey(&f.interval, key, Qt::NoModifier, QString(c));
        }
        QCOMPARE(f.interval.text(), expected);
    }

    // Backspace is neither a digit nor a dot, so the filter has to let editing keys through as
    // well.
    void backspaceStillEdits()
    {
        SlotFixture f;
        QTest::keyClicks(&f.interval, QStringLiteral("123"));
        QTest::keyClick(&f.interval, Qt::Key_Backspace);
        QCOMPARE(f.interval.text(), QStringLiteral("12"));
    }

    // The clipboard holds digits, which the field would accept when typed. That it stays empty
    // shows that the shortcut itself is stopped, not its characters. With the whole text selected,
    // a cut that got through would leave the field empty.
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

    // The digit rule looks at typed keys, not at pasted text, so a minus sign gets in this way.
    // Code that reads the interval therefore cannot count on finding only digits and dots.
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
        // Typing left the cursor at the end, so the pasted x is appended. The same shortcut is
        // blocked in the interval field.
        QTest::keyClick(&f.address, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f.address.text(), QStringLiteral("a b-c.dx"));
    }

    void pastedLineBreaksAreDroppedAsOneUndoableEdit_data()
    {
        QTest::addColumn<bool>("intoInterval");
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("selectionStart"); // the cursor when nothing is selected
        QTest::addColumn<int>("selectionLength");
        QTest::addColumn<bool>("shiftInsert"); // otherwise Ctrl+V
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("cursor");

        QTest::newRow("address copied with its line end")
            << false << QString() << 0 << 0 << false
            << QStringLiteral("http://127.0.0.1:8080/status\r\n")
            << QStringLiteral("http://127.0.0.1:8080/status") << 28;
        // The pieces join to shop.example/ab/c/, which is 18 characters; inserted at 3, they leave
        // the cursor at 21.
        QTest::newRow("address wrapped over lines, into the middle of a text")
            << false << QStringLiteral("ab/cd") << 3 << 0 << false
            << QStringLiteral("shop.example/a\nb/\r\nc/") << QStringLiteral("ab/shop.example/ab/c/cd")
            << 21;
        // The selection covers the 11 characters of old.example, so /x stays and the cursor ends
        // behind the new 11.
        QTest::newRow("over a selection, old Mac line ends, Shift+Insert")
            << false << QStringLiteral("old.example/x") << 0 << 11 << true
            << QStringLiteral("new.\rexample\r") << QStringLiteral("new.example/x") << 11;
        // The literal ends in \v, e, \f, f: the letters after the escapes are text and must
        // survive.
        QTest::newRow("every kind of line break")
            << false << QString() << 0 << 0 << false
            << QStringLiteral("a\u2028b\u2029c\u0085d\ve\ff") << QStringLiteral("abcdef") << 6;
        // Nothing is left to insert, but the paste still replaces the selection: the minus goes
        // and the cursor stays at 1.
        QTest::newRow("line breaks only, over a selection")
            << false << QStringLiteral("a-b") << 1 << 1 << false << QStringLiteral("\r\n")
            << QStringLiteral("ab") << 1;
        // The two cells run together, 3 and 0 becoming 30, because breaks are removed and not
        // turned into spaces.
        QTest::newRow("interval from a column of a spreadsheet, Shift+Insert")
            << true << QString() << 0 << 0 << true << QStringLiteral("3\r\n0\r\n")
            << QStringLiteral("30") << 2;
    }
    void pastedLineBreaksAreDroppedAsOneUndoableEdit()
    {
        QFETCH(bool, intoInterval);
        QFETCH(QString, before);
        QFETCH(int, selectionStart);
        QFETCH(int, selectionLength);
        QFETCH(bool, shiftInsert);
        QFETCH(QString, clipboard);
        QFETCH(QString, after);
        QFETCH(int, cursor);

        SlotFixture f;
        QLineEdit *field = intoInterval ? &f.interval : &f.address;
        QLineEdit *other = intoInterval ? &f.address : &f.interval;
        // The other field gets a usable text, so that the refresh and the save further down have
        // both an address and an interval.
        other->setText(intoInterval ? QStringLiteral("x.example") : QStringLiteral("5"));
        field->setText(before);
        if (selectionLength > 0)
            field->setSelection(selectionStart, selectionLength);
        else
            field->setCursorPosition(selectionStart);
        QGuiApplication::clipboard()->setText(clipboard);
        // Created after the field is prepared, so that setText(before) is not counted among the
        // changes.
        QSignalSpy changes(field, &QLineEdit::textChanged);

        if (shiftInsert)
            QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
        else
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);

        QCOMPARE(field->text(), after);
        QCOMPARE(field->cursorPosition(), cursor);
        // Exactly one change, already without breaks. Pasting first and tidying up afterwards
        // would announce the raw text too, and listeners would act on it.
        QCOMPARE(announced(changes), QStringList{after});
        // The slot loads what the field shows.
        QSignalSpy reloads(&f.slot, &Slot::reloadRequested);
        f.refreshButton.click();
        QCOMPARE(reloads.size(), 1);
        // When the paste went into the interval, this is still x.example: a reload carries the
        // address in either case.
        QCOMPARE(reloads.first().first().toString(), f.address.text());
        // dot.ini keeps it, and the next start shows it again.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("dot.ini"));
        const settings::SlotTexts shown{{QStringLiteral("1"), f.address.text(), f.interval.text()}};
        QCOMPARE(settings::slotTextsAtShutdown(path, shown), std::nullopt);
        // Startup is given empty texts for slot 1, so what it returns must come from the file that
        // the shutdown step has just written.
        QCOMPARE(settings::slotTextsAtStartup(path, {{QStringLiteral("1"), {}, {}}}), shown);
        // One undo takes the paste back.
        QVERIFY(field->isUndoAvailable());
        // setText(before) cleared the undo history, so the paste is the only step in it. Cleaning
        // the text with another setText would clear it again and lose this step.
        field->undo();
        QCOMPARE(field->text(), before);
    }

    void textsSetOrInsertedByTheProgramLoseTheirLineBreaks_data()
    {
        QTest::addColumn<int>("how"); // 0 setText, 1 insert, 2 an input method's commit
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("at");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("cursor");

        // Breaks go at the start, in the middle and at the end; the remaining 18 characters put
        // the cursor at 18.
        QTest::newRow("setText") << 0 << QStringLiteral("old") << 0
                                 << QStringLiteral("\r\nhttp://a.example/\nb\r\n")
                                 << QStringLiteral("http://a.example/b") << 18;
        QTest::newRow("insert") << 1 << QStringLiteral("ab") << 1
                                << QStringLiteral("x\u2028y") << QStringLiteral("axyb") << 3;
        QTest::newRow("input method") << 2 << QStringLiteral("ab") << 2
                                      << QStringLiteral("\n\u4E2D\u6587\n")
                                      << QStringLiteral("ab\u4E2D\u6587") << 4;
        // A tab is not a line break and stays, as does the space.
        QTest::newRow("nothing to drop") << 0 << QString() << 0
                                         << QStringLiteral("a\tb c") << QStringLiteral("a\tb c") << 5;
    }
    void textsSetOrInsertedByTheProgramLoseTheirLineBreaks()
    {
        QFETCH(int, how);
        QFETCH(QString, before);
        QFETCH(int, at);
        QFETCH(QString, text);
        QFETCH(QString, after);
        QFETCH(int, cursor);

        SlotFixture f;
        // Letters are fine in the interval field here: its digit rule applies to keys, while the
        // line break rule holds for both fields however the text arrives.
        for (QLineEdit *field : {&f.address, &f.interval}) {
            if (how == 2 && field == &f.interval)
                continue; // interval fields take no input method
            field->setText(before);
            // Has to follow setText, which moves the cursor to the end.
            field->setCursorPosition(at);
            QSignalSpy changes(field, &QLineEdit::textChanged);
            switch (how) {
            case 0: field->setText(text); break;
            case 1: field->insert(text); break;
            default: {
                // A commit event hands over finished text without key presses, so a rule that
                // watched keys alone would not see it.
                QInputMethodEvent commit;
                commit.setCommitString(text);
                QApplication::sendEvent(field, &commit);
                break;
            }
            }
            QCOMPARE(field->text(), after);
            QCOMPARE(field->cursorPosition(), cursor);
            // Unlike the paste test, this does not fix how many changes are announced, only that
            // none of them carries a line break.
            for (const QString &announcedText : announced(changes))
                QVERIFY2(!hasLineBreak(announcedText), qPrintable(announcedText));
        }
        QSignalSpy reloads(&f.slot, &Slot::reloadRequested);
        f.refreshButton.click();
        QCOMPARE(reloads.first().first().toString(), after);
    }

    // The filter lets the dot into the field and the check at start refuses it: the slot stays
    // stopped and intervalRefused comes once, with the message as its first argument.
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

// Widgets and the clipboard need a running QApplication, which this macro creates before the
// tests.
QTEST_MAIN(KeyboardRulesTest)
#include "tst_keyboardrules.moc"
