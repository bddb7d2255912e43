/*
 * Builds one metrics record per occupied device table entry from the status pages cached in that
 * entry, with no device I/O of its own. enclosureMetrics walks the table in index order and reads
 * fixed offsets of the array, disk, environment, progress and extended pages. The helpers decode a
 * text field, a disk page and a temperature sensor. Status codes are matched to entries by index,
 * and adapter names come from the caller's callback.
 */
#include "service/metrics_snapshot.h"

#include "common/big_endian.h"
#include "device/status_pages.h"
#include "monitor/detection.h"
#include "monitor/poller.h"

namespace th::service {

namespace {

// Copies a fixed-width field, cuts it at the first NUL and then drops trailing spaces: the bytes
// A, B, C, space, space, NUL, x give "ABC".
QByteArray field(const std::uint8_t* bytes, std::size_t length)
{
    QByteArray text(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length));
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    while (text.endsWith(' '))
        text.chop(1);
    return text;
}

// Capacity is the big-endian 32-bit block count times the block size, widened to 64 bits before
// the multiply so it cannot wrap at 4 GiB; an absent disk keeps the default capacityBytes.
metrics::DiskMetrics disk(const std::uint8_t* page, std::uint32_t blockSize)
{
    metrics::DiskMetrics d;
    d.state = page[layout::disk::kState];
    d.present = d.state != layout::disk::kAbsent;
    if (d.present)
        d.capacityBytes = std::uint64_t{readBe32(page + layout::disk::kCapacity)} * blockSize;
    return d;
}

// Adds nothing when that slot's disk is absent or the sensor is marked missing. A reading above
// kSensorErrorAbove is kept but flagged as a sensor error, and such a reading is never reported as
// overheat.
void addTemperature(metrics::EnclosureMetrics& e, const DeviceEntry::StatusCache& cache,
                    const QByteArray& sensor, const std::uint8_t* diskPage, std::size_t stateByte,
                    std::size_t valueByte)
{
    using namespace layout::environment;
    const auto* env = cache.environmentPage.data();
    if (diskPage[layout::disk::kState] == layout::disk::kAbsent || env[stateByte] == kNoSensor)
        return;
    metrics::TemperatureMetrics t;
    t.sensor = sensor;
    t.celsius = env[valueByte];
    t.sensorError = env[valueByte] > kSensorErrorAbove;
    t.overHeat = !t.sensorError && env[stateByte] == kOverHeat;
    e.temperatures.push_back(t);
}

} // namespace

std::vector<metrics::EnclosureMetrics>
enclosureMetrics(const DeviceTable& table, const std::vector<int>& statusCodes,
                 const std::function<QByteArray(int)>& adapterName, std::uint32_t nowTick)
{
    std::vector<metrics::EnclosureMetrics> out;
    for (int i = 0; i < table.count; ++i) {
        const DeviceEntry& entry = table.entries[static_cast<std::size_t>(i)];
        if (entry.isFree())
            continue;
        const auto& cache = entry.cache;
        const auto* array = cache.arrayPage.data();
        metrics::EnclosureMetrics e;
        e.bus = entry.hostAdapter;
        e.target = entry.targetId;
        e.vendor = field(array + layout::array::kVendor, 8);
        e.model = field(array + layout::array::kModel, 16);
        e.revision = field(array + layout::array::kRevision, 4);
        // With no callback the adapter name stays empty.
        e.adapter = adapterName ? adapterName(entry.hostAdapter) : QByteArray();
        // In block mode an enclosure whose reads have failed for longer than
        // the offline limit is down; a table fresh from discovery is up.
        e.up = entry.blockValid == 0 || entry.lastGoodReadTick == 0
               || nowTick - entry.lastGoodReadTick <= kOfflineAfterMs;
        // The tick difference above is unsigned, so it holds across a counter wrap: last good
        // 0xFFFFFF00 and now 0x100 give 512 ms. An entry past the end of statusCodes reports
        // status 1.
        e.arrayStatus = static_cast<std::size_t>(i) < statusCodes.size()
                            ? statusCodes[static_cast<std::size_t>(i)]
                            : 1;
        e.arrayMode = array[layout::array::kRaidMode];
        e.arrayState = array[layout::array::kState];
        const std::uint32_t blockSize = readBe16(array + layout::array::kBlockSize);
        e.disks[0] = disk(cache.hdd1Page.data(), blockSize);
        e.disks[1] = disk(cache.hdd2Page.data(), blockSize);

        // Each sensor is tied to one disk's page, so a missing disk also hides its temperature.
        addTemperature(e, cache, "hdd1", cache.hdd1Page.data(), layout::environment::kTempState1,
                       layout::environment::kTemp1);
        addTemperature(e, cache, "hdd2", cache.hdd2Page.data(), layout::environment::kTempState2,
                       layout::environment::kTemp2);
        const auto* env = cache.environmentPage.data();
        // Fans are reported only when both the monitored and fans-valid bytes are 1. A fan byte
        // that is neither OK nor failed is skipped, so e.fans holds zero to three entries.
        if (env[layout::environment::kMonitored] == 1
            && env[layout::environment::kFansValid] == 1) {
            const std::pair<const char*, std::size_t> fans[] = {
                {"fan1", layout::environment::kFan1},
                {"fan2", layout::environment::kFan2},
                {"fan3", layout::environment::kFan3}};
            for (const auto& [name, at] : fans)
                if (env[at] == layout::environment::kFanOk
                    || env[at] == layout::environment::kFanFailed)
                    e.fans.push_back({name, env[at] == layout::environment::kFanOk});
        }

        const auto* progress = cache.progressPage.data();
        // Any other code leaves e.operation at its default, and then no progress is set below.
        switch (progress[layout::progress::kOperation]) {
        case layout::progress::kRebuild:
            e.operation = metrics::Operation::Rebuild;
            break;
        case layout::progress::kCompare:
            e.operation = metrics::Operation::Compare;
            break;
        case layout::progress::kScan:
            e.operation = metrics::Operation::Scan;
            break;
        default:
            break;
        }
        // Rebuild and compare read the progress page. Scan reads the extended page, and only when
        // the entry has one. The percentage becomes a fraction, so 50 gives 0.5.
        if (e.operation == metrics::Operation::Rebuild
            || e.operation == metrics::Operation::Compare)
            e.operationProgress = progressPercent(readBe32(progress + layout::progress::kCurrent),
                                                  readBe32(progress + layout::progress::kTotal))
                                  / 100.0;
        else if (e.operation == metrics::Operation::Scan && entry.hasExtendedPage)
            e.operationProgress =
                progressPercent(readBe32(cache.extendedPage.data() + layout::extended::kCurrent),
                                readBe32(cache.extendedPage.data() + layout::extended::kTotal))
                / 100.0;
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace th::service
