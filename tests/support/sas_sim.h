// Helpers for tests that run against the simulated SAS hardware of a profile's sas.conf (the
// expanders' folders under /sandbox/sas, see sim/preload/preload.c).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexotest {

// The folder of the expander labelled `label` in sas.conf ("/sandbox/sas/<address>").
std::string SasDir(const std::string &label);

// The expander's SAS address.
uint64_t SasAddress(const std::string &label);

// The expander's paths as the kernel shows them, one per host that reaches it: its name
// ("expander-3:0") and its enclosure-services node ("/dev/sg0").
struct SasPath {
    std::string expander;
    std::string node;
};
std::vector<SasPath> SasPaths(const std::string &label);

// The expander's command log, one entry per command ("5 WRITE_BUFFER mode=0x0e ... -> good").
std::vector<std::string> SasCommands(const std::string &label);
// How many logged commands contain `what` (e.g. "RECEIVE_DIAGNOSTIC").
int SasCount(const std::string &label, std::string_view what);
// Forgets the command log.
void SasClearCommands(const std::string &label);

// Writes `text` as the expander's fault file `kind` ("ses" or "smp"); empty removes it.
void SasFault(const std::string &label, const std::string &kind, const std::string &text);

// The data of the last logged command that sent any ("" when none did).
std::string SasLastData(const std::string &label);

// Resets the expander with the sandbox's sas-reset program (deferred firmware activation).
void SasReset(const std::string &label);

// Makes the expander run firmware revision `rev` (four characters, e.g. "020A") as if it had
// always run it: its INQUIRY and the product_rev file of every sysfs path.
void SasSetRevision(const std::string &label, const std::string &rev);

// Unplugs the expander: its device is gone (open fails with ENXIO, commands on open
// descriptors with ENODEV) and its class entries and nodes disappear from /sys and /dev, so
// that a new enumeration no longer finds it. Units behind it are left as they are.
void SasUnplug(const std::string &label);

// Replaces the appliance's SAS hardware with the sas.conf text `conf` (sas-topology).
void SasLoadTopology(const std::string &conf);

// The expander's SES status elements as they stand (its file "status").
std::string SasStatusFile(const std::string &label);

}  // namespace vexotest
