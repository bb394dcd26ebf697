// Common fixture of the firmware module tests: a freshly powered-on simulated machine and PEI
// environment per test, and a builder for HOB lists handed to a module in place of the real one.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/firmware/sim/machine.h"
#include "tests/firmware/sim/pei.h"

namespace fwsim {

class FirmwareTest : public ::testing::Test {
  protected:
    void SetUp() override { Machine::Get().PowerOn(); }
    // Whatever a test does, the modules must never touch hardware the board does not decode.
    void TearDown() override { EXPECT_THAT(machine().faults, ::testing::IsEmpty()); }

    static Machine &machine() { return Machine::Get(); }

    Pei pei;
};

// A HOB list laid out byte by byte (any lengths, any alignment) and sealed into a heap block of
// exactly its size, so that reading past it is caught under AddressSanitizer.
class HobBytes {
  public:
    // Appends a HOB header (and the GUID for GUID HOBs) with `length` in its length field and
    // `size` bytes in the list (default: `length`); the body is filled with the fill pattern.
    size_t Add(uint16_t type, uint16_t length, const EFI_GUID *guid = nullptr, size_t size = 0) {
        size_t offset = bytes_.size();
        bytes_.resize(offset + (size != 0 ? size : length), kFillPattern);
        EFI_HOB_GENERIC_HEADER header{type, length, 0};
        std::memcpy(&bytes_[offset], &header, std::min(sizeof(header), bytes_.size() - offset));
        if (guid != nullptr) {
            std::memcpy(&bytes_[offset + sizeof(header)], guid, sizeof(*guid));
        }
        return offset;
    }
    // A hand-off HOB first in the list; its end-of-list address is set when the list is sealed.
    void AddHandoff(size_t end_offset) {
        handoff_end_ = end_offset;
        size_t offset = Add(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
        std::memset(&bytes_[offset + 8], 0, sizeof(EFI_HOB_HANDOFF_INFO_TABLE) - 8);
    }
    size_t End() { return Add(EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER)); }
    size_t size() const { return bytes_.size(); }

    uint8_t *Seal() {
        block_.reset(new uint8_t[bytes_.size()]);
        std::memcpy(block_.get(), bytes_.data(), bytes_.size());
        if (handoff_end_ != 0) {
            EFI_PHYSICAL_ADDRESS end = reinterpret_cast<uintptr_t>(block_.get()) + handoff_end_;
            std::memcpy(block_.get() + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), &end,
                        sizeof(end));
        }
        return block_.get();
    }
    uint8_t *data() { return block_.get(); }
    std::vector<uint8_t> Snapshot() const {
        return std::vector<uint8_t>(block_.get(), block_.get() + bytes_.size());
    }

  private:
    std::vector<uint8_t> bytes_;
    size_t handoff_end_ = 0;
    std::unique_ptr<uint8_t[]> block_;
};

}  // namespace fwsim
