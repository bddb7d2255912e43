#pragma once

#include "device/bus_provider.h"
#include "device/scsi_transport.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace th::test {

/// What the fake bus saw of one SCSI request.
struct RecordedSrb {
    std::uint8_t haId = 0, target = 0, lun = 0, flags = 0;
    std::uint32_t bufLen = 0;
    bool hasBuffer = false;
    std::vector<std::uint8_t> cdb;     ///< cdbLen bytes
    std::vector<std::uint8_t> dataOut; ///< the buffer, for data-out requests
};

/// How the fake answers one request.
struct FakeReply {
    FakeReply(std::uint8_t status_ = aspi::SS_COMP, std::vector<std::uint8_t> dataIn_ = {},
              std::uint8_t senseByte_ = 0)
        : status(status_),
          dataIn(std::move(dataIn_)),
          senseByte(senseByte_)
    {
    }
    std::uint8_t status;
    std::vector<std::uint8_t> dataIn; ///< copied into the buffer (at most bufLen)
    std::uint8_t senseByte;           ///< written to the sense area when non-zero
};

/// A scripted bus for unit tests: records every request and answers from a
/// queue of replies, or from a handler when one is set.
class FakeBus {
public:
    std::uint32_t supportInfo = aspi::makeSupportInfo(aspi::SS_COMP, 1);
    std::vector<std::string> adapterNames{"fake0"};
    /// Raw 16-byte identifiers; used instead of adapterNames when non-empty.
    std::vector<std::vector<std::uint8_t>> adapterIdentifiers;
    std::uint8_t inquiryStatus = aspi::SS_COMP;

    std::deque<FakeReply> replies;
    std::function<FakeReply(const RecordedSrb&)> handler;
    std::vector<RecordedSrb> recorded;
    int providersMade = 0;

    /// A provider factory for ScsiTransport; every provider it makes talks to
    /// this bus. The bus must outlive the library.
    BusProviderFactory factory();

    void reply(FakeReply r) { replies.push_back(std::move(r)); }
};

/// A library on the fake bus that records pauses instead of sleeping.
struct FakeAspi {
    FakeBus bus;
    std::vector<std::chrono::milliseconds> pauses;
    std::unique_ptr<ScsiTransport> transport;

    explicit FakeAspi(const Clock& clock = systemClock());
};

} // namespace th::test
