// The metrics exposition over device and system texts: vendor, model,
// revision, adapter, sensor, fan and event names come from the input. The
// output must stay valid UTF-8 with every label value closed on its line.
#include "fuzz_support.h"
#include "metrics/metrics.h"

#include <QByteArrayList>
#include <QString>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

/// Each sample line has an even number of unescaped quotes.
bool labelsClosed(const QByteArray& line)
{
    bool inside = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (inside && line[i] == '\\') {
            ++i;
            continue;
        }
        if (line[i] == '"')
            inside = !inside;
    }
    return !inside;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    th::fuzz::Input in(data, size);
    th::metrics::Snapshot snapshot;
    const int enclosures = in.byte() % 3;
    for (int e = 0; e < enclosures; ++e) {
        th::metrics::EnclosureMetrics m;
        m.bus = in.byte();
        m.target = in.byte();
        m.vendor = in.bytes(16);
        m.model = in.bytes(32);
        m.revision = in.bytes(8);
        m.adapter = in.bytes(32);
        const std::uint8_t flags = in.byte();
        m.up = (flags & 1) != 0;
        m.arrayStatus = static_cast<int>(in.byte() % 8) - 1;
        m.arrayMode = in.byte();
        m.arrayState = in.byte();
        for (auto& disk : m.disks) {
            disk.present = (flags & 2) != 0;
            disk.state = in.byte() % 3;
            disk.capacityBytes = std::uint64_t{in.u32()} * 512;
        }
        m.temperatures.push_back(
            {in.bytes(8), static_cast<int>(in.byte()), (flags & 4) != 0, (flags & 8) != 0});
        m.fans.push_back({in.bytes(8), (flags & 16) != 0});
        m.operation = static_cast<th::metrics::Operation>(in.byte() % 4);
        m.operationProgress = static_cast<double>(in.u32()) / 4294967295.0;
        snapshot.enclosures.push_back(std::move(m));
    }
    snapshot.events.push_back({in.bytes(24), in.u32()});
    snapshot.mailFailures = in.u32();
    std::uint32_t raw = in.u32();
    float observed = 0;
    std::memcpy(&observed, &raw, sizeof(observed));
    snapshot.pollDuration.observe(static_cast<double>(observed));
    snapshot.lastPollTimestampSeconds = in.u32();
    snapshot.paused = (in.byte() & 1) != 0;

    const QByteArray out = th::metrics::renderMetrics(snapshot);
    if (QString::fromUtf8(out).toUtf8() != out)
        std::abort(); // not valid UTF-8
    for (const QByteArray& line : out.split('\n'))
        if (!line.startsWith('#') && !labelsClosed(line))
            std::abort();
    return 0;
}
