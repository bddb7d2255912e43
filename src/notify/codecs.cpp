/*
 * Implements base64 encoding and tolerant decoding, an incremental MD5 hash, a one-shot md5
 * helper, HMAC-MD5 built from two Md5 passes, and hex output of a digest. Md5 keeps a running
 * four-word state, a 64-byte buffer holding the unfinished block, and the total byte count. update
 * feeds whole blocks to block and buffers the rest. finish pads through update and then reads the
 * state out, so it must be the last call on an object.
 */
#include "codecs.h"

#include <cstring>

namespace th::notify {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps one alphabet character to its 6-bit value, for example 'a' gives 0 + 26 = 26. It returns -1
// for anything else, including '=', which the decoder handles before calling.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Per-round shift amounts and sine-derived constants of RFC 1321.
constexpr std::array<std::uint32_t, 64> kShift = {
    7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

constexpr std::array<std::uint32_t, 64> kSine = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Rotates left. n comes from kShift, which holds only values from 4 to 23, so neither shift
// reaches 32.
constexpr std::uint32_t rotl(std::uint32_t x, std::uint32_t n)
{
    return (x << n) | (x >> (32 - n));
}

} // namespace

QByteArray base64Encode(const QByteArray& data)
{
    QByteArray out;
    // Reserves four output characters for each started group of three bytes, so 5 bytes reserve (5
    // + 2) / 3 * 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData());
    const qsizetype n = data.size();
    qsizetype i = 0;
    // Packs each full group of three bytes into 24 bits and emits four 6-bit slices, top slice
    // first.
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out.append(kBase64Alphabet[(v >> 18) & 63]);
        out.append(kBase64Alphabet[(v >> 12) & 63]);
        out.append(kBase64Alphabet[(v >> 6) & 63]);
        out.append(kBase64Alphabet[v & 63]);
    }
    // One leftover byte yields two characters (its 8 bits plus four zero bits) and two '='. Two
    // leftover bytes yield three characters and one '='.
    if (n - i == 1) {
        const std::uint32_t v = p[i] << 16;
        out.append(kBase64Alphabet[(v >> 18) & 63]);
        out.append(kBase64Alphabet[(v >> 12) & 63]);
        out.append("==");
    } else if (n - i == 2) {
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
        out.append(kBase64Alphabet[(v >> 18) & 63]);
        out.append(kBase64Alphabet[(v >> 12) & 63]);
        out.append(kBase64Alphabet[(v >> 6) & 63]);
        out.append('=');
    }
    return out;
}

std::optional<QByteArray> base64Decode(const QByteArray& text)
{
    QByteArray out;
    std::uint32_t acc = 0;
    int bits = 0;
    int symbols = 0;
    int padding = 0;
    // Bits accumulate six at a time. Whenever eight or more are pending, the top eight come out as
    // a byte and bits keeps the remainder. For example 'TQ==' collects 12 bits, emits the byte 'M'
    // and leaves four bits unused.
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            ++padding;
            ++symbols;
            continue;
        }
        const int v = base64Value(c);
        // Rejects a letter that follows any '=', so padding can only end the text.
        if (v < 0 || padding > 0)
            return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        ++symbols;
        if (bits >= 8) {
            bits -= 8;
            out.append(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // Because '=' counts as a symbol, the text must form whole groups of four, with at most two
    // padding characters. An empty text passes and decodes to an empty array.
    if (symbols % 4 != 0 || padding > 2)
        return std::nullopt;
    return out;
}

Md5::Md5()
    : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}
{
}

// Compresses one 64-byte block. The 16 words are read little-endian, then 64 rounds in four groups
// of 16 rotate a, b, c and d. Each group has its own mixing function f and message word index g.
// The results are added onto the state.
void Md5::block(const std::uint8_t* p)
{
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = std::uint32_t(p[4 * i]) | (std::uint32_t(p[4 * i + 1]) << 8)
               | (std::uint32_t(p[4 * i + 2]) << 16) | (std::uint32_t(p[4 * i + 3]) << 24);
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (std::uint32_t i = 0; i < 64; ++i) {
        std::uint32_t f;
        std::uint32_t g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        const std::uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = t;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::update(const void* data, std::size_t length)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    // used is the number of bytes of an unfinished block already waiting in buffer_. length_ grows
    // before any processing, so finish sees the full count.
    std::size_t used = length_ % 64;
    length_ += length;
    // Tops up the buffered block first. If the new data cannot fill it, everything stays buffered:
    // 10 buffered bytes plus 20 new ones leave 30.
    if (used > 0) {
        const std::size_t take = std::min(length, 64 - used);
        std::memcpy(buffer_.data() + used, p, take);
        p += take;
        length -= take;
        if (used + take < 64)
            return;
        block(buffer_.data());
    }
    // Hashes whole blocks straight from the caller's data. The tail under 64 bytes goes to the
    // start of the buffer, which is free because any earlier partial block was completed above.
    for (; length >= 64; p += 64, length -= 64)
        block(p);
    if (length > 0)
        std::memcpy(buffer_.data(), p, length);
}

Md5Digest Md5::finish()
{
    // Taken before padding, because the padding updates length_ too.
    const std::uint64_t bitLength = length_ * 8;
    static constexpr std::uint8_t kPad[64] = {0x80};
    const std::size_t used = length_ % 64;
    // Pads with 0x80 and zeros until used reaches 56, leaving room for the 8-byte length. With
    // used at 10 this adds 46 bytes; with used at 60 it adds 60 and spills into a second block.
    update(kPad, used < 56 ? 56 - used : 120 - used);
    std::uint8_t tail[8];
    for (int i = 0; i < 8; ++i)
        tail[i] = static_cast<std::uint8_t>(bitLength >> (8 * i));
    update(tail, 8);
    Md5Digest digest{};
    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<std::uint8_t>(state_[i / 4] >> (8 * (i % 4)));
    return digest;
}

Md5Digest md5(const QByteArray& data)
{
    Md5 h;
    h.update(data);
    return h.finish();
}

Md5Digest hmacMd5(const QByteArray& key, const QByteArray& data)
{
    constexpr int kBlock = 64;
    QByteArray k = key;
    // A key over 64 bytes is replaced by its 16-byte digest. Every key is then zero-filled to 64
    // bytes before the inner (0x36) and outer (0x5c) pads are formed.
    if (k.size() > kBlock) {
        const Md5Digest d = md5(k);
        k = QByteArray(reinterpret_cast<const char*>(d.data()), static_cast<qsizetype>(d.size()));
    }
    k.append(QByteArray(kBlock - k.size(), '\0'));
    QByteArray inner(kBlock, '\0');
    QByteArray outer(kBlock, '\0');
    for (int i = 0; i < kBlock; ++i) {
        inner[i] = static_cast<char>(k[i] ^ 0x36);
        outer[i] = static_cast<char>(k[i] ^ 0x5c);
    }
    // The inner hash covers the inner pad followed by data. The outer hash covers the outer pad
    // followed by the 16 raw bytes of the inner digest.
    Md5 ih;
    ih.update(inner);
    ih.update(data);
    const Md5Digest innerDigest = ih.finish();
    Md5 oh;
    oh.update(outer);
    oh.update(innerDigest.data(), innerDigest.size());
    return oh.finish();
}

QByteArray toHex(const Md5Digest& digest)
{
    // QByteArray::toHex writes two lower-case digits per byte, giving 32 characters for a digest.
    return QByteArray(reinterpret_cast<const char*>(digest.data()),
                      static_cast<qsizetype>(digest.size()))
        .toHex();
}

} // namespace th::notify
