#pragma once

#include "app/device_access.h"
#include "common/power_service.h"

#include <sys/types.h>

#include <QString>

#include <optional>
#include <span>

namespace th {

/// Pausing and continuing the enclosure monitoring service.
class ServiceControl {
public:
    virtual ~ServiceControl() = default;
    /// pause: freeze the unit when it is running; !pause: thaw it when it is
    /// frozen. Silent when the unit or the service manager is absent.
    virtual void setMonitorServicePaused(bool pause) = 0;
};

/// The unit that stands for the enclosure monitoring service.
inline constexpr char kMonitorServiceUnit[] = "duplexguardservice.service";

/// systemd over the system D-Bus: FreezeUnit / ThawUnit of
/// duplexguardservice.service. Calls time out after a few seconds so that a
/// hung bus cannot block start-up.
class SystemdServiceControl final : public ServiceControl {
public:
    explicit SystemdServiceControl(QString unit = QString::fromLatin1(kMonitorServiceUnit));
    void setMonitorServicePaused(bool pause) override;

private:
    QString unit_;
};

/// Restart and power-off through logind (org.freedesktop.login1) on the
/// system D-Bus, non-interactive. A failed request is not reported, as the
/// platform call it stands for reported nothing either.
class LogindPowerService final : public PowerService {
public:
    void reboot() override;
    void powerOff() override;
};

/// Reboots (powerOff false) or shuts the computer down (powerOff true).
void shutDownSystem(PowerService& power, bool powerOff);

} // namespace th
