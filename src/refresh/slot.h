// One refresh slot: start/stop toggle and the once-a-second countdown that asks for a
// reload when it runs out. Works on plain widgets, so tests need no window.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>

class QLineEdit;
class QPushButton;
class QTimer;

namespace refresh {

inline const QString startCaption = QStringLiteral("开始");
inline const QString stopCaption = QStringLiteral("停止");
inline const QString refreshCaption = QStringLiteral("刷新");

// "%d秒"
QString countdownCaption(qint32 seconds);
// One less, wrapping in 32 bits: the minimum becomes the maximum.
qint32 decremented(qint32 value);

// The four controls of one slot row.
struct SlotControls
{
    QLineEdit *address = nullptr;
    QLineEdit *interval = nullptr;
    QPushButton *refresh = nullptr;
    QPushButton *startStop = nullptr;
};

class Slot : public QObject
{
    Q_OBJECT
public:
    Slot(const SlotControls &controls, const QString &timerName, QObject *parent = nullptr,
         std::chrono::milliseconds period = std::chrono::seconds(1));

    const SlotControls &controls() const { return m_controls; }
    bool isRunning() const;
    qint32 countdown() const { return m_countdown; }
    QTimer *timer() const { return m_timer; }

    // Start/Stop: the button's click and Enter in either field land here.
    void toggle();
    // One countdown step; the timer calls it once a period while running.
    void tick();

Q_SIGNALS:
    // The Refresh button was pressed or the countdown ran out: load this address text now.
    void reloadRequested(const QString &addressText);
    // The interval text is no whole number: the slot did not start, or stopped itself.
    void intervalRefused(const QString &message);
    void runningChanged(bool running);

private:
    void stopWithCaptions();
    void requestReload();

    SlotControls m_controls;
    QTimer *m_timer;
    qint32 m_countdown = 0;
};

} // namespace refresh
