/*
 * Checks the headers of a platform module image: a PE32 image for i386 of the EFI boot-service
 * driver subsystem, linked at the expected base with an entry point in executable code, and fit
 * to run in place from flash (no writable sections, file offsets equal to address offsets, no
 * relocations needed, within its 64 KiB slot).
 *
 * Usage: PeImageCheck <image> <expected image base>
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Reads the whole image into memory and walks it from the DOS header to the section table, proving
   at each step that the next header lies inside the file before reading it. A structural fault
   ends the run at once, since every later offset depends on it. The property checks that follow go
   through Fail, which only counts, so one run reports all mismatches. The exit status is 2 for bad
   arguments, 1 for an unreadable or rejected image and 0 when nothing failed. */
#define PE_MACHINE_I386 0x014C
#define PE32_MAGIC 0x010B
#define SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER 11
#define FILE_RELOCS_STRIPPED 0x0001
#define FILE_EXECUTABLE_IMAGE 0x0002
#define SCN_CNT_CODE 0x00000020u
#define SCN_MEM_EXECUTE 0x20000000u
#define SCN_MEM_WRITE 0x80000000u
#define PE32_OPTIONAL_HEADER_MIN 96
#define SECTION_HEADER_SIZE 40
#define IMAGE_SLOT_SIZE 0x10000u

static const char *g_path;
static int g_failures;

static void Fail(const char *what) {
    fprintf(stderr, "%s: %s\n", g_path, what);
    g_failures++;
}

/* Built byte by byte, so neither the host's byte order nor the alignment of p matters: bytes 4C 01
   give 0x014C. */
static uint16_t U16(const unsigned char *p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}

/* Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 as an
   int would overflow. */
static uint32_t U32(const unsigned char *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* Returns a heap buffer the caller must free, or NULL on failure. An empty file gives a non-null
   buffer with size 0, as the first allocation comes before the first read. */
static unsigned char *ReadAll(const char *path, size_t *size) {
    FILE *f = fopen(path, "rb");
    if (f == NULL) {
        return NULL;
    }
    unsigned char *data = NULL;
    size_t used = 0;
    size_t cap = 0;
    for (;;) {
        /* Growing a full buffer first keeps the request to fread above zero, so a count of 0 can
           only mean end of file or an error. */
        if (used == cap) {
            cap = cap ? cap * 2 : 65536;
            unsigned char *grown = realloc(data, cap);
            if (grown == NULL) {
                free(data);
                fclose(f);
                return NULL;
            }
            data = grown;
        }
        size_t n = fread(data + used, 1, cap - used, f);
        used += n;
        if (n == 0) {
            break;
        }
    }
    /* The error flag has to be fetched while the stream is still open. */
    int bad = ferror(f);
    fclose(f);
    if (bad) {
        free(data);
        return NULL;
    }
    *size = used;
    return data;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <image> <expected image base>\n", argv[0]);
        return 2;
    }
    g_path = argv[1];
    errno = 0;
    char *end = NULL;
    unsigned long expectedBase = strtoul(argv[2], &end, 0);
    /* Base 0 accepts decimal, octal and 0x forms. The upper limit matters where unsigned long has
       64 bits, because the header field has 32. */
    if (errno != 0 || end == argv[2] || *end != '\0' || expectedBase > 0xFFFFFFFFul) {
        fprintf(stderr, "%s: bad image base \"%s\"\n", argv[0], argv[2]);
        return 2;
    }

    size_t size = 0;
    unsigned char *image = ReadAll(g_path, &size);
    if (image == NULL) {
        fprintf(stderr, "%s: cannot read: %s\n", g_path, strerror(errno ? errno : EIO));
        return 1;
    }
    /* With 0x40 bytes present, the four-byte offset at 0x3C can be read. */
    if (size < 0x40 || image[0] != 'M' || image[1] != 'Z') {
        Fail("no DOS header");
        free(image);
        return 1;
    }
    uint32_t pe = U32(image + 0x3C);
    /* Testing pe against size first keeps the unsigned subtraction from wrapping. The 24 bytes are
       the signature (4) and the COFF header (20). */
    if (pe > size || size - pe < 24 || memcmp(image + pe, "PE\0\0", 4) != 0) {
        Fail("no PE signature");
        free(image);
        return 1;
    }
    const unsigned char *coff = image + pe + 4;
    uint16_t machine = U16(coff);
    uint16_t sections = U16(coff + 2);
    uint16_t optionalSize = U16(coff + 16);
    uint16_t characteristics = U16(coff + 18);
    const unsigned char *opt = coff + 20;
    size_t optOffset = (size_t)(opt - image);
    if (optionalSize < PE32_OPTIONAL_HEADER_MIN || size - optOffset < optionalSize) {
        Fail("optional header too short");
        free(image);
        return 1;
    }
    size_t sectionTable = optOffset + optionalSize;
    /* Dividing the remaining bytes counts whole headers: 100 bytes hold 2, so a count of 3 is
       refused. */
    if ((size - sectionTable) / SECTION_HEADER_SIZE < sections) {
        Fail("section table truncated");
        free(image);
        return 1;
    }

    uint16_t magic = U16(opt);
    uint32_t entry = U32(opt + 16);
    uint32_t imageBase = U32(opt + 28);
    uint32_t imageSize = U32(opt + 56);
    uint16_t subsystem = U16(opt + 68);

    if (machine != PE_MACHINE_I386) {
        Fail("machine is not i386 (0x14c)");
    }
    if (magic != PE32_MAGIC) {
        Fail("optional header magic is not PE32 (0x10b)");
    }
    if (subsystem != SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER) {
        Fail("subsystem is not EFI boot service driver (11)");
    }
    if ((characteristics & FILE_EXECUTABLE_IMAGE) == 0) {
        Fail("not marked executable");
    }
    if ((characteristics & FILE_RELOCS_STRIPPED) == 0) {
        Fail("not linked at a fixed address (relocations present)");
    }
    if (imageBase != expectedBase) {
        Fail("image base differs from its slot");
    }
    if (imageSize == 0 || imageSize > IMAGE_SLOT_SIZE) {
        Fail("image does not fit its 64 KiB slot");
    }
    if (entry == 0) {
        Fail("entry point not set");
    }

    int entryInCode = 0;
    for (uint16_t i = 0; i < sections; i++) {
        const unsigned char *s = image + sectionTable + (size_t)i * SECTION_HEADER_SIZE;
        uint32_t virtualSize = U32(s + 8);
        uint32_t address = U32(s + 12);
        uint32_t rawSize = U32(s + 16);
        uint32_t rawOffset = U32(s + 20);
        uint32_t flags = U32(s + 36);
        /* A writable section with both sizes zero occupies nothing and is accepted. */
        if ((flags & SCN_MEM_WRITE) != 0 && (virtualSize != 0 || rawSize != 0)) {
            Fail("writable section (the module runs in place from flash)");
        }
        /* A section without file data has no meaningful file offset to compare. */
        if (rawSize != 0 && rawOffset != address) {
            Fail("section file offset differs from its address");
        }
        /* Either size may be the larger. With address 0x1000 and span 0x200, entry 0x11FF is
           inside and 0x1200 is not; subtracting avoids overflow in address + span. */
        uint32_t span = virtualSize > rawSize ? virtualSize : rawSize;
        if ((flags & (SCN_MEM_EXECUTE | SCN_CNT_CODE)) != 0 && entry >= address &&
            entry - address < span) {
            entryInCode = 1;
        }
    }
    /* A zero entry was reported above and is not counted twice. */
    if (entry != 0 && !entryInCode) {
        Fail("entry point outside the code");
    }
    free(image);
    if (g_failures != 0) {
        return 1;
    }
    printf("%s: PE32 i386, subsystem %u, base 0x%08X, entry 0x%08X, %u bytes\n", g_path, subsystem,
           imageBase, imageBase + entry, imageSize);
    return 0;
}
