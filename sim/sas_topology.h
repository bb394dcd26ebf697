// The SAS hardware of a simulated appliance: the head unit's SAS host adapters, the expanders
// of its expansion units, their disks and the cables between them, read from a profile's
// sas.conf; and the kernel's view of it that the sandbox lays out from that description.
//
// sas.conf, one statement a line ("#" starts a comment; a value with blanks goes in double
// quotes; numbers in decimal or "0x" hex; PHYS is a phy or a range such as 16-19):
//
//   host NAME board=TEXT address=HEX [phys=N] [fw=TEXT]
//       A SAS host adapter of the head unit. NAME is "host" and its SCSI host number (host6);
//       board is the board name it reports (scsi_host's "board_name"), address its SAS
//       address, phys its number of phys (8), fw its firmware version ("16.00.01.00").
//   expander NAME address=HEX vendor=TEXT product=TEXT rev=TEXT serial=TEXT
//            [phys=N] [slots=N] [ses=HEX] [vacant=PHYS] [unit=TEXT] [board=N] [duplicate=yes]
//       An expander with its enclosure-services device. NAME labels it in this file. vendor
//       and product are its "vendor_id" and "product_id" ("Vexotron", "EU04": the product
//       string "Vexotron-EU04"), rev its running firmware revision ("0209", also the SES
//       device's INQUIRY revision), serial the module serial number of its unit serial number
//       page, phys its number of physical phys (36; the enclosure-services device sits on the
//       virtual phy numbered phys), slots the array device slots of its SES pages (0), ses the
//       SES device's SAS address (address - 1), vacant phys that DISCOVER LIST reports as
//       vacant, unit a free label of the expansion unit it belongs to, board the controller
//       board slot (1 or 2) the expander sits in: its SES pages then list two enclosure
//       services controller electronics elements, and the one of that slot sets its REPORT bit
//       (without board, the pages list none: a unit with a single controller board).
//       duplicate=yes lets it report the address (and SES address) of an expander described
//       before it, as a unit with a wrongly programmed address does; its folder under
//       /sandbox/sas is then "<address>-<NAME>".
//   disk NAME at=NODE:PHY address=HEX [slot=N]
//       A disk, block device NAME (sas12: disk id 12), on phy PHY of the host adapter or
//       expander NODE; slot shows it in that expander's array device slot N (from 0).
//   link NODE:PHYS NODE:PHYS
//       A cable: the i-th phy of the one side meets the i-th phy of the other (same count).
//       Several phys to one device make a wide port; two hosts that reach one expander see it
//       twice (multipath), as the kernel does.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct SasHost {
    std::string name;  // "host6"
    int number = 0;    // 6
    std::string board;
    uint64_t address = 0;
    int phys = 8;
    std::string firmware = "16.00.01.00";
};

struct SasExpander {
    std::string name;  // label in sas.conf
    uint64_t address = 0;
    uint64_t sesAddress = 0;
    std::string vendor, product, revision, serial, unit;
    int phys = 36;  // physical phys; the SES device is on the virtual phy `phys`
    int slots = 0;
    int board = 0;           // controller board slot reported through the SES pages, 0: none listed
    bool duplicate = false;  // reports the address of an expander described before it
    std::vector<int> vacant;
};

struct SasDisk {
    std::string name;  // block device name
    std::string node;  // host or expander it hangs on
    int phy = 0;
    uint64_t address = 0;
    int slot = -1;
};

// One end of a cable.
struct SasPhyRef {
    std::string node;
    int phy = 0;
    bool operator<(const SasPhyRef &o) const {
        return node != o.node ? node < o.node : phy < o.phy;
    }
};

struct SasTopology {
    std::vector<SasHost> hosts;
    std::vector<SasExpander> expanders;
    std::vector<SasDisk> disks;
    std::map<SasPhyRef, SasPhyRef> links;  // both directions
};

// Reads `path`. False with `*err` ("sas.conf:LINE: ...") when it is malformed or inconsistent.
bool LoadSasTopology(const std::string &path, SasTopology *out, std::string *err);

// The device folder of the simulated hardware inside a run (preload.c describes its files).
constexpr const char *kSasStateDir = "/sandbox/sas";

// Lays out the kernel's SAS transport view of `topology` under the appliance root `root`
// ("/sys/devices/...", the class folders, "/sys/block", "/dev/sgN", "/dev/bsg/...") and the
// simulated devices' state under `stateDir` (the path seen from outside the run, which the run
// sees as kSasStateDir). `hostSys` is where the host's own sysfs can be read; the first call
// for `root` puts tmpfs folders over its /sys/class, /sys/devices and /sys/block that keep the
// host's entries. A later call replaces what an earlier one laid out. False with `*err`.
bool BuildSasTree(const SasTopology &topology, const std::string &root, const std::string &hostSys,
                  const std::string &stateDir, std::string *err);
