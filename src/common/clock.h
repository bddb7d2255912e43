#pragma once

#include <QDateTime>

#include <cstdint>

namespace th {

/// The program's two notions of time: a monotonic millisecond tick count that
/// wraps at 2^32 like the platform tick it stands for (compare ticks only by
/// unsigned subtraction), and local wall time with milliseconds for log lines.
class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual std::uint32_t tickCount() const = 0;
    [[nodiscard]] virtual QDateTime localNow() const = 0;
};

/// Milliseconds since boot from CLOCK_MONOTONIC, and the system's local time.
class SystemClock final : public Clock {
public:
    [[nodiscard]] std::uint32_t tickCount() const override;
    [[nodiscard]] QDateTime localNow() const override;
};

/// The process-wide system clock, for production wiring only.
const Clock& systemClock();

/// A clock that only moves when told to; for tests and the simulator.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::uint32_t tick = 0,
                         QDateTime now = QDateTime(QDate(2026, 1, 1), QTime(0, 0)))
        : tick_(tick),
          now_(std::move(now))
    {
    }

    [[nodiscard]] std::uint32_t tickCount() const override { return tick_; }
    [[nodiscard]] QDateTime localNow() const override { return now_; }

    void setTick(std::uint32_t tick) { tick_ = tick; }
    /// Moves both the tick and the wall time forward by ms.
    void advance(std::uint32_t ms)
    {
        tick_ += ms;
        now_ = now_.addMSecs(ms);
    }
    void setNow(QDateTime now) { now_ = std::move(now); }

private:
    std::uint32_t tick_;
    QDateTime now_;
};

} // namespace th
