// Base64 and the password cipher: decoding arbitrary text (a server's
// challenge), and round trips as properties: encode then decode gives the
// bytes back; a password enciphered for storage deciphers to itself.
#include "fuzz_support.h"
#include "notify/codecs.h"
#include "notify/password_cipher.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)th::notify::base64Decode(bytes);
    const auto back = th::notify::base64Decode(th::notify::base64Encode(bytes));
    if (!back || *back != bytes)
        std::abort();
    (void)th::notify::hmacMd5(bytes.left(80), bytes.mid(80));

    // The stored form holds passwords shorter than its size, without NULs.
    // The cipher works bit by bit (about 2 ms a block here, under the
    // sanitizers): the first 256 bytes keep the target fast.
    constexpr qsizetype kCipherBytes = 256;
    static_assert(kCipherBytes <= th::notify::kMaxPasswordBytes);
    QByteArray password = bytes.left(kCipherBytes);
    password.replace('\0', 'x');
    if (!password.isEmpty()) {
        const QByteArray stored = th::notify::encipherPassword(password);
        if (th::notify::decipherPassword(stored) != password)
            std::abort();
    }
    (void)th::notify::decipherPassword(bytes.left(kCipherBytes));
    return 0;
}
