#include "app/system_services.h"

#include <gtest/gtest.h>

#include <vector>

using namespace th;

namespace {

struct AdminCase {
    const char* name;
    uid_t uid;
    std::vector<gid_t> groups;
    std::optional<gid_t> disk;
    bool expected;
};

TEST(hasDeviceAccess, RootOrMemberOfDisk)
{
    const AdminCase cases[] = {
        {"root", 0, {}, 6, true},
        {"root without a disk group", 0, {}, std::nullopt, true},
        {"member of disk", 1000, {100, 6, 27}, 6, true},
        {"other groups only", 1000, {100, 27}, 6, false},
        {"no groups", 1000, {}, 6, false},
        {"no disk group on the system", 1000, {6}, std::nullopt, false},
    };
    for (const AdminCase& c : cases)
        EXPECT_EQ(hasDeviceAccessFor(c.uid, c.groups, c.disk), c.expected) << c.name;
}

struct RecordingPower : PowerService {
    std::vector<std::string> calls;
    void reboot() override { calls.push_back("reboot"); }
    void powerOff() override { calls.push_back("powerOff"); }
};

TEST(shutDownSystem, PowerOffOrReboot)
{
    RecordingPower power;
    shutDownSystem(power, true);
    shutDownSystem(power, false);
    EXPECT_EQ(power.calls, (std::vector<std::string>{"powerOff", "reboot"}));
}

TEST(SystemdServiceControl, AnAbsentUnitIsLeftAlone)
{
    // No such unit anywhere (and often no system bus here): nothing happens,
    // nothing blocks, nothing is reported.
    SystemdServiceControl control(QStringLiteral("twinharbor-test-absent-unit.service"));
    control.setMonitorServicePaused(true);
    control.setMonitorServicePaused(false);
    SUCCEED();
}

} // namespace
