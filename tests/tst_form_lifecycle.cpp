// A run of the window from creation to close: what it restores, what it saves and when,
// and what happens when the settings file cannot be written.
#include "browsertestmain.h"
#include "app/tform1.h"
#include "browser/engine/profile.h"
#include "errorrecorder.h"
#include "formrun.h"
#include "settings/profilefile.h"
#include "testfiles.h"
#include "refresh/slot.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

using app::TForm1;
using namespace std::chrono_literals;

using testfiles::readFile;
using testfiles::unableToWrite;

// The test functions share the profile and nothing else: each puts its form on a temporary folder
// of its own, so dot.ini is absent until the test or the form writes it. The usual path is a
// FormRun, create(), edits to fields found by object name, a close passed to closeWith(), then a
// look at the bytes on disk or at a second form on the same folder. The two fade-in tests build
// TForm1 themselves, because they need a fade long enough to act in.
class FormLifecycleTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once ahead of the test functions, so m_profile is set before the first
    // form needs it.
    void initTestCase() { m_profile = browser::engine::Profile::createPrivate(this); }

    void firstStartWritesTheFormSectionAlone()
    {
        QTemporaryDir dir;
        FormRun run(dir.path(), m_profile);
        QVERIFY(run.create());
        QVERIFY(run.form.isVisible());
        QCOMPARE(run.form.pos(), QPoint(380, 206));

        // Read while the window is still open, so these values come from the creation and not from
        // a save at close.
        const settings::ProfileFile file(dir.filePath(QStringLiteral("dot.ini")));
        QVERIFY(file.existed());
        QCOMPARE(file.value(QStringLiteral("Form"), QStringLiteral("Top")), QStringLiteral("206"));
        QCOMPARE(file.value(QStringLiteral("Form"), QStringLiteral("Left")), QStringLiteral("380"));
        QCOMPARE(file.value(QStringLiteral("Form"), QStringLiteral("Height")), QStringLiteral("449"));
        QCOMPARE(file.value(QStringLiteral("Form"), QStringLiteral("Width")), QStringLiteral("625"));
        const QByteArray bytes = readFile(file.path());
        // Searching the raw bytes also catches a section header with no keys under it, which
        // looking up single keys would not show.
        QVERIFY(!bytes.contains("[TXT]"));
        QVERIFY(!bytes.contains("[Time]"));
    }

    void secondStartRestoresTextsWithEverySlotStopped()
    {
        QTemporaryDir dir;
        {
            // The inner scope destroys the first form before the second one opens the same
            // dot.ini.
            FormRun run(dir.path(), m_profile);
            QVERIFY(run.create());
            run.edit("Edit1")->setText(QStringLiteral("127.0.0.1:1/dashboard"));
            run.edit("Edit9")->setText(QStringLiteral("30"));
            // Not a number, though it stands in a field like the 30 above: the text has to come
            // back as typed.
            run.edit("Edit16")->setText(QStringLiteral("abc"));
            // Slot 1 is left running at the close, so the check for stopped slots below proves
            // that a running state is not carried over to the next start.
            run.button("Button9")->click();
            QVERIFY(run.form.slot(1)->isRunning());
            QVERIFY(run.closeWith([&] { run.button("Button50")->click(); }));
            QVERIFY(!run.form.isVisible());
        }
        FormRun again(dir.path(), m_profile);
        QVERIFY(again.create());
        QCOMPARE(again.edit("Edit1")->text(), QStringLiteral("127.0.0.1:1/dashboard"));
        QCOMPARE(again.edit("Edit9")->text(), QStringLiteral("30"));
        QCOMPARE(again.edit("Edit16")->text(), QStringLiteral("abc"));
        for (int n = 1; n <= 8; ++n)
            QVERIFY(!again.form.slot(n)->isRunning());
        QCOMPARE(again.button("Button9")->text(), QStringLiteral("开始"));
        QCOMPARE(again.button("Button1")->text(), QStringLiteral("刷新"));
    }

    void everyClosePathLeavesTheSameFile_data()
    {
        // The numbers select the cases of the switch in the test function; 2 lands in its default
        // branch.
        QTest::addColumn<int>("path");
        QTest::newRow("exit button") << 0;
        QTest::newRow("window manager close (close box, Alt+F4, taskbar)") << 1;
        QTest::newRow("close request") << 2;
    }
    void everyClosePathLeavesTheSameFile()
    {
        QFETCH(int, path);
        QTemporaryDir dir;
        FormRun run(dir.path(), m_profile);
        QVERIFY(run.create());
        run.edit("edit3")->setText(QStringLiteral("example.com"));
        run.edit("Edit11")->setText(QStringLiteral("15"));
        // Moves away from the design place (380, 206), so a file left over from the creation
        // cannot pass for the one saved at close.
        run.form.move(300, 100);
        QVERIFY(run.closeWith([&] {
            switch (path) {
            case 0: run.button("Button50")->click(); break;
            // windowHandle() is null until the native window exists, so this path depends on the
            // create() above.
            case 1: run.form.windowHandle()->close(); break;
            default: run.form.close(); break;
            }
        }));
        // The whole file is compared, which pins the order of the sections, the CRLF line ends and
        // the empty keys written as "1=". Interval fields are numbered eight above their slot:
        // Edit11 is stored as key 3 of [Time], next to edit3 as key 3 of [TXT].
        const QByteArray expected =
                "[Form]\r\nTop=100\r\nLeft=300\r\nHeight=449\r\nWidth=625\r\n"
                "[TXT]\r\n1=\r\n2=\r\n3=example.com\r\n4=\r\n5=\r\n6=\r\n7=\r\n8=\r\n"
                "[Time]\r\n1=\r\n2=\r\n3=15\r\n4=\r\n5=\r\n6=\r\n7=\r\n8=\r\n";
        QCOMPARE(readFile(dir.filePath(QStringLiteral("dot.ini"))), expected);
    }

    void aWindowPartlyOffTheScreenReopensThere()
    {
        QTemporaryDir dir;
        {
            FormRun run(dir.path(), m_profile);
            QVERIFY(run.create());
            // With a width of 625 the window still shows 425 pixels (-200 + 625), so its place
            // counts as usable and the negative Left has to survive the round trip.
            run.form.move(-200, 40);
            QVERIFY(run.closeWith([&] { run.form.close(); }));
        }
        FormRun again(dir.path(), m_profile);
        QVERIFY(again.create());
        QCOMPARE(again.form.pos(), QPoint(-200, 40));
    }

    // The counterpart of the test above: a left edge at 5000 is past the screen's right edge at
    // 1280, so nothing of the window would show. The stored place is dropped as a whole: Top
    // returns to 206 as well, although 100 alone would fit.
    void aWindowStoredOffEveryScreenOpensAtItsDesignPlace()
    {
        QTemporaryDir dir;
        // Xvfb's one screen is 1280 x 1024.
        QVERIFY(testfiles::writeFile(dir.filePath(QStringLiteral("dot.ini")),
                                     testfiles::formSection(QPoint(5000, 100))));
        FormRun run(dir.path(), m_profile);
        QVERIFY(run.create());
        QCOMPARE(run.form.pos(), QPoint(380, 206));
    }

    void startupWriteFailureOpensTheWindowEmptyAtItsDesignPlace_data()
    {
        QTest::addColumn<bool>("dotIniIsDirectory");
        QTest::newRow("dot.ini is a directory") << true;
        QTest::newRow("folder cannot be written") << false;
    }
    void startupWriteFailureOpensTheWindowEmptyAtItsDesignPlace()
    {
        QFETCH(bool, dotIniIsDirectory);
        QTemporaryDir dir;
        QString folder = dir.path();
        if (dotIniIsDirectory) {
            // A directory of that name stops the file from being opened for writing, for root too.
            QVERIFY(QDir(folder).mkdir(QStringLiteral("dot.ini")));
        } else {
            // Runs as root in CI, where permissions do not stop writes: a folder below a
            // regular file cannot be written by anyone.
            QFile blocker(dir.filePath(QStringLiteral("file")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            folder = dir.filePath(QStringLiteral("file/sub"));
        }
        const QString path = QDir(folder).filePath(QStringLiteral("dot.ini"));

        // Has to exist before create(), since the failing write happens during the creation.
        ErrorRecorder errors;
        FormRun run(folder, m_profile);
        QVERIFY(run.create());
        // Comparing the whole list also fails on a second report of the same error.
        QCOMPARE(errors.messages,
                 QStringList{unableToWrite(path)});
        QVERIFY(run.form.isVisible());
        QCOMPARE(run.form.pos(), QPoint(380, 206));
        for (QLineEdit *edit : run.form.findChildren<QLineEdit *>())
            QVERIFY(edit->text().isEmpty());
        // Holds for both rows: the path is a directory in one and does not exist in the other.
        QVERIFY(!QFileInfo(path).isFile());
    }

    void shutdownWriteFailureIsReportedAndTheCloseCompletes()
    {
        QTemporaryDir dir;
        FormRun run(dir.path(), m_profile);
        QVERIFY(run.create());
        const QString path = dir.filePath(QStringLiteral("dot.ini"));
        // Done after create() has written the file normally, so the failure falls on the save at
        // close.
        QVERIFY(testfiles::replaceWithDirectory(path));

        ErrorRecorder errors;
        // closeWith() must still succeed: a failed save may be reported but may not keep the
        // window open.
        QVERIFY(run.closeWith([&] { run.form.close(); }));
        QCOMPARE(errors.messages,
                 QStringList{unableToWrite(path)});
        QVERIFY(!run.form.isVisible());
    }

    void changesAreSavedShortlyAfterTheLastOne()
    {
        QTemporaryDir dir;
        FormRun run(dir.path(), m_profile);
        QVERIFY(run.create());
        const QString path = dir.filePath(QStringLiteral("dot.ini"));

        // Key clicks change the text letter by letter, so several changes arrive in a row before
        // the save is due.
        QTest::keyClicks(run.edit("Edit5"), QStringLiteral("shop"));
        run.edit("Edit13")->setText(QStringLiteral("60"));
        // Nothing is written while the user is still typing...
        QVERIFY(!readFile(path).contains("shop"));
        // ...and one write follows soon after.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(path).contains("5=shop"), 3000);
        // Read once without waiting, so the interval changed after the address must be in the same
        // write. Edit13 belongs to slot 5 (13 - 8).
        const settings::ProfileFile file(path);
        QCOMPARE(file.value(QStringLiteral("Time"), QStringLiteral("5")), QStringLiteral("60"));

        // Without changes there is no further write.
        QVERIFY(QFile::remove(path));
        // The removed file serves as a probe: a late or repeated save would create it again within
        // the 600 ms. qWaitFor() returns false on a timeout, hence the negation.
        QVERIFY(!QTest::qWaitFor([&] { return QFileInfo::exists(path); }, 600));

        // Moving the window counts as a change by itself, with no field edited.
        run.form.move(250, 120);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), 3000);
        QCOMPARE(settings::ProfileFile(path).value(QStringLiteral("Form"), QStringLiteral("Left")),
                 QStringLiteral("250"));
    }

    void aFailingAutosaveIsReportedOnceUntilItWorksAgain()
    {
        QTemporaryDir dir;
        FormRun run(dir.path(), m_profile);
        QVERIFY(run.create());
        const QString path = dir.filePath(QStringLiteral("dot.ini"));
        QVERIFY(testfiles::replaceWithDirectory(path));

        ErrorRecorder errors;
        run.edit("Edit1")->setText(QStringLiteral("a"));
        // The first failed autosave has to be reported; the wait covers the delay between the edit
        // and the write.
        QTRY_COMPARE_WITH_TIMEOUT(errors.messages.size(), 1, 3000);
        run.edit("Edit1")->setText(QStringLiteral("ab"));
        // The second edit brings another attempt at the blocked path, which must stay silent. The
        // full 600 ms have to pass, since an immediate check would run before that attempt.
        QVERIFY(!QTest::qWaitFor([&] { return errors.messages.size() > 1; }, 600));

        // rmdir() removes only an empty directory, so this also shows that the failed saves left
        // nothing inside it.
        QVERIFY(QDir(dir.path()).rmdir(QStringLiteral("dot.ini")));
        // A fresh edit is made because saves follow changes; the removed obstacle alone would not
        // prompt one.
        run.edit("Edit1")->setText(QStringLiteral("abc"));
        QTRY_VERIFY_WITH_TIMEOUT(readFile(path).contains("1=abc"), 3000);
        QCOMPARE(errors.messages.size(), 1);
    }

    void endOfSessionSavesWithoutTheFade()
    {
        QTemporaryDir dir;
        FormRun run(dir.path(), m_profile);
        QVERIFY(run.create());
        run.edit("Edit8")->setText(QStringLiteral("monitor"));
        run.form.saveForSessionEnd();
        // Checked straight after the call with no wait: the save has to be finished when
        // saveForSessionEnd() returns, as the session may end the process next.
        QVERIFY(readFile(dir.filePath(QStringLiteral("dot.ini"))).contains("8=monitor"));
        QVERIFY(run.form.isVisible());
        QVERIFY(!run.form.isFading());
    }

    void nothingIsSavedBeforeTheTextsAreLoaded()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("dot.ini"));
        QVERIFY(testfiles::writeFile(path, "[TXT]\r\n1=keep me\r\n"));

        FormRun run(dir.path(), m_profile);
        // create() is deliberately not called, so the fields are still empty. A save at this point
        // would replace the stored "keep me" with nothing, which is why the file must keep its
        // exact bytes.
        run.form.saveForSessionEnd();
        QCOMPARE(readFile(path), QByteArray("[TXT]\r\n1=keep me\r\n"));
    }

    void theFadeInHoldsOffInputAndCloseRequests()
    {
        QTemporaryDir dir;
        TForm1::Options options = FormRun::options(dir.path(), m_profile);
        options.fadeDuration = 400ms;
        TForm1 form(options);
        // Both spies are connected before FormCreate(), so no signal can be emitted unseen.
        QSignalSpy created(&form, &TForm1::created);
        QSignalSpy closed(&form, &TForm1::closed);
        form.FormCreate();
        QVERIFY(form.isFading());
        QVERIFY(form.windowOpacity() < 1.0);

        auto *interval = form.findChild<QLineEdit *>(QStringLiteral("Edit9"));
        QTest::keyClick(interval, Qt::Key_5);
        // The key went to the field itself, so an empty text means that it was held back and not
        // that it missed its target.
        QCOMPARE(interval->text(), QString());
        form.close();
        // The request must neither hide the window now nor be forgotten; the second wait below
        // checks the latter.
        QVERIFY(form.isVisible());

        // wait() counts only signals that arrive while it runs. The two waits therefore also fix
        // the order: a closed emitted before created would leave the second one to time out.
        QVERIFY(created.wait(5000));
        // The close asked for during the fade-in goes ahead once the window is up.
        QVERIFY(closed.wait(5000));
        QVERIFY(!form.isVisible());
    }

    void inputDuringTheFadeInIsHandledAfterIt()
    {
        QTemporaryDir dir;
        // Interval 7 for slot 1 and 3 for slot 2 are the values by which the checks at the end
        // recognise restored texts.
        QVERIFY(testfiles::writeFile(dir.filePath(QStringLiteral("dot.ini")),
                                     testfiles::formSection(QPoint(380, 206))
                                             + "[Time]\r\n1=7\r\n2=3\r\n"));
        TForm1::Options options = FormRun::options(dir.path(), m_profile);
        options.fadeDuration = 400ms;
        TForm1 form(options);
        QSignalSpy created(&form, &TForm1::created);
        form.FormCreate();
        QVERIFY(form.isFading());

        auto *start = form.findChild<QPushButton *>(QStringLiteral("Button9"));
        auto *interval = form.findChild<QLineEdit *>(QStringLiteral("Edit10"));
        QTest::mouseClick(start, Qt::LeftButton);
        interval->setFocus();
        // End goes ahead of the digit so that the 5 lands behind the restored text: 3 becomes 35.
        // Handled too early, or in another order, the result would differ.
        QTest::keyClick(interval, Qt::Key_End);
        QTest::keyClick(interval, Qt::Key_5);
        QVERIFY(!form.slot(1)->isRunning());
        QCOMPARE(interval->text(), QString());

        // Handled once the window is up, on the texts it restored.
        QVERIFY(created.wait(5000));
        QTRY_VERIFY(form.slot(1)->isRunning());
        // 7 is the stored interval of slot 1. A click handled during the fade would have met an
        // empty field instead.
        QCOMPARE(form.slot(1)->countdown(), 7);
        QTRY_COMPARE(interval->text(), QStringLiteral("35"));
    }

    void returnPressesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<int>("clicks");

        QTest::newRow("Return on Start") << QStringLiteral("Button9") << int(Qt::Key_Return) << false << 1;
        QTest::newRow("keypad Enter on Start") << QStringLiteral("Button13") << int(Qt::Key_Enter) << false << 1;
        QTest::newRow("Return on Refresh") << QStringLiteral("Button4") << int(Qt::Key_Return) << false << 1;
        // An auto-repeated press must not click, or holding Return would start and stop the slot
        // in turn.
        QTest::newRow("held Return repeats nothing") << QStringLiteral("Button9") << int(Qt::Key_Return) << true << 0;
        QTest::newRow("Return on Exit") << QStringLiteral("Button50") << int(Qt::Key_Return) << false << 1;
    }
    void returnPressesTheFocusedButton()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(bool, autoRepeat);
        QFETCH(int, clicks);
        QTemporaryDir dir;
        FormRun run(dir.path(), m_profile);
        QVERIFY(run.create());
        // Fills the intervals so that a click on a start button finds a value to run with.
        for (int n = 1; n <= 8; ++n)
            run.interval(n)->setText(QStringLiteral("9"));
        auto *target = run.form.findChild<QPushButton *>(button);
        QSignalSpy clicked(target, &QPushButton::clicked);

        target->setFocus(Qt::TabFocusReason);
        // Built by hand because QTest::keyClick() cannot set the auto-repeat flag. No release
        // follows, so the click has to come from the press alone, and sendEvent() delivers it
        // before the count is read.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(target, &press);
        QCOMPARE(clicked.count(), clicks);
        // The click has already asked for the close, so the action is empty and closeWith() just
        // sees it through before the form is destroyed.
        if (button == u"Button50")
            QVERIFY(run.closeWith([] {}));
    }

    void enterInAFieldTogglesItsOwnSlot_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("slot");
        // The rows mix address and interval fields: Edit7 is the address of slot 7, while Edit12
        // is the interval of slot 4 (12 - 8). Object names are case-sensitive, so edit2 must keep
        // its small e.
        QTest::newRow("Edit7") << QStringLiteral("Edit7") << 7;
        QTest::newRow("Edit8") << QStringLiteral("Edit8") << 8;
        QTest::newRow("edit2") << QStringLiteral("edit2") << 2;
        QTest::newRow("Edit12") << QStringLiteral("Edit12") << 4;
    }
    void enterInAFieldTogglesItsOwnSlot()
    {
        QFETCH(QString, field);
        QFETCH(int, slot);
        QTemporaryDir dir;
        FormRun run(dir.path(), m_profile);
        QVERIFY(run.create());
        for (int n = 1; n <= 8; ++n)
            run.interval(n)->setText(QStringLiteral("9"));
        QTest::keyClick(run.form.findChild<QLineEdit *>(field), Qt::Key_Return);
        // One comparison covers both sides: the field's own slot must run and the other seven must
        // not.
        for (int n = 1; n <= 8; ++n)
            QCOMPARE(run.form.slot(n)->isRunning(), n == slot);
    }

private:
    browser::engine::Profile *m_profile = nullptr;
};

TORVELLE_BROWSER_TEST_MAIN(FormLifecycleTest)
#include "tst_form_lifecycle.moc"
