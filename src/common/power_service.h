#pragma once

namespace th {

/// Restarting or shutting down the computer (logind over D-Bus in
/// production). Requests are fire-and-forget, as the platform call was.
class PowerService {
public:
    virtual ~PowerService() = default;
    virtual void reboot() = 0;
    virtual void powerOff() = 0;
};

} // namespace th
