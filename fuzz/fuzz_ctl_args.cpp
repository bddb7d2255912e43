// twinharborctl's command line: the input is the argument vector, split at
// NUL bytes, each argument as UTF-8 (as the program takes it from argv). A
// usage error must be one line; an accepted line must name a known command
// with arguments that passed their checks, each exactly as given.
#include "ctl/ctl_command_line.h"
#include "fuzz_support.h"

#include <QCoreApplication>

#include <cstdlib>

namespace {

const char* const kCommands[] = {"status", "events", "test-mail", "rebuild", "compare",
                                 "scan",   "mode",   "size",      "config",  "firmware"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv); // helpText() reads the application's name
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    QStringList arguments;
    const QByteArray all(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (!all.isEmpty())
        for (const QByteArray& word : all.split('\0'))
            arguments << QString::fromUtf8(word);

    const th::Result<th::ctl::Invocation> parsed = th::ctl::parseCommandLine(arguments);
    if (!parsed) {
        if (parsed.error().isEmpty() || !th::fuzz::oneLineText(parsed.error()))
            std::abort();
        return 0;
    }
    const th::ctl::Invocation& inv = *parsed;
    if (!inv.text.isEmpty())
        return 0; // --help, --version or the overview
    bool known = false;
    for (const char* name : kCommands)
        known = known || inv.command == QLatin1String(name);
    if (!known || inv.command != arguments.first() || !inv.parser)
        std::abort();
    // Positional arguments are passed on unchanged, in order.
    qsizetype from = 1;
    for (const QString& p : inv.positional) {
        from = arguments.indexOf(p, from);
        if (from < 0)
            std::abort();
        ++from;
    }
    const bool maintenance = inv.command != QLatin1String("status")
                             && inv.command != QLatin1String("events")
                             && inv.command != QLatin1String("test-mail");
    if (maintenance && (inv.arguments.isEmpty() || !th::ctl::parseAddress(inv.arguments.first())))
        std::abort();
    if (inv.filter.enclosure) {
        const auto [bus, target] = *inv.filter.enclosure;
        if (bus < 0 || bus > 255 || target < 0 || target > 15)
            std::abort();
    }
    if (inv.filter.since && !inv.filter.since->isValid())
        std::abort();
    return 0;
}
