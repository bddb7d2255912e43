/*
 * Runs the stored password through a bit-per-byte DES. Blocks and keys are unpacked into arrays of
 * 0/1 values, moved through the constant permutation tables and sixteen Feistel rounds, then
 * packed back. keySchedule turns one 8-byte key into sixteen 48-bit round keys, and desBlock runs
 * one block in either direction with them. cipherBlocks applies one or three block passes to each
 * 8-byte block. encipherPassword and decipherPassword wrap cipherBlocks with the fixed key and a
 * zero-filled buffer of kPasswordBufferSize bytes, so the whole-block reads never leave that
 * buffer.
 */
#include "password_cipher.h"

#include <algorithm>
#include <cstring>

namespace th::notify {

namespace {

// The tables of FIPS 46-3, 1-based bit positions.
constexpr std::uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                  62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                  57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// The inverse of kIp: kFp[kIp[i] - 1] == i + 1 for every i. For example, kIp[0] is 58 and kFp[57]
// is 1, so the two permutations cancel around the rounds.
constexpr std::uint8_t kFp[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                  38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                  36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                  34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

// Expands the 32-bit half to 48 bits: each 6-bit group takes four bits plus one neighbour on
// either side, wrapping around (the first entry is 32, the last is 1).
constexpr std::uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                 12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

// Permutes the 32 bits that come out of the eight S-boxes.
constexpr std::uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Picks 56 of the 64 key bits; positions 8, 16, ..., 64 never appear. With unpack's order those
// are bit 7 of each key byte, so key bytes that differ only in their top bit give the same round
// keys.
constexpr std::uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                   10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                   63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                   14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// The first 24 entries all come from C (1..28) and the last 24 all come from D (29..56), so each
// half feeds half of every round key.
constexpr std::uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                   26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                   51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, one full turn of each 28-bit half, so C and D end the schedule where
// they started.
constexpr std::uint8_t kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Eight boxes of 64 values in 0..15, read by f at row * 16 + column.
constexpr std::uint8_t kSbox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

using Bits64 = std::array<std::uint8_t, 64>;
using SubKeys = std::array<std::array<std::uint8_t, 48>, 16>;

// Bit k (1-based) is bit (k-1) mod 8 of byte (k-1) div 8, least significant first.
Bits64 unpack(const std::uint8_t* bytes)
{
    // bits[k] holds bit k + 1 of the tables' 1-based numbering, hence the "- 1" on every table
    // lookup. For example, a first byte of 1 sets only bits[0].
    Bits64 bits{};
    for (int k = 0; k < 64; ++k)
        bits[k] = (bytes[k / 8] >> (k % 8)) & 1;
    return bits;
}

void pack(const Bits64& bits, std::uint8_t* bytes)
{
    // The bytes are cleared first because the loop below only ORs bits in.
    for (int i = 0; i < 8; ++i)
        bytes[i] = 0;
    for (int k = 0; k < 64; ++k)
        bytes[k / 8] |= static_cast<std::uint8_t>(bits[k] << (k % 8));
}

// Works on the 56 bits chosen by kPc1. For each round it rotates both halves left by that round's
// count and takes kPc2's 48 bits as the round key.
SubKeys keySchedule(const std::uint8_t* key8)
{
    const Bits64 key = unpack(key8);
    // C occupies cd[0..27] and D occupies cd[28..55].
    std::array<std::uint8_t, 56> cd{};
    for (int i = 0; i < 56; ++i)
        cd[i] = key[kPc1[i] - 1];
    SubKeys keys{};
    for (int round = 0; round < 16; ++round) {
        for (int r = 0; r < kRotations[round]; ++r) {
            // The two halves rotate independently: bit 0 of C wraps to cd[27], never into D.
            std::rotate(cd.begin(), cd.begin() + 1, cd.begin() + 28);
            std::rotate(cd.begin() + 28, cd.begin() + 29, cd.end());
        }
        for (int i = 0; i < 48; ++i)
            keys[round][i] = cd[kPc2[i] - 1];
    }
    return keys;
}

// The round function: it expands r (32 bits) with kE, XORs in the round key, substitutes each
// 6-bit group through its S-box, and permutes the 32 results with kP.
std::array<std::uint8_t, 32> f(const std::uint8_t* r, const std::array<std::uint8_t, 48>& k)
{
    std::array<std::uint8_t, 48> x{};
    for (int i = 0; i < 48; ++i)
        x[i] = r[kE[i] - 1] ^ k[i];
    std::array<std::uint8_t, 32> s{};
    for (int box = 0; box < 8; ++box) {
        const std::uint8_t* g = &x[6 * box];
        // The outer two bits choose the row and the middle four choose the column. For example,
        // the group 1,0,1,1,0,1 gives row 3 and column 6, which is entry 54 of the box.
        const int row = (g[0] << 1) | g[5];
        const int column = (g[1] << 3) | (g[2] << 2) | (g[3] << 1) | g[4];
        const std::uint8_t v = kSbox[box][row * 16 + column];
        // This cipher places the output least significant bit first.
        for (int b = 0; b < 4; ++b)
            s[4 * box + b] = (v >> b) & 1;
    }
    std::array<std::uint8_t, 32> out{};
    for (int i = 0; i < 32; ++i)
        out[i] = s[kP[i] - 1];
    return out;
}

// Works on the block in place. Deciphering does not swap the halves; it undoes each round
// directly, in reverse key order.
void desBlock(std::uint8_t* block, const SubKeys& keys, CipherDirection direction)
{
    const Bits64 in = unpack(block);
    Bits64 lr{};
    for (int i = 0; i < 64; ++i)
        lr[i] = in[kIp[i] - 1];
    std::uint8_t* l = lr.data();
    std::uint8_t* r = lr.data() + 32;
    for (int n = 0; n < 16; ++n) {
        if (direction == CipherDirection::Encipher) {
            const auto fr = f(r, keys[n]);
            for (int i = 0; i < 32; ++i) {
                const std::uint8_t oldL = l[i];
                l[i] = r[i];
                r[i] = oldL ^ fr[i];
            }
        } else {
            // This inverts one enciphering round: given L' = R and R' = L ^ f(R), the block gets R
            // back as L' and L as R' ^ f(L'), using key 15 - n in round n.
            const auto fl = f(l, keys[15 - n]);
            for (int i = 0; i < 32; ++i) {
                const std::uint8_t oldR = r[i];
                r[i] = l[i];
                l[i] = oldR ^ fl[i];
            }
        }
    }
    // No swap of the halves: the final permutation takes L16 followed by R16.
    Bits64 out{};
    for (int i = 0; i < 64; ++i)
        out[i] = lr[kFp[i] - 1];
    pack(out, block);
}

} // namespace

// Enciphers with E(K1) D(K2) E(K1). Deciphering with the same outer key gives D(K1) E(K2) D(K1),
// which undoes it.
bool cipherBlocks(std::uint8_t* out, const std::uint8_t* in, int length, const std::uint8_t* key,
                  int keyLength, CipherDirection direction)
{
    if (length <= 0 || out == nullptr || in == nullptr || key == nullptr || keyLength <= 0)
        return false;
    // The buffer is zero-filled and takes at most 16 key bytes. The 15-byte kPasswordKey therefore
    // leaves keyBuffer[15] at 0 and selects the triple pass.
    std::uint8_t keyBuffer[16] = {};
    std::memcpy(keyBuffer, key, static_cast<std::size_t>(std::min(keyLength, 16)));
    const SubKeys k1 = keySchedule(keyBuffer);
    const bool triple = keyLength > 8;
    const SubKeys k2 = triple ? keySchedule(keyBuffer + 8) : SubKeys{};
    const auto other = direction == CipherDirection::Encipher ? CipherDirection::Decipher
                                                              : CipherDirection::Encipher;
    // Rounds up to whole blocks. A length of 9 gives 2 blocks, so 16 bytes are read from in and
    // written to out.
    const int blocks = (length + 7) / 8;
    for (int b = 0; b < blocks; ++b) {
        std::uint8_t block[8];
        // Each block is copied to a local array before it is processed, which is what lets in and
        // out be the same buffer.
        std::memcpy(block, in + 8 * b, 8);
        desBlock(block, k1, direction);
        if (triple) {
            desBlock(block, k2, other);
            desBlock(block, k1, direction);
        }
        std::memcpy(out + 8 * b, block, 8);
    }
    return true;
}

QByteArray encipherPassword(const QByteArray& password)
{
    // The length is capped at 1023 bytes, which is at most 128 blocks and so fits exactly in the
    // 1024-byte buffer.
    const int length = static_cast<int>(std::min<qsizetype>(password.size(), kMaxPasswordBytes));
    if (length == 0)
        return {};
    // The zero fill completes a partial last block. A 5-byte password is enciphered as one 8-byte
    // block, the password followed by three zeros.
    QByteArray buffer(kPasswordBufferSize, '\0');
    std::memcpy(buffer.data(), password.constData(), static_cast<std::size_t>(length));
    auto* p = reinterpret_cast<std::uint8_t*>(buffer.data());
    // Every precondition holds here (length > 0, non-null buffers, a 15-byte key), so the result
    // is not checked.
    cipherBlocks(p, p, length, kPasswordKey.data(), static_cast<int>(kPasswordKey.size()),
                 CipherDirection::Encipher);
    return buffer.left(8 * ((length + 7) / 8));
}

QByteArray decipherPassword(const QByteArray& stored)
{
    // Input longer than the buffer is cut to 1024 bytes. A length that is not a multiple of 8 has
    // its last block completed with zeros.
    const int length = static_cast<int>(std::min<qsizetype>(stored.size(), kPasswordBufferSize));
    if (length == 0)
        return {};
    QByteArray buffer(kPasswordBufferSize, '\0');
    std::memcpy(buffer.data(), stored.constData(), static_cast<std::size_t>(length));
    auto* p = reinterpret_cast<std::uint8_t*>(buffer.data());
    cipherBlocks(p, p, length, kPasswordKey.data(), static_cast<int>(kPasswordKey.size()),
                 CipherDirection::Decipher);
    // The zeros that filled the block at encipher time decipher back to zeros, so a 5-byte
    // password comes back as 5 bytes. When no zero byte is found, all 1024 bytes are returned.
    const qsizetype end = buffer.indexOf('\0');
    return buffer.left(end < 0 ? buffer.size() : end);
}

} // namespace th::notify
