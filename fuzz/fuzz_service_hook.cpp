// twinharbord's event program environment from hostile device texts: status
// pages from the input go through event detection; every event line, with
// the enclosure's vendor, model and revision from the same pages, becomes a
// hook event and its environment. Every value must reach the environment
// unchanged (as the bytes execve passes on: no NUL, nothing cut or mangled),
// and the service's own systemd variables never reach the program.
#include "fuzz_support.h"
#include "monitor/detection.h"
#include "service/hook_runner.h"

#include <QProcessEnvironment>

#include <cstdlib>

namespace {

const QProcessEnvironment& baseEnvironment()
{
    static const QProcessEnvironment base = [] {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        env.insert(QStringLiteral("NOTIFY_SOCKET"), QStringLiteral("/run/systemd/notify"));
        env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("30000000"));
        env.insert(QStringLiteral("WATCHDOG_PID"), QStringLiteral("1"));
        return env;
    }();
    return base;
}

void expectValue(const QProcessEnvironment& env, const QStringList& exported, const char* name,
                 const QString& value)
{
    const QString key = QString::fromLatin1(name);
    if (!env.contains(key) || env.value(key) != value)
        std::abort();
    // What the program gets through execve: NAME=VALUE as bytes, cut at NUL.
    if (value.contains(QChar(u'\0')) || QString::fromLocal8Bit(value.toLocal8Bit()) != value)
        std::abort();
    if (!exported.contains(key + u'=' + value))
        std::abort();
}

void check(const th::service::HookEvent& event, const QString& text, int bus, int target,
           const QString& enclosure)
{
    if (event.text != text || event.bus != bus || event.target != target
        || event.enclosure != enclosure || event.event.isEmpty() || event.severity.isEmpty())
        std::abort();
    const QProcessEnvironment env = th::service::hookEnvironment(event, baseEnvironment());
    const QStringList exported = env.toStringList();
    expectValue(env, exported, "TWINHARBOR_EVENT", event.event);
    expectValue(env, exported, "TWINHARBOR_SEVERITY", event.severity);
    expectValue(env, exported, "TWINHARBOR_TEXT", text);
    expectValue(env, exported, "TWINHARBOR_BUS", QString::number(bus));
    expectValue(env, exported, "TWINHARBOR_TARGET", QString::number(target));
    expectValue(env, exported, "TWINHARBOR_ENCLOSURE", enclosure);
    expectValue(env, exported, "PATH", QStringLiteral("/usr/bin:/bin"));
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
        if (env.contains(QString::fromLatin1(name)))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    th::fuzz::Input in(data, size);
    th::DetectionInput input;
    in.fill(reinterpret_cast<std::uint8_t*>(&input.current), sizeof(input.current));
    in.fill(reinterpret_cast<std::uint8_t*>(&input.previous), sizeof(input.previous));
    const std::uint8_t flags = in.byte();
    input.processed = th::ProcessedPages::all();
    input.initialPoll = (flags & 1) != 0;
    input.hasExtendedPage = (flags & 2) != 0;
    const th::Settings settings;
    const th::DetectionResult result = th::detectEvents(input, settings);

    th::DeviceEntry entry;
    entry.hostAdapter = in.byte();
    entry.targetId = in.byte() % 16;
    entry.cache = input.current;
    const QString enclosure = th::service::hookEnclosureText(entry);
    for (const th::DetectedEvent& e : result.events)
        check(th::service::hookEventFor(e.text, entry.hostAdapter, entry.targetId, &entry), e.text,
              entry.hostAdapter, entry.targetId, enclosure);
    // A line of an enclosure that left the table: no name.
    check(th::service::hookEventFor(result.cellText, 0, 0, nullptr), result.cellText, 0, 0, {});
    return 0;
}
