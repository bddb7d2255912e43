/*
 * Checks the notify codecs against standard test vectors and against properties that must hold:
 * Base64 encoding and strict decoding, MD5 in one call and in pieces, HMAC-MD5, the block cipher
 * in single and triple mode, and the password storage built on it. The password tests also call
 * cipherBlocks directly under kPasswordKey on the stored form, so the storage layer and the raw
 * cipher must agree on framing and key.
 */
#include "notify/codecs.h"
#include "notify/password_cipher.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace th::notify {
namespace {

// Both fields are C strings, so no case may hold a zero byte.
struct Base64Case {
    const char* plain;
    const char* encoded;
};

TEST(Base64, Rfc4648Vectors)
{
    // The lengths cover every remainder modulo 3: lengths 1 and 4 end in two '=' pads, 2 and 5 in
    // one, and 0, 3 and 6 in none. The empty pair checks that empty input decodes to an empty
    // array rather than to a failure.
    const Base64Case cases[] = {{"", ""},
                                {"f", "Zg=="},
                                {"fo", "Zm8="},
                                {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="},
                                {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(c.plain), QByteArray(c.encoded)) << c.plain;
        const auto decoded = base64Decode(c.encoded);
        // ASSERT ends the test before the empty optional could be dereferenced.
        ASSERT_TRUE(decoded) << c.encoded;
        EXPECT_EQ(*decoded, QByteArray(c.plain));
    }
}

TEST(Base64, RoundTripsEveryByteValue)
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    // n takes 0, 37, 74, 111, 148, 185 and 222, and stops before 259. Because 37 mod 3 is 1, the
    // prefix lengths pass through every padding case.
    for (int n = 0; n <= 256; n += 37) {
        const QByteArray part = all.left(n);
        // value_or("x") turns a failed decode into a mismatch rather than a crash. Every non-empty
        // prefix starts with byte 0, so it can never equal "x".
        EXPECT_EQ(base64Decode(base64Encode(part)).value_or("x"), part) << n;
    }
    // Bytes 0xFF 0xFE split into 6-bit groups 63, 63 and 56 (padded). These encode as '/', '/' and
    // '4' plus one pad, which tests the top digit of the alphabet.
    EXPECT_EQ(base64Encode(QByteArray("\xff\xfe", 2)), QByteArray("//4="));
}

TEST(Base64, RefusesMalformedText)
{
    // The inputs are a three-character group, a single character, a character outside the
    // alphabet, data after padding, three pads, and a group of three alphabet characters split by
    // a blank. Every one must be refused.
    for (const char* bad : {"Zg=", "Z", "Zm9v!", "Zg==Zg==", "Z===", "Zm 9"}) {
        EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
    }
    // Line breaks and blanks between groups are not part of the data.
    EXPECT_EQ(base64Decode("Zm9v\r\nYmFy").value_or(""), QByteArray("foobar"));
}

TEST(Md5, Rfc1321Vectors)
{
    // The 62-byte input is under one 64-byte block but over 55 bytes, so its padding needs a
    // second block. The 80-byte input spans two blocks.
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"}};
    // The expected digests are lowercase, so toHex must write lowercase digits.
    for (const auto& [plain, hex] : cases)
        EXPECT_EQ(toHex(md5(plain)), QByteArray(hex)) << plain;
}

TEST(Md5, PiecewiseUpdatesMatchOneUpdate)
{
    // Splits across the 64-byte block and the 56-byte padding boundary.
    QByteArray data;
    // i * 7 wraps in char, giving a varied 300-byte pattern: four full 64-byte blocks plus 44
    // bytes.
    for (int i = 0; i < 300; ++i)
        data.append(static_cast<char>(i * 7));
    // 55 and 56 sit on the padding limit, and 63, 64 and 65 on the block edge. 119 is 64 + 55, so
    // the padding limit falls in the second block, and 200 falls in the fourth block.
    for (const int split : {1, 55, 56, 63, 64, 65, 119, 200}) {
        // A fresh hasher per split keeps state from one split out of the next.
        Md5 h;
        h.update(data.left(split));
        h.update(data.mid(split));
        EXPECT_EQ(h.finish(), md5(data)) << split;
    }
}

TEST(HmacMd5, Rfc2202Vectors)
{
    struct Case {
        QByteArray key;
        QByteArray data;
        const char* hex;
    };
    // The keys are 16, 4 and 80 bytes long. The 80-byte keys are longer than the 64-byte block,
    // and the last data is longer than one block.
    const Case cases[] = {
        {QByteArray(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {QByteArray(16, '\xaa'), QByteArray(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {QByteArray(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {QByteArray(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"}};
    // None of the data holds a zero byte, so constData prints the whole input on failure.
    for (const auto& c : cases)
        EXPECT_EQ(toHex(hmacMd5(c.key, c.data)), QByteArray(c.hex)) << c.data.constData();
}

// The password cipher.

TEST(cipherBlocks, SingleAndTripleRoundTripInPlace)
{
    const std::uint8_t key8[8] = {1, 35, 69, 103, 137, 171, 205, 239};
    // Key length 8 is single mode, 16 is triple mode, and 15 is the length used with kPasswordKey
    // below.
    for (const int keyLength : {8, 15, 16}) {
        std::uint8_t key[16];
        // Adding i * 3 makes the second 8 bytes differ from the first. With equal halves, triple
        // mode would collapse to single mode, as the next test shows.
        for (int i = 0; i < 16; ++i)
            key[i] = static_cast<std::uint8_t>(key8[i % 8] + i * 3);
        // 24 bytes is three 8-byte blocks.
        std::array<std::uint8_t, 24> plain{};
        for (std::size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<std::uint8_t>(i * 11 + 5);
        auto buffer = plain;
        // Output and input are the same pointer, so this checks in-place operation across several
        // blocks.
        ASSERT_TRUE(cipherBlocks(buffer.data(), buffer.data(), 24, key, keyLength,
                                 CipherDirection::Encipher));
        // Checks that enciphering changed the data at all, so the round trip below is not
        // trivially true.
        EXPECT_NE(buffer, plain) << keyLength;
        ASSERT_TRUE(cipherBlocks(buffer.data(), buffer.data(), 24, key, keyLength,
                                 CipherDirection::Decipher));
        EXPECT_EQ(buffer, plain) << keyLength;
    }
}

TEST(cipherBlocks, TripleDesWithEqualHalvesIsSingleDes)
{
    // E(K) D(K) E(K) collapses to E(K): checks that the three passes are
    // the right ones in the right directions.
    const std::uint8_t key[16] = {42, 70, 52, 84, 59, 11, 64, 11, 42, 70, 52, 84, 59, 11, 64, 11};
    std::uint8_t block[8] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
    std::uint8_t single[8];
    std::uint8_t triple[8];
    // Same input, once with the first 8 key bytes and once with all 16. block stays unchanged
    // because the outputs go to separate buffers.
    ASSERT_TRUE(cipherBlocks(single, block, 8, key, 8, CipherDirection::Encipher));
    ASSERT_TRUE(cipherBlocks(triple, block, 8, key, 16, CipherDirection::Encipher));
    EXPECT_EQ(0, std::memcmp(single, triple, 8));
}

TEST(cipherBlocks, ComplementationPropertyOfDesHolds)
{
    // E(~P, ~K) = ~E(P, K) for any Feistel cipher built like DES; a wrong
    // table or round structure usually breaks it.
    std::uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    std::uint8_t plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    std::uint8_t out[8];
    ASSERT_TRUE(cipherBlocks(out, plain, 8, key, 8, CipherDirection::Encipher));
    // Key and plaintext are complemented byte by byte. The cast keeps the int result of ~ to 8
    // bits.
    for (int i = 0; i < 8; ++i) {
        key[i] = static_cast<std::uint8_t>(~key[i]);
        plain[i] = static_cast<std::uint8_t>(~plain[i]);
    }
    std::uint8_t outComplement[8];
    ASSERT_TRUE(cipherBlocks(outComplement, plain, 8, key, 8, CipherDirection::Encipher));
    // Every output byte must be the complement of the first run's byte.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(outComplement[i], static_cast<std::uint8_t>(~out[i])) << i;
}

TEST(cipherBlocks, RefusesEmptyInputAndMissingBuffers)
{
    std::uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::uint8_t original[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::uint8_t* key = kPasswordKey.data();
    // Zero length, negative length, null output, null input and null key must each return false.
    EXPECT_FALSE(cipherBlocks(buffer, buffer, 0, key, 15, CipherDirection::Encipher));
    EXPECT_FALSE(cipherBlocks(buffer, buffer, -1, key, 15, CipherDirection::Encipher));
    EXPECT_FALSE(cipherBlocks(nullptr, buffer, 8, key, 15, CipherDirection::Encipher));
    EXPECT_FALSE(cipherBlocks(buffer, nullptr, 8, key, 15, CipherDirection::Encipher));
    EXPECT_FALSE(cipherBlocks(buffer, buffer, 8, nullptr, 15, CipherDirection::Encipher));
    // The refused calls must not have written to the buffer.
    EXPECT_EQ(0, std::memcmp(buffer, original, 8));
}

TEST(PasswordStorage, LengthsAndRoundTrips)
{
    struct Case {
        QByteArray password;
        qsizetype stored;
    };
    // Stored sizes round up to a multiple of 8: 0 stays 0, 1 becomes 8, 8 stays 8, and 9 becomes
    // 16. The UTF-8 string is 12 bytes and becomes 16, and 1023 becomes 1024. An 8-byte password
    // therefore gets no zero terminator.
    const Case cases[] = {{"", 0},
                          {"a", 8},
                          {"12345678", 8},
                          {"123456789", 16},
                          {QByteArray("p\xC3\xA4ss w\xC3\xB6rd!"), 16},
                          {QByteArray(1023, 'x'), 1024}};
    for (const auto& c : cases) {
        const QByteArray stored = encipherPassword(c.password);
        EXPECT_EQ(stored.size(), c.stored) << c.password.constData();
        if (!c.password.isEmpty()) {
            // The first bytes of the password must not appear in the stored form as plain text.
            EXPECT_FALSE(stored.contains(c.password.left(4)));
        }
        EXPECT_EQ(decipherPassword(stored), c.password);
    }
}

TEST(PasswordStorage, StoredFormIsTripleDesUnderTheFixedKey)
{
    // Other programs reading the stored value decipher it block by block
    // under the 15-byte key; check that framing independently.
    const QByteArray stored = encipherPassword("secret-password");
    // The 15-character password fills two blocks: 15 bytes plus one zero byte of padding.
    ASSERT_EQ(stored.size(), 16);
    QByteArray buffer = stored;
    auto* p = reinterpret_cast<std::uint8_t*>(buffer.data());
    // Deciphering here bypasses decipherPassword, so the result still holds the padding byte.
    ASSERT_TRUE(cipherBlocks(p, p, 16, kPasswordKey.data(), 15, CipherDirection::Decipher));
    // The explicit size 16 makes the expected value include the trailing zero byte.
    EXPECT_EQ(buffer, QByteArray("secret-password\0", 16));
    // Pins the first key byte, so a change to kPasswordKey fails here.
    EXPECT_EQ(kPasswordKey[0], 0x2A);
}

TEST(PasswordStorage, OddStoredValuesReadSafely)
{
    // Not a multiple of 8, oversized, or garbage: read without overrun and
    // cut at the first zero byte.
    EXPECT_TRUE(decipherPassword({}).isEmpty());
    const QByteArray stored = encipherPassword("abcdefghij");
    // The ten bytes are padded with zeros to 16. The cut at the first zero happens at byte 10,
    // before any of the 3000 appended bytes are reached.
    EXPECT_EQ(decipherPassword(stored + QByteArray(3000, '\0')), QByteArray("abcdefghij"));
    const QByteArray garbage(13, '\x5A');
    // 13 bytes is not a multiple of 8. The check is only that the result stays bounded.
    EXPECT_LE(decipherPassword(garbage).size(), 16);
}

} // namespace
} // namespace th::notify
