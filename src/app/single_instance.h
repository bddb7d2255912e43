#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace th {

inline constexpr char kInstanceName[] = "TwinHarborUtility";

/// Keeps the program to one copy per user session. The first copy listens on
/// a local socket; a later copy connects, says "activate" and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString name = QString::fromLatin1(kInstanceName),
                            QObject* parent = nullptr);

    /// True when another copy answered and was asked to show itself.
    [[nodiscard]] bool activateRunningCopy(int timeoutMs = 1000);

    /// True when a running copy answers on the name; it is not disturbed
    /// (nothing is sent, so its window stays where it is).
    [[nodiscard]] bool runningCopyAnswers(int timeoutMs = 1000) const;

    /// Becomes the running copy: removes a stale socket left by a crash and
    /// listens. False when listening fails.
    [[nodiscard]] bool listen();

    /// activateRunningCopy(), else listen(): true when this copy should run.
    /// Copies claiming at the same time are serialised by a lock file.
    [[nodiscard]] bool claim();

    /// After claim() gave false: true when a running copy answered, false
    /// when nobody answered and this copy could not listen either (then
    /// listenError() says why).
    [[nodiscard]] bool answeredByRunningCopy() const { return answered_; }
    [[nodiscard]] QString listenError() const { return server_.errorString(); }

    /// How long claim() waits for another copy's claim to finish.
    static constexpr int kClaimWaitMs = 5000;

signals:
    /// A second copy asked the running one to come back from the tray.
    void activationRequested();

private:
    void onNewConnection();

    QString name_;
    QLocalServer server_;
    bool answered_ = false;
};

} // namespace th
