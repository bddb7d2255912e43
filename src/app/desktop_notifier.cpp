/*
 * Sends enclosure notices to the desktop over org.freedesktop.Notifications and decides what they
 * say. During one enclosure's poll pass, DesktopNotifier collects the latest status and the mailed
 * events and pop-ups seen while the window is hidden. On enclosurePolled it builds one notice,
 * whose urgency is the highest of the status's and the events'. DBusDesktopNotifications checks
 * that the service has an owner, then calls Notify. It keeps each answered id with its host and
 * target, so the show action can name the enclosure until the server reports the notice closed.
 */
#include "app/desktop_notifier.h"

#include "device/device_table.h"
#include "monitor/poller.h"
#include "monitor/status_text.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <algorithm>

namespace th {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kBusInterface = QStringLiteral("org.freedesktop.DBus");
/// The installed icon's name (and the desktop entry's).
const QString kIconName = QStringLiteral("twinharbor");
/// -1: the server's own display time.
constexpr qint32 kServerTimeout = -1;

} // namespace

DBusDesktopNotifications::DBusDesktopNotifications(QDBusConnection connection, QObject* parent)
    : QObject(parent),
      connection_(std::move(connection))
{
    // Without a connection no signal is subscribed and notify does nothing, so the object still
    // works where there is no bus.
    if (!connection_.isConnected())
        return;
    connection_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                        SLOT(onActionInvoked(uint, QString)));
    connection_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                        SLOT(onNotificationClosed(uint, uint)));
}

void DBusDesktopNotifications::notify(const DesktopNotice& notice)
{
    if (!connection_.isConnected())
        return;
    // Asked each time: a notification server may come and go with the
    // desktop session, and asking never starts one.
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusInterface,
                                                           QStringLiteral("NameHasOwner"));
    hasOwner << kService;
    // The watcher is parented to this, and the lambda holds its own copy of the notice, because
    // the reply comes after notify has returned.
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(hasOwner), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, notice](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<bool> reply = *call;
                if (reply.isValid() && reply.value())
                    send(notice);
            });
}

void DBusDesktopNotifications::send(const DesktopNotice& notice)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The service can lose its owner between the check and this call, and turning off auto-start
    // keeps this call from starting a server in that gap.
    message.setAutoStartService(false);
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(notice.urgency));
    hints.insert(QStringLiteral("desktop-entry"), kIconName);
    // Arguments go in Notify's order: application name, replaces id 0 (a new notice), icon,
    // summary, body, actions as key/label pairs, hints and timeout.
    message << QString::fromLatin1(kAppName) << uint{0} << kIconName << notice.summary
            << notice.body
            << QStringList{QString::fromLatin1(kShowAction), QString::fromLatin1(kShowLabel)}
            << hints << kServerTimeout;
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(message), this);
    const std::pair<int, int> address{notice.host, notice.target};
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, address](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<uint> reply = *call;
                // A failed call records no id, so its notice can never reach the show handler.
                if (!reply.isValid())
                    return;
                shown_.insert(reply.value(), address);
                emit noticeShown(reply.value());
            });
}

void DBusDesktopNotifications::onActionInvoked(uint id, const QString& actionKey)
{
    // Other programs' notices share the signal; only ours are acted on.
    const auto it = shown_.constFind(id);
    // Unknown ids cover other programs' notices and ours already closed, and any action other than
    // kShowAction is ignored.
    if (it == shown_.cend() || actionKey != QLatin1StringView(kShowAction))
        return;
    showRequested(it->first, it->second);
}

void DBusDesktopNotifications::onNotificationClosed(uint id, uint /*reason*/)
{
    shown_.remove(id);
}

quint8 eventUrgency(const QString& eventText)
{
    // A fan only counts when the text starts with "Fan". So "Fan 2 failed" is critical, "Disk 1
    // failed or stopped" is critical, and "Disk 1 failed" falls through to low.
    const bool fanFailed = eventText.startsWith(QLatin1StringView("Fan"))
                           && eventText.contains(QLatin1StringView(" failed"));
    if (eventText.contains(QLatin1StringView(" failed or stopped")) || fanFailed
        || eventText.contains(QLatin1StringView(" over heat")))
        return urgency::kCritical;
    if (eventText.contains(QLatin1StringView(" was removed"))
        || eventText.startsWith(QLatin1StringView("Bad sectors on ")))
        return urgency::kNormal;
    return urgency::kLow;
}

quint8 statusUrgency(int statusCode)
{
    switch (statusCode) {
    case status::kError:
    case status::kWarning:
        return urgency::kCritical;
    case status::kFatalError:
    case status::kNoHdd:
    case status::kSingleHdd:
        return urgency::kNormal;
    default:
        return urgency::kLow;
    }
}

DesktopNotifier::DesktopNotifier(const Settings& settings, const DeviceTable& table,
                                 std::function<bool()> windowHidden, QObject* parent)
    : QObject(parent),
      settings_(settings),
      table_(table),
      windowHidden_(std::move(windowHidden))
{
}

void DesktopNotifier::watch(Poller& poller)
{
    connect(&poller, &Poller::statusUpdated, this, &DesktopNotifier::onStatusUpdated);
    connect(&poller, &Poller::popUpWanted, this, &DesktopNotifier::onPopUpWanted);
    connect(&poller, &Poller::enclosurePolled, this,
            [this](int index) { onEnclosurePolled(index); });
}

bool DesktopNotifier::wanted() const
{
    // Needs a notifications target, the desktopNotify setting, a hidden-window callback, and that
    // callback answering true right now.
    return notifications_ && settings_.desktopNotify && windowHidden_ && windowHidden_();
}

void DesktopNotifier::queueMailEvent(int bus, int target, const QString& text)
{
    if (mail_)
        mail_->queueMailEvent(bus, target, text);
    // Every event goes on to the mail queue. Only events seen while wanted() holds are kept for
    // the notice.
    if (wanted())
        pending_.events << text;
}

void DesktopNotifier::sendPendingMail()
{
    if (mail_)
        mail_->sendPendingMail();
}

void DesktopNotifier::onStatusUpdated(int /*index*/, const QString& text, int code)
{
    // The status is kept whether or not the window is hidden, so the summary shows the pass's
    // latest status even when only events are told.
    pending_.statusText = text.simplified();
    pending_.statusCode = code;
}

void DesktopNotifier::onPopUpWanted(int /*index*/)
{
    if (wanted())
        pending_.popUp = true;
}

void DesktopNotifier::onEnclosurePolled(int index)
{
    // Taking and clearing pending_ first means each pass starts empty, even one that sends nothing
    // or has an index out of range.
    const Pending pass = std::exchange(pending_, Pending{});
    if ((pass.events.isEmpty() && !pass.popUp) || !notifications_ || index < 0
        || index >= table_.count)
        return;
    const DeviceEntry& entry = table_.entries[static_cast<std::size_t>(index)];
    DesktopNotice notice;
    notice.host = entry.hostAdapter;
    notice.target = entry.targetId;
    const QString address = QStringLiteral("%1:%2").arg(notice.host).arg(notice.target);
    notice.summary = pass.statusText.isEmpty()
                         ? QStringLiteral("Enclosure %1").arg(address)
                         : QStringLiteral("Enclosure %1: %2").arg(address, pass.statusText);
    QStringList lines = pass.events;
    // A pop-up with no events still gets a body. For example, status "Warning" on host 0, target 3
    // gives "Status: Warning" and then "Enclosure 0:3".
    if (lines.isEmpty())
        lines << QStringLiteral("Status: %1").arg(pass.statusText);
    lines << QStringLiteral("Enclosure %1").arg(address);
    notice.body = lines.join(u'\n');
    // Without a pop-up the status code adds nothing. With event "Disk 1 was removed" and a pop-up
    // for status::kError, urgency is max(kCritical, kNormal), which is kCritical.
    notice.urgency = pass.popUp ? statusUrgency(pass.statusCode) : urgency::kLow;
    for (const QString& event : pass.events)
        notice.urgency = std::max(notice.urgency, eventUrgency(event));
    notifications_->notify(notice);
}

} // namespace th
