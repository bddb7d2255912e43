#include "app/system_services.h"

#include <QTemporaryDir>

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
    // Root passes even when there is no disk group. Any other uid needs a disk group that exists
    // and appears in its groups, so listing gid 6 does not help when the system has no disk group.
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

// Records calls in the order they come, so the test can see which action each flag chose.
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
    // true chooses powerOff and false chooses reboot, and the calls are kept in call order.
    EXPECT_EQ(power.calls, (std::vector<std::string>{"powerOff", "reboot"}));
}

TEST(MonitorServiceControl, AnAbsentServiceIsLeftAlone)
{
    // No service listens there: nothing happens, nothing blocks, nothing is
    // reported.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The control path lies inside a fresh temporary directory, so nothing can be listening on it.
    MonitorServiceControl control(dir.filePath("control"));
    control.setMonitorServicePaused(true);
    EXPECT_FALSE(control.holdsPause());
    control.setMonitorServicePaused(false);
    EXPECT_FALSE(control.holdsPause());
}

} // namespace
