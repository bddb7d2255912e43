/*
 * Builds and checks the fixed layout of event log lines: a time stamp, then either six spaces for
 * a program-level entry or a space-framed pair of two-digit bus and target numbers, then the
 * entry's text made one line.
 */
#include "eventlog/log_format.h"

#include "common/text.h"

#include <cstdio>

namespace th::eventlog {

namespace {

constexpr int kMaxTwoDigits = 99;

} // namespace

QByteArray formatTimeStamp(const QDateTime& time)
{
    const QDate d = time.date();
    const QTime t = time.time();
    char buffer[kTimeStampLength + 8];
    // The year is taken modulo 10000 so it prints as four digits; only the first kTimeStampLength
    // bytes are kept.
    std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d.%03d", d.year() % 10000,
                  d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
    return QByteArray(buffer, kTimeStampLength);
}

QByteArray formatLogLine(const QDateTime& time, int bus, int target, const QString& text)
{
    QByteArray line = formatTimeStamp(time);
    if (bus < 0 || target < 0) {
        line += "      ";
    } else {
        auto twoDigits = [](int v) {
            if (v > kMaxTwoDigits)
                return QByteArray("??");
            const char digits[2] = {static_cast<char>('0' + v / 10),
                                    static_cast<char>('0' + v % 10)};
            return QByteArray(digits, 2);
        };
        line += ' ';
        line += twoDigits(bus);
        line += twoDigits(target);
        line += ' ';
    }
    line += singleLine(text).toUtf8();
    return line;
}

bool isHeaderLine(QByteArrayView firstLine)
{
    return firstLine.startsWith(QByteArrayView(kHeader, kHeaderLength));
}

QString busIdText(int bus, int target)
{
    if (bus < 0 || target < 0)
        return {};
    return QStringLiteral("%1 - %2").arg(bus).arg(target);
}

// An ID keeps its slot; a new one takes the first empty slot, and once all are full it takes slots
// in turn from counter_ onward.
int RowColourTable::slotFor(const QString& busId)
{
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] == busId)
            return static_cast<int>(i);
        if (slots_[i].isEmpty()) {
            slots_[i] = busId;
            return static_cast<int>(i);
        }
    }
    const std::size_t slot = counter_ % slots_.size();
    slots_[slot] = busId;
    counter_ = slot + 1;
    return static_cast<int>(slot);
}

void RowColourTable::clear()
{
    for (QString& s : slots_)
        s.clear();
    counter_ = 0;
}

} // namespace th::eventlog
