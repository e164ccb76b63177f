// One run per settings file. The first start holds a lock named after the file's real path
// and listens beside it; a later start asks that run to show its window and ends, so two
// windows never save over each other. Copies with other settings files run side by side.
#pragma once

#include <QList>
#include <QLockFile>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

class QLocalServer;

namespace app {

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString &settingsPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class Outcome {
        First,        // this run owns the settings file (or no lock could be made: run anyway)
        ShownRunning, // another run owns it and has shown its window
        NoAnswer,     // another run owns it but did not answer
    };
    // Takes the lock, or asks its holder to show its window (and to start these slots, all
    // with an address when empty, if `start` is given); a holder that is just ending is waited
    // for, up to `patience`.
    Outcome claim(std::chrono::milliseconds patience,
                  const std::optional<QList<int>> &start = std::nullopt);

    // Names of the lock and the socket: the same for every path of one file.
    static QString keyFor(const QString &settingsPath);

Q_SIGNALS:
    // A later start asked for the window.
    void showRequested();
    // ... and to start these slots (empty: every slot with an address).
    void startRequested(const QList<int> &slots);

private:
    void listen();
    bool askToShow(const QByteArray &request);

    bool m_noSettingsPath;
    QString m_base;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace app
