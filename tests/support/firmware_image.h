#pragma once

// Firmware image files for the tests: the file ID, tag and version where
// the update checks read them, around a fill of the test's choosing.
#include "maintenance/maintenance_rules.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace th::test {

class FirmwareImageBuilder {
public:
    explicit FirmwareImageBuilder(std::size_t size, char fill = '\x5A')
        : bytes_(static_cast<qsizetype>(size), fill)
    {
        id(firmware::kFileId).tag(firmware::kTag).version("140B");
    }

    /// Byte i holds i * 7: chunks sent out of order or twice show up.
    FirmwareImageBuilder& numbered()
    {
        for (qsizetype i = 0; i < bytes_.size(); ++i)
            bytes_[i] = static_cast<char>(i * 7);
        return id(id_).tag(tag_).version(version_);
    }
    FirmwareImageBuilder& id(const char* text) { return put(firmware::kFileIdOffset, text, id_); }
    FirmwareImageBuilder& tag(const char* text) { return put(firmware::kTagOffset, text, tag_); }
    FirmwareImageBuilder& version(const char* text)
    {
        return put(firmware::kVersionOffset, text, version_);
    }

    [[nodiscard]] QByteArray bytes() const { return bytes_; }
    [[nodiscard]] std::vector<std::uint8_t> vector() const
    {
        return {bytes_.begin(), bytes_.end()};
    }

private:
    using Field = char[firmware::kFieldLength + 1];

    /// Writes the field as far as the image reaches (a short image keeps
    /// what fits) and remembers it for numbered().
    FirmwareImageBuilder& put(std::size_t at, const char* text, Field& remembered)
    {
        if (text != remembered) {
            std::memcpy(remembered, text, firmware::kFieldLength);
            remembered[firmware::kFieldLength] = '\0';
        }
        for (std::size_t i = 0; i < firmware::kFieldLength; ++i)
            if (at + i < static_cast<std::size_t>(bytes_.size()))
                bytes_[static_cast<qsizetype>(at + i)] = remembered[i];
        return *this;
    }

    QByteArray bytes_;
    Field id_{};
    Field tag_{};
    Field version_{};
};

} // namespace th::test
