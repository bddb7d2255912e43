#pragma once

// One simulated bus, the faults injected into it, and the TwinHarbor.Log
// lines a monitor must write for them: the desktop program and the service
// are both held to this one table.
#include <QFile>
#include <QString>
#include <QStringList>

#include <vector>

namespace th::test {

/// Two mirrored enclosures on one adapter.
inline constexpr char kMonitorScenario[] = R"({"adapters": ["sim-bus"],
  "devices": [{"ha": 0, "target": 2}, {"ha": 0, "target": 5, "revision": "141B"}]})";

/// A polling period of 3 s, no pop-ups, no splash, no mail.
inline constexpr char kMonitorSettings[] = "[General]\nUpdateTimer=3\nSaveLogHours=12\n"
                                           "CompareSpeed=2\nErrorPopup=0\nShowOnStart=0\n";

/// A line of TwinHarbor.Log without its time: the address column ("0002"
/// for bus 0, target 2; blank for the program) and the text.
struct LogLine {
    QString address;
    QString text;
    friend bool operator==(const LogLine&, const LogLine&) = default;
};

inline const QString kDisk = QStringLiteral("HITACHI HDS722516VLAT80 V34O 153.4 GB");

/// What start-up writes: the start entry and the status summary.
inline std::vector<LogLine> startLines()
{
    return {
        {"", "Twin Harbor Utility version 1.00 started."},
        {"0002", "0 - sim-bus, 2 - ORBEX DUPLEX GUARD 139B OK."},
        {"0002", "HDD1 is OK. (" + kDisk + ")"},
        {"0002", "HDD2 is OK. (" + kDisk + ")"},
        {"0005", "0 - sim-bus, 5 - ORBEX DUPLEX GUARD 141B OK."},
        {"0005", "HDD1 is OK. (" + kDisk + ")"},
        {"0005", "HDD2 is OK. (" + kDisk + ")"},
    };
}

/// A fault for the simulator's ctl, and the line the next poll writes.
struct Fault {
    QStringList ctl;
    LogLine line;
};

inline std::vector<Fault> faults()
{
    return {
        {{"pull", "0:2", "2"}, {"0002", "HDD2 was removed: " + kDisk}},
        {{"fail", "0:5", "1"}, {"0005", "HDD1 failed or stopped: " + kDisk}},
    };
}

/// The end of a run that the system ended (SIGTERM).
inline std::vector<LogLine> closingLines()
{
    return {
        {"", "Twin Harbor Utility version 1.00 closed by OS."},
        {"", "Twin Harbor Utility version 1.00 closed."},
    };
}

/// Everything in order: start, the faults, the end.
inline std::vector<LogLine> expectedRun()
{
    std::vector<LogLine> lines = startLines();
    for (const Fault& fault : faults())
        lines.push_back(fault.line);
    for (const LogLine& line : closingLines())
        lines.push_back(line);
    return lines;
}

/// The lines of a TwinHarbor.Log ("yyyy/MM/dd hh:mm:ss.zzz AAAA text")
/// after its header line.
inline std::vector<LogLine> readLogLines(const QString& path)
{
    constexpr int kAddressAt = 24;
    constexpr int kAddressLength = 4;
    constexpr int kTextAt = 29;
    std::vector<LogLine> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QList<QByteArray> raw = file.readAll().split('\n');
    for (qsizetype i = 1; i < raw.size(); ++i) {
        const QString line = QString::fromUtf8(raw[i]).trimmed();
        if (line.size() <= kTextAt)
            continue;
        lines.push_back(
            {line.mid(kAddressAt, kAddressLength).trimmed(), line.mid(kTextAt).trimmed()});
    }
    return lines;
}

inline QString describe(const std::vector<LogLine>& lines)
{
    QStringList out;
    for (const LogLine& line : lines)
        out << QStringLiteral("[%1] %2").arg(line.address, line.text);
    return out.join(QLatin1Char('\n'));
}

} // namespace th::test
