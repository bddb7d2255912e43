#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>

namespace th::notify {

enum class CipherDirection { Encipher, Decipher };

/// The block cipher of the stored SMTP password: DES with this program's bit
/// order (bit k of a block or key is bit (k-1) mod 8 of byte (k-1) div 8,
/// least significant first), S-box outputs placed least significant bit
/// first and no swap of the halves before the final permutation. A key of 8
/// bytes or fewer selects single DES; a longer one (up to 16 bytes, zero
/// filled) two-key triple DES, E(K1) D(K2) E(K1). Electronic code book over
/// ceil(length / 8) blocks.
/// Both buffers must hold 8 * ceil(length / 8) bytes; a partial last block is
/// completed by the bytes that follow it. in and out may be the same buffer.
/// Returns false (and touches nothing) for length <= 0, a null buffer or key,
/// or keyLength <= 0.
bool cipherBlocks(std::uint8_t* out, const std::uint8_t* in, int length, const std::uint8_t* key,
                  int keyLength, CipherDirection direction);

/// The fixed key under which the password is stored.
inline constexpr std::array<std::uint8_t, 15> kPasswordKey = {42, 70, 52, 84, 59, 11, 64, 11,
                                                              30, 37, 98, 31, 79, 22, 80};

/// The stored form of a password is held in a buffer of this size, so a
/// password must stay below it (one byte is left for the terminating zero).
inline constexpr int kPasswordBufferSize = 1024;
inline constexpr int kMaxPasswordBytes = kPasswordBufferSize - 1;

/// Enciphers a password (its UTF-8 bytes) for storage: 8 * ceil(n / 8)
/// bytes, zero-filled before enciphering; an empty password gives 0 bytes.
/// A password above kMaxPasswordBytes is cut to it.
[[nodiscard]] QByteArray encipherPassword(const QByteArray& password);

/// Reads a stored password back: at most kPasswordBufferSize bytes are
/// deciphered, the result ends at the first zero byte. Empty for 0 bytes.
[[nodiscard]] QByteArray decipherPassword(const QByteArray& stored);

} // namespace th::notify
