#pragma once

#include "common/event_sinks.h"
#include "settings/settings.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace th {

class Poller;
struct DeviceTable;

/// Urgency levels of org.freedesktop.Notifications (the "urgency" hint).
namespace urgency {
inline constexpr quint8 kLow = 0;
inline constexpr quint8 kNormal = 1;
inline constexpr quint8 kCritical = 2;
} // namespace urgency

/// One desktop notification about an enclosure.
struct DesktopNotice {
    int host = -1;
    int target = -1;
    QString summary;
    QString body;
    quint8 urgency = urgency::kLow;
};

/// Where desktop notices go. Picking a notice's "Show" action calls the
/// show handler with the enclosure's address.
class DesktopNotifications {
public:
    using ShowHandler = std::function<void(int host, int target)>;
    virtual ~DesktopNotifications() = default;
    /// Never blocks; a notice nobody can show is dropped.
    virtual void notify(const DesktopNotice& notice) = 0;
    void setShowHandler(ShowHandler handler) { showHandler_ = std::move(handler); }

protected:
    void showRequested(int host, int target)
    {
        if (showHandler_)
            showHandler_(host, target);
    }

private:
    ShowHandler showHandler_;
};

/// org.freedesktop.Notifications on a D-Bus connection (the session bus in
/// the program). Every call is asynchronous, so a slow or absent
/// notification server never holds up the poll; a notice is sent only when
/// the service name has an owner (no activation of a server).
class DBusDesktopNotifications final : public QObject, public DesktopNotifications {
    Q_OBJECT
public:
    explicit DBusDesktopNotifications(QDBusConnection connection = QDBusConnection::sessionBus(),
                                      QObject* parent = nullptr);

    void notify(const DesktopNotice& notice) override;

    /// The application name the notices carry.
    static constexpr char kAppName[] = "Twin Harbor Utility";
    /// The action that opens the window; "default" is also what a click on
    /// the notice itself invokes.
    static constexpr char kShowAction[] = "default";
    static constexpr char kShowLabel[] = "Show";

signals:
    /// A Notify call was answered with the notice's id (tests wait on it).
    void noticeShown(uint id);

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    void send(const DesktopNotice& notice);

    QDBusConnection connection_;
    /// Shown notices by id, with their enclosure's address.
    QHash<uint, std::pair<int, int>> shown_;
};

/// Urgency of a mailed event text: a failed disk, over-heat or a failed fan
/// is critical; a removed disk or bad sectors normal; anything else low.
[[nodiscard]] quint8 eventUrgency(const QString& eventText);
/// Urgency of an enclosure status code (status::k...) the window would pop
/// up for: "Error" (failed disk) and "Warning" (fan, heat) critical, "Fatal
/// error" (bad sectors), "No HDD" and "Single HDD" normal, others low.
[[nodiscard]] quint8 statusUrgency(int statusCode);

/// Decides when the desktop is told: for every mailed event and every
/// pop-up of the window while the window is hidden, one notice per
/// enclosure pass. It sits in front of the poll's mail queue (it is the
/// MailSink the poll is given, passing everything on) and listens to the
/// poll's signals.
class DesktopNotifier final : public QObject, public MailSink {
    Q_OBJECT
public:
    /// windowHidden: whether the window is out of sight now.
    DesktopNotifier(const Settings& settings, const DeviceTable& table,
                    std::function<bool()> windowHidden, QObject* parent = nullptr);

    /// Null: nothing is sent.
    void setNotifications(DesktopNotifications* notifications) { notifications_ = notifications; }
    /// The queue the mailed events go on to.
    void setMailSink(MailSink* mail) { mail_ = mail; }
    /// Connects to the poll. Call before the window connects its own
    /// handlers, so a pop-up is seen while the window is still hidden.
    void watch(Poller& poller);

    // MailSink
    void queueMailEvent(int bus, int target, const QString& text) override;
    void sendPendingMail() override;

private:
    void onStatusUpdated(int index, const QString& text, int code);
    void onPopUpWanted(int index);
    void onEnclosurePolled(int index);
    [[nodiscard]] bool wanted() const;

    const Settings& settings_;
    const DeviceTable& table_;
    std::function<bool()> windowHidden_;
    DesktopNotifications* notifications_ = nullptr;
    MailSink* mail_ = nullptr;

    /// What the current enclosure pass has to tell.
    struct Pending {
        QStringList events;
        QString statusText;
        int statusCode = 0;
        bool popUp = false;
    } pending_;
};

} // namespace th
