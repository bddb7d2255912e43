// Firmware image files: read from disk as the update does, then the file ID,
// tag and version checks against a revision from the input.
#include "fuzz_support.h"
#include "maintenance/maintenance_rules.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::array<char, 4> current{};
    for (std::size_t i = 0; i < current.size() && i < size; ++i)
        current[i] = static_cast<char>(data[i]);
    const QString path = th::fuzz::writeScratchFile(QStringLiteral("image.bin"), data, size);
    const th::FirmwareFile file = th::readFirmwareFile(path);
    if (file.error == th::FirmwareFileError::TooLarge && size <= th::firmware::kImageCapacity)
        std::abort();
    if (file.error != th::FirmwareFileError::None)
        return 0;
    (void)th::firmwareIdMatches(file.image);
    const auto version = file.image.version();
    (void)th::firmwareVersionAllowed(version, current);
    (void)th::revisionText(version);
    (void)th::revisionText(current);
    return 0;
}
