#pragma once

#include "app/device_access.h"
#include "common/power_service.h"

#include <sys/types.h>

#include <QLocalSocket>
#include <QString>

#include <memory>

#include <optional>
#include <span>

namespace th {

/// Pausing and continuing the enclosure monitoring service.
class ServiceControl {
public:
    virtual ~ServiceControl() = default;
    /// pause: ask a running service to pause; !pause: continue it when this
    /// program paused it. Silent when no service runs.
    virtual void setMonitorServicePaused(bool pause) = 0;
};

/// The unit that stands for the enclosure monitoring service.
inline constexpr char kMonitorServiceUnit[] = "duplexguardservice.service";

/// The monitor service twinharbord through its control socket
/// (common/monitor_service.h): a pause holds a connection open until it is
/// continued, so the service resumes by itself should this program end
/// without continuing it. Every wait is bounded by a few seconds so that a
/// hung service cannot block start-up.
class MonitorServiceControl final : public ServiceControl {
public:
    /// socketPath empty: $TWINHARBOR_CONTROL_SOCKET, else /run/twinharbor/control.
    explicit MonitorServiceControl(QString socketPath = {});
    ~MonitorServiceControl() override;
    void setMonitorServicePaused(bool pause) override;

    /// True while this program holds a pause of the service.
    [[nodiscard]] bool holdsPause() const;

private:
    QString socketPath_;
    std::unique_ptr<QLocalSocket> socket_;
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
