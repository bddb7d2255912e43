#pragma once

#include "device/bus_provider.h"
#include "sim/scenario.h"
#include "sim/sim_enclosure.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace th::sim {

/// A simulated SCSI bus: host adapters and, per target, a simulated device
/// built from a scenario. Time is simulated: nothing changes between calls of
/// advance() (the socket server drives advance() from the wall clock).
///
/// Not thread-safe: use one bus from one thread at a time. A device that
/// is absent or has left the bus answers SS_NO_DEVICE; a silenced one fails
/// (SS_ERR) without sense data. docs/simulator-bus.md has the details.
///
/// Fault commands (ctl): arguments separated like a shell command line; an
/// address is "H:T" (host adapter, target), a disk is 1 or 2, a fan 1 to 3.
///   status                           the bus as the simulator sees it
///   pull H:T D | insert H:T D | fail H:T D
///   badsector H:T D LBA [KIND]       a bad sector (KIND default 5); found at
///                                    once, or when a running scan reaches it
///   clearbad H:T D                   forget the disk's bad sectors
///   fan H:T F ok|fail|disable|absent | fanspeed H:T F CODE
///   temp H:T D CELSIUS               above 90 reads as a sensor error
///   overheat H:T D on|off | sensor H:T D on|off
///   mode H:T 0..4                    RAID mode (4: disks in a wrong arrangement)
///   arrangement H:T move|exchange|newtarget|candidate
///                                    a wrong disk arrangement of each kind
///   start H:T rebuild|compare|scan1|scan2 [FROM] | stop H:T
///   rate H:T BLOCKS_PER_SECOND
///   silence H:T all|block|none       stop answering all commands, only the
///                                    status block (0xF9), or answer again
///   delay MS                         every answer takes MS ms longer (at
///                                    most 60000; in-process: simulated time)
///   text H:T FIELD TEXT              FIELD: vendor, product, revision,
///                                    hdd1.vendor, hdd1.model, hdd1.revision,
///                                    hdd2.*, array.vendor, array.model,
///                                    array.revision; TEXT takes C escapes
///                                    (\r \n \t \0 \\ \xNN) or "hex:4142..."
///   mask H:T on|off                  the "HLX731 Mask" state
///   leave H:T | arrive H:T           the device leaves or returns to the bus
///   restart H:T                      power cycle (activates a written image)
///   advance MS                       steps simulated time
///   commands                         SCSI commands answered so far
class SimulatedBus {
public:
    /// Builds the bus from a parsed scenario.
    explicit SimulatedBus(Scenario scenario);
    /// Two adapters, three enclosures (one rebuilding) and the devices
    /// discovery must skip.
    SimulatedBus();
    ~SimulatedBus();
    SimulatedBus(const SimulatedBus&) = delete;
    SimulatedBus& operator=(const SimulatedBus&) = delete;

    /// Parses a scenario (JSON text) into a bus; nothing and a message on
    /// bad input.
    [[nodiscard]] static std::unique_ptr<SimulatedBus> fromJson(const QByteArray& json,
                                                                QString* error);

    /// An in-process provider over this bus; the bus must outlive it.
    [[nodiscard]] std::unique_ptr<BusProvider> makeProvider();

    /// Steps simulated time: operations progress, the scenario's script
    /// runs, a programming enclosure returns to the bus.
    void advance(std::chrono::milliseconds step);
    [[nodiscard]] std::chrono::milliseconds now() const { return now_; }

    /// Runs one fault command (grammar above). Returns the text to show;
    /// *ok false (and an error text) when the command is refused.
    QString ctl(const QStringList& args, bool* ok = nullptr);

    /// Called with true when a device arrives on the bus, false when one
    /// leaves. Returns an id for removeArrivalListener.
    int addArrivalListener(std::function<void(bool arrived)> listener);
    void removeArrivalListener(int id);

    /// Told about every script step that the bus refused.
    void setScriptErrorHandler(std::function<void(const QString&)> handler)
    {
        scriptErrors_ = std::move(handler);
    }

    [[nodiscard]] const std::vector<QString>& adapterNames() const { return adapters_; }

    /// One SCSI command. cdb is 1 to 16 bytes; for Out, payload holds the
    /// data sent (its size is the transfer length); for In, length is the
    /// transfer length.
    ExecResult exec(std::uint8_t ha, std::uint8_t target, std::uint8_t lun, Direction dir,
                    std::span<const std::uint8_t> cdb, std::uint32_t length,
                    std::span<const std::uint8_t> payload);

    /// The delay added to every answer (ctl "delay").
    [[nodiscard]] std::chrono::milliseconds answerDelay() const { return delay_; }

    /// The enclosure at ha:target, or null (typed access for tests).
    [[nodiscard]] SimEnclosure* enclosure(int ha, int target);
    /// Whether any device sits at ha:target, present on the bus or not.
    [[nodiscard]] SimDevice* device(int ha, int target);

    /// Saves configuration areas, firmware revisions and texts that survive
    /// a restart of the simulator; loads them back. Errors as values.
    [[nodiscard]] bool saveState(const QString& path, QString* error) const;
    [[nodiscard]] bool loadState(const QString& path, QString* error);

    /// True once after anything the state file keeps has changed.
    [[nodiscard]] bool takeStateDirty() { return std::exchange(stateDirty_, false); }

private:
    void notify(bool arrived);
    void advanceDevices(std::chrono::milliseconds step);
    QString runCtl(const QStringList& args, QString* error);
    QString statusText() const;

    std::vector<QString> adapters_;
    std::map<std::pair<int, int>, std::unique_ptr<SimDevice>> devices_;
    std::vector<ScriptStep> script_;
    std::size_t nextStep_ = 0;
    std::chrono::milliseconds now_{0};
    bool advancing_ = false;                  ///< inside advance(): a nested call extends it
    std::chrono::milliseconds advanceEnd_{0}; ///< where the running advance() stops
    std::chrono::milliseconds delay_{0};
    std::uint64_t commandCount_ = 0;
    std::map<int, std::function<void(bool)>> listeners_;
    int nextListener_ = 1;
    std::function<void(const QString&)> scriptErrors_;
    std::string startError_; ///< an operation of the scenario that could not start
    bool stateDirty_ = false;
};

} // namespace th::sim
