#pragma once

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace th::notify {

/// Base64 with the RFC 2045 alphabet and "=" padding, no line breaks.
[[nodiscard]] QByteArray base64Encode(const QByteArray& data);

/// Decodes base64; blanks and line breaks are skipped. Returns nothing for a
/// character outside the alphabet or a malformed tail (server input is not
/// trusted).
[[nodiscard]] std::optional<QByteArray> base64Decode(const QByteArray& text);

using Md5Digest = std::array<std::uint8_t, 16>;

/// Incremental MD5 (RFC 1321).
class Md5 {
public:
    Md5();
    void update(const void* data, std::size_t length);
    void update(const QByteArray& data)
    {
        update(data.constData(), static_cast<std::size_t>(data.size()));
    }
    /// Finishes the digest; the object must not be updated afterwards.
    [[nodiscard]] Md5Digest finish();

private:
    void block(const std::uint8_t* p);

    std::array<std::uint32_t, 4> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::uint64_t length_ = 0; ///< bytes hashed so far
};

[[nodiscard]] Md5Digest md5(const QByteArray& data);

/// HMAC-MD5 (RFC 2104). A key longer than 64 bytes is hashed first.
[[nodiscard]] Md5Digest hmacMd5(const QByteArray& key, const QByteArray& data);

/// Lower-case hex of a digest.
[[nodiscard]] QByteArray toHex(const Md5Digest& digest);

} // namespace th::notify
