#include "app/system_services.h"

#include <grp.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <algorithm>
#include <vector>

namespace th {

namespace {

constexpr int kDbusTimeoutMs = 3000;
constexpr char kSystemdService[] = "org.freedesktop.systemd1";
constexpr char kSystemdPath[] = "/org/freedesktop/systemd1";
constexpr char kSystemdManager[] = "org.freedesktop.systemd1.Manager";
constexpr char kSystemdUnit[] = "org.freedesktop.systemd1.Unit";
constexpr char kLogindService[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";

QDBusMessage callWithTimeout(const QDBusMessage& message)
{
    return QDBusConnection::systemBus().call(message, QDBus::Block, kDbusTimeoutMs);
}

QString unitProperty(const QString& unitPath, const QString& name)
{
    auto message = QDBusMessage::createMethodCall(QString::fromLatin1(kSystemdService), unitPath,
                                                  QStringLiteral("org.freedesktop.DBus.Properties"),
                                                  QStringLiteral("Get"));
    message << QString::fromLatin1(kSystemdUnit) << name;
    const QDBusMessage reply = callWithTimeout(message);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
}

void callLogind(const char* method)
{
    if (!QDBusConnection::systemBus().isConnected())
        return;
    auto message = QDBusMessage::createMethodCall(
        QString::fromLatin1(kLogindService), QString::fromLatin1(kLogindPath),
        QString::fromLatin1(kLogindManager), QString::fromLatin1(method));
    message << false; // not interactive: never wait for a polkit dialog
    QDBusConnection::systemBus().call(message, QDBus::Block, kDbusTimeoutMs);
}

} // namespace

SystemdServiceControl::SystemdServiceControl(QString unit)
    : unit_(std::move(unit))
{
}

void SystemdServiceControl::setMonitorServicePaused(bool pause)
{
    if (!QDBusConnection::systemBus().isConnected())
        return;
    auto getUnit = QDBusMessage::createMethodCall(
        QString::fromLatin1(kSystemdService), QString::fromLatin1(kSystemdPath),
        QString::fromLatin1(kSystemdManager), QStringLiteral("GetUnit"));
    getUnit << unit_;
    const QDBusMessage reply = callWithTimeout(getUnit);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return; // not loaded: nothing to pause or continue
    const QString path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    const QString active = unitProperty(path, QStringLiteral("ActiveState"));
    const QString freezer = unitProperty(path, QStringLiteral("FreezerState"));

    QString method;
    if (pause && active == QLatin1String("active") && freezer == QLatin1String("running"))
        method = QStringLiteral("FreezeUnit");
    else if (!pause && freezer == QLatin1String("frozen"))
        method = QStringLiteral("ThawUnit");
    if (method.isEmpty())
        return;
    auto control = QDBusMessage::createMethodCall(QString::fromLatin1(kSystemdService),
                                                  QString::fromLatin1(kSystemdPath),
                                                  QString::fromLatin1(kSystemdManager), method);
    control << unit_;
    callWithTimeout(control);
}

void LogindPowerService::reboot()
{
    callLogind("Reboot");
}

void LogindPowerService::powerOff()
{
    callLogind("PowerOff");
}

void shutDownSystem(PowerService& power, bool powerOff)
{
    if (powerOff)
        power.powerOff();
    else
        power.reboot();
}

} // namespace th
