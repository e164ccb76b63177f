// The main window run the way the tests need it: settings in a folder of the test's own,
// short fades and autosave, and bounded waits for its start and its close.
#pragma once

#include "app/tform1.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <chrono>
#include <functional>

class FormRun
{
public:
    // A null profile is the application's persistent one.
    FormRun(const QString &directory, browser::engine::Profile *profile,
            std::chrono::milliseconds tickPeriod = std::chrono::seconds(1))
        : form(options(directory, profile, tickPeriod))
    {
    }
    explicit FormRun(const app::TForm1::Options &options)
        : form(options)
    {
    }

    static app::TForm1::Options options(const QString &directory, browser::engine::Profile *profile,
                                        std::chrono::milliseconds tickPeriod = std::chrono::seconds(1))
    {
        using namespace std::chrono_literals;
        app::TForm1::Options o;
        o.settingsDirectory = directory;
        o.fadeDuration = 60ms;
        o.autosaveDelay = 150ms;
        o.tickPeriod = tickPeriod;
        o.profile = profile;
        return o;
    }

    // Bounded: a start-up that hangs on a bad file fails here instead of hanging the test.
    bool create(int timeoutMs = 5000)
    {
        QSignalSpy created(&form, &app::TForm1::created);
        form.FormCreate();
        return !created.isEmpty() || created.wait(timeoutMs);
    }

    // Runs `request` and waits until the window has closed, exactly once.
    bool closeWith(const std::function<void()> &request, int timeoutMs = 5000)
    {
        QSignalSpy closed(&form, &app::TForm1::closed);
        request();
        return (!closed.isEmpty() || closed.wait(timeoutMs)) && closed.size() == 1;
    }
    bool close(int timeoutMs = 5000)
    {
        return closeWith([this] { form.close(); }, timeoutMs);
    }

    QLineEdit *edit(const char *name) const
    {
        return form.findChild<QLineEdit *>(QLatin1String(name));
    }
    QPushButton *button(const char *name) const
    {
        return form.findChild<QPushButton *>(QLatin1String(name));
    }
    QLineEdit *edit(int slot) const { return form.slotControls(slot).address; }
    QLineEdit *interval(int slot) const { return form.slotControls(slot).interval; }

    app::TForm1 form;
};
