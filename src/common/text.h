#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

namespace th {

/// Removes trailing blanks (0x20 only) in place.
void trimTrailingBlanks(std::string& text);

/// A fixed-width ASCII field from a device: cut at the first NUL, every
/// control byte (below 0x20, and 0x7F) replaced by a blank, bytes above 0x7F
/// taken as Latin-1. Devices are not trusted to send printable text.
[[nodiscard]] QString deviceText(const std::uint8_t* bytes, std::size_t length);

/// One-line form of any text: CR, LF and other control characters become
/// blanks, so that the text can never split a line of a file or a protocol.
[[nodiscard]] QString singleLine(const QString& text);

} // namespace th
