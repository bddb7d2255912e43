/*
 * Gives the program a simulated SCSI bus: devices are built from a scenario and kept by (adapter,
 * target) address, commands reach them through exec(), and simulated time moves only through
 * advance(). advance() also runs the scenario's script steps at their moments by feeding each
 * step's words to ctl(). ctl() is the text command language for changing devices, texts, faults
 * and operations by hand. Presence changes go through notify(), which tells the arrival listeners
 * and marks the state dirty. saveState() and loadState() keep device texts, the mask flag and
 * enclosure configuration areas across runs, and InProcessProvider turns request blocks into
 * exec() calls.
 */
#include "sim/simulated_bus.h"

#include "device/enclosure_commands.h"
#include "device/status_pages.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <cstring>

namespace th::sim {

namespace {

// Clients wait for slow answers; keep the wait well inside their patience.
constexpr qint64 kMaxDelayMs = 60'000;
// Upper bound for the "advance" command: 24 × 3,600,000 = 86,400,000 ms, one simulated day per
// call.
constexpr qint64 kMaxAdvanceMs = 24LL * 3'600'000;
// The status-block page code with the same mask applied that exec() applies to cdb[2], so the two
// compare like with like.
constexpr std::uint8_t kStatusBlockCode = page::kStatusBlock & scsi::kPageCodeMask;

/// Shows raw device bytes on one line: printable ASCII as is, the rest as
/// \xNN escapes.
QString escaped(const std::string& bytes)
{
    // Backslash and double quote are escaped too, because statusText() puts these texts inside
    // quotes; for example the bytes A, 0x07 and " come out as A\x07\x22.
    QString out;
    for (unsigned char c : bytes) {
        // Only 0x20..0x7E other than the two quote-like characters are shown as is; every other
        // byte becomes exactly four characters.
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"')
            out += QLatin1Char(static_cast<char>(c));
        else
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    return out;
}

/// A device text from a ctl argument: "hex:4142", or text with C escapes.
std::optional<std::string> decodeText(const QString& arg, QString* error)
{
    // Returns the raw bytes, or nullopt with *error filled; error must not be null.
    std::string out;
    // Hex form: "hex:00ff" gives the two bytes 0x00 and 0xFF; "hex:" alone gives an empty text.
    if (arg.startsWith(QLatin1String("hex:"))) {
        const QByteArray hex = arg.mid(4).toLatin1();
        // Odd length or any non-hex character is refused here, so fromHex() only ever sees a
        // well-formed string.
        if (hex.size() % 2 != 0 || !std::all_of(hex.begin(), hex.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c));
            })) {
            *error = QStringLiteral("\"%1\" is not an even number of hex digits").arg(arg.mid(4));
            return std::nullopt;
        }
        const QByteArray raw = QByteArray::fromHex(hex);
        return std::string(raw.constData(), static_cast<std::size_t>(raw.size()));
    }
    // Escape form: each character up to U+00FF becomes one byte, and a backslash starts an escape
    // that consumes the next character(s).
    for (qsizetype i = 0; i < arg.size(); ++i) {
        const QChar c = arg[i];
        // A character beyond Latin-1 cannot be stored as one byte, so it is refused instead of
        // being cut.
        if (c.unicode() > 0xFF) {
            *error =
                QStringLiteral("device texts are bytes: use \\xNN for anything beyond Latin-1");
            return std::nullopt;
        }
        if (c != QLatin1Char('\\')) {
            out.push_back(static_cast<char>(c.unicode()));
            continue;
        }
        // Steps onto the character after the backslash; a backslash as the last character has
        // nothing to escape.
        if (++i >= arg.size()) {
            *error = QStringLiteral("a lone backslash ends the text");
            return std::nullopt;
        }
        const char e = static_cast<char>(arg[i].unicode());
        switch (e) {
        case 'r':
            out.push_back('\r');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 't':
            out.push_back('\t');
            break;
        case '0':
            out.push_back('\0');
            break;
        case '\\':
            out.push_back('\\');
            break;
        // Takes exactly the next two characters as hex: "\x4" at the end of the text yields a
        // one-character mid() and is refused; after success i is moved onto the second digit and
        // the loop's ++i steps past it.
        case 'x': {
            bool ok = false;
            const int v = arg.mid(i + 1, 2).toInt(&ok, 16);
            if (!ok || arg.mid(i + 1, 2).size() != 2) {
                *error = QStringLiteral("\\x needs two hex digits");
                return std::nullopt;
            }
            out.push_back(static_cast<char>(v));
            i += 2;
            break;
        }
        default:
            *error = QStringLiteral("unknown escape \\%1").arg(QLatin1Char(e));
            return std::nullopt;
        }
    }
    return out;
}

// Word used for the device kind in statusText(); "?" covers values outside the enum's named ones.
const char* kindName(DeviceKind k)
{
    switch (k) {
    case DeviceKind::Enclosure:
        return "enclosure";
    case DeviceKind::Page83:
        return "page83";
    case DeviceKind::StandardOnly:
        return "standard";
    case DeviceKind::Failing:
        return "failing";
    }
    return "?";
}

// Word used for a running operation in statusText(); "?" covers values outside the enum's named
// ones.
const char* opName(OpKind k)
{
    switch (k) {
    case OpKind::None:
        return "none";
    case OpKind::Rebuild:
        return "rebuild";
    case OpKind::Compare:
        return "compare";
    case OpKind::Scan:
        return "scan";
    }
    return "?";
}

/// The in-process provider: request blocks go straight to the bus.
class InProcessProvider final : public BusProvider {
public:
    // The provider keeps only a reference, so the bus must outlive every provider handed out by
    // makeProvider().
    explicit InProcessProvider(SimulatedBus& bus)
        : bus_(bus)
    {
    }

    std::uint32_t supportInfo() override
    {
        // The adapter count is cast to one byte, so it is reported modulo 256.
        return aspi::makeSupportInfo(aspi::SS_COMP,
                                     static_cast<std::uint8_t>(bus_.adapterNames().size()));
    }

    void submit(aspi::SrbHaInquiry& srb) override
    {
        const auto& names = bus_.adapterNames();
        // haId indexes the scenario's adapter names; anything past the end is an invalid adapter.
        if (srb.haId >= names.size()) {
            srb.status = aspi::SS_INVALID_HA;
            return;
        }
        srb.haCount = static_cast<std::uint8_t>(names.size());
        srb.haIdentifier.fill(0);
        // The name is cut to the identifier field; after fill(0) the rest stays zero, so a name of
        // exactly kIdentifierLength bytes has no terminating zero.
        const QByteArray name = names[srb.haId].toLatin1().left(aspi::kIdentifierLength);
        std::memcpy(srb.haIdentifier.data(), name.constData(),
                    static_cast<std::size_t>(name.size()));
        srb.status = aspi::SS_COMP;
    }

    void submit(aspi::SrbExecScsiCmd& srb) override
    {
        // An empty or oversized CDB, or a buffer length without a buffer, fails before the bus
        // sees it, so exec() is not reached and commandCount_ does not count it.
        if (srb.cdbLen == 0 || srb.cdbLen > aspi::kCdbCapacity
            || (srb.bufLen > 0 && srb.bufPointer == nullptr)) {
            srb.status = aspi::SS_ERR;
            return;
        }
        // flags must equal one direction value exactly; any other combination is treated as a
        // command without data transfer.
        const Direction dir = srb.flags == aspi::SRB_DIR_IN    ? Direction::In
                              : srb.flags == aspi::SRB_DIR_OUT ? Direction::Out
                                                               : Direction::None;
        std::span<const std::uint8_t> payload;
        // Only outgoing transfers carry the caller's buffer as payload; for In the buffer is
        // filled afterwards.
        if (dir == Direction::Out && srb.bufLen > 0)
            payload = {srb.bufPointer, srb.bufLen};
        ExecResult r = bus_.exec(srb.haId, srb.target, srb.lun, dir, {srb.cdb.data(), srb.cdbLen},
                                 srb.bufLen, payload);
        // The bus has already trimmed data to bufLen; the min keeps the copy inside the buffer
        // regardless.
        if (dir == Direction::In && !r.data.empty())
            std::memcpy(srb.bufPointer, r.data.data(),
                        std::min<std::size_t>(r.data.size(), srb.bufLen));
        // A short answer is reported as a data underrun: with bufLen 96 and 36 bytes returned, the
        // first 36 bytes are copied and haStat is set; haStat is left untouched otherwise.
        if (dir == Direction::In && r.data.size() < srb.bufLen)
            srb.haStat = aspi::HASTAT_DO_DU;
        // Sense data longer than the request block's sense area is cut to fit.
        const std::size_t senseBytes = std::min(r.sense.size(), srb.senseArea.size());
        if (senseBytes > 0)
            std::memcpy(srb.senseArea.data(), r.sense.data(), senseBytes);
        // Slow answers cost simulated time, not the caller's.
        if (bus_.answerDelay().count() > 0)
            bus_.advance(bus_.answerDelay());
        // Status is written last, after data, sense and the simulated delay are in place.
        srb.status = r.status;
    }

private:
    // Not owned; see the constructor.
    SimulatedBus& bus_;
};

} // namespace

// Devices are built in scenario order; an address given twice keeps the later device.
SimulatedBus::SimulatedBus(Scenario scenario)
{
    adapters_ = std::move(scenario.adapters);
    script_ = std::move(scenario.script);
    for (ScenarioDevice& entry : scenario.devices) {
        std::unique_ptr<SimDevice> dev;
        if (entry.kind == DeviceKind::Enclosure) {
            // The scenario's operation is taken out and cleared before the enclosure is built,
            // then started through startOperation() so it passes the same checks as "start"; each
            // refusal text is appended to startError_.
            const SimOperation op = entry.enclosure.op;
            entry.enclosure.op = SimOperation{};
            auto enc = std::make_unique<SimEnclosure>(std::move(entry.enclosure));
            if (op.kind != OpKind::None)
                startError_ += enc->startOperation(op.kind, op.disk, op.position);
            dev = std::move(enc);
        } else {
            // Non-enclosure devices take only the identity from the entry's enclosure part.
            dev = std::make_unique<SimDevice>(entry.kind, entry.enclosure.identity);
        }
        devices_[{entry.ha, entry.target}] = std::move(dev);
    }
}

// The demo scenario goes straight to the constructor, so a refused start operation is not reported
// here the way fromJson() reports it.
SimulatedBus::SimulatedBus()
    : SimulatedBus(demoScenario())
{
}

SimulatedBus::~SimulatedBus() = default;

// Returns null with *error set (when error is given) if the JSON does not parse or a scenario
// operation cannot start.
std::unique_ptr<SimulatedBus> SimulatedBus::fromJson(const QByteArray& json, QString* error)
{
    auto scenario = parseScenario(json, error);
    if (!scenario)
        return nullptr;
    auto bus = std::make_unique<SimulatedBus>(std::move(*scenario));
    if (!bus->startError_.empty()) {
        if (error)
            *error = QStringLiteral("scenario: an operation cannot start: %1")
                         .arg(QString::fromStdString(bus->startError_));
        return nullptr;
    }
    return bus;
}

std::unique_ptr<BusProvider> SimulatedBus::makeProvider()
{
    return std::make_unique<InProcessProvider>(*this);
}

SimEnclosure* SimulatedBus::enclosure(int ha, int target)
{
    const auto it = devices_.find({ha, target});
    // The kind check comes first so that the static_cast below only ever sees a SimEnclosure.
    if (it == devices_.end() || it->second->kind() != DeviceKind::Enclosure)
        return nullptr;
    return static_cast<SimEnclosure*>(it->second.get());
}

SimDevice* SimulatedBus::device(int ha, int target)
{
    const auto it = devices_.find({ha, target});
    return it == devices_.end() ? nullptr : it->second.get();
}

int SimulatedBus::addArrivalListener(std::function<void(bool)> listener)
{
    // Ids count up from nextListener_ and are not handed out twice while the counter does not
    // wrap.
    const int id = nextListener_++;
    listeners_[id] = std::move(listener);
    return id;
}

void SimulatedBus::removeArrivalListener(int id)
{
    listeners_.erase(id);
}

void SimulatedBus::notify(bool arrived)
{
    // Every presence change marks the state dirty, whether or not anybody listens.
    stateDirty_ = true;
    // A listener may remove itself while being told.
    const auto copy = listeners_;
    // Because the loop walks a copy, a listener added during this call is first told next time,
    // and one removed by another listener still gets this call.
    for (const auto& [id, fn] : copy)
        if (fn)
            fn(arrived);
}

ExecResult SimulatedBus::exec(std::uint8_t ha, std::uint8_t target, std::uint8_t lun, Direction dir,
                              std::span<const std::uint8_t> cdb, std::uint32_t length,
                              std::span<const std::uint8_t> payload)
{
    // Every call is counted, including those refused below; "commands" reports this total.
    ++commandCount_;
    ExecResult r;
    // Only LUN 0 reaches a device; any other LUN answers as if nothing were there.
    SimDevice* dev = lun == 0 ? device(ha, target) : nullptr;
    // A device that has left the bus, or one whose adapter number is past the adapter list,
    // answers "no device".
    if (dev == nullptr || !dev->present() || ha >= adapters_.size()) {
        r.status = aspi::SS_NO_DEVICE;
        return r;
    }
    if (cdb.empty() || cdb.size() > aspi::kCdbCapacity) {
        r.status = aspi::SS_ERR;
        r.sense = senseData(sense::kIllegalRequest, sense::kInvalidOpcode);
        return r;
    }
    // A silent target leaves the request without an answer: it fails
    // without sense data.
    const bool blockRead = cdb[0] == scsi::kModeSense6 && cdb.size() > 2
                           && (cdb[2] & scsi::kPageCodeMask) == kStatusBlockCode;
    // Silence::All fails every command; Silence::StatusBlock fails only MODE SENSE(6) for the
    // status block page, leaving other commands answered.
    if (dev->silence() == Silence::All || (dev->silence() == Silence::StatusBlock && blockRead)) {
        r.status = aspi::SS_ERR;
        return r;
    }
    r = dev->exec(dir, cdb, length, payload);
    // A device may build a longer answer than the allocation length; it is cut to length here, the
    // same as a real transfer.
    if (r.data.size() > length)
        r.data.resize(length);
    // A successful WRITE BUFFER changes what saveState() would write, so the state is marked for
    // saving.
    if (r.status == aspi::SS_COMP && cdb[0] == scsi::kWriteBuffer)
        stateDirty_ = true;
    // Absence was checked on entry, so this fires only when this very command took the device off
    // the bus.
    if (!dev->present())
        notify(false);
    return r;
}

// Zero or negative steps do nothing; time never runs backwards.
void SimulatedBus::advance(std::chrono::milliseconds step)
{
    if (step.count() <= 0)
        return;
    // advancing_ is true only inside the loop below, so a script step's "advance" lands here
    // instead of recursing.
    if (advancing_) {
        // A script step's own "advance": the running loop goes on to there,
        // so thousands of such steps take no stack.
        advanceEnd_ = std::max(advanceEnd_, now_ + step);
        return;
    }
    advancing_ = true;
    advanceEnd_ = now_ + step;
    // Script steps run at their own moment, between slices of time.
    while (nextStep_ < script_.size() && script_[nextStep_].at <= advanceEnd_) {
        // A step whose moment has already passed runs now, without moving time backwards.
        const auto at = std::max(script_[nextStep_].at, now_);
        advanceDevices(at - now_);
        now_ = at;
        // nextStep_ moves on before the step runs, so a failing step is never run again.
        const QStringList args = script_[nextStep_++].args;
        bool ok = false;
        const QString answer = ctl(args, &ok);
        // A failing step is reported through scriptErrors_ if one is set and otherwise dropped;
        // time keeps moving either way.
        if (!ok && scriptErrors_)
            scriptErrors_(QStringLiteral("script step at %1 ms (%2): %3")
                              .arg(at.count())
                              .arg(args.join(QLatin1Char(' ')), answer));
    }
    advanceDevices(advanceEnd_ - now_);
    // The max keeps now_ from going backwards should the loop have left it past advanceEnd_.
    now_ = std::max(now_, advanceEnd_);
    advancing_ = false;
}

void SimulatedBus::advanceDevices(std::chrono::milliseconds step)
{
    if (step.count() <= 0)
        return;
    // Every device gets the same step; each one whose advance() reports an arrival causes one
    // notify(true).
    for (auto& [address, dev] : devices_) {
        if (dev->advance(step) > 0)
            notify(true);
    }
}

QString SimulatedBus::statusText() const
{
    QStringList lines;
    lines << QStringLiteral("time %1 ms, answer delay %2 ms").arg(now_.count()).arg(delay_.count());
    for (std::size_t ha = 0; ha < adapters_.size(); ++ha) {
        lines << QStringLiteral("adapter %1 \"%2\"").arg(ha).arg(adapters_[ha]);
        // Devices are listed under their adapter; a device whose adapter number is past the
        // adapter list is not listed.
        for (const auto& [address, dev] : devices_) {
            if (address.first != static_cast<int>(ha))
                continue;
            const DeviceIdentity& id = dev->identity();
            // The five identity texts fill %4 to %8 in one arg() call, each escaped so control
            // bytes stay on one line.
            QString line = QStringLiteral("  %1:%2 %3 %4 %5 \"%6\" \"%7\" \"%8\"")
                               .arg(address.first)
                               .arg(address.second)
                               .arg(QLatin1String(kindName(dev->kind())))
                               .arg(escaped(id.productCode), escaped(id.tag), escaped(id.vendor),
                                    escaped(id.product), escaped(id.revision));
            if (!dev->present())
                line += QStringLiteral(" OFF THE BUS");
            if (dev->silence() == Silence::All)
                line += QStringLiteral(" silent");
            else if (dev->silence() == Silence::StatusBlock)
                line += QStringLiteral(" silent-block");
            lines << line;
            if (dev->kind() != DeviceKind::Enclosure)
                continue;
            const auto* enc = static_cast<const SimEnclosure*>(dev.get());
            const EnclosureState& s = enc->state();
            lines << QStringLiteral("    mode %1, logical drive state %2, capacity %3%4%5")
                         .arg(s.mode)
                         .arg(enc->logicalDriveState())
                         .arg(s.arrayCapacity)
                         .arg(s.mask ? QStringLiteral(", HLX731 Mask") : QString())
                         .arg(s.compareAwaitingAck
                                  ? QStringLiteral(", compare end not acknowledged")
                                  : QString());
            // Each enclosure shows exactly two disks, HDD1 and HDD2, from disks[0] and disks[1].
            for (int d = 0; d < 2; ++d) {
                const SimDisk& disk = s.disks[static_cast<std::size_t>(d)];
                lines
                    << QStringLiteral("    HDD%1 state %2 \"%3\" \"%4\" \"%5\" %6 blocks%7, temp "
                                      "%8 (state %9)")
                           .arg(d + 1)
                           .arg(disk.state)
                           .arg(escaped(disk.vendor), escaped(disk.model), escaped(disk.revision))
                           .arg(disk.capacity)
                           .arg(disk.hasBadSectors
                                    ? QStringLiteral(", bad sectors (last LBA %1)").arg(disk.badLba)
                                    : QString())
                           .arg(disk.temperature)
                           .arg(disk.temperatureState);
            }
            lines << QStringLiteral("    fans %1/%2/%3, speeds %4/%5/%6")
                         .arg(s.fans[0].state)
                         .arg(s.fans[1].state)
                         .arg(s.fans[2].state)
                         .arg(s.fans[0].speed)
                         .arg(s.fans[1].speed)
                         .arg(s.fans[2].speed);
            if (s.op.kind != OpKind::None) {
                // A zero total shows 0 % instead of dividing by zero; position 500 of 2000 shows
                // 25.0 %.
                const double pct = s.op.total ? 100.0 * s.op.position / s.op.total : 0.0;
                lines << QStringLiteral("    %1%2 at %3 of %4 (%5%), %6 blocks/s")
                             .arg(QLatin1String(opName(s.op.kind)))
                             .arg(s.op.kind == OpKind::Scan ? QString::number(s.op.disk + 1)
                                                            : QString())
                             .arg(s.op.position)
                             .arg(s.op.total)
                             .arg(pct, 0, 'f', 1)
                             .arg(s.rate, 0, 'f', 0);
            }
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// *ok (if given) is true exactly when runCtl() left no error; on failure the error text is
// returned instead of the result.
QString SimulatedBus::ctl(const QStringList& args, bool* ok)
{
    QString error;
    const QString result = runCtl(args, &error);
    if (ok)
        *ok = error.isEmpty();
    return error.isEmpty() ? result : error;
}

// Commands fall into three groups checked in order: bus-wide (status, commands, delay, advance),
// any device (silence, leave, arrive, text) and enclosure-only (the rest). failWith() writes
// *error and returns an empty string, so error must not be null.
QString SimulatedBus::runCtl(const QStringList& args, QString* error)
{
    const auto failWith = [error](const QString& text) {
        *error = text;
        return QString();
    };
    if (args.isEmpty())
        return failWith(QStringLiteral("no command given"));
    const QString cmd = args[0];
    const auto argc = args.size();

    if (cmd == QLatin1String("status"))
        return statusText();
    if (cmd == QLatin1String("commands"))
        return QString::number(commandCount_);
    if (cmd == QLatin1String("delay") || cmd == QLatin1String("advance")) {
        bool okNum = false;
        // The number must be the only argument: delay takes 0..60,000 ms, advance 0..86,400,000
        // ms; "advance 0" is accepted and changes nothing.
        const qint64 ms = argc == 2 ? args[1].toLongLong(&okNum) : -1;
        const qint64 most = cmd == QLatin1String("delay") ? kMaxDelayMs : kMaxAdvanceMs;
        if (!okNum || ms < 0 || ms > most)
            return failWith(QStringLiteral("usage: %1 MS (0 to %2)").arg(cmd).arg(most));
        if (cmd == QLatin1String("delay"))
            delay_ = std::chrono::milliseconds{ms};
        else
            advance(std::chrono::milliseconds{ms});
        return QStringLiteral("ok");
    }

    // Everything else names a device: CMD H:T ...
    if (argc < 2)
        return failWith(QStringLiteral("unknown command or missing address: %1").arg(cmd));
    // "0:3" gives adapter 0, target 3; "0:3:1", "0" and non-numbers are refused.
    const QStringList hostTarget = args[1].split(QLatin1Char(':'));
    bool okH = false;
    bool okT = false;
    const int ha = hostTarget.size() == 2 ? hostTarget[0].toInt(&okH) : -1;
    const int target = hostTarget.size() == 2 ? hostTarget[1].toInt(&okT) : -1;
    if (!okH || !okT)
        return failWith(QStringLiteral("an address is H:T, not \"%1\"").arg(args[1]));
    SimDevice* dev = device(ha, target);
    if (!dev)
        return failWith(QStringLiteral("no device at %1:%2").arg(ha).arg(target));

    if (cmd == QLatin1String("silence")) {
        const QString how = argc == 3 ? args[2] : QString();
        if (how == QLatin1String("all"))
            dev->setSilence(Silence::All);
        else if (how == QLatin1String("block"))
            dev->setSilence(Silence::StatusBlock);
        else if (how == QLatin1String("none"))
            dev->setSilence(Silence::None);
        else
            return failWith(QStringLiteral("usage: silence H:T all|block|none"));
        return QStringLiteral("ok");
    }
    // Asking for the state a device already has is refused, so listeners hear only real changes.
    if (cmd == QLatin1String("leave") || cmd == QLatin1String("arrive")) {
        const bool arrive = cmd == QLatin1String("arrive");
        if (dev->present() == arrive)
            return failWith(arrive ? QStringLiteral("the device is on the bus")
                                   : QStringLiteral("the device is off the bus"));
        dev->setPresent(arrive);
        notify(arrive);
        return QStringLiteral("ok");
    }
    if (cmd == QLatin1String("text")) {
        if (argc != 4)
            return failWith(QStringLiteral("usage: text H:T FIELD TEXT"));
        // decodeText() has already written *error, so the empty return is a failure.
        const auto bytes = decodeText(args[3], error);
        if (!bytes)
            return {};
        const QString& field = args[2];
        std::string* slot = nullptr;
        std::size_t width = 0;
        DeviceIdentity& id = dev->identity();
        SimEnclosure* enc = enclosure(ha, target);
        // Widths are the field sizes in bytes: vendor 8, product 16, revision 4; shorter texts are
        // stored as given, without padding.
        if (field == QLatin1String("vendor")) {
            slot = &id.vendor;
            width = 8;
        } else if (field == QLatin1String("product")) {
            slot = &id.product;
            width = 16;
        } else if (field == QLatin1String("revision")
                   || (enc && field == QLatin1String("array.revision"))) {
            // The array page carries the firmware revision.
            slot = &id.revision;
            width = 4;
        } else if (enc && field.startsWith(QLatin1String("hdd")) && field.size() > 5) {
            const int d = field.mid(3, 1).toInt() - 1;
            const QString part = field.mid(5);
            if ((d == 0 || d == 1) && field[4] == QLatin1Char('.')) {
                SimDisk& disk = enc->state().disks[static_cast<std::size_t>(d)];
                if (part == QLatin1String("vendor")) {
                    slot = &disk.vendor;
                    width = 8;
                } else if (part == QLatin1String("model")) {
                    slot = &disk.model;
                    width = 16;
                } else if (part == QLatin1String("revision")) {
                    slot = &disk.revision;
                    width = 4;
                }
            }
        } else if (enc && field == QLatin1String("array.vendor")) {
            slot = &enc->state().arrayVendor;
            width = 8;
        } else if (enc && field == QLatin1String("array.model")) {
            slot = &enc->state().arrayModel;
            width = 16;
        }
        if (!slot)
            return failWith(QStringLiteral("unknown text field \"%1\"").arg(field));
        // An over-long text is refused whole rather than cut.
        if (bytes->size() > width)
            return failWith(QStringLiteral("\"%1\" holds at most %2 bytes").arg(field).arg(width));
        *slot = *bytes;
        // The enclosure keeps its own copy of the identity, so it is refreshed after any text
        // change, disk fields included.
        if (enc)
            enc->state().identity = id;
        stateDirty_ = true;
        return QStringLiteral("ok");
    }

    SimEnclosure* enc = enclosure(ha, target);
    if (!enc)
        return failWith(
            QStringLiteral("%1 needs an enclosure; %2:%3 is not one").arg(cmd).arg(ha).arg(target));
    EnclosureState& s = enc->state();

    // Turns the 1-based disk words "1" and "2" into index 0 or 1; a missing or other argument is
    // false.
    const auto diskArg = [&](int index, int* disk) {
        const int d = argc > index ? args[index].toInt() : 0;
        if (d != 1 && d != 2)
            return false;
        *disk = d - 1;
        return true;
    };
    // Bounds are inclusive; a missing argument counts as not a number and fails.
    const auto number = [&](int index, qint64 lo, qint64 hi, qint64* out) {
        bool okNum = false;
        const qint64 v = argc > index ? args[index].toLongLong(&okNum) : 0;
        if (!okNum || v < lo || v > hi)
            return false;
        *out = v;
        return true;
    };
    // Enclosure methods return an empty string on success and the refusal text otherwise.
    const auto done = [&](const std::string& e) {
        if (!e.empty())
            return failWith(QString::fromStdString(e));
        return QStringLiteral("ok");
    };

    int disk = 0;
    if (cmd == QLatin1String("pull") || cmd == QLatin1String("insert")
        || cmd == QLatin1String("fail")) {
        if (argc != 3 || !diskArg(2, &disk))
            return failWith(QStringLiteral("usage: %1 H:T 1|2").arg(cmd));
        if (cmd == QLatin1String("pull"))
            return done(enc->pullDisk(disk));
        if (cmd == QLatin1String("insert"))
            return done(enc->insertDisk(disk));
        return done(enc->failDisk(disk));
    }
    if (cmd == QLatin1String("badsector")) {
        qint64 lba = 0;
        // KIND defaults to 5 when left out; LBA is any 32-bit block address.
        qint64 kind = 5;
        if ((argc != 4 && argc != 5) || !diskArg(2, &disk) || !number(3, 0, 0xFFFFFFFFLL, &lba)
            || (argc == 5 && !number(4, 0, 255, &kind)))
            return failWith(QStringLiteral("usage: badsector H:T 1|2 LBA [KIND]"));
        return done(enc->addBadSector(disk, static_cast<std::uint32_t>(lba),
                                      static_cast<std::uint8_t>(kind)));
    }
    if (cmd == QLatin1String("clearbad")) {
        if (argc != 3 || !diskArg(2, &disk))
            return failWith(QStringLiteral("usage: clearbad H:T 1|2"));
        // All bad-sector fields of the disk are reset directly, without going through an enclosure
        // method.
        SimDisk& d = s.disks[static_cast<std::size_t>(disk)];
        d.bad.clear();
        d.hasBadSectors = false;
        d.alarm = false;
        d.errorKind = 0;
        d.badLba = 0;
        return QStringLiteral("ok");
    }
    if (cmd == QLatin1String("fan") || cmd == QLatin1String("fanspeed")) {
        qint64 fan = 0;
        if (argc != 4 || !number(2, 1, 3, &fan))
            return failWith(QStringLiteral(
                "usage: fan H:T 1|2|3 ok|fail|disable|absent, fanspeed H:T 1|2|3 CODE"));
        // Fans are numbered 1..3 on the command line and 0..2 in the state.
        SimFan& f = s.fans[static_cast<std::size_t>(fan - 1)];
        if (cmd == QLatin1String("fanspeed")) {
            qint64 code = 0;
            if (!number(3, 0, 255, &code))
                return failWith(QStringLiteral("a speed code is 0 to 255"));
            f.speed = static_cast<std::uint8_t>(code);
            return QStringLiteral("ok");
        }
        const QString& st = args[3];
        if (st == QLatin1String("ok"))
            f.state = layout::environment::kFanOk;
        else if (st == QLatin1String("fail"))
            f.state = layout::environment::kFanFailed;
        else if (st == QLatin1String("disable"))
            f.state = layout::environment::kFanDisabled;
        else if (st == QLatin1String("absent"))
            f.state = layout::environment::kFanAbsent;
        else
            return failWith(QStringLiteral("a fan is ok, fail, disable or absent"));
        return QStringLiteral("ok");
    }
    if (cmd == QLatin1String("temp")) {
        qint64 t = 0;
        if (argc != 4 || !diskArg(2, &disk) || !number(3, 0, 255, &t))
            return failWith(QStringLiteral("usage: temp H:T 1|2 CELSIUS (0 to 255)"));
        s.disks[static_cast<std::size_t>(disk)].temperature = static_cast<std::uint8_t>(t);
        return QStringLiteral("ok");
    }
    if (cmd == QLatin1String("overheat") || cmd == QLatin1String("sensor")) {
        if (argc != 4 || !diskArg(2, &disk)
            || (args[3] != QLatin1String("on") && args[3] != QLatin1String("off")))
            return failWith(QStringLiteral("usage: %1 H:T 1|2 on|off").arg(cmd));
        const bool on = args[3] == QLatin1String("on");
        std::uint8_t& state = s.disks[static_cast<std::size_t>(disk)].temperatureState;
        namespace en = layout::environment;
        // "overheat off" and "sensor on" both set a normal temperature, so either one also brings
        // back a removed sensor.
        if (cmd == QLatin1String("overheat"))
            state = on ? en::kOverHeat : en::kTempNormal;
        else
            state = on ? en::kTempNormal : en::kNoSensor;
        return QStringLiteral("ok");
    }
    if (cmd == QLatin1String("mode")) {
        qint64 mode = 0;
        namespace ar = layout::array;
        // The range runs from normal to wrong-arrangement, 0..4 as the usage says.
        if (argc != 3 || !number(2, ar::kModeNormal, ar::kModeWrongArrangement, &mode))
            return failWith(QStringLiteral("usage: mode H:T 0..4"));
        if (s.op.kind != OpKind::None)
            return failWith(QStringLiteral("an operation is running"));
        // Entering mirror mode from another mode means the disks are not yet in step.
        if (mode == ar::kModeMirror && s.mode != ar::kModeMirror)
            s.synced = false;
        s.mode = static_cast<std::uint8_t>(mode);
        return QStringLiteral("ok");
    }
    if (cmd == QLatin1String("arrangement")) {
        const QString kind = argc == 3 ? args[2] : QString();
        if (s.op.kind != OpKind::None)
            return failWith(QStringLiteral("an operation is running"));
        namespace ar = layout::array;
        namespace dk = layout::disk;
        SimDisk& d1 = s.disks[0];
        SimDisk& d2 = s.disks[1];
        // move: disk 1 is gone and disk 2 acts as primary.
        if (kind == QLatin1String("move")) {
            s.mode = ar::kModeWrongArrangement;
            d1.state = dk::kAbsent;
            d2.state = dk::kPresent;
            d2.role = dk::kRolePrimary;
        } else if (kind == QLatin1String("exchange")) {
            s.mode = ar::kModeWrongArrangement;
            d1.state = dk::kPresent;
            d1.role = 0;
            d2.state = dk::kPresent;
            d2.role = dk::kRolePrimary;
        } else if (kind == QLatin1String("newtarget")) {
            s.mode = ar::kModeWrongArrangement;
            d1.state = dk::kPresent;
            d1.role = 0;
            d2.state = dk::kPresent;
            d2.role = dk::kRoleSecondary;
        } else if (kind == QLatin1String("candidate")) {
            s.mode = ar::kModeMirror;
            s.synced = false;
            d2.state = dk::kPresent;
            d2.candidate = true;
        } else {
            return failWith(
                QStringLiteral("usage: arrangement H:T move|exchange|newtarget|candidate"));
        }
        return QStringLiteral("ok");
    }
    if (cmd == QLatin1String("start")) {
        const QString what = argc >= 3 ? args[2] : QString();
        qint64 from = 0;
        // FROM is read only when given; otherwise the operation starts at block 0.
        if (argc == 4 && !number(3, 0, 0xFFFFFFFFLL, &from))
            return failWith(QStringLiteral("FROM is a block address"));
        OpKind kind = OpKind::None;
        int d = 0;
        if (what == QLatin1String("rebuild"))
            kind = OpKind::Rebuild;
        else if (what == QLatin1String("compare"))
            kind = OpKind::Compare;
        else if (what == QLatin1String("scan1") || what == QLatin1String("scan2")) {
            kind = OpKind::Scan;
            // scan1 and scan2 pick disk index 0 or 1; rebuild and compare pass disk 0.
            d = what == QLatin1String("scan2") ? 1 : 0;
        }
        // A missing or unknown operation, or more than one argument after it, is refused.
        if (kind == OpKind::None || argc > 4)
            return failWith(QStringLiteral("usage: start H:T rebuild|compare|scan1|scan2 [FROM]"));
        return done(enc->startOperation(kind, d, static_cast<std::uint32_t>(from)));
    }
    if (cmd == QLatin1String("stop")) {
        if (argc != 2)
            return failWith(QStringLiteral("usage: stop H:T"));
        return done(enc->stopOperation());
    }
    if (cmd == QLatin1String("rate")) {
        qint64 rate = 0;
        // Up to 10^12 blocks per second, stored as a double for the progress arithmetic.
        if (argc != 3 || !number(2, 0, 1'000'000'000'000LL, &rate))
            return failWith(QStringLiteral("usage: rate H:T BLOCKS_PER_SECOND"));
        s.rate = static_cast<double>(rate);
        return QStringLiteral("ok");
    }
    if (cmd == QLatin1String("mask")) {
        if (argc != 3 || (args[2] != QLatin1String("on") && args[2] != QLatin1String("off")))
            return failWith(QStringLiteral("usage: mask H:T on|off"));
        s.mask = args[2] == QLatin1String("on");
        // The mask is saved by saveState(), so changing it marks the state for saving.
        stateDirty_ = true;
        return QStringLiteral("ok");
    }
    if (cmd == QLatin1String("restart")) {
        if (argc != 2)
            return failWith(QStringLiteral("usage: restart H:T"));
        // Listeners hear "gone" only if the enclosure was on the bus, then always "arrived" after
        // the restart.
        const bool was = enc->present();
        if (was)
            notify(false);
        enc->restart();
        notify(true);
        return QStringLiteral("ok");
    }
    return failWith(QStringLiteral("unknown command \"%1\"").arg(cmd));
}

// Each device becomes one object with its address and hex-encoded texts, so any byte survives
// JSON; enclosures add the mask flag and the configuration area. The root carries version 1, which
// loadState() requires.
bool SimulatedBus::saveState(const QString& path, QString* error) const
{
    QJsonArray list;
    for (const auto& [address, dev] : devices_) {
        QJsonObject o;
        o[QStringLiteral("ha")] = address.first;
        o[QStringLiteral("target")] = address.second;
        const DeviceIdentity& id = dev->identity();
        o[QStringLiteral("vendor")] =
            QString::fromLatin1(QByteArray::fromStdString(id.vendor).toHex());
        o[QStringLiteral("product")] =
            QString::fromLatin1(QByteArray::fromStdString(id.product).toHex());
        o[QStringLiteral("revision")] =
            QString::fromLatin1(QByteArray::fromStdString(id.revision).toHex());
        if (dev->kind() == DeviceKind::Enclosure) {
            const auto* enc = static_cast<const SimEnclosure*>(dev.get());
            o[QStringLiteral("mask")] = enc->state().mask;
            const auto& f = enc->flashArea();
            o[QStringLiteral("flash")] =
                QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(f.data()),
                                               static_cast<qsizetype>(f.size()))
                                        .toHex());
        }
        list.append(o);
    }
    QJsonObject root;
    root[QStringLiteral("twinharborSimState")] = 1;
    root[QStringLiteral("devices")] = list;
    // QSaveFile writes aside and replaces the file only on commit(), so a failed write leaves the
    // previous file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// Reads what saveState() wrote; devices not in the file are left alone, and entries whose address
// the scenario has no device for are skipped.
bool SimulatedBus::loadState(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    const auto fail = [&](const QString& text) {
        if (error)
            *error = QStringLiteral("state file %1: %2").arg(path, text);
        return false;
    };
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &pe);
    // Anything that is not a JSON object with version 1 is refused before any device is looked at.
    if (pe.error != QJsonParseError::NoError || !doc.isObject()
        || doc.object().value(QStringLiteral("twinharborSimState")).toInt() != 1)
        return fail(QStringLiteral("not a simulator state file"));

    // Check everything before changing anything, so a bad file loses nothing.
    struct Pending {
        SimDevice* dev;
        std::string vendor, product, revision;
        bool mask;
        QByteArray flash;
    };
    std::vector<Pending> pending;
    // Accepts only a string of even length whose bytes turn back into the same lower-cased hex, so
    // a string such as "zz" is refused whatever fromHex() makes of it; max is the field width in
    // bytes.
    const auto hexText = [](const QJsonValue& v, std::string* out, std::size_t max) {
        const QByteArray hex = v.toString().toLatin1();
        if (!v.isString() || hex.size() % 2 != 0)
            return false;
        const QByteArray raw = QByteArray::fromHex(hex);
        if (raw.toHex() != hex.toLower() || static_cast<std::size_t>(raw.size()) > max)
            return false;
        *out = raw.toStdString();
        return true;
    };
    for (const QJsonValue& v : doc.object().value(QStringLiteral("devices")).toArray()) {
        const QJsonObject o = v.toObject();
        // A missing ha or target reads as -1, which never names a device.
        SimDevice* dev = device(o.value(QStringLiteral("ha")).toInt(-1),
                                o.value(QStringLiteral("target")).toInt(-1));
        if (!dev)
            continue; // a device the scenario no longer has
        Pending p{dev, {}, {}, {}, false, {}};
        if (!hexText(o.value(QStringLiteral("vendor")), &p.vendor, 8)
            || !hexText(o.value(QStringLiteral("product")), &p.product, 16)
            || !hexText(o.value(QStringLiteral("revision")), &p.revision, 4))
            return fail(QStringLiteral("a device text is not valid hex"));
        if (dev->kind() == DeviceKind::Enclosure) {
            p.mask = o.value(QStringLiteral("mask")).toBool();
            const QByteArray hex = o.value(QStringLiteral("flash")).toString().toLatin1();
            p.flash = QByteArray::fromHex(hex);
            // The configuration area must have exactly kEnd - kDefaultRecord bytes and be clean
            // hex, or the whole file is refused.
            if (static_cast<std::size_t>(p.flash.size()) != flash::kEnd - flash::kDefaultRecord
                || p.flash.toHex() != hex.toLower())
                return fail(
                    QStringLiteral("a configuration area has the wrong size or is not hex"));
        }
        pending.push_back(std::move(p));
    }
    // Nothing can fail from here on, so the file is applied to every listed device or to none.
    for (Pending& p : pending) {
        DeviceIdentity& id = p.dev->identity();
        id.vendor = p.vendor;
        id.product = p.product;
        id.revision = p.revision;
        if (p.dev->kind() == DeviceKind::Enclosure) {
            auto* enc = static_cast<SimEnclosure*>(p.dev);
            // The enclosure's own identity copy is kept equal to the device identity, as in the
            // "text" command.
            enc->state().identity = id;
            enc->state().mask = p.mask;
            // The byte count comes from the enclosure's area; the size check above is what matched
            // the file to it.
            std::memcpy(enc->flashArea().data(), p.flash.constData(), enc->flashArea().size());
        }
    }
    return true;
}

} // namespace th::sim
