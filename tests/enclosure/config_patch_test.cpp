// Patching a configuration image for one expander: the placeholder address (8-byte aligned, in
// the first 1024 bytes, every occurrence) and the placeholder serial number (any offset, first
// occurrence), each with its checksum byte, and the images that cannot be patched.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enclosure/enclosure_fw.h"
#include "tests/enclosure/config_golden.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

constexpr const char *kImage = "/tmp/unit.bin";
constexpr unsigned long long kNew = 0x5001234567890abcULL;

// The address field: high 32-bit word, then low, each little-endian.
std::string Field(unsigned long long a) {
    std::string s;
    for (uint32_t w : {static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a)}) {
        for (int b = 0; b < 4; ++b) {
            s.push_back(static_cast<char>(w >> (8 * b)));
        }
    }
    return s;
}

uint8_t Sum(const std::string &s) {
    unsigned v = 0;
    for (char c : s) {
        v += static_cast<uint8_t>(c);
    }
    return static_cast<uint8_t>(v);
}

// An image of `size` bytes of a running pattern with `field` laid at each of `offsets`.
std::string Image(size_t size, const std::string &field, std::vector<size_t> offsets) {
    std::string img(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        img[i] = static_cast<char>(i * 7 + 3);
    }
    for (size_t off : offsets) {
        img.replace(off, field.size(), field);
    }
    return img;
}

// `img` with `field` written at each of `offsets` and each checksum byte `back` bytes before
// raised by the change of the field's byte sum.
std::string Patched(std::string img, const std::string &oldField, const std::string &newField,
                    std::vector<size_t> offsets, size_t back) {
    for (size_t off : offsets) {
        img.replace(off, newField.size(), newField);
        img[off - back] = static_cast<char>(static_cast<uint8_t>(img[off - back]) + Sum(newField) -
                                            Sum(oldField));
    }
    return img;
}

// Both patches of one expander give the image byte for byte as worked out by hand: a wrong
// offset, byte order or checksum position shows here, whatever the cases below derive.
TEST(ConfigPatch, BothFieldsAsTheGoldenImage) {
    struct Case {
        unsigned long long address;
        const char *serial;
        const std::string &golden;
    } const cases[] = {
        {0x5001c4500001003fULL, "P7N0000000001", configgolden::kUnit1},
        {0x5001c4500002003fULL, "P7N0000000002", configgolden::kUnit2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.serial);
        WriteFile(kImage, configgolden::kImage);
        EXPECT_EQ(VEXOFirmwareFileLsiSasAddrModify(0x500abcdef0123456ULL, c.address, kImage), 0);
        EXPECT_EQ(VEXOFirmwareFileLsiSnModify("P7N0123765489", c.serial, kImage), 0);
        EXPECT_EQ(ReadFile(kImage), c.golden);
    }
}

TEST(ConfigPatch, Address) {
    const std::string oldF = Field(ENC_CONFIG_SAS_ADDR_PLACEHOLDER);
    const std::string newF = Field(kNew);
    ASSERT_EQ(oldF, std::string("\xde\xbc\x0a\x50\x56\x34\x12\xf0", 8));  // high word first, LE
    struct Case {
        const char *what;
        size_t size;
        std::vector<size_t> at;       // where the placeholder lies
        std::vector<size_t> patched;  // where it must be replaced
        int rc;
    } cases[] = {
        {"twice, aligned", 4096, {64, 1016}, {64, 1016}, 0},
        {"first field possible with a checksum byte", 2048, {8}, {8}, 0},
        {"image shorter than the window", 100, {40}, {40}, 0},
        {"not aligned", 4096, {61}, {}, -1},
        {"past byte 1023", 4096, {1024}, {}, -1},
        {"straddling byte 1023", 4096, {1020}, {}, -1},
        {"at offset 0 only: no checksum byte", 4096, {0}, {}, -1},
        {"at offset 0 and further in", 4096, {0, 512}, {512}, 0},
        {"none", 4096, {}, {}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string img = Image(c.size, oldF, c.at);
        WriteFile(kImage, img);
        EXPECT_EQ(VEXOFirmwareFileLsiSasAddrModify(ENC_CONFIG_SAS_ADDR_PLACEHOLDER, kNew, kImage),
                  c.rc);
        EXPECT_EQ(ReadFile(kImage), Patched(img, oldF, newF, c.patched, 7));
    }
    WriteFile(kImage, "");
    EXPECT_EQ(VEXOFirmwareFileLsiSasAddrModify(ENC_CONFIG_SAS_ADDR_PLACEHOLDER, kNew, kImage), -1);
    EXPECT_EQ(VEXOFirmwareFileLsiSasAddrModify(ENC_CONFIG_SAS_ADDR_PLACEHOLDER, kNew,
                                               "/tmp/no-such-image"),
              -1);
    EXPECT_EQ(VEXOFirmwareFileLsiSasAddrModify(ENC_CONFIG_SAS_ADDR_PLACEHOLDER, kNew, nullptr), -1);
}

TEST(ConfigPatch, SerialNumber) {
    const std::string oldSn = ENC_CONFIG_SN_PLACEHOLDER;
    const std::string newSn = "M0D1234567890";
    struct Case {
        const char *what;
        size_t size;
        std::vector<size_t> at;
        std::vector<size_t> patched;
        int rc;
    } cases[] = {
        {"any offset, first occurrence only", 4096, {301, 700}, {301}, 0},
        {"begins in the window, ends past it", 4096, {1020}, {1020}, 0},
        {"begins past the window", 4096, {1024}, {}, -1},
        {"short image", 60, {20}, {20}, 0},
        {"no room for the checksum byte", 4096, {5}, {}, -1},
        {"first one with a checksum byte", 4096, {11}, {11}, 0},
        {"none", 4096, {}, {}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string img = Image(c.size, oldSn, c.at);
        WriteFile(kImage, img);
        EXPECT_EQ(VEXOFirmwareFileLsiSnModify(oldSn.c_str(), newSn.c_str(), kImage), c.rc);
        EXPECT_EQ(ReadFile(kImage), Patched(img, oldSn, newSn, c.patched, 11));
    }
    ClearSyslog();
    std::string img = Image(4096, oldSn, {300});
    WriteFile(kImage, img);
    for (const char *bad : {"M0D123456789", "M0D12345678901"}) {
        EXPECT_EQ(VEXOFirmwareFileLsiSnModify(oldSn.c_str(), bad, kImage), -1);
    }
    EXPECT_EQ(ReadFile(kImage), img);
    EXPECT_NE(WaitForSyslog("Incorrect SN length").priority, -1);
    EXPECT_EQ(VEXOFirmwareFileLsiSnModify(nullptr, newSn.c_str(), kImage), -1);
}

}  // namespace
