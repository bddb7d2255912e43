// twinharbord's command line and environment: the input is NUL-separated
// words; the first byte says which of $TWINHARBOR_BUS, $TWINHARBOR_SETTINGS
// and $STATE_DIRECTORY are set (each takes the next word as its value), the
// remaining words are the arguments. A failure is one line for stderr; an
// accepted line gives a usable bus, an absolute log directory and a metrics
// address that parses.
#include "fuzz_support.h"
#include "service/service_options.h"

#include <QDir>
#include <QMap>

#include <cstdlib>

namespace {

const char* const kVariables[] = {"TWINHARBOR_BUS", "TWINHARBOR_SETTINGS", "STATE_DIRECTORY"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const std::uint8_t which = data[0];
    QList<QByteArray> words =
        QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1))
            .split('\0');
    QMap<QByteArray, QString> environment;
    for (int v = 0; v < 3; ++v)
        if ((which & (1 << v)) && !words.isEmpty())
            environment[kVariables[v]] = QString::fromUtf8(words.takeFirst());
    QStringList arguments;
    for (const QByteArray& word : words)
        if (!word.isEmpty() || (which & 8))
            arguments << QString::fromUtf8(word);

    const auto lookup = [&](const char* name) { return environment.value(QByteArray(name)); };
    const auto options = th::service::parseServiceOptions(arguments, lookup);
    if (!options) {
        if (options.error().isEmpty() || !th::fuzz::oneLineText(options.error()))
            std::abort();
        return 0;
    }
    if (options->action != th::service::ServiceOptions::Action::Run)
        return 0;
    if (options->logDirectory.isEmpty() || !QDir::isAbsolutePath(options->logDirectory))
        std::abort();
    if (options->bus.kind == th::BusChoice::Kind::Simulator && options->bus.socketPath.isEmpty())
        std::abort();
    if (options->metricsListen && !options->metricsListen->isEmpty()
        && !th::service::parseListenAddress(*options->metricsListen))
        std::abort();
    return 0;
}
