// The simulator's request parsing: every line of the input goes to the bus
// protocol of a demo bus, as a client's requests would.
#include "fuzz_support.h"
#include "sim/sim_server.h"
#include "sim/simulated_bus.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    th::sim::SimulatedBus bus;
    th::sim::BusProtocol protocol(bus);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string out;
    std::size_t start = 0;
    while (start <= input.size()) {
        const auto nl = input.find('\n', start);
        const std::string_view line =
            input.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        out.clear();
        bool watch = false;
        protocol.reply(line, out, &watch);
        // One reply line per request, always.
        if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1)
            std::abort();
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }
    return 0;
}
