/*
 * Builds the enclosure's CDBs and 16-byte control blocks and runs them through the SCSI transport.
 * Every command narrows to sendCdb, which fills one SRB with the address, CDB, data buffer,
 * direction flags and sense length, executes it and maps the outcome to a bool. The INQUIRY, MODE
 * SENSE, buffer and vendor-control helpers differ only in how they lay out their CDB and which
 * direction they use. buildOperationBlock and buildSizeBlock return plain arrays that the caller
 * passes to sendOperationBlock or setMirrorSize. buildSizeBlock takes its capacity fields from a
 * cached array page. No state is kept between calls besides the transport reference.
 */
#include "device/enclosure_commands.h"

#include "common/big_endian.h"
#include "device/status_pages.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace th {

using namespace aspi;

namespace {
constexpr std::uint8_t kOperationBlockVersion = 0x01; // byte 1 of both blocks
constexpr std::uint8_t kOperationBlockFlag = 0x01;    // byte 4 of the operation block
// 2048 sectors of 512 bytes make 1,048,576 bytes.
constexpr std::uint32_t kSectorsPerMegabyte = 2048;   // 512-byte sectors
constexpr std::size_t kArraySizeFieldsLength = 6;     // capacity and block size
} // namespace

ControlBlock buildOperationBlock(Operation operation, bool start, std::uint32_t blockAddress)
{
    // Bytes 5 to 7 and 12 to 15 stay zero. Starting a compare from block 0 gives the bytes FA 01
    // 02 01 01 followed by zeros, and blockAddress fills bytes 8 to 11, most significant byte
    // first.
    ControlBlock block{};
    block[0] = control::kOperation;
    block[1] = kOperationBlockVersion;
    block[2] = static_cast<std::uint8_t>(operation);
    block[3] = start ? 1 : 0;
    block[4] = kOperationBlockFlag;
    writeBe32(&block[8], blockAddress);
    return block;
}

ControlBlock buildSizeBlock(std::span<const std::uint8_t, 40> arrayPage, std::uint32_t newSizeMb)
{
    ControlBlock block{};
    block[0] = control::kMirrorSize;
    block[1] = kOperationBlockVersion;
    // Bytes 2 to 7 take the page's six capacity and block size bytes unchanged.
    std::copy_n(&arrayPage[layout::array::kCapacity], kArraySizeFieldsLength, &block[2]);
    // 32-bit arithmetic: 1000 MB gives 2,048,000 sectors (0x001F4000). Sizes must stay below
    // 2,097,152 MB, or the product wraps.
    writeBe32(&block[8], newSizeMb * kSectorsPerMegabyte);
    // The block size is repeated in bytes 12 and 13, in the page's own byte order.
    block[12] = arrayPage[layout::array::kBlockSize];
    block[13] = arrayPage[layout::array::kBlockSize + 1];
    return block;
}

bool EnclosureCommands::sendCdb(DeviceAddress address, std::span<const std::uint8_t> cdb,
                                std::uint8_t* buffer, std::uint32_t length, std::uint8_t flags,
                                DataIn dataIn)
{
    // Checked first, so an oversized CDB never reaches the transport and never overruns the SRB's
    // CDB array.
    if (cdb.size() > kCdbCapacity)
        return false;
    SrbExecScsiCmd srb{};
    srb.cmd = SC_EXEC_SCSI_CMD;
    srb.haId = address.hostAdapter;
    srb.target = address.targetId;
    srb.lun = address.lun;
    srb.flags = flags;
    srb.bufLen = length;
    srb.bufPointer = buffer;
    srb.senseLen = kSenseLength;
    srb.cdbLen = static_cast<std::uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), srb.cdb.begin());
    transport_.execute(srb, false);
    // A page shorter than its layout would be decoded with a zero-filled rest.
    if (flags == SRB_DIR_IN && dataIn == DataIn::Whole && srb.haStat == HASTAT_DO_DU)
        return false;
    // Apart from that case, the status alone decides. An UpTo read, a data-out command or a
    // no-data command succeeds with an underrun as long as the status is SS_COMP.
    return srb.status == SS_COMP;
}

bool EnclosureCommands::sendCdbNoData(DeviceAddress address, std::span<const std::uint8_t> cdb)
{
    return sendCdb(address, cdb, nullptr, 0, SRB_DIR_NONE);
}

bool EnclosureCommands::inquiry(DeviceAddress address, std::uint8_t evpd, std::uint8_t pageCode,
                                std::uint8_t b3, std::uint8_t* buffer, std::uint32_t length)
{
    // Only the low byte of the length fits the 6-byte CDB; callers use 128.
    const std::uint8_t cdb[scsi::kCdb6] = {
        scsi::kInquiry, evpd, pageCode, b3, static_cast<std::uint8_t>(length), 0};
    // With UpTo, a reply shorter than the allocation length still counts as success.
    return sendCdb(address, cdb, buffer, length, SRB_DIR_IN, DataIn::UpTo);
}

bool EnclosureCommands::inquiryStandard(DeviceAddress address, std::uint8_t b3,
                                        std::uint8_t* buffer, std::uint32_t length)
{
    // EVPD 0 with page 0 asks for the standard INQUIRY data.
    return inquiry(address, 0, 0, b3, buffer, length);
}

bool EnclosureCommands::inquiryDeviceIdPage(DeviceAddress address, std::uint8_t b3,
                                            std::uint8_t* buffer, std::uint32_t length)
{
    return inquiry(address, scsi::kInquiryEvpd, scsi::kDeviceIdPage, b3, buffer, length);
}

bool EnclosureCommands::readStatusPage(DeviceAddress address, std::uint8_t page,
                                       std::uint8_t* buffer, std::uint32_t length)
{
    // The reply lands in a scratch buffer so that a failed read leaves the
    // caller's bytes (the status cache) as they were.
    std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow) std::uint8_t[length ? length : 1]());
    if (!scratch)
        return false;
    // The LUN goes into the top three bits of byte 1, and only the low six bits of the page are
    // sent, so 0xF9 goes out as 0x39. Byte 4 holds the low byte of length, so lengths must stay at
    // most 255; the 168-byte block fits.
    const std::uint8_t cdb[scsi::kCdb6] = {
        scsi::kModeSense6,
        static_cast<std::uint8_t>(address.lun << scsi::kLunShift),
        static_cast<std::uint8_t>(page & scsi::kPageCodeMask),
        0,
        static_cast<std::uint8_t>(length),
        0};
    // Uses DataIn::Whole by default, so a short reply fails here, before the copy, and a partial
    // page never reaches the caller.
    if (!sendCdb(address, cdb, scratch.get(), length, SRB_DIR_IN))
        return false;
    if (length)
        std::memcpy(buffer, scratch.get(), length);
    return true;
}

bool EnclosureCommands::sendControlCommand(DeviceAddress address, const std::uint8_t* data,
                                           std::uint8_t sub, std::uint8_t length)
{
    // Byte 8 carries the data length: 16 for the blocks, 0 for the commands that send no data.
    const std::uint8_t cdb[scsi::kCdb10] = {scsi::kVendorControl, 0, sub, 0, 0, 0, 0, 0, length, 0};
    // The cast only meets sendCdb's mutable-pointer signature; with SRB_DIR_OUT the buffer is the
    // data sent.
    return sendCdb(address, cdb, const_cast<std::uint8_t*>(data), length, SRB_DIR_OUT);
}

bool EnclosureCommands::bufferCommand(DeviceAddress address, std::uint8_t opcode, std::uint8_t id,
                                      std::uint8_t b3, std::uint8_t* buffer, std::uint16_t offset,
                                      std::uint32_t length, std::uint8_t flags)
{
    // Byte 1 is the fixed buffer mode. The offset fills bytes 4 and 5 and the length bytes 6 to 8,
    // both big-endian, and byte 9 stays zero.
    std::uint8_t cdb[scsi::kCdb10] = {opcode, scsi::kBufferMode, id, b3};
    writeBe16(&cdb[4], offset);
    writeBe24(&cdb[6], length);
    // Without a data direction the buffer and the transfer length are dropped, while the CDB still
    // states the length.
    const bool hasData = flags != SRB_DIR_NONE;
    return sendCdb(address, cdb, hasData ? buffer : nullptr, hasData ? length : 0, flags);
}

bool EnclosureCommands::readBuffer(DeviceAddress address, std::uint8_t id, std::uint8_t b3,
                                   std::uint8_t* buffer, std::uint16_t offset, std::uint32_t length)
{
    return bufferCommand(address, scsi::kReadBuffer, id, b3, buffer, offset, length, SRB_DIR_IN);
}

bool EnclosureCommands::writeBuffer(DeviceAddress address, std::uint8_t id, std::uint8_t b3,
                                    const std::uint8_t* buffer, std::uint16_t offset,
                                    std::uint32_t length)
{
    return bufferCommand(address, scsi::kWriteBuffer, id, b3, const_cast<std::uint8_t*>(buffer),
                         offset, length, SRB_DIR_OUT);
}

bool EnclosureCommands::writeBufferNoData(DeviceAddress address, std::uint8_t id, std::uint8_t b3,
                                          std::uint16_t offset, std::uint32_t length)
{
    return bufferCommand(address, scsi::kWriteBuffer, id, b3, nullptr, offset, length,
                         SRB_DIR_NONE);
}

bool EnclosureCommands::readFlash(DeviceAddress address, std::uint8_t* buffer, std::uint16_t offset,
                                  std::uint32_t length)
{
    return readBuffer(address, buffer::kFlashId, buffer::kFlashB3, buffer, offset, length);
}

bool EnclosureCommands::writeFlash(DeviceAddress address, const std::uint8_t* buffer,
                                   std::uint16_t offset, std::uint32_t length)
{
    return writeBuffer(address, buffer::kFlashId, buffer::kFlashB3, buffer, offset, length);
}

bool EnclosureCommands::writeFirmwareImage(DeviceAddress address, const std::uint8_t* buffer,
                                           std::uint16_t offset, std::uint32_t length)
{
    return writeBuffer(address, buffer::kFirmwareImageId, buffer::kFirmwareB3, buffer, offset,
                       length);
}

bool EnclosureCommands::programFirmwareImage(DeviceAddress address)
{
    // Sends no data: only the program buffer ID, with offset and length 0.
    return writeBufferNoData(address, buffer::kFirmwareProgramId, buffer::kFirmwareB3, 0, 0);
}

bool EnclosureCommands::setRaidMode(DeviceAddress address, std::uint8_t mode, std::uint8_t primary)
{
    // Mode goes in byte 3 and the primary drive in byte 4, with no data phase.
    const std::uint8_t cdb[scsi::kCdb10] = {
        scsi::kVendorControl, 0, control::kSetMode, mode, primary, 0, 0, 0, 0, 0};
    return sendCdbNoData(address, cdb);
}

bool EnclosureCommands::startRebuildFromHdd1(DeviceAddress address)
{
    constexpr std::uint8_t kMirrorHdd1Primary = 0x01;
    // Same opcode and sub-function as setRaidMode, with byte 3 set to 1, but eight bytes long; the
    // CDB length alone sets this form apart from the 10-byte one.
    const std::uint8_t cdb[scsi::kStartRebuildCdbLength] = {
        scsi::kVendorControl, 0, control::kSetMode, kMirrorHdd1Primary, 0, 0, 0, 0};
    return sendCdbNoData(address, cdb);
}

bool EnclosureCommands::selectHdd1AsSource(DeviceAddress address)
{
    // A null buffer with length 0 sends no data phase.
    return sendControlCommand(address, nullptr, control::kHdd1AsSource, 0);
}

bool EnclosureCommands::acknowledgeCompareEnd(DeviceAddress address)
{
    return sendControlCommand(address, nullptr, control::kAcknowledgeCompareEnd, 0);
}

bool EnclosureCommands::sendOperationBlock(DeviceAddress address, const ControlBlock& block)
{
    // Sends all 16 bytes of the block as data-out.
    return sendControlCommand(address, block.data(), control::kOperation, control::kBlockLength);
}

bool EnclosureCommands::setMirrorSize(DeviceAddress address, const ControlBlock& block)
{
    return sendControlCommand(address, block.data(), control::kMirrorSize, control::kBlockLength);
}

} // namespace th
