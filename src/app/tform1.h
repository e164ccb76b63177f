// The main window: built from the layout tables, owns the eight slots and the two panes,
// restores and saves the settings around a run.
#pragma once

#include "settings/settingspasses.h"

#include <QPointer>
#include <QWidget>
#include <array>
#include <chrono>
#include <memory>

class QTimer;
class QWebEngineProfile;

namespace refresh {
class Slot;
class Pane;
}

namespace app {

class Fade;

class TForm1 : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        QString settingsDirectory;                             // empty: the executable's
        std::chrono::milliseconds fadeDuration{1000};
        std::chrono::milliseconds autosaveDelay{2000};
        std::chrono::milliseconds tickPeriod{1000};
        QWebEngineProfile *profile = nullptr;                  // null: the persistent one
    };

    explicit TForm1(const Options &options, QWidget *parent = nullptr);
    TForm1() : TForm1(Options{}) { }
    ~TForm1() override;

    // Restores the position and the slot texts and fades the window in.
    void FormCreate();
    // Geometry and slot texts without the fade, for the end of the desktop session.
    void saveForSessionEnd();

    QString settingsPath() const { return m_settingsPath; }
    refresh::Slot *slot(int number) const;
    refresh::Pane *pane(int index) const;
    const settings::SlotFieldList &slotFields() const { return m_fields; }
    bool isFading() const;

Q_SIGNALS:
    // FormCreate has run to its end (after the fade-in, or at once when it failed).
    void created();
    // The close has completed: faded out, settings written.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void buildSlotRows();
    void setUpTabOrder();
    void FormClose();
    void Button50Click();
    void finishCreate();
    void scheduleAutosave();
    void autosave();
    QWidget *control(const char *name) const;

    Options m_options;
    QString m_settingsPath;
    settings::SlotFieldList m_fields{};
    std::array<refresh::Slot *, 8> m_slots{};
    std::array<refresh::Pane *, 2> m_panes{};
    Fade *m_fade = nullptr;
    QTimer *m_autosaveTimer = nullptr;
    enum class Stage { Built, Creating, Running, Closing, Closed };
    Stage m_stage = Stage::Built;
    bool m_closeRequestedWhileCreating = false;
    bool m_autosaveFailureReported = false;
};

} // namespace app
