// The simulated machine and the host build of the modules' hardware-access layer.
#include "tests/firmware/sim/machine.h"

#include <cstdio>
#include <cstdlib>

#include "HwAccess.h"

namespace fwsim {

namespace {

constexpr uint32_t kCsrInterruptEnable = 0x01;
// Acts as a strobe in WriteHostCsr and is not stored, so ReadHostCsr does not report it back.
constexpr uint32_t kCsrInterruptGenerate = 0x04;
constexpr uint32_t kCsrReady = 0x08;
constexpr uint32_t kCsrReset = 0x10;
constexpr uint32_t kHeaderComplete = 0x80000000;
// The largest multiple of four that fits the 9-bit length field of a fragment header.
constexpr uint32_t kMaxFragment = 508;

// Goes through 128 bits because the product outgrows 64: 120 s is 1.2e11 ns, times 2.4e9 Hz gives
// 2.88e20. The result is rounded down to whole ticks.
uint64_t Scale(uint64_t ns, uint64_t hz) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * hz / kNsPerSecond);
}

std::string Hex(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Size 4 is handled apart because shifting a 32-bit value by 32 is undefined. Size 2 gives 0xFFFF.
uint32_t AllOnes(unsigned size) {
    return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
}

}  // namespace

// ---- HECI engine ----

void HeciEngine::PowerOn() {
    // The assignment below puts every member back to its default, the fault sink included, so the
    // pointer is carried across. Configuration and `responder` are lost too, so a test sets them
    // after power-on.
    std::vector<std::string> *sink = faults;
    *this = HeciEngine();
    faults = sink;
}

void HeciEngine::Fault(const std::string &what) {
    if (faults != nullptr) {
        faults->push_back("HECI: " + what);
    }
}

void HeciEngine::QueueWords(const std::vector<uint32_t> &words) {
    out_queue_.insert(out_queue_.end(), words.begin(), words.end());
}

// One slot of the buffer goes to the header, so a depth of 128 leaves 127 * 4 = 508 data bytes and
// a depth of 32 leaves 124. `me_depth` must be at least 2, or a fragment has no room for data.
void HeciEngine::QueueMessage(uint8_t host, uint8_t me, const std::vector<uint8_t> &bytes) {
    uint32_t max = (static_cast<uint32_t>(me_depth) - 1) * 4;
    if (max > kMaxFragment) {
        max = kMaxFragment;
    }
    size_t offset = 0;
    // Runs at least once, so an empty message still goes out as a lone header with length 0 and
    // the complete bit. With depth 128, 600 bytes become fragments of 508 and 92 bytes, and only
    // the second is marked complete.
    do {
        uint32_t size = static_cast<uint32_t>(std::min<size_t>(bytes.size() - offset, max));
        bool last = offset + size == bytes.size();
        // Engine address in bits 0-7, host address in bits 8-15, length from bit 16, complete flag
        // in bit 31. Eight final bytes between host 7 and engine 7 give 0x80080707.
        out_queue_.push_back(me | (host << 8) | (size << 16) | (last ? kHeaderComplete : 0));
        for (uint32_t i = 0; i < size; i += 4) {
            // Bytes are packed lowest first and the last word is padded with zeros: 01 02 03 04 05
            // becomes 0x04030201, 0x00000005.
            uint32_t word = 0;
            for (uint32_t b = 0; b < 4 && i + b < size; b++) {
                word |= static_cast<uint32_t>(bytes[offset + i + b]) << (8 * b);
            }
            out_queue_.push_back(word);
        }
        offset += size;
    } while (offset < bytes.size());
}

// The pointers are free-running 8-bit counters that wrap at 256, so the number of filled slots is
// the write pointer minus the read pointer, modulo 256.
uint32_t HeciEngine::ReadHostCsr() const {
    return (interrupt_enable_ ? kCsrInterruptEnable : 0) | (host_ready_ ? kCsrReady : 0) |
           (host_reset_ ? kCsrReset : 0) | (static_cast<uint32_t>(host_read_) << 8) |
           (static_cast<uint32_t>(host_write_) << 16) | (static_cast<uint32_t>(host_depth) << 24);
}

uint32_t HeciEngine::ReadMeCsr() const {
    bool ready = me_ready_ && !never_ready;
    return (ready ? kCsrReady : 0) | (me_reset_request_ ? kCsrReset : 0) |
           (static_cast<uint32_t>(me_read_) << 8) | (static_cast<uint32_t>(me_write_) << 16) |
           (static_cast<uint32_t>(me_depth) << 24);
}

// Buffers and pointers are cleared together, since the pointer difference must match the number of
// words held. Replies still queued are lost, while `messages` and `fragment_headers` survive for
// the test to inspect.
void HeciEngine::BeginReset(uint64_t now) {
    resets++;
    resetting_ = true;
    // Only sets the deadline; Step ends the reset on the first access at or after it.
    reset_done_at_ = now + reset_latency_ns;
    me_ready_ = false;
    me_reset_request_ = false;
    host_ready_ = false;
    host_buffer_.clear();
    host_read_ = host_write_ = 0;
    me_buffer_.clear();
    me_read_ = me_write_ = 0;
    out_queue_.clear();
    in_fragment_ = false;
    fragment_.clear();
    partial_ = HeciMessage();
    // `reset_request_after` therefore counts fragments from the latest reset.
    taken_ = 0;
}

void HeciEngine::WriteHostCsr(uint32_t value, uint64_t now) {
    interrupt_enable_ = (value & kCsrInterruptEnable) != 0;
    host_ready_ = (value & kCsrReady) != 0;
    bool reset = (value & kCsrReset) != 0;
    // Only the rising edge starts a reset, so writing the bit again while it is held neither
    // restarts the latency nor counts twice. Clearing it releases the host's side but does not end
    // a reset in progress.
    if (reset && !host_reset_) {
        host_reset_ = true;
        BeginReset(now);
    } else {
        host_reset_ = reset;
    }
    // Handled after the reset bit, so a write that starts a reset and raises the interrupt
    // together delivers nothing. The interrupt is counted even if the engine cannot take the
    // words, which then stay in the buffer.
    if ((value & kCsrInterruptGenerate) != 0) {
        interrupts++;
        if (!stalled && !never_ready && me_ready_ && !resetting_) {
            TakeHostWords();
        }
    }
}

void HeciEngine::WriteHostWindow(uint32_t value) {
    // Host ready comes from the host's own CSR write or from Step at the end of a reset. The host
    // must also have cleared its reset bit before sending.
    if (!host_ready_ || host_reset_ || resetting_ || !me_ready_ || never_ready) {
        Fault("host wrote its window while the interface was not ready");
        return;
    }
    // The refused word is dropped and the write pointer stays put, so the pointers still describe
    // the buffer.
    if (host_buffer_.size() >= host_depth) {
        Fault("host wrote a full buffer");
        return;
    }
    host_buffer_.push_back(value);
    host_write_++;
}

// Reading has a side effect: each successful read consumes a word and moves the read pointer. A
// read of an empty buffer leaves the pointer alone.
uint32_t HeciEngine::ReadMeWindow() {
    if (me_buffer_.empty()) {
        Fault("host read the engine's empty buffer");
        return 0xFFFFFFFF;
    }
    uint32_t word = me_buffer_.front();
    me_buffer_.pop_front();
    me_read_++;
    return word;
}

void HeciEngine::TakeHostWords() {
    // Readiness is checked on each pass because TakeFragment may withdraw it to request a reset;
    // the remaining words then stay until that reset clears them.
    while (!host_buffer_.empty() && me_ready_) {
        uint32_t word = host_buffer_.front();
        host_buffer_.pop_front();
        host_read_++;
        if (!in_fragment_) {
            header_ = word;
            uint32_t length = (word >> 16) & 0x1FF;
            // The header's slot is not available for data, so a depth of 128 allows 508 bytes. An
            // oversized fragment is recorded as a fault but still taken.
            if (length > (static_cast<uint32_t>(host_depth) - 1) * 4) {
                Fault("fragment of " + std::to_string(length) + " bytes exceeds the buffer");
            }
            fragment_.clear();
            // No data word follows such a header, so the fragment is passed on at once; otherwise
            // the next header would be consumed as data.
            if (length == 0) {
                TakeFragment(header_, fragment_);
            } else {
                in_fragment_ = true;
            }
            continue;
        }
        uint32_t length = (header_ >> 16) & 0x1FF;
        // Stops at the stated length, which drops the padding: with length 5 the second word
        // contributes one byte.
        for (int b = 0; b < 4 && fragment_.size() < length; b++) {
            fragment_.push_back(static_cast<uint8_t>(word >> (8 * b)));
        }
        if (fragment_.size() == length) {
            in_fragment_ = false;
            TakeFragment(header_, fragment_);
        }
    }
    // The loop has drained the buffer by now, so an open fragment means the host signalled before
    // writing all its words. The state is kept, and later words continue the same fragment.
    if (in_fragment_ && me_ready_) {
        Fault("host raised its interrupt with a partial fragment in the buffer");
    }
}

// Collects fragments in `partial_` until one carries the complete bit, then records the message
// and queues the answer. Without a `responder` the message is recorded but goes unanswered.
void HeciEngine::TakeFragment(uint32_t header, const std::vector<uint8_t> &bytes) {
    fragment_headers.push_back(header);
    partial_.me = static_cast<uint8_t>(header);
    partial_.host = static_cast<uint8_t>(header >> 8);
    partial_.bytes.insert(partial_.bytes.end(), bytes.begin(), bytes.end());
    if ((header & kHeaderComplete) != 0) {
        HeciMessage message = partial_;
        partial_ = HeciMessage();
        messages.push_back(message);
        if (responder) {
            // The reply reuses the address pair of the request. It waits in `out_queue_` until
            // Step moves it into the engine's buffer.
            QueueMessage(message.host, message.me, responder(message));
        }
    }
    taken_++;
    // Zero and negative values disable this. A message completed by the triggering fragment has
    // already been recorded and answered, but Step holds its reply back while the engine is not
    // ready, and the reset discards it.
    if (reset_request_after > 0 && taken_ == reset_request_after) {
        // The engine gives up on the current message and asks the host to reset the link.
        me_reset_request_ = true;
        me_ready_ = false;
        partial_ = HeciMessage();
        in_fragment_ = false;
        if (!reset_request_repeats) {
            reset_request_after = -1;
        }
    }
}

void HeciEngine::Step(uint64_t now) {
    if (stalled || never_ready) {
        return;
    }
    // Both sides come up ready here, and the host sees its own ready bit set by the end of the
    // reset. Words can start to flow within the same step.
    if (resetting_ && now >= reset_done_at_) {
        resetting_ = false;
        me_ready_ = true;
        host_ready_ = true;
    }
    if (!me_ready_ || resetting_) {
        return;
    }
    // The limit applies per call, not per nanosecond, so a long pause moves no more words than a
    // single register access. A full buffer holds the rest back until the host reads.
    for (size_t n = 0; n < words_per_step && !out_queue_.empty() && me_buffer_.size() < me_depth;
         n++) {
        me_buffer_.push_back(out_queue_.front());
        out_queue_.pop_front();
        me_write_++;
    }
}

// ---- machine ----

Machine &Machine::Get() {
    // One shared instance, because the hardware-access functions below are free functions with no
    // context argument. State carries over between tests unless PowerOn is called.
    static Machine machine;
    return machine;
}

uint32_t Machine::Get32(const std::array<uint8_t, 4096> &cfg, unsigned reg) {
    return static_cast<uint32_t>(cfg[reg]) | (static_cast<uint32_t>(cfg[reg + 1]) << 8) |
           (static_cast<uint32_t>(cfg[reg + 2]) << 16) |
           (static_cast<uint32_t>(cfg[reg + 3]) << 24);
}

void Machine::Put32(std::array<uint8_t, 4096> &cfg, unsigned reg, uint32_t value) {
    for (unsigned i = 0; i < 4; i++) {
        cfg[reg + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void Machine::Put16(std::array<uint8_t, 4096> &cfg, unsigned reg, uint16_t value) {
    cfg[reg] = static_cast<uint8_t>(value);
    cfg[reg + 1] = static_cast<uint8_t>(value >> 8);
}

void Machine::SetControllerHub(uint16_t device_id, uint8_t revision) {
    Put16(lpc, 0x02, device_id);
    lpc[0x08] = revision;
}

void Machine::PowerOn() {
    now_ns = 0;
    access_ns = 100;
    pause_ns = 10000;
    tsc_hz = 2400000000;
    tsc_at_power_on = 0x123456789;
    time_limit_ns = 120 * kNsPerSecond;

    lpc.fill(0);
    Put16(lpc, 0x00, 0x1D5C);
    SetControllerHub(0x8C4E, 0);
    Put32(lpc, 0x40, 0x00000401);  // ACPI base 0x400 (bit 0: I/O space)
    lpc[0x44] = 0x80;              // ACPI decoding on
    Put32(lpc, 0xF0, 0xFED1C001);  // root-complex base, enabled

    heci.fill(0);
    heci_present = true;
    Put16(heci, 0x00, 0x1D5C);
    Put16(heci, 0x02, 0x1E3A);
    // The base is assigned, but the command register at 0x04 stays zero, so the HECI registers are
    // not decoded until its memory-space bit (0x02) is set.
    Put32(heci, 0x10, 0xFE9F0000);
    heci[0xA0] = 0x03;
    SetFirmwareStatus(0x00000205);  // normal state, initialisation complete

    // This leaves bit 7 of register 0x3404 clear, so the event timer is not decoded at power-on.
    rcrb.fill(0);
    hpet_config = 0;
    hpet_counter_at_enable = 0;
    hpet_enabled_at_ = 0;
    hpet_running_ = false;

    pm1_status = 0;
    pm1_control = 0;
    pm_timer_stuck = false;

    chip.fill(0);
    chip_present = true;
    chip_failing_reads.clear();
    smbus.clear();

    faults.clear();
    io_accesses = 0;
    // Must come before the engine's own PowerOn, which preserves whatever pointer it finds.
    engine.faults = &faults;
    engine.PowerOn();
}

void Machine::Fault(const std::string &what) {
    faults.push_back(what);
}

// The access functions call this before they decode, so an access sees the engine as it stands
// after the time it costs.
void Machine::Advance(uint64_t ns) {
    now_ns += ns;
    engine.Step(now_ns);
    if (now_ns > time_limit_ns) {
        std::fprintf(stderr, "simulated machine: %llu s passed, the module under test hangs\n",
                     static_cast<unsigned long long>(now_ns / kNsPerSecond));
        // Aborts instead of recording a fault, because a module stuck in a loop would not return
        // to the test that checks the list.
        std::abort();
    }
}

// Starts from a nonzero value, so only differences are meaningful: 1 ms is 2,400,000 ticks at the
// default rate.
uint64_t Machine::Tsc() const {
    return tsc_at_power_on + Scale(now_ns, tsc_hz);
}

// The count gathered before the latest start plus the ticks since then; while stopped it stands
// still.
uint64_t Machine::HpetCounter() const {
    return hpet_counter_at_enable + (hpet_running_ ? Scale(now_ns - hpet_enabled_at_, kHpetHz) : 0);
}

// A 24-bit counter at 3579545 Hz that wraps about every 4.7 s. When stuck it returns a constant,
// so a wait based on it makes no progress.
uint32_t Machine::PmTimer() const {
    return pm_timer_stuck ? 0x00ABCDEF : static_cast<uint32_t>(Scale(now_ns, 3579545) & 0xFFFFFF);
}

// Returns 0 when decoding is disabled. The mask aligns the base to 16 KiB: 0xFED1C001 gives
// 0xFED1C000.
uint32_t Machine::RcbaBase() const {
    uint32_t rcba = Get32(lpc, 0xF0);
    return (rcba & 1) != 0 ? rcba & ~0x3FFFu : 0;
}

bool Machine::HpetDecoded() const {
    return RcbaBase() != 0 && (rcrb[0x3404] & 0x80) != 0;
}

// The low two bits select one of four bases 4 KiB apart: 0x81 in the register enables the timer at
// 0xFED01000.
uint64_t Machine::HpetBase() const {
    return 0xFED00000u + (rcrb[0x3404] & 3u) * 0x1000u;
}

// Tries configuration space, root-complex registers, event timer and HECI in that order. A
// misaligned access is recorded and then still decoded.
uint32_t Machine::MmioRead(uint64_t address, unsigned size) {
    Advance(access_ns);
    if (address % size != 0) {
        Fault("unaligned read at " + Hex(address));
    }
    if (address >= kPciWindow && address < kPciWindow + 0x10000000) {
        // The offset holds bus, device, function and register: 0x800B0040 gives offset 0xB0040,
        // which is device 22, function 0, register 0x40.
        uint64_t offset = address - kPciWindow;
        unsigned bus = static_cast<unsigned>(offset >> 20);
        unsigned device = static_cast<unsigned>((offset >> 15) & 31);
        unsigned function = static_cast<unsigned>((offset >> 12) & 7);
        unsigned reg = static_cast<unsigned>(offset & 0xFFF);
        const std::array<uint8_t, 4096> *cfg = nullptr;
        if (bus == 0 && device == 31 && function == 0) {
            cfg = &lpc;
        } else if (bus == 0 && device == 22 && function == 0 && heci_present) {
            cfg = &heci;
        }
        // An absent device reads as all ones without a fault, as on real PCI, so a module may
        // probe for it. Clearing `heci_present` uses this path.
        if (cfg == nullptr || reg + size > 4096) {
            return AllOnes(size);
        }
        uint32_t value = 0;
        for (unsigned i = 0; i < size; i++) {
            value |= static_cast<uint32_t>((*cfg)[reg + i]) << (8 * i);
        }
        return value;
    }
    uint32_t rcba = RcbaBase();
    if (rcba != 0 && address >= rcba && address + size <= rcba + rcrb.size()) {
        uint32_t value = 0;
        for (unsigned i = 0; i < size; i++) {
            value |= static_cast<uint32_t>(rcrb[address - rcba + i]) << (8 * i);
        }
        return value;
    }
    // Accesses of other widths fall through and end as a fault. Each half of the counter is
    // sampled at the time of its own read.
    if (HpetDecoded() && address >= HpetBase() && address < HpetBase() + 0x400 && size == 4) {
        switch (address - HpetBase()) {
            case 0x10:
                return hpet_config;
            case 0xF0:
                return static_cast<uint32_t>(HpetCounter());
            case 0xF4:
                return static_cast<uint32_t>(HpetCounter() >> 32);
            default:
                return 0;
        }
    }
    uint32_t bar = HeciBar();
    if (heci_present && (heci[0x04] & 0x02) != 0 && address >= bar && address < bar + 0x10 &&
        size == 4) {
        switch (address - bar) {
            case 0x4:
                return engine.ReadHostCsr();
            case 0x8:
                return engine.ReadMeWindow();
            case 0xC:
                return engine.ReadMeCsr();
            default:
                Fault("read of the HECI host window");
                return 0;
        }
    }
    Fault("read of unmapped address " + Hex(address));
    return AllOnes(size);
}

void Machine::MmioWrite(uint64_t address, unsigned size, uint32_t value) {
    Advance(access_ns);
    if (address % size != 0) {
        Fault("unaligned write at " + Hex(address));
    }
    if (address >= kPciWindow && address < kPciWindow + 0x10000000) {
        uint64_t offset = address - kPciWindow;
        unsigned bus = static_cast<unsigned>(offset >> 20);
        unsigned device = static_cast<unsigned>((offset >> 15) & 31);
        unsigned function = static_cast<unsigned>((offset >> 12) & 7);
        unsigned reg = static_cast<unsigned>(offset & 0xFFF);
        std::array<uint8_t, 4096> *cfg = nullptr;
        if (bus == 0 && device == 31 && function == 0) {
            cfg = &lpc;
        } else if (bus == 0 && device == 22 && function == 0 && heci_present) {
            cfg = &heci;
        }
        // Bytes are stored with no read-only protection. Bases and enable bits are looked up
        // afresh on each access, so a write that moves a window takes effect from the next one.
        // Writes to absent devices vanish without a fault.
        if (cfg != nullptr && reg + size <= 4096) {
            for (unsigned i = 0; i < size; i++) {
                (*cfg)[reg + i] = static_cast<uint8_t>(value >> (8 * i));
            }
        }
        return;
    }
    uint32_t rcba = RcbaBase();
    if (rcba != 0 && address >= rcba && address + size <= rcba + rcrb.size()) {
        for (unsigned i = 0; i < size; i++) {
            rcrb[address - rcba + i] = static_cast<uint8_t>(value >> (8 * i));
        }
        return;
    }
    if (HpetDecoded() && address >= HpetBase() && address < HpetBase() + 0x400 && size == 4) {
        // Writes to the timer's other registers are ignored without a fault.
        if (address - HpetBase() == 0x10) {
            bool enable = (value & 1) != 0;
            // Only a change of the enable bit matters; rewriting it while running leaves the count
            // undisturbed.
            if (enable && !hpet_running_) {
                hpet_enabled_at_ = now_ns;
                hpet_running_ = true;
            } else if (!enable && hpet_running_) {
                // The count must be saved before the running flag drops, because HpetCounter adds
                // the elapsed ticks only while it is set. After one second of running it holds
                // 14318180, and a restart continues from there.
                hpet_counter_at_enable = HpetCounter();
                hpet_running_ = false;
            }
            hpet_config = value;
        }
        return;
    }
    uint32_t bar = HeciBar();
    if (heci_present && (heci[0x04] & 0x02) != 0 && address >= bar && address < bar + 0x10 &&
        size == 4) {
        switch (address - bar) {
            case 0x0:
                engine.WriteHostWindow(value);
                return;
            case 0x4:
                engine.WriteHostCsr(value, now_ns);
                return;
            default:
                Fault("write to an engine register of HECI");
                return;
        }
    }
    Fault("write of unmapped address " + Hex(address));
}

uint32_t Machine::IoRead(uint16_t port, unsigned size) {
    Advance(access_ns);
    io_accesses++;
    // The mask drops the I/O-space flag and aligns to 128 ports: 0x401 gives 0x400.
    uint16_t base = static_cast<uint16_t>(Get32(lpc, 0x40) & 0xFF80);
    if ((lpc[0x44] & 0x80) != 0 && base != 0 && port >= base && port < base + 0x80) {
        unsigned offset = port - base;
        // Offset and width must both match. Reading port 0x408 with 4 bytes gives the timer at the
        // default base, while 2 bytes there record a fault and return 0xFFFF.
        if (offset == 0 && size == 2) {
            return pm1_status;
        }
        if (offset == 4 && size == 4) {
            return pm1_control;
        }
        if (offset == 8 && size == 4) {
            return PmTimer();
        }
    }
    Fault("read of I/O port " + Hex(port));
    return AllOnes(size);
}

void Machine::IoWrite(uint16_t port, unsigned size, uint32_t value) {
    Advance(access_ns);
    io_accesses++;
    uint16_t base = static_cast<uint16_t>(Get32(lpc, 0x40) & 0xFF80);
    if ((lpc[0x44] & 0x80) != 0 && base != 0 && port >= base && port < base + 0x80) {
        unsigned offset = port - base;
        if (offset == 0 && size == 2) {
            // With 0x8001 pending, writing 0x0001 leaves 0x8000.
            pm1_status = static_cast<uint16_t>(pm1_status & ~value);  // write 1 to clear
            return;
        }
        if (offset == 4 && size == 4) {
            pm1_control = value;
            return;
        }
    }
    // Also reached for writes to the timer at offset 8, which can only be read.
    Fault("write of I/O port " + Hex(port));
}

}  // namespace fwsim

// ---- the hardware-access layer of the host build ----

using fwsim::Machine;

// These functions forward to the shared machine and pass the width in bytes, which takes part in
// the decoding.
UINT8 IoRead8(UINT16 Port) {
    return static_cast<UINT8>(Machine::Get().IoRead(Port, 1));
}
UINT16 IoRead16(UINT16 Port) {
    return static_cast<UINT16>(Machine::Get().IoRead(Port, 2));
}
UINT32 IoRead32(UINT16 Port) {
    return Machine::Get().IoRead(Port, 4);
}
VOID IoWrite8(UINT16 Port, UINT8 Value) {
    Machine::Get().IoWrite(Port, 1, Value);
}
VOID IoWrite16(UINT16 Port, UINT16 Value) {
    Machine::Get().IoWrite(Port, 2, Value);
}
VOID IoWrite32(UINT16 Port, UINT32 Value) {
    Machine::Get().IoWrite(Port, 4, Value);
}

// The 8-bit and 16-bit forms reach configuration space and root-complex registers; the event timer
// and HECI answer 32-bit accesses only.
UINT8 MmioRead8(UINTN Address) {
    return static_cast<UINT8>(Machine::Get().MmioRead(Address, 1));
}
UINT16 MmioRead16(UINTN Address) {
    return static_cast<UINT16>(Machine::Get().MmioRead(Address, 2));
}
UINT32 MmioRead32(UINTN Address) {
    return Machine::Get().MmioRead(Address, 4);
}
VOID MmioWrite8(UINTN Address, UINT8 Value) {
    Machine::Get().MmioWrite(Address, 1, Value);
}
VOID MmioWrite16(UINTN Address, UINT16 Value) {
    Machine::Get().MmioWrite(Address, 2, Value);
}
VOID MmioWrite32(UINTN Address, UINT32 Value) {
    Machine::Get().MmioWrite(Address, 4, Value);
}

// Time moves before the sample, so a loop that polls nothing else still progresses: by default
// successive reads are 100 ns, or 240 ticks, apart.
UINT64 ReadTsc(VOID) {
    Machine &machine = Machine::Get();
    machine.Advance(machine.access_ns);
    return machine.Tsc();
}

// At the default 10 us per pause, waiting out the default 5 ms reset takes about 500 pauses.
VOID CpuPause(VOID) {
    Machine &machine = Machine::Get();
    machine.Advance(machine.pause_ns);
}
