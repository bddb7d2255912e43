/*
 * Implements the production clock and gives the whole process one shared instance of it.
 */
#include "clock.h"

#include <ctime>

namespace th {

std::uint32_t SystemClock::tickCount() const
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The sum is exact in 64 bits, so the tick wraps at 2^32 only at the final cast.
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u
                    + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms); // wraps like the platform tick
}

QDateTime SystemClock::localNow() const
{
    return QDateTime::currentDateTime();
}

const Clock& systemClock()
{
    static const SystemClock clock;
    return clock;
}

} // namespace th
