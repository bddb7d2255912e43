/*
 * Builds one report per enclosure from a single initial poll, ranks it with a monitoring-plugin
 * exit code, and renders the reports as a text table or JSON. scanStatus loads the bus, discovers
 * enclosures and runs a Poller whose events, mail and log are switched off. It collects the
 * per-index status texts the poller emits, then passes each used table entry to makeReport.
 * makeReport decodes the cached status pages into EnclosureReport fields, and verdictFor then
 * derives the exit code from those fields. overallExitCode combines the per-enclosure codes;
 * statusTable and statusJson print the result.
 */
#include "ctl/ctl_status.h"

#include "common/big_endian.h"
#include "common/clock.h"
#include "common/event_sinks.h"
#include "common/text.h"
#include "device/discovery.h"
#include "device/status_pages.h"
#include "monitor/detection.h"
#include "monitor/information_texts.h"
#include "monitor/poller.h"
#include "monitor/status_text.h"
#include "settings/settings.h"

#include <QJsonArray>

#include <algorithm>

namespace th::ctl {

namespace {

namespace dk = layout::disk;
namespace ar = layout::array;
namespace pg = layout::progress;
namespace en = layout::environment;

// The last status text and code the poller emitted for one table index. An index that never
// emitted keeps the kOk code with empty text.
struct Cell {
    QString text;
    int code = status::kOk;
};

// Used to spot an array page that was never filled, which marks the enclosure unreadable.
bool allZero(const std::uint8_t* bytes, std::size_t length)
{
    return std::all_of(bytes, bytes + length, [](std::uint8_t b) { return b == 0; });
}

// These words are compared literally in verdictFor and statusTable, so a change here must be made
// there too.
QString temperatureStateName(TemperatureView::Kind kind)
{
    switch (kind) {
    case TemperatureView::Kind::Normal:
        return QStringLiteral("normal");
    case TemperatureView::Kind::OverHeat:
        return QStringLiteral("over-heat");
    case TemperatureView::Kind::SensorError:
        return QStringLiteral("sensor-error");
    case TemperatureView::Kind::Other:
        break;
    }
    return QStringLiteral("unknown");
}

// Any state other than failed or ok reads as "disabled".
QString fanStateName(std::uint8_t state)
{
    switch (state) {
    case en::kFanFailed:
        return QStringLiteral("failed");
    case en::kFanOk:
        return QStringLiteral("ok");
    default:
        return QStringLiteral("disabled");
    }
}

bool isFailedState(std::uint8_t state)
{
    return state == ar::kStateJbodFailed || state == ar::kStateNormalFailed
           || state == ar::kStateMirrorFailed || state == ar::kStateStripeFailed;
}

} // namespace

QString addressText(int bus, int target)
{
    return QStringLiteral("%1:%2").arg(bus).arg(target);
}

EnclosureReport makeReport(const DeviceEntry& entry, const QString& adapter, int statusCode,
                           const QString& statusText, bool readable)
{
    const auto& cache = entry.cache;
    // Identity, RAID mode, state, interface and capacity all come from the cached array page.
    const std::uint8_t* array = cache.arrayPage.data();
    const std::uint32_t blockSize = entry.arrayBlockSize;
    EnclosureReport r;
    r.bus = entry.hostAdapter;
    r.target = entry.targetId;
    r.adapter = adapter;
    r.readable = readable;
    r.vendor = deviceText(array + ar::kVendor, dk::kVendorLength).trimmed();
    r.model = deviceText(array + ar::kModel, dk::kModelLength).trimmed();
    r.revision = deviceText(array + ar::kRevision, dk::kRevisionLength).trimmed();
    r.raidMode = array[ar::kRaidMode];
    r.raidModeText = raidModeLabel(array[ar::kRaidMode]);
    r.statusCode = statusCode;
    r.statusText = statusText;
    r.arrayState = array[ar::kState];
    r.logicalStatus = logicalDriveStatus(cache).text;
    r.hostInterface = hostInterfaceText(array[ar::kInterface]).value_or(QString());
    // The 32-bit block count is widened before multiplying, so the byte count does not wrap. For
    // example, 0xFFFFFFFF blocks of 512 bytes needs about 2^41.
    r.capacityBytes = std::uint64_t{readBe32(array + ar::kCapacity)} * blockSize;
    r.capacityText = formatByteSize(readBe32(array + ar::kCapacity), blockSize);

    // Disk 1 reads hdd1Page and disk 2 reads hdd2Page; both disks always get a report, even when
    // absent.
    for (int d = 1; d <= 2; ++d) {
        const std::uint8_t* p = d == 1 ? cache.hdd1Page.data() : cache.hdd2Page.data();
        DiskReport disk;
        disk.number = d;
        disk.state = p[dk::kState];
        disk.status = diskPanelStatus(cache, d).text;
        disk.vendor = deviceText(p + dk::kVendor, dk::kVendorLength).trimmed();
        disk.model = deviceText(p + dk::kModel, dk::kModelLength).trimmed();
        disk.revision = deviceText(p + dk::kRevision, dk::kRevisionLength).trimmed();
        disk.capacityBytes = std::uint64_t{readBe32(p + dk::kCapacity)} * blockSize;
        disk.capacityText = formatByteSize(readBe32(p + dk::kCapacity), blockSize);
        // The interface text is kept only for a present disk; otherwise it stays empty.
        if (disk.state == dk::kPresent)
            disk.interfaceText = diskInterfaceText(p[dk::kInterface]);
        disk.badSectors = p[dk::kBadSectors] == 1;
        // A sensor error keeps the state word but no degrees. With no temperature view, both
        // fields stay empty.
        if (const auto t = temperatureView(cache, d)) {
            if (t->kind != TemperatureView::Kind::SensorError)
                disk.temperatureC = t->celsius;
            disk.temperatureState = temperatureStateName(t->kind);
        }
        r.disks.push_back(disk);
    }

    const std::uint8_t* env = cache.environmentPage.data();
    for (const FanView& fan : fanViews(env)) {
        FanReport f;
        f.number = fan.number;
        f.state = fanStateName(fan.state);
        // Fan 3 has its own speed byte and conversion; fans 1 and 2 share fan12Rpm, each reading
        // its own byte.
        f.rpm = fan.number == 3 ? fan3Rpm(env[en::kFan3Speed])
                                : fan12Rpm(env[fan.number == 1 ? en::kFan1Speed : en::kFan2Speed]);
        f.text = fan.hint;
        r.fans.push_back(f);
    }

    if (const auto view = progressView(entry)) {
        OperationReport op;
        // Any operation that is neither rebuild nor compare is reported as "scan", and only a scan
        // names its disk.
        op.kind = view->operation == pg::kRebuild   ? QStringLiteral("rebuild")
                  : view->operation == pg::kCompare ? QStringLiteral("compare")
                                                    : QStringLiteral("scan");
        if (view->operation == pg::kScan)
            op.disk = runningScanDisk(entry);
        op.positionBlocks = view->position;
        op.totalBlocks = view->total;
        op.percent = progressPercent(view->position, view->total);
        r.operation = op;
    }

    // Runs last, because the verdict reads the disks, fans and operation filled in above.
    const Verdict verdict = verdictFor(r);
    r.exitCode = verdict.exitCode;
    r.exitReason = verdict.reason;
    return r;
}

// The first rule that matches decides. The order is: unreadable gives unknown; then failed or
// over-heated disks, failed fans, status-list errors, firmware failure, a missing mirror disk, and
// a degraded or failed array give critical; a running operation or a warning status gives warning.
// For example, a mirror with HDD2 absent and status kSingleHdd returns "a disk of the mirror is
// missing" before the per-disk check at the end.
Verdict verdictFor(const EnclosureReport& r)
{
    if (!r.readable)
        return {kExitUnknown, QStringLiteral("the status pages could not be read")};
    const bool mirror = r.raidMode == ar::kModeMirror;
    for (const DiskReport& d : r.disks) {
        if (d.state == dk::kFailed)
            return {kExitCritical, QStringLiteral("HDD%1 failed").arg(d.number)};
        if (d.temperatureState == QLatin1String("over-heat"))
            return {kExitCritical, QStringLiteral("HDD%1 over heat").arg(d.number)};
    }
    for (const FanReport& f : r.fans)
        if (f.state == QLatin1String("failed"))
            return {kExitCritical, QStringLiteral("Fan%1 failed").arg(f.number)};
    switch (r.statusCode) {
    case status::kNoHdd:
        return {kExitCritical, QStringLiteral("no disk")};
    case status::kError:
    case status::kFatalError:
        return {kExitCritical, r.statusText};
    case status::kSingleHdd:
        if (mirror)
            return {kExitCritical, QStringLiteral("a disk of the mirror is missing")};
        // A single disk in a non-mirror mode is not a fault here and falls through to the later
        // checks.
        break;
    default:
        break;
    }
    if (r.statusText == QLatin1String("Firmware failed"))
        return {kExitCritical, r.statusText};
    for (const DiskReport& d : r.disks)
        if (mirror && d.state == dk::kAbsent)
            return {kExitCritical, QStringLiteral("HDD%1 missing from the mirror").arg(d.number)};
    if (r.arrayState == ar::kStateDegraded
        || isFailedState(static_cast<std::uint8_t>(r.arrayState)))
        return {kExitCritical, r.logicalStatus};
    // A running operation outranks a plain warning status, and its reason is the status text, such
    // as the progress wording.
    if (r.operation)
        return {kExitWarning, r.statusText};
    if (r.statusCode == status::kWarning)
        return {kExitWarning, r.statusText};
    return {kExitOk, {}};
}

// Only the first running scan counts; any operation other than ScanHdd2 maps to disk 1.
int runningScanDisk(const DeviceEntry& entry)
{
    const std::vector<Operation> scans = runningScans(entry);
    if (scans.empty())
        return 0;
    return scans.front() == Operation::ScanHdd2 ? 2 : 1;
}

StatusScan scanStatus(ScsiTransport& transport, EnclosureCommands& commands, DeviceTable& table)
{
    StatusScan scan;
    // With no bus loaded, the scan returns busLoaded false and no enclosures, which a caller can
    // tell from a bus with no enclosures.
    if (transport.load() < 0)
        return scan;
    scan.busLoaded = true;
    (void)scanEnclosures(transport, commands, table);

    // Events go to discard sinks, and popups, mail and log keeping are off, so one status read
    // leaves no trace.
    NoStatusList queries; // no summary is written and no scan continued here
    DiscardEvents discard;
    Settings settings;
    settings.errorPopup = false;
    settings.enableMailNotify = false;
    settings.saveLogHours = 0;
    Poller poller(table, commands, systemClock(), settings, discard, discard, queries);
    poller.setReadsBadSectorPage(false); // the alarm stays for the program that watches
    std::array<Cell, kMaxDevices> cells{};
    // Each statusUpdated emission is stored by table index; indices outside the cells array are
    // dropped. The cells filled during runInitialPoll are read in the loop below.
    QObject::connect(&poller, &Poller::statusUpdated,
                     [&cells](int index, const QString& text, int code) {
                         if (index >= 0 && index < kMaxDevices)
                             cells[static_cast<std::size_t>(index)] = {text, code};
                     });
    poller.runInitialPoll();

    // Bounded by both the table's count and the cells array, so a count above kMaxDevices cannot
    // index past either.
    for (int i = 0; i < table.count && i < kMaxDevices; ++i) {
        const DeviceEntry& entry = table.entries[static_cast<std::size_t>(i)];
        if (entry.isFree())
            continue;
        // The buffer is zeroed before the call, and the name is trimmed of padding blanks.
        std::array<char, 17> name{};
        transport.hostAdapterName(static_cast<std::uint8_t>(entry.hostAdapter), name);
        const QString adapter = QString::fromLatin1(name.data()).trimmed();
        // An array page that is still all zero after the poll means nothing was read. The report
        // is then marked unreadable, and verdictFor gives kExitUnknown.
        const bool readable = !allZero(entry.cache.arrayPage.data(), entry.cache.arrayPage.size());
        const Cell& cell = cells[static_cast<std::size_t>(i)];
        scan.enclosures.push_back(makeReport(entry, adapter, cell.code, cell.text, readable));
    }
    return scan;
}

// An empty list means no enclosure was found, which is reported as unknown.
int overallExitCode(const std::vector<EnclosureReport>& reports)
{
    if (reports.empty())
        return kExitUnknown;
    // Unknown ranks below critical: a critical enclosure is the news.
    static constexpr int kRank[] = {0, 1, 3, 2}; // by exit code
    int worst = kExitOk;
    for (const EnclosureReport& r : reports)
        if (kRank[r.exitCode] > kRank[worst])
            worst = r.exitCode;
    return worst;
}

QString statusTable(const std::vector<EnclosureReport>& reports)
{
    QString out;
    for (const EnclosureReport& r : reports) {
        out += QStringLiteral("%1  %2  %3 %4 %5  %6  %7\n")
                   .arg(addressText(r.bus, r.target), r.adapter, r.vendor, r.model, r.revision,
                        r.raidModeText, r.statusText);
        out += QStringLiteral("    logical drive: %1  %2  %3\n")
                   .arg(r.logicalStatus, r.capacityText.trimmed(), r.hostInterface);
        for (const DiskReport& d : r.disks) {
            QString line = QStringLiteral("    HDD%1: %2").arg(d.number).arg(d.status);
            // An absent disk shows only its status words, without identity or capacity.
            if (d.state != dk::kAbsent)
                line += QStringLiteral("  %1 %2 %3  %4")
                            .arg(d.vendor, d.model, d.revision, d.capacityText.trimmed());
            if (d.temperatureC)
                line += QStringLiteral("  %1 C").arg(*d.temperatureC);
            if (d.temperatureState == QLatin1String("over-heat"))
                line += QStringLiteral(" - Over heat");
            else if (d.temperatureState == QLatin1String("sensor-error"))
                line += QStringLiteral("  Temperature sensor error");
            out += singleLine(line) + u'\n';
        }
        if (!r.fans.empty()) {
            QStringList fans;
            for (const FanReport& f : r.fans)
                fans << f.text;
            out += QStringLiteral("    fans: %1\n").arg(fans.join(QStringLiteral(", ")));
        }
        // The disk suffix appears only for a scan, whose disk is nonzero; it gives, for example,
        // "scan HDD2 37%".
        if (r.operation)
            out += QStringLiteral("    operation: %1%2 %3% (%4 of %5 blocks)\n")
                       .arg(r.operation->kind, r.operation->disk
                                                   ? QStringLiteral(" HDD%1").arg(r.operation->disk)
                                                   : QString())
                       .arg(r.operation->percent)
                       .arg(r.operation->positionBlocks)
                       .arg(r.operation->totalBlocks);
        if (!r.readable)
            out += QStringLiteral("    the status pages could not be read\n");
    }
    return out;
}

QJsonObject enclosureJson(const EnclosureReport& r)
{
    QJsonObject o;
    o[QStringLiteral("address")] = addressText(r.bus, r.target);
    o[QStringLiteral("bus")] = r.bus;
    o[QStringLiteral("target")] = r.target;
    o[QStringLiteral("adapter")] = r.adapter;
    o[QStringLiteral("vendor")] = r.vendor;
    o[QStringLiteral("model")] = r.model;
    o[QStringLiteral("revision")] = r.revision;
    o[QStringLiteral("readable")] = r.readable;
    o[QStringLiteral("raid_mode")] = r.raidMode;
    o[QStringLiteral("raid_mode_text")] = r.raidModeText;
    o[QStringLiteral("status_code")] = r.statusCode;
    o[QStringLiteral("status_text")] = r.statusText;
    o[QStringLiteral("logical_drive_status")] = r.logicalStatus;
    o[QStringLiteral("host_interface")] = r.hostInterface;
    // JSON numbers are doubles, so byte and block counts are cast to double; they stay exact up to
    // 2^53.
    o[QStringLiteral("capacity_bytes")] = static_cast<double>(r.capacityBytes);
    o[QStringLiteral("exit_code")] = r.exitCode;
    o[QStringLiteral("exit_reason")] = r.exitReason;
    QJsonArray disks;
    for (const DiskReport& d : r.disks) {
        QJsonObject j;
        j[QStringLiteral("disk")] = d.number;
        j[QStringLiteral("state")] = d.state;
        j[QStringLiteral("status_text")] = d.status;
        j[QStringLiteral("vendor")] = d.vendor;
        j[QStringLiteral("model")] = d.model;
        j[QStringLiteral("revision")] = d.revision;
        j[QStringLiteral("capacity_bytes")] = static_cast<double>(d.capacityBytes);
        j[QStringLiteral("interface")] = d.interfaceText;
        j[QStringLiteral("bad_sectors")] = d.badSectors;
        j[QStringLiteral("temperature_state")] = d.temperatureState;
        // temperature_c and speed_rpm are omitted when unknown, rather than written as null.
        if (d.temperatureC)
            j[QStringLiteral("temperature_c")] = *d.temperatureC;
        disks.append(j);
    }
    o[QStringLiteral("disks")] = disks;
    QJsonArray fans;
    for (const FanReport& f : r.fans) {
        QJsonObject j;
        j[QStringLiteral("fan")] = f.number;
        j[QStringLiteral("state")] = f.state;
        if (f.rpm)
            j[QStringLiteral("speed_rpm")] = *f.rpm;
        fans.append(j);
    }
    o[QStringLiteral("fans")] = fans;
    if (r.operation) {
        QJsonObject j;
        j[QStringLiteral("kind")] = r.operation->kind;
        j[QStringLiteral("disk")] = r.operation->disk;
        j[QStringLiteral("percent")] = r.operation->percent;
        j[QStringLiteral("position_blocks")] = static_cast<double>(r.operation->positionBlocks);
        j[QStringLiteral("total_blocks")] = static_cast<double>(r.operation->totalBlocks);
        o[QStringLiteral("operation")] = j;
    } else {
        // No running operation gives an explicit null, so the key is always present.
        o[QStringLiteral("operation")] = QJsonValue::Null;
    }
    return o;
}

// The exit code is passed in rather than recomputed, so the document reports the same code the
// caller exits with.
QJsonObject statusJson(const std::vector<EnclosureReport>& reports, int exitCode)
{
    QJsonObject doc;
    doc[QStringLiteral("version")] = kJsonVersion;
    doc[QStringLiteral("exit_code")] = exitCode;
    QJsonArray list;
    for (const EnclosureReport& r : reports)
        list.append(enclosureJson(r));
    doc[QStringLiteral("enclosures")] = list;
    return doc;
}

} // namespace th::ctl
