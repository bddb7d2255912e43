/*
 * Runs the periodic poll: for each occupied table slot it reads the status pages, runs
 * detectEvents, marks silent enclosures, then logs, mails, sends commands and stores the progress
 * samples, emitting signals for the window. A pass for one enclosure always runs readPages,
 * detectEvents, noteResponding and apply in that order. generation_ is bumped by stop and by each
 * initial poll so that a poll interrupted from inside mail sending or a warning drops its
 * remaining work. silent_ holds the host/target pairs already reported as not responding,
 * lastResume_ keeps per slot the last scan resume sent, and commandsSent_ keeps per-page sends and
 * the final send from repeating commands.
 */
#include "monitor/poller.h"

#include "common/big_endian.h"
#include "common/logging.h"
#include "common/text.h"
#include "device/discovery.h"
#include "device/status_pages.h"
#include "monitor/status_text.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

namespace th {

namespace {

// A column 0 text this long carries the adapter's name, not just its number.
constexpr int kBareHostCellLength = 3;

// Identification goes to LUN 0 whatever LUN the entry uses.
DeviceAddress lunZero(const DeviceEntry& entry)
{
    DeviceAddress address = entry.address();
    address.lun = 0;
    return address;
}

/// The six cached pages with where they go in per-page mode.
struct PageSlot {
    std::uint8_t page;
    std::uint8_t* data;
    std::uint32_t length;
};

} // namespace

// LUN is forced to 0; whether the send worked is not checked.
void startOperation(EnclosureCommands& commands, DeviceAddress address, Operation operation,
                    bool start)
{
    address.lun = 0;
    (void)commands.sendOperationBlock(address, buildOperationBlock(operation, start));
}

// Always a start block, carrying the block address where the scan goes on.
void resumeScanAt(EnclosureCommands& commands, DeviceAddress address, Operation operation,
                  std::uint32_t blockAddress)
{
    address.lun = 0;
    (void)commands.sendOperationBlock(address, buildOperationBlock(operation, true, blockAddress));
}

bool operationRunning(const DeviceEntry& entry)
{
    return layout::progress::isRunning(entry.cache.progressPage[layout::progress::kOperation]);
}

// An empty string when identification fails, so callers must treat empty as "no new text".
QString refreshedTargetText(EnclosureCommands& commands, const DeviceEntry& entry)
{
    Identity identity;
    if (!identifyEnclosure(commands, lunZero(entry), identity))
        return {};
    return targetColumnText(entry.targetId, identity);
}

Poller::Poller(DeviceTable& table, EnclosureCommands& commands, const Clock& clock,
               const Settings& settings, EventLogSink& log, MailSink& mail,
               const PollQueries& queries, QObject* parent)
    : QObject(parent),
      table_(table),
      commands_(commands),
      clock_(clock),
      settings_(settings),
      log_(log),
      mail_(mail),
      queries_(queries),
      // Start-up writes the first summary; the next one is due a full period
      // after the program started, not after the system booted.
      currentTick_(clock.tickCount()),
      lastSummaryTick_(currentTick_)
{
}

// The counter is bumped first so an interrupted outer poll stops writing into the new table;
// initialPoll_ is saved and restored so the outer poll goes on in its own mode.
void Poller::runInitialPoll()
{
    // Every initial poll follows a discovery: a poll that this one interrupts
    // (from inside its mail wait) must not write its results into the new table.
    ++generation_;
    const bool outer = initialPoll_;
    initialPoll_ = true;
    pollAll();
    initialPoll_ = outer;
}

void Poller::stop()
{
    stopped_ = true;
    ++generation_; // a poll in progress drops what is left
}

void Poller::pollAll()
{
    // A regular poll inside a running poll is dropped, but an initial poll may nest; after stop
    // nothing polls.
    if (stopped_ || (polling_ && !initialPoll_))
        return;
    const bool outerPolling = polling_;
    polling_ = true;
    emit pollStarted();
    currentTick_ = clock_.tickCount();

    // Unsigned subtraction keeps the elapsed time right across a tick wrap: last 0xFFFFFF00 and
    // now 0x100 give 0x200 ms. A value of 0 or less turns the summary off.
    if (settings_.saveLogHours > 0
        && static_cast<std::uint32_t>(settings_.saveLogHours) * kMsPerHour
               < currentTick_ - lastSummaryTick_) {
        lastSummaryTick_ = currentTick_;
        writeStatusSummary();
        emit statusSummaryWritten();
    }

    // Set by any silent enclosure during this poll, so at most one rescan is asked for per poll.
    offline_ = false;
    const std::uint32_t generation = generation_;
    // The loop stops as soon as the generation changes.
    for (int i = 0; i < table_.count && i < kMaxDevices && generation == generation_; ++i) {
        if (table_.entries[static_cast<std::size_t>(i)].isFree())
            continue;
        pollEnclosure(i);
    }
    polling_ = outerPolling;
    if (generation != generation_) {
        // A discovery and its initial poll ran inside this poll; they stand.
        qCDebug(lcPoll) << "table rediscovered during the poll: its remaining results dropped";
        // The new table's poll already stands, so no rescan is asked for on behalf of the dropped
        // one.
        offline_ = false;
    }
    if (offline_) {
        offline_ = false;
        emit rescanWanted();
    }
    emit pollFinished();
}

void Poller::pollEnclosure(int index)
{
    // Both reset per enclosure: commandsSent_ is an index into each command list of this pass,
    // skipping entries already sent by the per-page sends.
    commandsSent_ = 0;
    silentNow_ = false;
    const DetectionInput input = readPages(index);
    DetectionResult result = detectEvents(input, settings_);
    noteResponding(index, input, result);
    apply(index, result);
}

void Poller::noteResponding(int index, const DetectionInput& input, DetectionResult& result)
{
    const DeviceEntry& entry = table_.entries[static_cast<std::size_t>(index)];
    const std::pair<int, int> address{entry.hostAdapter, entry.targetId};
    const auto known = std::find(silent_.begin(), silent_.end(), address);
    // A silent enclosure always shows error status, but the event goes out only once per
    // host/target pair until it answers again; it goes first among the events and is mailed only
    // with mail and failure notices both on.
    if (silentNow_) {
        result.statusCode = status::kError;
        result.cellText = kNotRespondingCellText;
        if (known != silent_.end())
            return;
        silent_.push_back(address);
        const QString text = QStringLiteral("Enclosure is not responding.");
        const bool mailed = settings_.enableMailNotify && settings_.failNotify;
        result.events.insert(result.events.begin(), {text, mailed ? text : QString()});
        return;
    }
    const ProcessedPages& read = input.processed;
    // "Responding again" needs at least one page read in this pass and is never mailed.
    if (known != silent_.end()
        && (read.hdd1 || read.hdd2 || read.array || read.environment || read.progress)) {
        silent_.erase(known);
        result.events.insert(result.events.begin(),
                             {QStringLiteral("Enclosure is responding again."), QString()});
    }
}

DetectionInput Poller::readPages(int index)
{
    DeviceEntry& entry = table_.entries[static_cast<std::size_t>(index)];
    const DeviceAddress address = entry.address();
    auto& cache = entry.cache;

    DetectionInput in;
    // Before any read, previous is the cache as last stored; a good first block read replaces it
    // with the new cache, so the first poll finds no changes.
    in.previous = cache;
    in.initialPoll = initialPoll_;
    in.processed = {};

    bool perPage = false;
    if (initialPoll_) {
        // The initial poll resets the last status to OK, so any other status counts as a change
        // and can pop up.
        entry.lastStatusCode = status::kOk;
        // Whether the extended page answers decides the block length for this and every later
        // block read.
        entry.hasExtendedPage =
            commands_.readStatusPage(address, page::kExtended, cache.extendedPage.data(),
                                     page::kExtendedLength)
                ? 1
                : 0;
        const std::uint32_t length =
            entry.hasExtendedPage ? page::kStatusBlockLong : page::kStatusBlockShort;
        if (commands_.readStatusPage(address, page::kStatusBlock,
                                     reinterpret_cast<std::uint8_t*>(&cache), length)) {
            entry.blockValid = 1;
            // A good first read also starts the offline clock; otherwise a
            // single failed read right after start-up would count as 30
            // seconds of silence.
            entry.lastGoodReadTick = currentTick_;
            in.previous = cache;
            in.processed = ProcessedPages::all();
        } else {
            entry.blockValid = 0;
            // A failed first block read switches this entry to per-page reads here and on later
            // polls.
            perPage = true;
        }
    } else if (entry.blockValid) {
        // A separate buffer keeps the cached pages as they were when the read fails.
        std::array<std::uint8_t, page::kStatusBlockLong> block{};
        const std::uint32_t length =
            entry.hasExtendedPage ? page::kStatusBlockLong : page::kStatusBlockShort;
        if (commands_.readStatusPage(address, page::kStatusBlock, block.data(), length)) {
            std::memcpy(&cache, block.data(), length);
            entry.lastGoodReadTick = currentTick_;
            // The enclosure answers again after a maintenance step that
            // needed a restart: finish that step first.
            if (entry.pendingAction == kPendingStartRebuild) {
                (void)commands_.selectHdd1AsSource(address);
                startOperation(commands_, address, Operation::Rebuild, true);
            } else if (entry.pendingAction == kPendingReidentify) {
                emit reidentifyWanted(index);
            }
            entry.pendingAction = kPendingNone;
            in.processed = ProcessedPages::all();
        } else if (currentTick_ - entry.lastGoodReadTick > kOfflineAfterMs) {
            qCDebug(lcPoll) << "enclosure" << index << "silent for"
                            << currentTick_ - entry.lastGoodReadTick << "ms: offline";
            offline_ = true;
            silentNow_ = true;
        }
    } else {
        perPage = true;
    }
    // In per-page mode the progress page is not read yet here, so forgetResumeUnlessScanning sees
    // the operation of the previous poll.
    if (initialPoll_ || in.processed.progress || perPage)
        forgetResumeUnlessScanning(index);

    const auto readPage = [&](std::uint8_t pageCode, std::uint8_t* data, std::uint32_t length) {
        return commands_.readStatusPage(address, pageCode, data, length);
    };
    // In per-page mode each page's commands go out as soon as the page is
    // processed, before the next page is read: the compare-end acknowledgement
    // after the array page, the scan continuation after the environment page.
    const auto sendCommandsSoFar = [&] {
        // Only the commands of these partial passes are used; their events are dropped and apply
        // logs those of the full pass.
        in.current = cache;
        in.hasExtendedPage = entry.hasExtendedPage != 0;
        in.continueScan =
            in.processed.environment && in.badSectorPage && queries_.continueScanOnBadSector();
        sendCommands(index, detectEvents(in, settings_).commands);
    };
    if (perPage) {
        // Each page is read on its own; a failed page keeps its cached bytes and its processed
        // flag stays false.
        in.processed.hdd1 = readPage(page::kHdd1, cache.hdd1Page.data(), page::kDiskLength);
        in.processed.hdd2 = readPage(page::kHdd2, cache.hdd2Page.data(), page::kDiskLength);
        in.processed.array = readPage(page::kArray, cache.arrayPage.data(), page::kArrayLength);
    }

    if (in.processed.array) {
        const auto* arrayPage = cache.arrayPage.data();
        entry.arrayBlockSize = readBe16(arrayPage + layout::array::kBlockSize);
        const auto marker = static_cast<char>(arrayPage[layout::array::kStateMarker]);
        // Once an entry holds the mask marker it keeps it; a zero marker in the page changes
        // nothing, and the firmware revision is copied only together with a new marker.
        if (entry.stateMarker != kMaskStateMarker && marker != 0) {
            entry.stateMarker = marker;
            std::memcpy(entry.firmwareRevision.data(), arrayPage + layout::array::kRevision,
                        entry.firmwareRevision.size());
        }
    }
    if (perPage) {
        sendCommandsSoFar();
        in.processed.environment =
            readPage(page::kEnvironment, cache.environmentPage.data(), page::kEnvironmentLength);
    }

    const std::uint8_t alarm = cache.environmentPage[layout::environment::kBadSectorAlarm];
    // The bad-sector page is read only when its reading is on, the environment page was read in
    // this pass and either disk's alarm bit is set; a failed read leaves the page empty.
    if (readsBadSectorPage_ && in.processed.environment
        && (alarm & (layout::environment::kAlarmHdd1 | layout::environment::kAlarmHdd2))) {
        BadSectorPage bad{};
        if (readPage(page::kBadSector, bad.data(), page::kBadSectorLength))
            in.badSectorPage = bad;
    }

    if (perPage) {
        sendCommandsSoFar();
        // Refreshes the extended page that a scan's progress display reads its total and position
        // from.
        if (entry.hasExtendedPage)
            (void)readPage(page::kExtended, cache.extendedPage.data(), page::kExtendedLength);
        in.processed.progress =
            readPage(page::kProgress, cache.progressPage.data(), page::kProgressLength);
    }

    in.current = cache;
    in.hasExtendedPage = entry.hasExtendedPage != 0;
    // Continuing a scan also needs the environment page read and a bad-sector page present, not
    // only the user's answer.
    in.continueScan =
        in.processed.environment && in.badSectorPage && queries_.continueScanOnBadSector();
    in.stateMarker = entry.stateMarker;
    in.nowTick = currentTick_;
    // The entry's bookkeeping goes in as-is; apply writes the result's samples back.
    in.samples = {entry.lastReportedPercent, entry.sampleTickPrev, entry.sampleTickLast,
                  entry.samplePosPrev, entry.samplePosLast};
    return in;
}

void Poller::forgetResumeUnlessScanning(int index)
{
    const DeviceEntry& entry = table_.entries[static_cast<std::size_t>(index)];
    // Cleared on the initial poll or when the cached operation is not a scan, so the next resume
    // goes out even to the same block.
    if (initialPoll_
        || entry.cache.progressPage[layout::progress::kOperation] != layout::progress::kScan)
        lastResume_[static_cast<std::size_t>(index)].reset();
}

void Poller::sendCommands(int index, const std::vector<DetectedCommand>& commands)
{
    const DeviceAddress address = table_.entries[static_cast<std::size_t>(index)].address();
    auto& lastResume = lastResume_[static_cast<std::size_t>(index)];
    // commandsSent_ carries over between calls in one enclosure's pass, so only commands beyond
    // those already sent go out.
    for (; commandsSent_ < commands.size(); ++commandsSent_) {
        const DetectedCommand& command = commands[commandsSent_];
        if (command.kind == DetectedCommand::Kind::acknowledgeCompareEnd) {
            qCDebug(lcPoll) << "enclosure" << index << "compare end acknowledged";
            (void)commands_.acknowledgeCompareEnd(address);
            continue;
        }
        const Resume resume{command.operation, command.blockAddress};
        // A resume with the same operation and block address as the last one sent is skipped.
        if (lastResume == resume)
            continue;
        lastResume = resume;
        qCDebug(lcPoll) << "enclosure" << index << "scan resumes at" << command.blockAddress;
        resumeScanAt(commands_, address, command.operation, command.blockAddress);
    }
}

void Poller::apply(int index, const DetectionResult& result)
{
    DeviceEntry& entry = table_.entries[static_cast<std::size_t>(index)];

    // Events are logged in order; only those with mail text are queued for mail.
    for (const DetectedEvent& event : result.events) {
        qCDebug(lcPoll) << "enclosure" << index << "event:" << event.text;
        log_.addLogEntry(entry.hostAdapter, entry.targetId, event.text);
        if (!event.mail.isEmpty())
            mail_.queueMailEvent(entry.hostAdapter, entry.targetId, event.mail);
    }
    sendCommands(index, result.commands);
    entry.lastReportedPercent = result.samples.lastReportedPercent;
    entry.sampleTickPrev = result.samples.sampleTickPrev;
    entry.sampleTickLast = result.samples.sampleTickLast;
    entry.samplePosPrev = result.samples.samplePosPrev;
    entry.samplePosLast = result.samples.samplePosLast;

    if (result.compareEnded)
        emit compareEnded(index);

    // The generation is captured before both calls that may run the event loop.
    const std::uint32_t generation = generation_;
    raiseArrangementWarning(index);
    if (settings_.enableMailNotify)
        mail_.sendPendingMail();
    // Both may run the event loop; a rescan there gave this slot to another
    // enclosure (or to none).
    if (generation != generation_)
        return;

    // With no operation running the samples are zeroed, overriding what detection returned.
    const bool running = operationRunning(entry);
    if (!running) {
        entry.lastReportedPercent = 0;
        entry.sampleTickPrev = 0;
        entry.sampleTickLast = 0;
        entry.samplePosPrev = 0;
        entry.samplePosLast = 0;
    }

    emit statusUpdated(index, result.cellText, result.statusCode);
    bool poppedUp = false;
    // A popup is asked for only when the status code changed and error popups are on; the stored
    // code is updated either way.
    if (result.statusCode != entry.lastStatusCode) {
        qCDebug(lcPoll) << "enclosure" << index << "status" << entry.lastStatusCode << "->"
                        << result.statusCode;
        if (settings_.errorPopup) {
            emit popUpWanted(index);
            poppedUp = true;
        }
    }
    entry.lastStatusCode = result.statusCode;
    // offline_ reflects any silent enclosure polled so far in this poll, not only this one.
    emit enclosurePolled(index, running, offline_, poppedUp);
}

void Poller::raiseArrangementWarning(int index)
{
    // Never during an initial poll, and at most once per slot while its warned flag stays set.
    if (initialPoll_ || index < 0 || index >= kMaxDevices)
        return;
    const auto slot = static_cast<std::size_t>(index);
    if (table_.arrangementWarned[slot])
        return;
    const DeviceEntry& entry = table_.entries[slot];
    const auto message = arrangementWarning(entry.cache, entry.hostAdapter, entry.targetId);
    if (!message)
        return;
    table_.arrangementWarned[slot] = true;
    emit warningRaised(index, *message, kArrangementCaption);
}

void Poller::writeStatusSummary()
{
    for (int i = 0; i < table_.count && i < kMaxDevices; ++i) {
        const DeviceEntry& entry = table_.entries[static_cast<std::size_t>(i)];
        if (entry.isFree())
            continue;
        const int row = i + kStatusListFirstRow;
        QString hostCell;
        // Walks up from this row to the nearest column 0 text longer than three characters; if
        // none is found, the first row's text is used.
        for (int r = row; r >= kStatusListFirstRow; --r) {
            hostCell = queries_.statusListCell(r, kColumnHost);
            if (hostCell.size() > kBareHostCellLength)
                break;
        }
        const int bus = entry.hostAdapter;
        const int target = entry.targetId;
        // One log line per enclosure as "host, target status.", followed by its disk lines.
        log_.addLogEntry(bus, target,
                         singleLine(QStringLiteral("%1, %2 %3.")
                                        .arg(hostCell, queries_.statusListCell(row, kColumnTarget),
                                             queries_.statusListCell(row, kColumnStatus))));
        for (const QString& line : statusSummaryDiskLines(entry.cache))
            log_.addLogEntry(bus, target, line);
    }
}

} // namespace th
