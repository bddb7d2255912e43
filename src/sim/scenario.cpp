/*
 * Parses a JSON scenario into a Scenario: adapter names, simulated devices at ha:target positions,
 * and timed control steps. The file also builds the demo scenario and splits command lines into
 * words. Every ObjectReader writes into one shared error string and keeps only the first message,
 * prefixed with a path such as "devices[2].hdd1". Once any reader fails, ok() is false for all of
 * them, so the loops stop. parseScenario checks the top level, then passes each device to
 * readDevice, which sets identity defaults for the device type before reading the keys, then reads
 * disks, fans and an optional operation; script steps are split by splitCommandLine and sorted by
 * time. A Scenario is returned only if the shared error is still empty.
 */
#include "sim/scenario.h"

#include "device/status_pages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>
#include <set>

namespace th::sim {

namespace {

// Limits enforced by parseScenario and readDevice: at most 8 adapter names, targets 0 to 15, and
// adapter names of at most 16 characters.
constexpr int kMaxAdapters = 8;
constexpr int kMaxTargets = 16;
constexpr int kMaxAdapterName = 16;

/// Reads one JSON object, remembering where it is for the messages.
class ObjectReader {
public:
    // error must not be null. Every reader built for one parse gets the same pointer, including
    // those made by child().
    ObjectReader(QJsonObject object, QString where, QString* error)
        : o_(std::move(object)),
          where_(std::move(where)),
          error_(error)
    {
    }

    // Reflects the whole parse, not this object: it turns false as soon as any reader sharing the
    // string has failed.
    [[nodiscard]] bool ok() const { return error_->isEmpty(); }

    // Only the first failure is kept. For example, where "devices[0]" and text unknown key "x"
    // give devices[0]: unknown key "x"; a later failure changes nothing.
    void fail(const QString& text)
    {
        if (error_->isEmpty())
            *error_ = where_.isEmpty() ? text : QStringLiteral("%1: %2").arg(where_, text);
    }

    /// Refuses keys the format does not know (a typo must not pass silently).
    void allowOnly(std::initializer_list<const char*> keys)
    {
        // Every key is checked, but since fail keeps only the first message, just the first
        // unknown key is reported.
        for (auto it = o_.begin(); it != o_.end(); ++it) {
            const bool known = std::any_of(keys.begin(), keys.end(), [&](const char* k) {
                return it.key() == QLatin1String(k);
            });
            if (!known)
                fail(QStringLiteral("unknown key \"%1\"").arg(it.key()));
        }
    }

    [[nodiscard]] bool has(const char* key) const { return o_.contains(QLatin1String(key)); }
    // A missing key gives an undefined QJsonValue, which every type test below rejects.
    [[nodiscard]] QJsonValue value(const char* key) const { return o_.value(QLatin1String(key)); }

    // An absent key leaves out untouched, so the caller's earlier value works as the default.
    // Every reader method below behaves this way.
    template <typename T> void number(const char* key, T& out, double lo, double hi)
    {
        if (!has(key))
            return;
        const QJsonValue v = value(key);
        // Passing NaN as the fallback makes any value that is not a number fail the isnan test.
        const double d = v.toDouble(std::nan(""));
        // Fractions and values out of range are both refused. For example, "picture": 3.5 fails
        // the floor test and 16 fails the bound, giving "picture" must be a whole number from 0 to
        // 15. The bounds are printed with no decimals, so 4294967295.0 appears as 4294967295.
        if (!v.isDouble() || std::isnan(d) || d != std::floor(d) || d < lo || d > hi) {
            fail(QStringLiteral("\"%1\" must be a whole number from %2 to %3")
                     .arg(QLatin1String(key))
                     .arg(lo, 0, 'f', 0)
                     .arg(hi, 0, 'f', 0));
            return;
        }
        // The cast happens only after the range check, so it is exact whenever lo and hi fit in T.
        out = static_cast<T>(d);
    }

    // Unlike number, fractions are accepted; only the type and the bounds are checked.
    void real(const char* key, double& out, double lo, double hi)
    {
        if (!has(key))
            return;
        const QJsonValue v = value(key);
        if (!v.isDouble() || v.toDouble() < lo || v.toDouble() > hi) {
            fail(QStringLiteral("\"%1\" must be a number from %2 to %3")
                     .arg(QLatin1String(key))
                     .arg(lo)
                     .arg(hi));
            return;
        }
        out = v.toDouble();
    }

    void boolean(const char* key, bool& out)
    {
        if (!has(key))
            return;
        if (!value(key).isBool()) {
            fail(QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(key)));
            return;
        }
        out = value(key).toBool();
    }

    /// A device text: every character one byte (Latin-1), any byte allowed.
    void bytes(const char* key, std::string& out, int maxLength)
    {
        if (!has(key))
            return;
        if (!value(key).isString()) {
            fail(QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key)));
            return;
        }
        const QString text = value(key).toString();
        // Length is counted in QString characters, before the Latin-1 check.
        if (text.size() > maxLength) {
            fail(QStringLiteral("\"%1\" is longer than %2 characters")
                     .arg(QLatin1String(key))
                     .arg(maxLength));
            return;
        }
        std::string r;
        for (QChar c : text) {
            if (c.unicode() > 0xFF) {
                fail(QStringLiteral("\"%1\" holds a character beyond Latin-1")
                         .arg(QLatin1String(key)));
                return;
            }
            // Each character at or below U+00FF becomes one byte of the same value; for example é
            // (U+00E9) is stored as byte 0xE9.
            r.push_back(static_cast<char>(c.unicode()));
        }
        // out is replaced only when the whole string passed, so a failure keeps the previous
        // value.
        out = std::move(r);
    }

    // A non-object value still yields a reader, over an empty object, so later reads find no keys.
    // The path is extended, e.g. "devices[1]" and "hdd1" give "devices[1].hdd1".
    ObjectReader child(const char* key)
    {
        const QJsonValue v = value(key);
        if (!v.isObject())
            fail(QStringLiteral("\"%1\" must be an object").arg(QLatin1String(key)));
        const QString where = where_.isEmpty()
                                  ? QLatin1String(key)
                                  : QStringLiteral("%1.%2").arg(where_, QLatin1String(key));
        return ObjectReader(v.toObject(), where, error_);
    }

    [[nodiscard]] const QString& where() const { return where_; }

private:
    QJsonObject o_;
    QString where_;
    QString* error_;
};

void readIdentity(ObjectReader& r, DeviceIdentity& id)
{
    // The limits are 8, 16, 4, 4 and 4 characters. Absent keys keep the identity already set, such
    // as a default chosen for the device type.
    r.bytes("vendor", id.vendor, 8);
    r.bytes("product", id.product, 16);
    r.bytes("revision", id.revision, 4);
    r.bytes("productCode", id.productCode, 4);
    r.bytes("tag", id.tag, 4);
    // The letter goes through bytes as a one-character string. An empty JSON string leaves it
    // empty, which stores '\0'.
    std::string letter(1, id.revisionLetter);
    r.bytes("revisionLetter", letter, 1);
    id.revisionLetter = letter.empty() ? '\0' : letter[0];
}

// Takes the reader by value because it comes straight from child(). Failures still reach
// parseScenario through the shared error pointer.
void readDisk(ObjectReader r, SimDisk& d)
{
    r.allowOnly({"state", "picture", "candidate", "role", "vendor", "model", "revision", "capacity",
                 "blockSize", "interface", "badSectors", "temperature", "temperatureState"});
    r.number("state", d.state, layout::disk::kAbsent, layout::disk::kFailed);
    r.number("picture", d.picture, 0, 15);
    r.boolean("candidate", d.candidate);
    r.number("role", d.role, 0, 255);
    r.bytes("vendor", d.vendor, layout::disk::kVendorLength);
    r.bytes("model", d.model, layout::disk::kModelLength);
    r.bytes("revision", d.revision, layout::disk::kRevisionLength);
    r.number("capacity", d.capacity, 0, 4294967295.0);
    r.number("blockSize", d.blockSize, 1, 65535);
    r.number("interface", d.interfaceCode, 0, 255);
    r.number("temperature", d.temperature, 0, 255);
    r.number("temperatureState", d.temperatureState, 0, 255);
    if (r.has("badSectors")) {
        const QJsonValue v = r.value("badSectors");
        if (!v.isArray()) {
            r.fail(QStringLiteral("\"badSectors\" must be a list of LBAs"));
            return;
        }
        for (const QJsonValue& e : v.toArray()) {
            // The fallback -1 makes any entry that is not a number fail the lba < 0 test.
            const double lba = e.toDouble(-1);
            if (!e.isDouble() || lba < 0 || lba > 4294967295.0 || lba != std::floor(lba)) {
                r.fail(QStringLiteral("\"badSectors\" must hold whole numbers (LBAs)"));
                return;
            }
            d.bad.push_back(static_cast<std::uint32_t>(lba));
        }
        // The list is sorted and duplicates removed, so [9, 3, 9] is stored as [3, 9]. Entries are
        // appended to those already in d.bad.
        std::sort(d.bad.begin(), d.bad.end());
        d.bad.erase(std::unique(d.bad.begin(), d.bad.end()), d.bad.end());
    }
}

// Any other text, or a "type" that is not a string (read as empty), gives nullopt, which
// readDevice reports.
std::optional<DeviceKind> kindFromText(const QString& t)
{
    if (t == QLatin1String("enclosure"))
        return DeviceKind::Enclosure;
    if (t == QLatin1String("page83"))
        return DeviceKind::Page83;
    if (t == QLatin1String("standard"))
        return DeviceKind::StandardOnly;
    if (t == QLatin1String("failing"))
        return DeviceKind::Failing;
    return std::nullopt;
}

void readDevice(ObjectReader& r, ScenarioDevice& entry, const Scenario& sc)
{
    r.allowOnly({"ha",
                 "target",
                 "type",
                 "vendor",
                 "product",
                 "revision",
                 "productCode",
                 "tag",
                 "revisionLetter",
                 "mask",
                 "extendedPage",
                 "statusBlock",
                 "mode",
                 "synced",
                 "source",
                 "array",
                 "hdd1",
                 "hdd2",
                 "environment",
                 "fansValid",
                 "fans",
                 "rate",
                 "operation",
                 "programMs",
                 "configSlots",
                 "compareAwaitingAck"});
    if (!r.has("ha") || !r.has("target"))
        r.fail(QStringLiteral("\"ha\" and \"target\" are required"));
    // The upper bound follows the adapter count read earlier: 3 adapters allow ha 0 to 2. If the
    // list were empty the bound would be 0, but then top has already failed and no device is read.
    r.number("ha", entry.ha, 0, std::max<double>(0, static_cast<double>(sc.adapters.size()) - 1));
    r.number("target", entry.target, 0, kMaxTargets - 1);
    if (r.has("type")) {
        const auto kind = kindFromText(r.value("type").toString());
        if (!kind)
            r.fail(QStringLiteral(
                "\"type\" must be \"enclosure\", \"page83\", \"standard\" or \"failing\""));
        else
            entry.kind = *kind;
    }
    EnclosureState& e = entry.enclosure;
    // The defaults for the type are set before readIdentity, so JSON keys override only the fields
    // they name. Enclosure keeps the identity it was constructed with.
    if (entry.kind == DeviceKind::StandardOnly) {
        // A plain device unless told otherwise.
        e.identity = DeviceIdentity{"GENERIC", "PLAIN DISK", "1.00", "", "", '\0'};
    } else if (entry.kind == DeviceKind::Page83) {
        e.identity = DeviceIdentity{"ORBEX", "DUPLEX Q917", "210C", "Q917", "V7DG", 'C'};
    } else if (entry.kind == DeviceKind::Failing) {
        e.identity = DeviceIdentity{"BROKEN", "NO ANSWER", "0000", "", "", '\0'};
    }
    readIdentity(r, e.identity);
    r.boolean("mask", e.mask);
    r.boolean("extendedPage", e.extendedPage);
    r.boolean("statusBlock", e.statusBlock);
    r.number("mode", e.mode, layout::array::kModeNormal, layout::array::kModeWrongArrangement);
    r.boolean("synced", e.synced);
    r.number("source", e.source, 0, 1);
    r.boolean("environment", e.environment);
    r.boolean("fansValid", e.fansValid);
    r.real("rate", e.rate, 0, 1e12);
    r.number("configSlots", e.configSlots, 0, flash::kSlotCount);
    r.boolean("compareAwaitingAck", e.compareAwaitingAck);
    // Read into a qint64 that starts at the current value, so an absent key keeps the existing
    // time. The allowed range is 1 ms to 3,600,000 ms, one hour.
    qint64 programMs = e.programTime.count();
    r.number("programMs", programMs, 1, 3'600'000);
    e.programTime = std::chrono::milliseconds{programMs};
    if (r.has("array")) {
        ObjectReader a = r.child("array");
        a.allowOnly({"vendor", "model", "capacity", "blockSize", "hostInterface"});
        a.bytes("vendor", e.arrayVendor, layout::disk::kVendorLength);
        a.bytes("model", e.arrayModel, layout::disk::kModelLength);
        a.number("capacity", e.arrayCapacity, 0, 4294967295.0);
        a.number("blockSize", e.arrayBlockSize, 1, 65535);
        a.number("hostInterface", e.hostInterface, 0, 255);
    }
    if (r.has("hdd1"))
        readDisk(r.child("hdd1"), e.disks[0]);
    if (r.has("hdd2"))
        readDisk(r.child("hdd2"), e.disks[1]);
    // Only the shape is checked here: an array of exactly three. parseScenario reads each fan once
    // this device has passed.
    if (r.has("fans") && (!r.value("fans").isArray() || r.value("fans").toArray().size() != 3))
        r.fail(QStringLiteral("\"fans\" must list three fans: Fan1, Fan2, Fan3"));
}

} // namespace

std::optional<Scenario> parseScenario(const QByteArray& json, QString* error)
{
    // err collects the first failure from every reader; error may be null, and is then never
    // written.
    QString err;
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    // The message gives the byte offset Qt reports for the first syntax error.
    if (pe.error != QJsonParseError::NoError) {
        if (error)
            *error = QStringLiteral("scenario is not valid JSON at offset %1: %2")
                         .arg(pe.offset)
                         .arg(pe.errorString());
        return std::nullopt;
    }
    if (!doc.isObject()) {
        if (error)
            *error = QStringLiteral("scenario must be a JSON object");
        return std::nullopt;
    }
    Scenario sc;
    ObjectReader top(doc.object(), QString(), &err);
    top.allowOnly({"adapters", "devices", "script", "comment"});
    const QJsonValue adapters = top.value("adapters");
    // Needs 1 to 8 names, each a string of at most 16 characters. The first bad entry stops the
    // loop.
    if (!adapters.isArray() || adapters.toArray().isEmpty()
        || adapters.toArray().size() > kMaxAdapters) {
        top.fail(QStringLiteral("\"adapters\" must list 1 to %1 adapter names").arg(kMaxAdapters));
    } else {
        for (const QJsonValue& a : adapters.toArray()) {
            const QString name = a.toString();
            if (!a.isString() || name.size() > kMaxAdapterName) {
                top.fail(QStringLiteral("adapter names are strings of at most %1 characters")
                             .arg(kMaxAdapterName));
                break;
            }
            sc.adapters.push_back(name);
        }
    }
    if (top.ok() && top.has("devices") && !top.value("devices").isArray())
        top.fail(QStringLiteral("\"devices\" must be a list"));
    std::set<std::pair<int, int>> used;
    // A missing "devices" key gives an empty array, so a scenario with adapters but no devices is
    // accepted.
    const QJsonArray devices = top.value("devices").toArray();
    for (qsizetype i = 0; top.ok() && i < devices.size(); ++i) {
        if (!devices[i].isObject()) {
            top.fail(QStringLiteral("devices[%1] must be an object").arg(i));
            break;
        }
        ObjectReader r(devices[i].toObject(), QStringLiteral("devices[%1]").arg(i), &err);
        ScenarioDevice entry;
        readDevice(r, entry, sc);
        // readDevice has already failed unless "fans" is an array of three, so fans[f] is always
        // in range here.
        if (r.has("fans") && r.ok()) {
            const QJsonArray fans = r.value("fans").toArray();
            for (int f = 0; f < 3 && r.ok(); ++f) {
                // A non-object entry is read as an empty object and fails with its own path, e.g.
                // "devices[0].fans[1]: must be an object".
                ObjectReader fr(fans[f].toObject(),
                                QStringLiteral("devices[%1].fans[%2]").arg(i).arg(f), &err);
                if (!fans[f].isObject())
                    fr.fail(QStringLiteral("must be an object"));
                fr.allowOnly({"state", "speed"});
                fr.number("state", entry.enclosure.fans[static_cast<std::size_t>(f)].state, 0, 255);
                fr.number("speed", entry.enclosure.fans[static_cast<std::size_t>(f)].speed, 0, 255);
            }
        }
        if (r.ok() && r.has("operation")) {
            ObjectReader o = r.child("operation");
            o.allowOnly({"kind", "position"});
            const QString kind = o.value("kind").toString();
            if (kind != QLatin1String("rebuild") && kind != QLatin1String("compare")
                && kind != QLatin1String("scan1") && kind != QLatin1String("scan2"))
                o.fail(QStringLiteral(
                    "\"kind\" must be \"rebuild\", \"compare\", \"scan1\" or \"scan2\""));
            std::uint32_t position = 0;
            o.number("position", position, 0, 4294967295.0);
            SimOperation& op = entry.enclosure.op;
            // Both scans map to OpKind::Scan and differ only in op.disk: scan2 uses disk 1, every
            // other kind uses disk 0. An invalid kind still falls through to Scan, but the failure
            // keeps this entry out of sc.devices.
            op.kind = kind == QLatin1String("rebuild")   ? OpKind::Rebuild
                      : kind == QLatin1String("compare") ? OpKind::Compare
                                                         : OpKind::Scan;
            op.disk = kind == QLatin1String("scan2") ? 1 : 0;
            op.position = position;
        }
        // Each ha:target pair may appear only once; a second device at 0:1 gives "a device already
        // sits at 0:1". The check runs only for entries that are otherwise valid.
        if (r.ok() && !used.insert({entry.ha, entry.target}).second)
            r.fail(
                QStringLiteral("a device already sits at %1:%2").arg(entry.ha).arg(entry.target));
        if (r.ok())
            sc.devices.push_back(std::move(entry));
    }
    if (top.ok() && top.has("script")) {
        const QJsonValue script = top.value("script");
        if (!script.isArray())
            top.fail(QStringLiteral("\"script\" must be a list"));
        const QJsonArray steps = script.toArray();
        for (qsizetype i = 0; top.ok() && i < steps.size(); ++i) {
            ObjectReader s(steps[i].toObject(), QStringLiteral("script[%1]").arg(i), &err);
            if (!steps[i].isObject())
                s.fail(QStringLiteral("must be an object"));
            s.allowOnly({"at", "ctl"});
            ScriptStep step;
            // -1 marks a missing "at", since number leaves at unchanged when the key is absent.
            qint64 at = -1;
            s.number("at", at, 0, 1e12);
            if (at < 0)
                s.fail(QStringLiteral("\"at\" (milliseconds) is required"));
            step.at = std::chrono::milliseconds{at};
            const QJsonValue ctl = s.value("ctl");
            // A string is split like a command line; in a list, each item is taken as a word, and
            // an item that is not a string becomes an empty word.
            if (ctl.isString()) {
                step.args = splitCommandLine(ctl.toString());
            } else if (ctl.isArray()) {
                for (const QJsonValue& a : ctl.toArray())
                    step.args << a.toString();
            }
            if (step.args.isEmpty())
                s.fail(QStringLiteral("\"ctl\" must be a command (string or list of words)"));
            sc.script.push_back(std::move(step));
        }
        // A stable sort keeps steps with equal times in file order.
        std::stable_sort(sc.script.begin(), sc.script.end(),
                         [](const ScriptStep& a, const ScriptStep& b) { return a.at < b.at; });
    }
    if (!err.isEmpty()) {
        if (error)
            *error = QStringLiteral("scenario: ") + err;
        return std::nullopt;
    }
    return sc;
}

// Two adapters and seven devices. Fields not set here keep the values ScenarioDevice and
// EnclosureState start with.
Scenario demoScenario()
{
    Scenario sc;
    sc.adapters = {QStringLiteral("AIC-7892 SCSI"), QStringLiteral("USB2 Bridge")};

    ScenarioDevice mirror;
    mirror.ha = 0;
    mirror.target = 1;
    sc.devices.push_back(mirror);

    ScenarioDevice rebuilding;
    rebuilding.ha = 0;
    rebuilding.target = 4;
    rebuilding.enclosure.identity.revision = "141B";
    rebuilding.enclosure.synced = false;
    rebuilding.enclosure.disks[1].vendor = "MAXTOR";
    rebuilding.enclosure.disks[1].model = "6Y160P0";
    rebuilding.enclosure.disks[1].revision = "YAR4";
    rebuilding.enclosure.rate = 400'000;
    rebuilding.enclosure.op.kind = OpKind::Rebuild;
    rebuilding.enclosure.op.position = 120'000'000;
    sc.devices.push_back(rebuilding);

    ScenarioDevice single;
    single.ha = 1;
    single.target = 0;
    single.enclosure.identity.revision = "139R";
    single.enclosure.identity.revisionLetter = 'R';
    single.enclosure.identity.tag = "DGKQ";
    single.enclosure.extendedPage = false;
    single.enclosure.mode = 0;
    single.enclosure.disks[1].state = 0;
    single.enclosure.disks[0].temperature = 41;
    sc.devices.push_back(single);

    ScenarioDevice q917;
    q917.ha = 0;
    q917.target = 2;
    q917.kind = DeviceKind::Page83;
    // The same identity readDevice gives a "page83" device that names no identity keys.
    q917.enclosure.identity = DeviceIdentity{"ORBEX", "DUPLEX Q917", "210C", "Q917", "V7DG", 'C'};
    sc.devices.push_back(q917);

    ScenarioDevice q913;
    q913.ha = 1;
    q913.target = 3;
    q913.kind = DeviceKind::StandardOnly;
    q913.enclosure.identity = DeviceIdentity{"ORBEX", "TWIN SCSI", "100A", "Q913", "TWNS", '\0'};
    sc.devices.push_back(q913);

    ScenarioDevice plain;
    plain.ha = 0;
    plain.target = 6;
    plain.kind = DeviceKind::StandardOnly;
    plain.enclosure.identity = DeviceIdentity{"PLEXTOR", "CD-R PX-W1210S", "1.10", "", "", '\0'};
    sc.devices.push_back(plain);

    ScenarioDevice broken;
    broken.ha = 1;
    broken.target = 5;
    broken.kind = DeviceKind::Failing;
    broken.enclosure.identity = DeviceIdentity{"BROKEN", "NO ANSWER", "0000", "", "", '\0'};
    sc.devices.push_back(broken);
    return sc;
}

// Splits on whitespace, with double quotes grouping text that contains spaces. For example, pull
// 0:1 "two words" gives pull, 0:1 and two words, and a"b c"d gives the single word ab cd. The
// quotes are dropped.
QStringList splitCommandLine(const QString& line)
{
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == QLatin1Char('"'))
                quoted = false;
            else
                word += c;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            // Setting inWord on an opening quote makes "" produce an empty word rather than
            // nothing.
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // A word still open at the end is kept, including one inside an unclosed quote.
    if (inWord)
        words << word;
    return words;
}

} // namespace th::sim
