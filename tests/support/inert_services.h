#pragma once

// Stand-ins for the services a window test does not exercise: no reboot,
// no monitor service to pause, no file chosen.
#include "app/system_services.h"
#include "common/file_dialogs.h"
#include "common/power_service.h"

namespace th::test {

struct NoPower : PowerService {
    void reboot() override {}
    void powerOff() override {}
};

struct NoServiceControl : ServiceControl {
    void setMonitorServicePaused(bool) override {}
};

struct NoFileDialogs : FileDialogs {
    QString getOpenFileName(const QString&, const QString&, const QString&) override { return {}; }
    QString getSaveFileName(const QString&, const QString&, const QString&) override { return {}; }
};

} // namespace th::test
