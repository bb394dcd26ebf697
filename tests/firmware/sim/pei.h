// The simulated PEI environment for the host tests of the platform modules: a PEI services table
// (InstallPpi, LocatePpi, NotifyPpi, GetHobList, CreateHob, AllocatePool) over a PPI database and
// a real HOB list, plus the PPIs the modules consume: the read-only variable PPI, SMBus2 (to the
// simulated machine's chip), PCD, the status-code router and a recording platform event PPI.
//
// Memory handed out from the HOB list is filled with a pattern, so a module that relies on
// zeroed memory shows it, and under AddressSanitizer everything past what was asked for is
// poisoned, so a module that writes past its HOB or pool block is caught.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PiPei.h"
#include "Ppi/Pcd.h"
#include "Ppi/PlatformEvent.h"
#include "Ppi/ReadOnlyVariable2.h"
#include "Ppi/RscHandler.h"
#include "Ppi/Smbus2.h"

namespace fwsim {

constexpr uint8_t kFillPattern = 0xA5;

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b);

struct PlatformEvent {
    uint8_t header[3];
    uint64_t length;
    std::vector<uint8_t> data;
};

class Pei {
  public:
    Pei();
    ~Pei();
    Pei(const Pei &) = delete;
    Pei &operator=(const Pei &) = delete;

    // The environment of the innermost live Pei (they nest).
    static Pei &Current();

    const EFI_PEI_SERVICES **Services() { return &services_pointer_; }

    // PPI database.
    std::vector<const EFI_PEI_PPI_DESCRIPTOR *> installed;
    std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR *> notifications;
    EFI_STATUS install_result = EFI_SUCCESS;  // InstallPpi fails with this when not success
    EFI_STATUS notify_result = EFI_SUCCESS;
    void Install(const EFI_GUID &guid, void *ppi);  // runs pending notifications like InstallPpi
    void *Find(const EFI_GUID &guid) const;
    const EFI_PEI_PPI_DESCRIPTOR *Descriptor(const EFI_GUID &guid) const;
    size_t Count(const EFI_GUID &guid) const;

    // HOB list.
    uint8_t *HobList() { return hobs_; }
    std::vector<EFI_HOB_GENERIC_HEADER *> Hobs();  // every HOB before the end of the list
    std::vector<EFI_HOB_GUID_TYPE *> GuidHobs(const EFI_GUID &guid);
    void *AddHob(uint16_t type, uint16_t length);  // as CreateHob
    void *hob_list_override = nullptr;             // what GetHobList hands out instead
    int allocations_left = -1;                     // AllocatePool fails once this reaches 0
    bool create_hob_fails = false;
    int allocate_calls = 0;
    int create_hob_calls = 0;

    // "Setup" and other variables of the read-only variable PPI.
    void InstallVariables();
    void SetVariable(const std::u16string &name, const EFI_GUID &guid, std::vector<uint8_t> data);
    std::map<std::pair<std::u16string, std::string>, std::vector<uint8_t>> variables;

    // SMBus2 PPI to the machine's chip.
    void InstallSmbus();

    // PCD PPI.
    void InstallPcd();
    std::map<UINTN, bool> pcd;

    // Status-code router.
    void InstallRscHandler();
    std::vector<EFI_PEI_RSC_HANDLER_CALLBACK> rsc_handlers;
    EFI_STATUS register_result = EFI_SUCCESS;
    // Reports a status code to every registered handler; the last handler's status.
    EFI_STATUS ReportStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value);

    // Platform event PPI.
    void InstallPlatformEvent();
    std::vector<PlatformEvent> events;

    // The PPI structures this environment provides.
    EFI_PEI_READ_ONLY_VARIABLE2_PPI variable_ppi{};
    EFI_PEI_SMBUS2_PPI smbus_ppi{};
    PCD_PPI pcd_ppi{};
    EFI_PEI_RSC_HANDLER_PPI rsc_ppi{};
    PLATFORM_EVENT_PPI event_ppi{};

    static constexpr size_t kHobSpace = 64 * 1024;

  private:
    void *CreateHob(uint16_t type, uint16_t length);
    void UpdateHandoff();

    EFI_PEI_SERVICES table_{};
    const EFI_PEI_SERVICES *services_pointer_ = &table_;
    std::unique_ptr<uint64_t[]> hob_storage_;
    uint8_t *hobs_ = nullptr;
    uint8_t *end_ = nullptr;  // the end-of-list HOB
    std::vector<std::unique_ptr<EFI_PEI_PPI_DESCRIPTOR>> own_descriptors_;
    Pei *previous_ = nullptr;
};

}  // namespace fwsim
