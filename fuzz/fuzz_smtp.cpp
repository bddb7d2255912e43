// The SMTP engine against arbitrary server bytes, cut into arbitrary pieces,
// in every state: the input chooses the login method and the order of the
// requests, then feeds the server's side in chunks (a chunk may also be the
// server closing). Every line the client sends stays one line.
#include "common/clock.h"
#include "fuzz_support.h"
#include "notify/smtp_engine.h"

#include <cstdlib>
#include <vector>

namespace {

using th::notify::SmtpAction;
using Kind = SmtpAction::Kind;

constexpr std::uint8_t kCloseMarker = 0xFF;

/// Runs the engine's actions like a transport that writes, resolves and
/// connects at once; true when a request finished.
bool pump(th::notify::SmtpEngine& engine, bool tlsWorks)
{
    bool finished = false;
    for (int round = 0; round < 64; ++round) {
        const auto actions = engine.takeActions();
        if (actions.empty())
            break;
        bool sent = false;
        for (const SmtpAction& a : actions) {
            switch (a.kind) {
            case Kind::Send: {
                QByteArray bytes = a.bytes;
                if (!bytes.endsWith("\r\n"))
                    std::abort();
                bytes.chop(2);
                if (bytes.contains('\r') || bytes.contains('\n'))
                    std::abort(); // a server reply must never split a client line
                sent = true;
                break;
            }
            case Kind::Resolve:
                engine.onResolved(0, QStringLiteral("192.0.2.7"));
                break;
            case Kind::Connect:
                engine.onConnected(0);
                break;
            case Kind::RequestDone:
                finished = true;
                break;
            case Kind::StartTls:
                // The handshake succeeds or fails as the input said.
                if (tlsWorks)
                    engine.onEncrypted();
                else
                    engine.onTlsFailed(QStringLiteral("handshake failed"));
                break;
            case Kind::DataLine:
            case Kind::Close:
            case Kind::Abort:
                break;
            }
        }
        if (sent)
            engine.onSent();
    }
    return finished;
}

th::Status start(th::notify::SmtpEngine& engine, std::uint8_t which)
{
    switch (which % 10) {
    case 0:
        return engine.open();
    case 1:
        return engine.mail();
    case 2:
        return engine.quit();
    case 3:
        return engine.rset();
    case 4:
        return engine.vrfy();
    case 5:
        return engine.ehlo();
    case 6:
        return engine.helo();
    case 7:
        return engine.auth();
    case 8:
        return engine.mailFrom();
    default:
        return engine.rcptTo();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    th::fuzz::Input in(data, size);
    const th::ManualClock clock;
    th::notify::SmtpEngine engine(clock);
    engine.setLocalHostName(QStringLiteral("thhost"));
    th::notify::SmtpOptions& o = engine.options();
    o.host = QStringLiteral("mail.example.org");
    o.port = QStringLiteral("25");
    o.fromName = QStringLiteral("th@example.org");
    o.hdrFrom = o.fromName;
    o.hdrTo = QStringLiteral("a@example.org");
    o.hdrSubject = QStringLiteral("Twin Harbor alert");
    o.rcptName = {QStringLiteral("a@example.org"), QStringLiteral("b@example.org")};
    o.mailMessage = {QStringLiteral("line one"), QStringLiteral(".dot line")};
    o.vrfyName = QStringLiteral("a");
    const std::uint8_t setup = in.byte();
    o.authType = static_cast<th::notify::SmtpAuthType>(setup % 5);
    o.security = static_cast<th::notify::SmtpSecurity>((setup >> 3) % 3);
    const bool tlsWorks = (setup & 0x80) == 0;
    if (o.authType != th::notify::SmtpAuthType::None) {
        o.username = QStringLiteral("user");
        o.password = QStringLiteral("secret");
    }
    // The requests in the order the input gives: open first, as the program does.
    std::vector<std::uint8_t> order{0};
    for (int i = 0; i < 4; ++i)
        order.push_back(in.byte());
    std::size_t next = 0;
    (void)start(engine, order[next++]);
    pump(engine, tlsWorks);
    while (in.left() > 0) {
        const std::uint8_t length = in.byte();
        if (length == kCloseMarker) {
            engine.onClosed();
        } else {
            QByteArray chunk(length, '\0');
            in.fill(reinterpret_cast<std::uint8_t*>(chunk.data()), length);
            engine.onReceived(chunk);
        }
        if (pump(engine, tlsWorks) && next < order.size()) {
            (void)start(engine, order[next++]);
            pump(engine, tlsWorks);
        }
    }
    engine.abort();
    pump(engine, tlsWorks);
    return 0;
}
