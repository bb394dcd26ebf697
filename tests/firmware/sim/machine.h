// The simulated machine behind the platform modules' hardware-access layer in the host tests:
// PCI configuration space of devices 0:31.0 and 0:22.0, the root-complex registers, the
// high-precision event timer, the ACPI registers with the power-management timer, the
// time-stamp counter, a management engine behind the HECI registers and a hardware-monitor chip
// on the SMBus. Time is simulated: every access advances it a little, a spin-loop hint more.
//
// Anything the modules touch that a real board would not decode is recorded in `faults`; tests
// expect that list to stay empty.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace fwsim {

constexpr uint64_t kPciWindow = 0x80000000;
constexpr uint64_t kLpcConfig = 0x800F8000;   // bus 0, device 31, function 0
constexpr uint64_t kHeciConfig = 0x800B0000;  // bus 0, device 22, function 0
constexpr uint64_t kNsPerSecond = 1000000000;

struct HeciMessage {
    uint8_t host = 0;
    uint8_t me = 0;
    std::vector<uint8_t> bytes;
};

// The engine side of the HECI interface: two circular buffers of 32-bit slots (host to engine and
// engine to host) with 8-bit read and write pointers, the two control/status registers and the
// reset handshake. The engine takes the host's fragments when the host raises an interrupt,
// reassembles messages and answers them through `responder`; it puts its own words into its
// buffer a few at a time as simulated time passes.
class HeciEngine {
  public:
    // Configuration.
    uint8_t host_depth = 128;
    uint8_t me_depth = 128;
    bool stalled = false;      // takes nothing, sends nothing, never finishes a reset
    bool never_ready = false;  // engine ready stays clear (and resets never finish)
    uint64_t reset_latency_ns = 5000000;
    int reset_request_after = -1;  // asks for a reset after taking this many more fragments
    bool reset_request_repeats = false;
    size_t words_per_step = 2;  // words moved into the engine's buffer per access
    std::function<std::vector<uint8_t>(const HeciMessage &)> responder;

    // Observations.
    std::vector<HeciMessage> messages;
    std::vector<uint32_t> fragment_headers;
    int resets = 0;
    int interrupts = 0;

    void PowerOn();
    // Words the engine will put into its buffer, as they are (for malformed fragments).
    void QueueWords(const std::vector<uint32_t> &words);
    // A message the engine will send, split into fragments that fit its buffer.
    void QueueMessage(uint8_t host, uint8_t me, const std::vector<uint8_t> &bytes);
    size_t QueuedWords() const { return out_queue_.size(); }
    // The engine asks the host to reset the interface (and drops out of ready until it does).
    void RequestReset() {
        me_reset_request_ = true;
        me_ready_ = false;
    }

    uint32_t ReadHostCsr() const;
    void WriteHostCsr(uint32_t value, uint64_t now);
    void WriteHostWindow(uint32_t value);
    uint32_t ReadMeCsr() const;
    uint32_t ReadMeWindow();
    void Step(uint64_t now);

    std::vector<std::string> *faults = nullptr;

  private:
    void TakeHostWords();
    void TakeFragment(uint32_t header, const std::vector<uint8_t> &bytes);
    void BeginReset(uint64_t now);
    void Fault(const std::string &what);

    bool host_ready_ = false;
    bool host_reset_ = false;
    bool interrupt_enable_ = false;
    bool me_ready_ = true;
    bool me_reset_request_ = false;
    bool resetting_ = false;
    uint64_t reset_done_at_ = 0;
    std::deque<uint32_t> host_buffer_;
    uint8_t host_read_ = 0;
    uint8_t host_write_ = 0;
    std::deque<uint32_t> me_buffer_;
    uint8_t me_read_ = 0;
    uint8_t me_write_ = 0;
    std::deque<uint32_t> out_queue_;
    // Reassembly of the host's fragments.
    int taken_ = 0;
    bool in_fragment_ = false;
    uint32_t header_ = 0;
    std::vector<uint8_t> fragment_;
    HeciMessage partial_;
};

struct SmbusOperation {
    unsigned address;
    unsigned command;
    int operation;
    bool pec;
    uint64_t length;
    uint8_t value;  // byte read or written
};

class Machine {
  public:
    static Machine &Get();

    // Every test starts from here: the board as the platform firmware leaves it before the
    // modules run.
    void PowerOn();

    // Time.
    uint64_t now_ns = 0;
    uint64_t access_ns = 100;
    uint64_t pause_ns = 10000;
    uint64_t tsc_hz = 2400000000;
    uint64_t tsc_at_power_on = 0x123456789;
    uint64_t time_limit_ns = 120 * kNsPerSecond;  // a module still spinning by then hangs
    void Advance(uint64_t ns);
    uint64_t Tsc() const;

    // PCI configuration space (4 KiB each).
    std::array<uint8_t, 4096> lpc{};
    std::array<uint8_t, 4096> heci{};
    bool heci_present = true;
    static uint32_t Get32(const std::array<uint8_t, 4096> &cfg, unsigned reg);
    static void Put32(std::array<uint8_t, 4096> &cfg, unsigned reg, uint32_t value);
    static void Put16(std::array<uint8_t, 4096> &cfg, unsigned reg, uint16_t value);
    void SetControllerHub(uint16_t device_id, uint8_t revision);
    void SetFirmwareStatus(uint32_t value) { Put32(heci, 0x40, value); }
    uint32_t HeciBar() const { return Get32(heci, 0x10) & ~0xFu; }

    // Root-complex registers (16 KiB at the base in 0:31.0 register 0xF0).
    std::array<uint8_t, 0x4000> rcrb{};

    // High-precision event timer.
    uint64_t hpet_counter_at_enable = 0;
    static constexpr uint64_t kHpetHz = 14318180;
    uint64_t HpetCounter() const;
    uint32_t hpet_config = 0;

    // ACPI registers at the base in 0:31.0 register 0x40 (decoded when register 0x44 bit 7 is
    // set).
    uint16_t pm1_status = 0;
    uint32_t pm1_control = 0;
    bool pm_timer_stuck = false;
    uint32_t PmTimer() const;

    // Hardware-monitor chip at SMBus address 0x2C.
    std::array<uint8_t, 256> chip{};
    bool chip_present = true;
    std::set<unsigned> chip_failing_reads;
    std::vector<SmbusOperation> smbus;

    HeciEngine engine;
    std::vector<std::string> faults;
    uint64_t io_accesses = 0;

    // Access decoding for the host build of the hardware-access layer.
    uint32_t MmioRead(uint64_t address, unsigned size);
    void MmioWrite(uint64_t address, unsigned size, uint32_t value);
    uint32_t IoRead(uint16_t port, unsigned size);
    void IoWrite(uint16_t port, unsigned size, uint32_t value);

  private:
    void Fault(const std::string &what);
    uint64_t HpetBase() const;
    bool HpetDecoded() const;
    uint32_t RcbaBase() const;
    uint64_t hpet_enabled_at_ = 0;
    bool hpet_running_ = false;
};

}  // namespace fwsim
