/*
 * Cleans text that comes from devices, and text that has to stay on one line.
 */
#include "text.h"

namespace th {

void trimTrailingBlanks(std::string& text)
{
    const auto end = text.find_last_not_of(' ');
    // An empty or all-blank string gives npos, so everything is erased; for "ab  " the last
    // non-blank is at 1 and the length becomes 2.
    text.erase(end == std::string::npos ? 0 : end + 1);
}

QString deviceText(const std::uint8_t* bytes, std::size_t length)
{
    QString text;
    text.reserve(static_cast<qsizetype>(length));
    for (std::size_t i = 0; i < length && bytes[i] != 0; ++i) {
        const std::uint8_t b = bytes[i];
        // Bytes from 0x80 up map to the same code point, which is Latin-1.
        text.append(b < 0x20 || b == 0x7F ? QChar(u' ') : QChar(static_cast<char16_t>(b)));
    }
    return text;
}

QString singleLine(const QString& text)
{
    QString line = text;
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return line;
}

} // namespace th
