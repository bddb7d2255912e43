// Scenario files: parsed, and when accepted, run for simulated time so the
// script steps they hold are carried out.
#include "fuzz_support.h"
#include "sim/scenario.h"
#include "sim/simulated_bus.h"

#include <chrono>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray json(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString error;
    auto bus = th::sim::SimulatedBus::fromJson(json, &error);
    if (!bus)
        return 0;
    bus->setScriptErrorHandler([](const QString&) {});
    for (int i = 0; i < 4; ++i)
        bus->advance(std::chrono::milliseconds{250'000});
    (void)bus->ctl({QStringLiteral("status")});
    return 0;
}
