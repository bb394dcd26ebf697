// Writes the kernel's SAS transport view of a SasTopology into a run's sysfs, with the state
// folders of the simulated expanders (the description itself is read by sas_topology.cpp).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "sim/dir_entries.h"
#include "sim/sas_topology.h"

namespace fs = std::filesystem;

namespace {

// Device numbers of the run's nodes: the SCSI generic driver's fixed major, and a major for
// the bsg nodes that the device-simulation layer recognises (the real one is dynamic).
constexpr unsigned kSgMajor = 21;
constexpr unsigned kBsgMajor = 239;

// Where the simulated adapters sit in the device tree: a PCI root of their own.
constexpr const char *kPciRoot = "pci0000:80";

// The class folders that the simulation owns; the host's of the same name are hidden.
const char *const kOwnClasses[] = {
    "bsg",     "enclosure", "sas_device",  "sas_end_device", "sas_expander", "sas_host",
    "sas_phy", "sas_port",  "scsi_device", "scsi_generic",   "scsi_host",
};

// Zero padding makes the text 16 digits at any value, so 0x5000c500 gives "000000005000c500".
// StateKey relies on that fixed width for its folder names.
std::string Hex16(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
    return buf;
}

std::string SysfsAddress(uint64_t v) {
    return "0x" + Hex16(v) + "\n";
}

// Relative link text from the folder `fromDir` to `to` (both absolute).
std::string Relative(const std::string &fromDir, const std::string &to) {
    // The path is worked out from the text alone, so the target need not exist yet. From
    // "/sys/class/sas_port" to "/sys/devices/pci0000:80/x" it gives "../../devices/pci0000:80/x".
    return fs::path(to).lexically_relative(fs::path(fromDir)).string();
}

// Writes the file `name` of the folder `dir` with `text` and `mode`.
void PutFile(const std::string &dir, const char *name, const std::string &text,
             mode_t mode = 0644) {
    // The folder must exist already, because nothing here creates it. The chmod comes after the
    // file is written, so the final mode is `mode` whatever the umask took away when the stream
    // created it.
    std::string p = dir + "/" + name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    chmod(p.c_str(), mode);
}

// Lays out one topology. Build makes the state folders first, then walks each host's domain: Ports
// groups the phys of a node, disks are written at once by AddEndDevice, and expanders wait in the
// domain's queue until AddExpander lays them out and queues those behind them. File, Link and Node
// do the writing and keep the first error in `failure_`, which Build reports at the end. Paths
// passed to them start at the run's own "/" and get `root_` put in front.
class TreeWriter {
  public:
    // The topology is held by reference, and the pointers in Attached, Pending and Domain lead
    // into it, so it must outlive the writer and stay unchanged during Build.
    TreeWriter(const SasTopology &t, std::string root, std::string state)
        : t_(t), root_(std::move(root)), state_(std::move(state)) {}

    bool Build(std::string *err);

  private:
    // What a phy is cabled to. Only the pointer that matches `kind` is set; the others stay null,
    // and with kNone all three are null.
    struct Attached {
        enum Kind { kNone, kDisk, kExpander, kHost } kind = kNone;
        const SasDisk *disk = nullptr;
        const SasExpander *expander = nullptr;
        const SasHost *host = nullptr;
        int phy = 0;  // the phy on the other side
        // Identifies the device for grouping phys into ports. The prefix keeps a disk and an
        // expander that share a name from being taken for one device.
        std::string Key() const {
            switch (kind) {
                case kDisk:
                    return "d:" + disk->name;
                case kExpander:
                    return "x:" + expander->name;
                case kHost:
                    return "h:" + host->name;
                default:
                    return "";
            }
        }
    };
    // One port as seen from the near side: `phys` holds that node's own phy numbers in rising
    // order, and `remote` describes what the first of them reaches.
    struct Port {
        std::vector<int> phys;
        Attached remote;
        bool ses = false;  // the expander's own enclosure-services device (virtual phy)
    };
    // An expander found behind a port, to be laid out in its turn.
    struct Pending {
        std::string parent;  // the port folder it hangs in
        const SasExpander *x = nullptr;
        // Numbers on the expander's own side of the cable, whereas `parentPhy` is the first phy on
        // the parent's side.
        std::set<int> upstream;  // its phys toward the parent
        int parentPhy = 0;
    };
    // Per host: the SCSI domain that the adapter discovers, breadth first as the adapter's
    // firmware reports it.
    struct Domain {
        const SasHost *host = nullptr;
        // The counters start again for each host, which is harmless because the names built from
        // them carry the host number. `nextPort` numbers the host's own ports only; an expander
        // counts its ports itself. `nextTarget` is shared by disks and enclosure-services devices.
        int nextPort = 0, nextExpander = 0, nextTarget = 0;
        std::set<std::string> seen;  // expanders already in the domain
        std::deque<Pending> queue;
    };

    Attached AttachedTo(const std::string &node, int phy) const;
    std::vector<Port> Ports(const std::string &node, int phys, const std::set<int> &upstream,
                            const Domain &d) const;
    void Phys(const std::string &dir, const std::string &prefix, int count, uint64_t address);
    void PortFolder(const std::string &dir, const std::string &name, const std::string &phyPrefix,
                    const std::vector<int> &phys);
    void Enqueue(Domain &d, const std::string &portDir, const std::string &from,
                 const SasExpander &x, const std::vector<int> &phys);
    void AddExpander(Domain &d, const Pending &p);
    // Returns the SCSI generic name of an enclosure-services device.
    std::string AddEndDevice(Domain &d, const std::string &portDir, const std::string &name,
                             const SasDisk *disk, const SasExpander *ses, int parentPhy);

    void File(const std::string &path, const std::string &text);
    void Link(const std::string &path, const std::string &target);
    void ClassLink(const char *cls, const std::string &target);
    void Node(const std::string &path, unsigned major, unsigned minor, const std::string &dev);
    // The expander's folder name: its address, and for one that duplicates another's address
    // also its label.
    static std::string StateKey(const SasExpander &x) {
        // The label is needed since two expanders with one address would otherwise share a state
        // folder and overwrite each other's files. For address 0x500 and name "b" a duplicate gets
        // "0000000000000500-b".
        return x.duplicate ? Hex16(x.address) + "-" + x.name : Hex16(x.address);
    }
    std::string StateDir(const SasExpander &x) const { return state_ + "/" + StateKey(x); }
    void ExpanderState(const SasExpander &x);
    void SesPages(const SasExpander &x, std::string *elements, std::string *status) const;
    std::string DiscoverPhys(const SasExpander &x) const;

    const SasTopology &t_;
    std::string root_, state_;
    // Minor numbers for the sg and bsg nodes. They run on across all hosts, so no two nodes of a
    // run get the same device number.
    int nextSg_ = 0, nextBsg_ = 0;
    std::set<std::string> stateMade_;
    // The first error only. Later ones are often consequences of it, so File, Link and Node leave
    // a message that is already there.
    std::string failure_;
};

// Disks are looked up before cables, so a disk placed on a phy hides a link recorded for it. For a
// disk `phy` stays 0, and a phy with neither disk nor link comes back as kNone.
TreeWriter::Attached TreeWriter::AttachedTo(const std::string &node, int phy) const {
    Attached a;
    for (const auto &disk : t_.disks) {
        if (disk.node == node && disk.phy == phy) {
            a.kind = Attached::kDisk;
            a.disk = &disk;
            return a;
        }
    }
    // The map is searched by this end of the cable and yields the far end. If the far node's name
    // matches no expander or host, the kind stays kNone and callers treat the phy as empty.
    auto it = t_.links.find(SasPhyRef{node, phy});
    if (it == t_.links.end()) {
        return a;
    }
    a.phy = it->second.phy;
    for (const auto &x : t_.expanders) {
        if (x.name == it->second.node) {
            a.kind = Attached::kExpander;
            a.expander = &x;
        }
    }
    for (const auto &h : t_.hosts) {
        if (h.name == it->second.node) {
            a.kind = Attached::kHost;
            a.host = &h;
        }
    }
    return a;
}

// The ports the node's phys form toward what it reaches (phys to the same device make one
// wide port), in the order of their first phy; `upstream` phys lead back to the parent.
std::vector<TreeWriter::Port> TreeWriter::Ports(const std::string &node, int phys,
                                                const std::set<int> &upstream,
                                                const Domain &d) const {
    std::vector<Port> ports;
    for (int p = 0; p < phys; ++p) {
        if (upstream.count(p) != 0) {
            continue;
        }
        // Only reads the domain: marking expanders as seen is left to Enqueue, so all phys toward
        // a new expander still pass the test below and can join one port.
        Attached a = AttachedTo(node, p);
        if (a.kind == Attached::kNone || a.kind == Attached::kHost ||
            (a.kind == Attached::kExpander && d.seen.count(a.expander->name) != 0)) {
            continue;  // nothing there, another initiator, or a loop back into the domain
        }
        // Phys need not be neighbours to share a port. With phys 0, 1 and 5 on expander A and phy
        // 2 on a disk, the result is {0, 1, 5} and then {2}.
        auto it = std::find_if(ports.begin(), ports.end(),
                               [&](const Port &port) { return port.remote.Key() == a.Key(); });
        if (it == ports.end()) {
            ports.push_back(Port{{p}, a, false});
        } else {
            it->phys.push_back(p);
        }
    }
    return ports;
}

void TreeWriter::File(const std::string &path, const std::string &text) {
    std::string full = root_ + path;
    std::error_code ec;
    // The error code is not looked at here: if the folder could not be made, the open below fails
    // and is recorded as the write error.
    fs::create_directories(fs::path(full).parent_path(), ec);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out && failure_.empty()) {
        failure_ = "cannot write " + full;
    }
}

void TreeWriter::Link(const std::string &path, const std::string &target) {
    std::string full = root_ + path;
    std::error_code ec;
    fs::create_directories(fs::path(full).parent_path(), ec);
    // The link text is computed from the paths without `root_`, so it holds no trace of where the
    // root lies and resolves the same from outside and from within the run.
    std::string rel = Relative(fs::path(path).parent_path().string(), target);
    // symlink does not replace an existing entry, so a second Link to the same path counts as a
    // failure. A rebuild therefore depends on ClearSasTree having removed the earlier links.
    if (symlink(rel.c_str(), full.c_str()) != 0 && failure_.empty()) {
        failure_ = "cannot link " + full + ": " + std::strerror(errno);
    }
}

void TreeWriter::ClassLink(const char *cls, const std::string &target) {
    // The last part of the target becomes the name in the class folder: ".../sas_port/port-0:1"
    // appears as "/sys/class/sas_port/port-0:1". Names must be unique within a class across all
    // hosts, which is why they include the host number.
    Link(std::string("/sys/class/") + cls + "/" + fs::path(target).filename().string(), target);
}

// A device node of the run and the simulation's record of whose it is.
void TreeWriter::Node(const std::string &path, unsigned major, unsigned minor,
                      const std::string &dev) {
    std::string full = root_ + path;
    std::error_code ec;
    fs::create_directories(fs::path(full).parent_path(), ec);
    // mknod fails on an existing name, so a node left at this path goes first.
    unlink(full.c_str());
    if (mknod(full.c_str(), S_IFCHR | 0600, makedev(major, minor)) != 0 && failure_.empty()) {
        failure_ = "cannot make " + full + ": " + std::strerror(errno);
    }
    // Maps a device number to its expander. The text is relative to the "dev" folder: the entry
    // "dev/21:3" holds "../" and the state key, and so leads to the expander's folder beside
    // "dev".
    std::string map = state_ + "/dev/" + std::to_string(major) + ":" + std::to_string(minor);
    fs::create_directories(state_ + "/dev", ec);
    if (symlink(("../" + dev).c_str(), map.c_str()) != 0 && failure_.empty()) {
        failure_ = "cannot link " + map + ": " + std::strerror(errno);
    }
}

void TreeWriter::Phys(const std::string &dir, const std::string &prefix, int count,
                      uint64_t address) {
    for (int p = 0; p < count; ++p) {
        std::string name = prefix + std::to_string(p);
        // The kernel's layout repeats the name: the phy is a device folder with a class folder of
        // the same name inside. Phy 3 with prefix "phy-0:" gives "phy-0:3/sas_phy/phy-0:3". All
        // phys of a node carry the node's one address.
        std::string cls = dir + "/" + name + "/sas_phy/" + name;
        File(cls + "/sas_address", SysfsAddress(address));
        File(cls + "/phy_identifier", std::to_string(p) + "\n");
        File(cls + "/negotiated_linkrate", "12.0 Gbit\n");
        Link(cls + "/device", dir + "/" + name);
        ClassLink("sas_phy", cls);
    }
}

void TreeWriter::PortFolder(const std::string &dir, const std::string &name,
                            const std::string &phyPrefix, const std::vector<int> &phys) {
    // The port lists its member phys as links to their folders, which stay beside it under `dir`.
    // Both names must be built with the same prefix that was given to Phys, or the links lead
    // nowhere.
    std::string port = dir + "/" + name;
    for (int p : phys) {
        std::string phy = phyPrefix + std::to_string(p);
        Link(port + "/" + phy, dir + "/" + phy);
    }
    std::string cls = port + "/sas_port/" + name;
    File(cls + "/num_phys", std::to_string(phys.size()) + "\n");
    Link(cls + "/device", port);
    ClassLink("sas_port", cls);
}

// The simulated expander's own folder (once, however many hosts reach it).
void TreeWriter::ExpanderState(const SasExpander &x) {
    // The guard protects more than time. AddExpander appends to "paths" and "revision_files" for
    // each path to the expander, and a second pass through the code below would truncate them and
    // lose the paths of earlier hosts.
    if (!stateMade_.insert(x.name).second) {
        return;
    }
    std::string dir = StateDir(x);
    auto put = [&](const char *name, const std::string &text, mode_t mode = 0644) {
        PutFile(dir, name, text, mode);
    };
    std::error_code ec;
    // Must come before the first `put`, because PutFile does not create folders.
    fs::create_directories(dir, ec);
    put("address", SysfsAddress(x.address));
    put("ses_address", SysfsAddress(x.sesAddress));
    put("vendor", x.vendor + "\n");
    put("product", x.product + "\n");
    put("product_rev", x.revision + "\n");
    put("serial", x.serial + "\n");
    put("name", x.name + "\n");
    put("revision_files", "");
    put("paths", "");
    // the descriptors that the simulation's open hands out for the two nodes
    put("ses", "", 0600);
    put("smp", "", 0600);

    std::string elements, status;
    SesPages(x, &elements, &status);
    put("elements", elements);
    put("status", status);
    put("phys", DiscoverPhys(x));

    fs::create_directories(state_ + "/by-name", ec);
    // Gives access by label, which is also needed for telling duplicates apart. The link is
    // relative to "by-name", so it leads to the sibling folder named by StateKey.
    symlink(("../" + StateKey(x)).c_str(), (state_ + "/by-name/" + x.name).c_str());
}

// The SES element types of the expander's enclosure (hex type and count, one a line) and their
// status elements, each type's overall element first.
void TreeWriter::SesPages(const SasExpander &x, std::string *elements, std::string *status) const {
    struct Type {
        unsigned type;
        int count;
        uint8_t status[4];
    };
    // controller electronics: two board slots when the unit says which it sits in
    const int esc = x.board != 0 ? 2 : 0;
    // The order here is the order of both outputs, so a reader can walk the status bytes with the
    // list of types. Values are encoded as SES defines them: the cooling bytes 0x01 0x2C are 300
    // in units of 10 rpm, and the temperature byte 45 has an offset of 20, hence 25 C.
    const Type types[] = {
        {0x17, x.slots, {0x05, 0, 0, 0}},     // array device slot (filled in below)
        {0x0E, 1, {0x01, 0, 0, 0}},           // enclosure
        {0x02, 2, {0x01, 0, 0, 0x20}},        // power supply: on
        {0x03, 2, {0x01, 0x01, 0x2C, 0x23}},  // cooling: 3000 rpm, on, speed code 3
        {0x04, 2, {0x01, 0, 45, 0}},          // temperature sensor: 25 C
        {0x06, 1, {0x01, 0, 0, 0}},           // audible alarm
        {0x0C, 1, {0x01, 0, 0, 0}},           // display
        {0x18, 1, {0x01, 0, 0, 0}},           // SAS expander
        {0x80, 1, {0x01, 0, 0, 0}},           // vendor specific
        {0x07, esc, {0x01, 0, 0, 0}},         // controller electronics (REPORT below)
    };
    for (const auto &type : types) {
        // A type without elements is left out of both outputs, so they stay in step; no overall
        // element is written for it either. This drops controller electronics when the board is 0.
        if (type.count == 0) {
            continue;
        }
        char line[32];
        std::snprintf(line, sizeof line, "%02x %d\n", type.type, type.count);
        *elements += line;
        // Each type takes 4 * (1 + count) bytes. An expander with 24 slots and board 0 gets 100
        // bytes for the slots and 76 for the eight other types, 176 in all.
        status->append(4, '\0');  // overall element
        for (int i = 0; i < type.count; ++i) {
            // A fresh copy for each element, so that marking one slot or controller does not carry
            // over to the next.
            uint8_t e[4] = {type.status[0], type.status[1], type.status[2], type.status[3]};
            if (type.type == 0x17) {
                for (const auto &d : t_.disks) {
                    // Matches the disk's slot, not its phy: the two are separate fields and may
                    // differ. A slot that no disk claims keeps the value from the table.
                    if (d.node == x.name && d.slot == i) {
                        e[0] = 0x01;  // OK: a device is installed
                    }
                }
            }
            // Boards count from 1 and elements from 0, so board 2 marks the second element.
            if (type.type == 0x07 && i == x.board - 1) {
                e[2] = 0x01;  // REPORT: the controller of the board slot this expander sits in
            }
            status->append(reinterpret_cast<const char *>(e), 4);
        }
    }
}

// What DISCOVER LIST reports for each phy of the expander, the virtual phy of its SES device
// last.
std::string TreeWriter::DiscoverPhys(const SasExpander &x) const {
    std::string phys;
    for (int p = 0; p < x.phys; ++p) {
        char line[160];
        Attached a = AttachedTo(x.name, p);
        // Vacancy is tested first, so a phy listed as vacant is reported that way even if the
        // topology attaches something to it.
        if (std::find(x.vacant.begin(), x.vacant.end(), p) != x.vacant.end()) {
            std::snprintf(line, sizeof line, "phy=%d result=0x16\n", p);
        } else if (a.kind == Attached::kDisk) {
            std::snprintf(line, sizeof line,
                          "phy=%d type=1 address=0x%016" PRIx64
                          " attached=0 target=0x08 rate=0xb\n",
                          p, a.disk->address);
        } else if (a.kind == Attached::kExpander) {
            std::snprintf(line, sizeof line,
                          "phy=%d type=2 address=0x%016" PRIx64
                          " attached=%d target=0x02 routing=2 rate=0xb\n",
                          p, a.expander->address, a.phy);
        } else if (a.kind == Attached::kHost) {
            std::snprintf(line, sizeof line,
                          "phy=%d type=1 address=0x%016" PRIx64
                          " attached=%d initiator=0x0e routing=1 rate=0xb\n",
                          p, a.host->address, a.phy);
        } else {
            std::snprintf(line, sizeof line, "phy=%d\n", p);
        }
        phys += line;
    }
    char line[160];
    // The virtual phy takes the number after the last real one: with 36 phys, 0 to 35 are real and
    // this line says 36. AddExpander uses the same number for the port of the SES device.
    std::snprintf(line, sizeof line,
                  "phy=%d virtual type=1 address=0x%016" PRIx64
                  " attached=0 target=0x08 rate=0xb\n",
                  x.phys, x.sesAddress);
    phys += line;
    return phys;
}

// Exactly one of `disk` and `ses` must be given. Both kinds share the SAS and SCSI folders written
// first; a disk then gets its block device and returns an empty name, while an enclosure device
// goes on to its enclosure folder and generic node.
std::string TreeWriter::AddEndDevice(Domain &d, const std::string &portDir, const std::string &name,
                                     const SasDisk *disk, const SasExpander *ses, int parentPhy) {
    const int h = d.host->number;
    std::string dir = portDir + "/" + name;
    uint64_t address = disk != nullptr ? disk->address : ses->sesAddress;
    std::string cls = dir + "/sas_device/" + name;
    File(cls + "/sas_address", SysfsAddress(address));
    File(cls + "/device_type", "end device\n");
    File(cls + "/phy_identifier", "0\n");
    File(cls + "/initiator_port_protocols", "none\n");
    File(cls + "/target_port_protocols", "ssp\n");
    File(cls + "/bay_identifier", std::to_string(parentPhy) + "\n");
    Link(cls + "/device", dir);
    ClassLink("sas_device", cls);
    std::string end = dir + "/sas_end_device/" + name;
    Link(end + "/device", dir);
    ClassLink("sas_end_device", end);

    // Targets are numbered in the order of the calls, so the discovery order decides them. The
    // third end device of host 2 becomes "2:0:2:0".
    int target = d.nextTarget++;
    std::string lun = std::to_string(h) + ":0:" + std::to_string(target) + ":0";
    std::string sdev =
        dir + "/target" + std::to_string(h) + ":0:" + std::to_string(target) + "/" + lun;
    char text[64];
    File(sdev + "/sas_address", SysfsAddress(address));
    std::string sd = sdev + "/scsi_device/" + lun;
    Link(sd + "/device", sdev);
    ClassLink("scsi_device", sd);
    if (disk != nullptr) {
        File(sdev + "/type", "0\n");
        File(sdev + "/vendor", "SEAGATE \n");
        File(sdev + "/model", "ST4000NM0025    \n");
        File(sdev + "/rev", "0004\n");
        std::string block = sdev + "/block/" + disk->name;
        File(block + "/dev", "65:" + std::to_string(16 * target) + "\n");
        File(block + "/size", "7814037168\n");
        Link(block + "/device", sdev);
        // the deprecated link the enumeration still looks for beside the device
        Link(sdev + "/block:" + disk->name, block);
        // a disk seen through a second host keeps its name; /sys/block shows the first path
        struct stat st;
        // lstat looks at the link itself, so an entry counts as present even if its target does
        // not resolve. Without the test, Link would fail on the second path to the same disk. An
        // entry taken over from the host under this name also stays.
        if (lstat((root_ + "/sys/block/" + disk->name).c_str(), &st) != 0) {
            Link("/sys/block/" + disk->name, block);
        }
        return "";
    }
    // The text is padded to fixed widths of 8, 16 and 4 characters, as in SCSI inquiry data, so a
    // three-letter vendor is followed by five blanks. Longer text is not cut to the width.
    std::snprintf(text, sizeof text, "%-8s\n", ses->vendor.c_str());
    File(sdev + "/vendor", text);
    std::snprintf(text, sizeof text, "%-16s\n", ses->product.c_str());
    File(sdev + "/model", text);
    std::snprintf(text, sizeof text, "%-4s\n", ses->revision.c_str());
    File(sdev + "/rev", text);
    File(sdev + "/type", "13\n");
    std::string enc = sdev + "/enclosure/" + lun;
    // The enclosure is identified by the expander's address, while the SCSI device above shows the
    // separate address of its enclosure services.
    File(enc + "/id", SysfsAddress(ses->address));
    File(enc + "/components", std::to_string(ses->slots) + "\n");
    Link(enc + "/device", sdev);
    ClassLink("enclosure", enc);
    // Taken once for each path, so an expander that two hosts reach has two generic nodes, both
    // mapped to the one state folder.
    int sg = nextSg_++;
    std::string sgName = "sg" + std::to_string(sg);
    std::string gen = sdev + "/scsi_generic/" + sgName;
    File(gen + "/dev", std::to_string(kSgMajor) + ":" + std::to_string(sg) + "\n");
    Link(gen + "/device", sdev);
    ClassLink("scsi_generic", gen);
    Node("/dev/" + sgName, kSgMajor, static_cast<unsigned>(sg), StateKey(*ses));
    return sgName;
}

// `x` hangs behind the phys `phys` of the node `from`, in the port folder `portDir`.
void TreeWriter::Enqueue(Domain &d, const std::string &portDir, const std::string &from,
                         const SasExpander &x, const std::vector<int> &phys) {
    Pending p;
    p.parent = portDir;
    p.x = &x;
    for (int phy : phys) {
        // Translates the parent's phys into the expander's own. `at` throws if a phy has no link,
        // so callers may pass only phys that Ports found leading to an expander.
        p.upstream.insert(t_.links.at(SasPhyRef{from, phy}).phy);
    }
    p.parentPhy = phys[0];
    // Marked when queued, not when laid out. If A and B are both cabled to C, A queues C, and B,
    // handled before C, must already find it seen or C would be laid out twice.
    d.seen.insert(x.name);
    d.queue.push_back(p);
}

// Lays out one expander taken from the queue: its device, class and bsg entries, its phys, then
// its ports. Disks behind it are written here, but further expanders are only queued, which keeps
// the numbering breadth first.
void TreeWriter::AddExpander(Domain &d, const Pending &p) {
    const SasExpander &x = *p.x;
    const std::string &parent = p.parent;
    const std::set<int> &upstream = p.upstream;
    const int parentPhy = p.parentPhy;
    const int h = d.host->number;
    const int number = d.nextExpander++;
    ExpanderState(x);
    std::string name = "expander-" + std::to_string(h) + ":" + std::to_string(number);
    std::string dir = parent + "/" + name;

    std::string dev = dir + "/sas_device/" + name;
    File(dev + "/sas_address", SysfsAddress(x.address));
    File(dev + "/device_type", "edge\n");
    // The set is sorted, so this is the lowest of the expander's own phys toward the parent. It
    // must not be empty; Enqueue ensures that by adding one entry for each phy of the port.
    File(dev + "/phy_identifier", std::to_string(*upstream.begin()) + "\n");
    File(dev + "/initiator_port_protocols", "smp\n");
    File(dev + "/target_port_protocols", "smp\n");
    File(dev + "/bay_identifier", std::to_string(parentPhy) + "\n");
    Link(dev + "/device", dir);
    ClassLink("sas_device", dev);

    std::string exp = dir + "/sas_expander/" + name;
    File(exp + "/vendor_id", x.vendor + "\n");
    File(exp + "/product_id", x.product + "\n");
    File(exp + "/product_rev", x.revision + "\n");
    File(exp + "/component_vendor_id", "LSI\n");
    File(exp + "/component_id", "560\n");
    File(exp + "/component_revision_id", "3\n");
    // The depth is read from the parent path by counting the expander folders in it. Directly
    // behind a host the count is none and the level 1; under ".../expander-0:0/port-0:0:4" it is
    // 2.
    size_t level = 1;
    for (size_t at = parent.find("/expander-"); at != std::string::npos;
         at = parent.find("/expander-", at + 1)) {
        ++level;
    }
    File(exp + "/level", std::to_string(level) + "\n");
    Link(exp + "/device", dir);
    ClassLink("sas_expander", exp);
    // the running revision is rewritten in every path's sysfs file when the unit resets
    std::ofstream(StateDir(x) + "/revision_files", std::ios::app) << exp << "/product_rev\n";

    // As with the generic nodes, each path to the expander gets a bsg node of its own, and all of
    // them lead to its single state folder.
    int minor = nextBsg_++;
    std::string bsg = dir + "/bsg/" + name;
    File(bsg + "/dev", std::to_string(kBsgMajor) + ":" + std::to_string(minor) + "\n");
    Link(bsg + "/device", dir);
    ClassLink("bsg", bsg);
    Node("/dev/bsg/" + name, kBsgMajor, static_cast<unsigned>(minor), StateKey(x));

    std::string phyPrefix = "phy-" + std::to_string(h) + ":" + std::to_string(number) + ":";
    // One more than the real phys, for the virtual phy of the enclosure-services device that the
    // last port below refers to.
    Phys(dir, phyPrefix, x.phys + 1, x.address);

    std::vector<Port> ports = Ports(x.name, x.phys, upstream, d);
    // Added last, so the enclosure device gets the highest port number of the expander and a
    // target number after those of its direct disks.
    ports.push_back(Port{{x.phys}, Attached{}, true});
    int nextPort = 0;
    for (const auto &port : ports) {
        std::string portName = "port-" + std::to_string(h) + ":" + std::to_string(number) + ":" +
                               std::to_string(nextPort);
        std::string endName = "end_device-" + std::to_string(h) + ":" + std::to_string(number) +
                              ":" + std::to_string(nextPort);
        // Advances for each port whatever hangs behind it, so port and end-device numbers agree
        // and a port leading to an expander leaves a gap in the end-device names.
        ++nextPort;
        PortFolder(dir, portName, phyPrefix, port.phys);
        std::string portDir = dir + "/" + portName;
        if (port.ses) {
            // every path to the expander: its name and its enclosure-services node
            std::string sg = AddEndDevice(d, portDir, endName, nullptr, &x, port.phys[0]);
            std::ofstream(StateDir(x) + "/paths", std::ios::app) << name << " " << sg << "\n";
        } else if (port.remote.kind == Attached::kDisk) {
            AddEndDevice(d, portDir, endName, port.remote.disk, nullptr, port.phys[0]);
        } else if (port.remote.kind == Attached::kExpander &&
                   d.seen.count(port.remote.expander->name) == 0) {
            Enqueue(d, portDir, x.name, *port.remote.expander, port.phys);
        }
    }
}

bool TreeWriter::Build(std::string *err) {
    std::error_code ec;
    fs::create_directories(state_, ec);
    // Done before any host is walked, so AddExpander finds the folders and the empty path files in
    // place and only appends to them.
    for (const auto &x : t_.expanders) {
        ExpanderState(x);  // unreached expanders keep a state folder too
    }
    // Counts hosts from 1 to give each adapter its own bridge and bus: the first sits at
    // 0000:80:01.0/0000:81:00.0, the second at 0000:80:02.0/0000:82:00.0. The host number does not
    // enter into it.
    int slot = 0;
    for (const auto &host : t_.hosts) {
        ++slot;
        Domain d;
        d.host = &host;
        const int h = host.number;
        char pci[96];
        std::snprintf(pci, sizeof pci, "/sys/devices/%s/0000:80:%02x.0/0000:%02x:00.0", kPciRoot,
                      slot, 0x80 + slot);
        std::string dir = std::string(pci) + "/host" + std::to_string(h);
        std::string sh = dir + "/scsi_host/host" + std::to_string(h);
        File(sh + "/board_name", host.board + "\n");
        File(sh + "/host_sas_address", SysfsAddress(host.address));
        File(sh + "/version_fw", host.firmware + "\n");
        File(sh + "/proc_name", "mpt3sas\n");
        File(sh + "/unique_id", std::to_string(h) + "\n");
        Link(sh + "/device", dir);
        ClassLink("scsi_host", sh);
        std::string sas = dir + "/sas_host/host" + std::to_string(h);
        Link(sas + "/device", dir);
        ClassLink("sas_host", sas);

        std::string phyPrefix = "phy-" + std::to_string(h) + ":";
        Phys(dir, phyPrefix, host.phys, host.address);
        // A host has no parent, hence the empty upstream set, and the domain is still empty when
        // the ports are computed. Direct disks therefore get the first target numbers, before any
        // device behind an expander.
        for (const auto &port : Ports(host.name, host.phys, {}, d)) {
            int n = d.nextPort++;
            std::string portName = "port-" + std::to_string(h) + ":" + std::to_string(n);
            PortFolder(dir, portName, phyPrefix, port.phys);
            std::string portDir = dir + "/" + portName;
            if (port.remote.kind == Attached::kDisk) {
                AddEndDevice(d, portDir,
                             "end_device-" + std::to_string(h) + ":" + std::to_string(n),
                             port.remote.disk, nullptr, port.phys[0]);
            } else if (port.remote.kind == Attached::kExpander &&
                       d.seen.count(port.remote.expander->name) == 0) {
                Enqueue(d, portDir, host.name, *port.remote.expander, port.phys);
            }
        }
        while (!d.queue.empty()) {
            // Copied before the pop, which destroys the queue's entry; AddExpander also appends to
            // this queue while it runs.
            Pending p = d.queue.front();
            d.queue.pop_front();
            AddExpander(d, p);
        }
    }
    // Errors do not stop the layout. What could be written stays in place, and the first message
    // is returned; `err` is untouched on success.
    if (!failure_.empty()) {
        *err = failure_;
        return false;
    }
    return true;
}

// A sysfs folder the run can write to: a tmpfs laid by an earlier build, or the overlay the
// sandbox lays over the host's folder.
bool IsWritableLayer(const std::string &path) {
    // A path that cannot be examined counts as not writable, which sends BuildSasTree to
    // PrepareSysfs.
    struct statfs st {};
    return statfs(path.c_str(), &st) == 0 && (st.f_type == 0x01021994 /* TMPFS_MAGIC */ ||
                                              st.f_type == 0x794c7630 /* OVERLAYFS_SUPER_MAGIC */);
}

bool IsOwnClass(const std::string &name) {
    return std::any_of(std::begin(kOwnClasses), std::end(kOwnClasses),
                       [&](const char *c) { return name == c; });
}

// tmpfs folders over the root's /sys/class, /sys/devices and /sys/block that hold the host's
// entries (bound or copied from `hostSys`) beside the simulation's own.
bool PrepareSysfs(const std::string &root, const std::string &hostSys, std::string *err) {
    auto mountTmpfs = [&](const std::string &dir) {
        if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=755") !=
            0) {
            *err = "mount tmpfs on " + dir + ": " + std::strerror(errno);
            return false;
        }
        return true;
    };
    // Binds each entry of `from` under a new tmpfs on `to`. `from` must remain reachable once `to`
    // is covered, since the binds still read it. A failure returns at once and leaves the mounts
    // made so far.
    auto bindAll = [&](const std::string &from, const std::string &to, bool skipOwn) {
        std::vector<std::string> names = DirEntries(from);
        if (!mountTmpfs(to)) {
            return false;
        }
        for (const auto &n : names) {
            if (skipOwn && IsOwnClass(n)) {
                continue;
            }
            std::string target = to + "/" + n;
            // The mount point. Its result is not checked because a missing folder makes the bind
            // below fail with a message.
            mkdir(target.c_str(), 0755);
            if (mount((from + "/" + n).c_str(), target.c_str(), nullptr, MS_BIND | MS_REC,
                      nullptr) != 0) {
                *err = "bind " + target + ": " + std::strerror(errno);
                return false;
            }
        }
        return true;
    };
    std::vector<std::string> devices = DirEntries(hostSys + "/devices");
    // The host's device folders are bound, not copied. With a folder of this name among them, the
    // simulated adapters would be laid out inside the host's own tree.
    if (std::find(devices.begin(), devices.end(), kPciRoot) != devices.end()) {
        *err = std::string("the host has a device folder ") + kPciRoot;
        return false;
    }
    if (!bindAll(hostSys + "/class", root + "/sys/class", true) ||
        !bindAll(hostSys + "/devices", root + "/sys/devices", false)) {
        return false;
    }
    std::vector<std::pair<std::string, std::string>> blocks;
    for (const auto &n : DirEntries(hostSys + "/block")) {
        char target[512];
        // readlink adds no terminator, so the length it returns bounds the string. The links are
        // copied as text: sysfs block links are relative and lead into the devices folder bound
        // above.
        ssize_t len = readlink((hostSys + "/block/" + n).c_str(), target, sizeof target - 1);
        if (len > 0) {
            blocks.emplace_back(n, std::string(target, static_cast<size_t>(len)));
        }
    }
    if (!mountTmpfs(root + "/sys/block")) {
        return false;
    }
    for (const auto &[name, target] : blocks) {
        symlink(target.c_str(), (root + "/sys/block/" + name).c_str());
    }
    return true;
}

// Removes what an earlier build laid out.
void ClearSasTree(const std::string &root, const std::string &stateDir) {
    std::error_code ec;
    // Only the simulation's own classes are removed. The other entries of the folder can be binds
    // of the host's, which must not be emptied.
    for (const char *cls : kOwnClasses) {
        fs::remove_all(root + "/sys/class/" + cls, ec);
    }
    fs::remove_all(root + "/sys/devices/" + kPciRoot, ec);
    for (const auto &n : DirEntries(root + "/sys/block")) {
        char target[512];
        std::string link = root + "/sys/block/" + n;
        ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
        // The link text tells whose disk it is: those of the simulation pass through the PCI root
        // of its adapters, while the host's links do not and are kept.
        if (len > 0 &&
            std::string(target, static_cast<size_t>(len)).find(kPciRoot) != std::string::npos) {
            unlink(link.c_str());
        }
    }
    for (const auto &n : DirEntries(root + "/dev")) {
        // True when the name starts with "sg", since the search may match at position 0 only.
        if (n.rfind("sg", 0) == 0) {
            unlink((root + "/dev/" + n).c_str());
        }
    }
    fs::remove_all(root + "/dev/bsg", ec);
    // Empties the state folder but keeps the folder itself. Stale "dev" and "by-name" links would
    // otherwise block the new ones.
    for (const auto &n : DirEntries(stateDir)) {
        fs::remove_all(stateDir + "/" + n, ec);
    }
}

}  // namespace

bool BuildSasTree(const SasTopology &topology, const std::string &root, const std::string &hostSys,
                  const std::string &stateDir, std::string *err) {
    // Chooses between clearing and preparing. A writable layer already holds the host's entries,
    // so only the simulation's part is removed; otherwise the tmpfs folders are mounted first.
    // Either way the writer starts without leftovers of its own.
    if (IsWritableLayer(root + "/sys/class")) {
        ClearSasTree(root, stateDir);
    } else if (!PrepareSysfs(root, hostSys, err)) {
        return false;
    }
    std::error_code ec;
    // Made for all classes up front, so a class without devices still exists as an empty folder,
    // for example when the topology has no hosts.
    for (const char *cls : kOwnClasses) {
        fs::create_directories(root + "/sys/class/" + cls, ec);
    }
    TreeWriter writer(topology, root, stateDir);
    return writer.Build(err);
}
