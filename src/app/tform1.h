// The main window: built from the layout tables, owns the eight slots and the two panes,
// restores and saves the settings around a run.
#pragma once

#include "app/commandline.h"
#include "settings/settingspasses.h"
#include "refresh/slot.h"
#include "refresh/slottable.h"

#include <QPointer>
#include <QWidget>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

class QTimer;
class QWindow;

namespace refresh {
class Slot;
}
namespace browser {
class Pane;
namespace engine {
class Profile;
}
}

namespace app {

class Fade;
class PagePrompts;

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
        browser::engine::Profile *profile = nullptr;           // null: the persistent one
        // Nobody may be there (started with --start): what would be an error box at start, at
        // an autosave or at the close is one log line instead, and a slot whose loads fail
        // says so.
        bool unattended = false;
    };

    explicit TForm1(const Options &options, QWidget *parent = nullptr);
    TForm1() : TForm1(Options{}) { }
    ~TForm1() override;

    // Restores the position and the slot texts and fades the window in.
    void FormCreate();
    // Geometry and slot texts without the fade, for the end of the desktop session.
    void saveForSessionEnd();
    // SIGTERM, SIGINT or SIGHUP: saves as at the end of the session (a failure goes to the
    // log, no box), then the window closes at once and emits closed().
    // A box that is open then is closed unanswered.
    void endForSignal(int signalNumber);
    // A later start asked for this window: un-minimized, raised, activated.
    void bringToFront();
    // Starts slots as their Start buttons would, once the window is up (after the fade-in):
    // the numbered ones, or with none every slot that has an address. A slot that cannot
    // start is named in one log line instead of a box; running slots go on as they are.
    void startSlots(const QList<int> &numbers);
    // The display connection broke: saves what was typed, as at a signal, and says so in one
    // log line. The run cannot go on.
    void saveForLostDisplay();
    // The run is over (closed, or ended by a signal), whether or not the event loop runs.
    bool hasEnded() const { return m_stage == Stage::Closed; }

    QString settingsPath() const { return m_settingsPath; }
    // Both count from 1, as the controls' names do (Slot1..Slot8, WebBrowser1..2).
    refresh::Slot *slot(int number) const;
    browser::Pane *pane(int number) const;
    const refresh::SlotControls &slotControls(int number) const;
    bool isFading() const;

Q_SIGNALS:
    // FormCreate has run to its end (after the fade-in, or at once when it failed).
    void created();
    // The close has completed: faded out, settings written.
    void closed();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void buildSlotRows();
    void describeSlotRow(const refresh::SlotControls &controls,
                         const refresh::SlotBinding &binding);
    void setUpTabOrder();
    void FormClose();
    void Button50Click();
    void finishCreate();
    void scheduleAutosave();
    void autosave();
    // An error box, or a log line when unattended.
    void tell(const QString &error);
    void startSlotsNow(const QList<int> &numbers);
    // Why slot `n` cannot start (nullopt: it can; empty: it is unused and skipped quietly
    // unless `named`, asked for by number).
    std::optional<QString> whyNotStarted(int n, bool named) const;
    void tellNotStarted(int n, const QString &why);
    // Starts slot `n` as its Start button does, `delay` from now, if it still can then.
    void startSlotLater(int n, std::chrono::milliseconds delay, bool named);
    void followLoads();
    QWidget *control(const char *name) const;
    settings::WindowGeometry geometry() const;
    // What a save writes: the geometry, or nothing where the platform cannot report it.
    std::optional<settings::WindowGeometry> geometryToSave() const;
    void watchWindowState();
    void refuseMaximized(Qt::WindowStates states);
    void finishLeavingMaximized();
    settings::SlotTexts slotTexts() const;
    void showSlotTexts(const settings::SlotTexts &texts);

    Options m_options;
    QString m_settingsPath;
    std::array<refresh::Slot *, 8> m_slots{};
    std::array<browser::Pane *, 2> m_panes{};
    Fade *m_fade = nullptr;
    PagePrompts *m_prompts = nullptr;
    QTimer *m_autosaveTimer = nullptr;
    enum class Stage { Built, Creating, Running, Closing, Closed };
    Stage m_stage = Stage::Built;
    bool m_closeRequestedWhileCreating = false;
    // The latest write of dot.ini failed and the user was told: later failures stay quiet
    // until a write succeeds again.
    bool m_lastWriteFailed = false;
    // Wayland allows neither placing the window nor reading where it is.
    bool m_placesWindows = true;
    // Where the window asked to be, and where the server showed it once the window manager
    // had placed it: only a move after that is the user's. (A manager that frames the window
    // without saying how large the frame is would otherwise shift it at every start.)
    struct Placement
    {
        QPoint asked;
        std::optional<QPoint> shown;
    };
    Placement m_placement;
    // The geometry when the close began, before the fade-out hides the window.
    std::optional<settings::WindowGeometry> m_closingGeometry;
    QPointer<QWindow> m_watchedWindow;
    // A maximize was undone and the window is not back at its own size yet.
    bool m_leavingMaximized = false;
    bool m_leftOwnSize = false;
    // Slots asked to start while the window was still coming up (nullopt: none).
    std::optional<StartRequest> m_pendingStart;
    // Per pane, the slot of each load on its way, by the pane's id of it; per slot, whether
    // its loads fail (told when unattended).
    std::array<std::map<quint64, int>, 2> m_loadingSlots;
    std::array<bool, 8> m_loadsFailing{};
    std::array<QString, 8> m_failureTold{}; // why, as the line that said they fail told it
    // Per slot, its start by --start that waits its turn (a click on it meanwhile cancels it).
    std::array<QTimer *, 8> m_staggeredStart{};
};

} // namespace app
