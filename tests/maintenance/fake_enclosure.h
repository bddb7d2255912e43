#pragma once

#include "device/enclosure_commands.h"
#include "device/srb.h"
#include "maintenance/config_record.h"
#include "support/fake_bus.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace th::test {

/// Bytes of a configuration record with a signature, a sequence number and a
/// correct checksum; the rest of the fields as given.
inline ConfigRecord makeRecord(std::uint32_t sequence, const char* signature = cfg::kSignatureSetup,
                               std::map<std::size_t, std::uint8_t> fields = {})
{
    ConfigRecord r{};
    std::memcpy(r.data(), signature, cfg::kSignatureLength);
    for (const auto& [offset, value] : fields)
        r[offset] = value;
    sealRecord(r, sequence);
    return r;
}

inline ConfigRecord erasedRecord()
{
    ConfigRecord r;
    r.fill(0xFF);
    return r;
}

/// An enclosure on the fake bus that keeps a configuration area in memory and
/// answers the progress page; every other command succeeds unless listed in
/// failing. Flash outside the configuration area reads as erased.
struct FakeEnclosure {
    FakeAspi transport;
    EnclosureCommands commands{*transport.transport};
    DeviceAddress address{0, 3, 0};

    std::map<std::uint16_t, ConfigRecord> flash; ///< by offset
    std::set<std::uint16_t> unreadable;          ///< flash offsets whose reads fail
    bool flashWritesFail = false;
    std::array<std::uint8_t, 16> progress{};
    bool progressReadFails = false;
    int firmwareWriteFailures = 0;              ///< the next n image writes fail
    std::set<std::uint8_t> failingSubfunctions; ///< opcode 0x38 sub-functions that fail
    bool setModeFails = false;

    std::vector<std::pair<std::uint16_t, ConfigRecord>> flashWrites;

    FakeEnclosure()
    {
        transport.transport->load();
        transport.bus.handler = [this](const RecordedSrb& srb) { return answer(srb); };
    }

    void fillSlots(const ConfigRecord& r)
    {
        for (int i = 0; i < cfg::kSlotCount; ++i)
            flash[slot(i)] = r;
    }
    static std::uint16_t slot(int i)
    {
        return static_cast<std::uint16_t>(cfg::kFirstSlotOffset + i * cfg::kSlotStride);
    }

    /// The requests after the given index, with the given opcode.
    [[nodiscard]] std::vector<RecordedSrb> sent(std::uint8_t opcode, std::size_t from = 0) const
    {
        std::vector<RecordedSrb> out;
        for (std::size_t i = from; i < transport.bus.recorded.size(); ++i)
            if (!transport.bus.recorded[i].cdb.empty()
                && transport.bus.recorded[i].cdb[0] == opcode)
                out.push_back(transport.bus.recorded[i]);
        return out;
    }

    /// Control commands (opcode 0x38), as (sub-function, data) pairs, plus
    /// set-mode CDBs as their raw bytes in data.
    [[nodiscard]] std::vector<RecordedSrb> controls() const { return sent(scsi::kVendorControl); }

    FakeReply answer(const RecordedSrb& srb)
    {
        const auto& c = srb.cdb;
        const std::uint16_t offset = static_cast<std::uint16_t>((c[4] << 8) | c[5]);
        switch (c[0]) {
        case scsi::kReadBuffer: {
            if (c[2] != buffer::kFlashId || unreadable.count(offset))
                return FakeReply(aspi::SS_ERR);
            const auto it = flash.find(offset);
            const ConfigRecord r = it == flash.end() ? erasedRecord() : it->second;
            return FakeReply(aspi::SS_COMP, std::vector<std::uint8_t>(r.begin(), r.end()));
        }
        case scsi::kWriteBuffer:
            if (c[2] == buffer::kFlashId) {
                if (flashWritesFail)
                    return FakeReply(aspi::SS_ERR);
                ConfigRecord r{};
                std::copy_n(srb.dataOut.begin(), kConfigRecordSize, r.begin());
                flash[offset] = r;
                flashWrites.emplace_back(offset, r);
                return FakeReply(aspi::SS_COMP);
            }
            if (c[2] == buffer::kFirmwareImageId && firmwareWriteFailures > 0) {
                --firmwareWriteFailures;
                return FakeReply(aspi::SS_ERR);
            }
            return FakeReply(aspi::SS_COMP);
        case scsi::kModeSense6:
            if ((c[2] | 0xC0) == page::kProgress && !progressReadFails)
                return FakeReply(aspi::SS_COMP,
                                 std::vector<std::uint8_t>(progress.begin(), progress.end()));
            return FakeReply(aspi::SS_ERR);
        case scsi::kVendorControl:
            if (c[2] == control::kSetMode && setModeFails)
                return FakeReply(aspi::SS_ERR);
            return FakeReply(failingSubfunctions.count(c[2]) ? aspi::SS_ERR : aspi::SS_COMP);
        default:
            return FakeReply(aspi::SS_ERR);
        }
    }
};

} // namespace th::test
