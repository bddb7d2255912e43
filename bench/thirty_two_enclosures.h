#pragma once

// The fleet the monitor and ctl benchmarks poll: 32 simulated enclosures on
// two adapters, with the real pause after every command.
#include "sim/scenario.h"

#include <QString>

#include <chrono>
#include <thread>

namespace th::bench {

inline sim::Scenario thirtyTwoEnclosures()
{
    sim::Scenario sc;
    sc.adapters = {QStringLiteral("Bench A"), QStringLiteral("Bench B")};
    for (int ha = 0; ha < 2; ++ha)
        for (int t = 0; t < 16; ++t) {
            sim::ScenarioDevice device;
            device.ha = ha;
            device.target = t;
            sc.devices.push_back(device);
        }
    return sc;
}

inline void realPause(std::chrono::milliseconds ms)
{
    std::this_thread::sleep_for(ms);
}

} // namespace th::bench
