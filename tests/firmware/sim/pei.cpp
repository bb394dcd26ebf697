// The simulated PEI environment.
#include "tests/firmware/sim/pei.h"

#include <cstring>

#include "tests/firmware/sim/machine.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POISON(addr, size) ASAN_POISON_MEMORY_REGION(addr, size)
#define UNPOISON(addr, size) ASAN_UNPOISON_MEMORY_REGION(addr, size)
#else
// Both arguments are still evaluated and then discarded, so the addresses computed at the call
// sites do not turn into unused variables when AddressSanitizer is off.
#define POISON(addr, size) ((void)(addr), (void)(size))
#define UNPOISON(addr, size) ((void)(addr), (void)(size))
#endif

namespace fwsim {

namespace {

// The innermost live Pei, or null when none exists. The constructor saves the previous value and
// the destructor puts it back, so nested environments must be destroyed in reverse order of
// construction. Current() dereferences it without a check and needs a live Pei.
Pei *g_current = nullptr;

// These GUIDs sit at namespace scope because Install() stores their address in the descriptor,
// where later lookups read it.
const EFI_GUID kVariableGuid = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID;
const EFI_GUID kSmbusGuid = EFI_PEI_SMBUS2_PPI_GUID;
const EFI_GUID kPcdGuid = PCD_PPI_GUID;
const EFI_GUID kRscGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;
const EFI_GUID kPlatformEventGuid = PLATFORM_EVENT_PPI_GUID;

// Turns the raw 16 bytes of a GUID into a string so that std::map can order it. The bytes may
// include zeros, hence the explicit length.
std::string GuidKey(const EFI_GUID &guid) {
    return std::string(reinterpret_cast<const char *>(&guid), sizeof(guid));
}

// Finds the environment a service call acts on. A services table that is not the innermost Pei's
// is recorded in the machine's faults, but the call still goes on against the innermost Pei, not
// the owner of that table.
Pei &Self(const EFI_PEI_SERVICES **services) {
    Pei &pei = Pei::Current();
    if (services != pei.Services()) {
        Machine::Get().faults.push_back("a PEI service was called with a foreign services table");
    }
    return pei;
}

// Works in two passes: the whole list is checked first and installed afterwards, so a bad entry
// anywhere in it leaves the database unchanged and runs no callback. The descriptors are kept by
// pointer and must outlive the environment's use of them.
EFI_STATUS EFIAPI InstallPpiService(const EFI_PEI_SERVICES **services,
                                    const EFI_PEI_PPI_DESCRIPTOR *list) {
    Pei &pei = Self(services);
    if (list == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    if (pei.install_result != EFI_SUCCESS) {
        return pei.install_result;
    }
    std::vector<const EFI_PEI_PPI_DESCRIPTOR *> added;
    for (const EFI_PEI_PPI_DESCRIPTOR *d = list;; d++) {
        if ((d->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
            return EFI_INVALID_PARAMETER;
        }
        added.push_back(d);
        if ((d->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
            break;
        }
    }
    for (const EFI_PEI_PPI_DESCRIPTOR *d : added) {
        // The descriptor goes in before the callbacks run, so a callback can already locate the
        // PPI it is told about.
        pei.installed.push_back(d);
        // The copy keeps the loop valid if NotifyPpiService grows the vector meanwhile. A
        // notification added by a callback misses this descriptor but sees the following ones of
        // the same list, as the copy is taken anew for each.
        auto pending = pei.notifications;  // a callback may register more
        for (const EFI_PEI_NOTIFY_DESCRIPTOR *n : pending) {
            // Dispatch-type notifications are stored too, but are not called here.
            if ((n->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0 &&
                SameGuid(*n->Guid, *d->Guid)) {
                n->Notify(const_cast<EFI_PEI_SERVICES **>(pei.Services()),
                          const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(n), d->Ppi);
            }
        }
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocatePpiService(const EFI_PEI_SERVICES **services, const EFI_GUID *guid,
                                   UINTN instance, EFI_PEI_PPI_DESCRIPTOR **descriptor,
                                   VOID **ppi) {
    Pei &pei = Self(services);
    if (guid == nullptr || ppi == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    for (const EFI_PEI_PPI_DESCRIPTOR *d : pei.installed) {
        // The counter drops only on a GUID match, because && skips it otherwise. With instance 1
        // the first match compares 1 with 0 and leaves 0, and the second match is returned.
        if (SameGuid(*d->Guid, *guid) && instance-- == 0) {
            if (descriptor != nullptr) {
                *descriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(d);
            }
            *ppi = d->Ppi;
            return EFI_SUCCESS;
        }
    }
    return EFI_NOT_FOUND;
}

// Registering only stores the descriptors. Their callbacks run from InstallPpiService when a
// matching PPI is installed later, so the list has to stay alive until then.
EFI_STATUS EFIAPI NotifyPpiService(const EFI_PEI_SERVICES **services,
                                   const EFI_PEI_NOTIFY_DESCRIPTOR *list) {
    Pei &pei = Self(services);
    if (list == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    if (pei.notify_result != EFI_SUCCESS) {
        return pei.notify_result;
    }
    for (const EFI_PEI_NOTIFY_DESCRIPTOR *n = list;; n++) {
        if ((n->Flags & (EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK |
                         EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH)) == 0) {
            return EFI_INVALID_PARAMETER;
        }
        pei.notifications.push_back(n);
        if ((n->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
            break;
        }
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetHobListService(const EFI_PEI_SERVICES **services, VOID **list) {
    Pei &pei = Self(services);
    if (list == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    *list = pei.hob_list_override != nullptr ? pei.hob_list_override : pei.HobList();
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CreateHobService(const EFI_PEI_SERVICES **services, UINT16 type, UINT16 length,
                                   VOID **hob) {
    Pei &pei = Self(services);
    // Counted before any check, so refused calls show up in the counter as well.
    pei.create_hob_calls++;
    if (hob == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    if (pei.create_hob_fails) {
        return EFI_OUT_OF_RESOURCES;
    }
    *hob = pei.AddHob(type, length);
    // AddHob returns null both for a length shorter than the generic header and for a full list;
    // callers see the same status for either.
    return *hob != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI AllocatePoolService(const EFI_PEI_SERVICES **services, UINTN size,
                                      VOID **buffer) {
    Pei &pei = Self(services);
    pei.allocate_calls++;
    if (buffer == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    // Only zero is refused and only positive values are counted down, so the default of -1 means
    // no limit. A value of 2 allows two successful allocations and fails the third.
    if (pei.allocations_left == 0) {
        return EFI_OUT_OF_RESOURCES;
    }
    // The HOB length field has 16 bits and the header takes 8 bytes, so a size above 65527 would
    // be truncated by the cast below. Sizes just under the limit can still fail in AddHob once
    // rounded up.
    if (size > 0xFFFF - sizeof(EFI_HOB_GENERIC_HEADER)) {
        return EFI_OUT_OF_RESOURCES;
    }
    // Pool memory lives in a memory-pool HOB, as in the PEI foundation.
    uint8_t *hob = static_cast<uint8_t *>(pei.AddHob(
        EFI_HOB_TYPE_MEMORY_POOL, static_cast<uint16_t>(sizeof(EFI_HOB_GENERIC_HEADER) + size)));
    if (hob == nullptr) {
        return EFI_OUT_OF_RESOURCES;
    }
    // The budget is spent only after the block exists, so a request that fails for lack of space
    // does not use it up.
    if (pei.allocations_left > 0) {
        pei.allocations_left--;
    }
    *buffer = hob + sizeof(EFI_HOB_GENERIC_HEADER);
    return EFI_SUCCESS;
}

// ---- consumed PPIs ----

EFI_STATUS EFIAPI GetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *, const CHAR16 *name,
                              const EFI_GUID *guid, UINT32 *attributes, UINTN *size, VOID *data) {
    Pei &pei = Pei::Current();
    if (name == nullptr || guid == nullptr || size == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    std::u16string key;
    for (const CHAR16 *c = name; *c != 0; c++) {
        key.push_back(static_cast<char16_t>(*c));
    }
    auto it = pei.variables.find({key, GuidKey(*guid)});
    if (it == pei.variables.end()) {
        return EFI_NOT_FOUND;
    }
    const std::vector<uint8_t> &value = it->second;
    // This check comes before the one for a null data pointer, so a caller can ask for the size
    // first: for a 5-byte variable, a size of 0 with null data returns EFI_BUFFER_TOO_SMALL and
    // sets the size to 5.
    if (*size < value.size()) {
        *size = value.size();
        return EFI_BUFFER_TOO_SMALL;
    }
    if (data == nullptr && !value.empty()) {
        return EFI_INVALID_PARAMETER;
    }
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!value.empty()) {
        std::memcpy(data, value.data(), value.size());
    }
    *size = value.size();
    if (attributes != nullptr) {
        *attributes = 0x7;
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NextVariableName(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *, UINTN *, CHAR16 *,
                                   EFI_GUID *) {
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SmbusExecute(const EFI_PEI_SMBUS2_PPI *, EFI_SMBUS_DEVICE_ADDRESS address,
                               EFI_SMBUS_DEVICE_COMMAND command, EFI_SMBUS_OPERATION operation,
                               BOOLEAN pec, UINTN *length, VOID *buffer) {
    Machine &machine = Machine::Get();
    machine.Advance(50000);  // a byte transfer at 100 kHz
    // Built before the checks so that refused and failed transfers are logged too; op.value is
    // filled in only when the transfer succeeds.
    SmbusOperation op{static_cast<unsigned>(address.SmbusDeviceAddress),
                      static_cast<unsigned>(command),
                      static_cast<int>(operation),
                      pec != 0,
                      length != nullptr ? static_cast<uint64_t>(*length) : 0,
                      0};
    // A transfer that is not a single byte read or write with a command up to 0xFF counts as a
    // mistake of the module and is recorded as a fault. The device errors below are conditions a
    // module has to cope with, so they leave no fault.
    if (length == nullptr || buffer == nullptr || *length != 1 || command > 0xFF ||
        (operation != EfiSmbusReadByte && operation != EfiSmbusWriteByte)) {
        machine.faults.push_back("SMBus: unexpected transfer");
        machine.smbus.push_back(op);
        return EFI_INVALID_PARAMETER;
    }
    uint8_t *byte = static_cast<uint8_t *>(buffer);
    if (!machine.chip_present || address.SmbusDeviceAddress != 0x2C) {
        machine.smbus.push_back(op);
        return EFI_DEVICE_ERROR;
    }
    if (operation == EfiSmbusReadByte) {
        // Failures can be set for reads only, by command; a write to the same command still
        // reaches the chip. The caller's byte is left untouched on a failed read.
        if (machine.chip_failing_reads.count(static_cast<unsigned>(command)) != 0) {
            machine.smbus.push_back(op);
            return EFI_DEVICE_ERROR;
        }
        *byte = machine.chip[command];
    } else {
        machine.chip[command] = *byte;
    }
    op.value = *byte;
    machine.smbus.push_back(op);
    return EFI_SUCCESS;
}

BOOLEAN EFIAPI PcdGetBool(UINTN token) {
    Pei &pei = Pei::Current();
    auto it = pei.pcd.find(token);
    // A token that was never set reads as FALSE, the same as one set to false.
    return it != pei.pcd.end() && it->second ? TRUE : FALSE;
}

EFI_STATUS EFIAPI RscRegister(EFI_PEI_RSC_HANDLER_CALLBACK callback) {
    Pei &pei = Pei::Current();
    if (callback == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    if (pei.register_result != EFI_SUCCESS) {
        return pei.register_result;
    }
    // Duplicates are not filtered: a callback registered twice is called twice per report, and
    // RscUnregister takes out one entry at a time.
    pei.rsc_handlers.push_back(callback);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RscUnregister(EFI_PEI_RSC_HANDLER_CALLBACK callback) {
    Pei &pei = Pei::Current();
    for (auto it = pei.rsc_handlers.begin(); it != pei.rsc_handlers.end(); ++it) {
        if (*it == callback) {
            // Erasing invalidates the iterator, so the function returns at once instead of
            // continuing the loop.
            pei.rsc_handlers.erase(it);
            return EFI_SUCCESS;
        }
    }
    return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI SendPlatformEvent(const EFI_PEI_SERVICES **services, PLATFORM_EVENT_HEADER header,
                                    UINTN length, UINT8 *data) {
    Pei &pei = Self(services);
    PlatformEvent event{{header.SensorType, header.SensorNumber, header.EventType}, length, {}};
    // The bytes are copied because the caller's buffer may be gone when a test looks at the event.
    // With null data the given length is still recorded, next to an empty vector.
    if (data != nullptr) {
        event.data.assign(data, data + length);
    }
    pei.events.push_back(event);
    return EFI_SUCCESS;
}

}  // namespace

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

Pei &Pei::Current() {
    return *g_current;
}

Pei::Pei() {
    previous_ = g_current;
    g_current = this;
    table_.Hdr.Signature = 0x5652455320494550ull;  // "PEI SERV"
    table_.Hdr.HeaderSize = sizeof(table_);
    // Only these six services are filled in. The other entries stay null from the
    // value-initialized table, so a module that calls one of them crashes instead of passing
    // unnoticed.
    table_.InstallPpi = InstallPpiService;
    table_.LocatePpi = LocatePpiService;
    table_.NotifyPpi = NotifyPpiService;
    table_.GetHobList = GetHobListService;
    table_.CreateHob = CreateHobService;
    table_.AllocatePool = AllocatePoolService;

    // An array of uint64_t gives the list the 8-byte alignment that HOBs need.
    hob_storage_.reset(new uint64_t[kHobSpace / sizeof(uint64_t)]);
    hobs_ = reinterpret_cast<uint8_t *>(hob_storage_.get());
    std::memset(hobs_, kFillPattern, kHobSpace);
    auto *handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(hobs_);
    std::memset(handoff, 0, sizeof(*handoff));
    handoff->Header.HobType = EFI_HOB_TYPE_HANDOFF;
    handoff->Header.HobLength = sizeof(*handoff);
    handoff->Version = 9;
    handoff->EfiMemoryBottom = reinterpret_cast<uintptr_t>(hobs_);
    handoff->EfiMemoryTop = reinterpret_cast<uintptr_t>(hobs_) + kHobSpace;
    end_ = hobs_ + sizeof(*handoff);
    auto *end = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(end_);
    end->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
    end->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
    end->Reserved = 0;
    UpdateHandoff();
    uint8_t *free_start = end_ + sizeof(EFI_HOB_GENERIC_HEADER);
    // From here on AddHob opens just the part of the space it hands out.
    POISON(free_start, hobs_ + kHobSpace - free_start);

    // The PPI structures are filled here but not installed. A test installs the ones it wants,
    // which lets it run a module with some of them absent.
    variable_ppi.GetVariable = GetVariable;
    variable_ppi.NextVariableName = NextVariableName;
    smbus_ppi.Execute = SmbusExecute;
    pcd_ppi.GetBool = PcdGetBool;
    rsc_ppi.Register = RscRegister;
    rsc_ppi.Unregister = RscUnregister;
    event_ppi.SendEvent = SendPlatformEvent;
}

Pei::~Pei() {
    // The storage is freed after this body, when the members are destroyed, so the manual
    // poisoning is lifted first.
    UNPOISON(hobs_, kHobSpace);
    g_current = previous_;
}

// Brings the handoff HOB in line with end_ and has to run after every move of it. Free memory
// starts 8 bytes past end_, just behind the end marker.
void Pei::UpdateHandoff() {
    auto *handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(hobs_);
    handoff->EfiEndOfHobList = reinterpret_cast<uintptr_t>(end_);
    handoff->EfiFreeMemoryBottom = reinterpret_cast<uintptr_t>(end_) + 8;
    handoff->EfiFreeMemoryTop = reinterpret_cast<uintptr_t>(hobs_) + kHobSpace;
}

// Appends a HOB by overwriting the end marker and writing a new one behind it. Existing HOBs never
// move, so pointers to them stay valid for the life of the environment.
void *Pei::AddHob(uint16_t type, uint16_t length) {
    if (length < sizeof(EFI_HOB_GENERIC_HEADER)) {
        return nullptr;
    }
    // HOBs are kept 8-byte aligned: the length is rounded up, the rounding stays poisoned.
    size_t rounded = (static_cast<size_t>(length) + 7) & ~static_cast<size_t>(7);
    // 0xFFF8 is the largest multiple of 8 that fits the 16-bit length field. The second condition
    // reserves room for the new end marker. A refusal leaves the list as it was.
    if (rounded > 0xFFF8 || end_ + rounded + sizeof(EFI_HOB_GENERIC_HEADER) > hobs_ + kHobSpace) {
        return nullptr;
    }
    uint8_t *hob = end_;
    UNPOISON(hob, rounded + sizeof(EFI_HOB_GENERIC_HEADER) * 2);
    std::memset(hob, kFillPattern, rounded);
    auto *header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(hob);
    header->HobType = type;
    // The rounded length is stored so that a walk by HobLength lands on the next header. A request
    // for 13 bytes is stored as 16.
    header->HobLength = static_cast<uint16_t>(rounded);
    header->Reserved = 0;
    end_ = hob + rounded;
    auto *end = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(end_);
    end->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
    end->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
    end->Reserved = 0;
    UpdateHandoff();
    // For 13 requested bytes this poisons the last 3 of the 16. AddressSanitizer can mark such a
    // tail exactly because it ends on an 8-byte boundary.
    POISON(hob + length, rounded - length);
    POISON(end_ + sizeof(EFI_HOB_GENERIC_HEADER),
           hobs_ + kHobSpace - (end_ + sizeof(EFI_HOB_GENERIC_HEADER)));
    return hob;
}

std::vector<EFI_HOB_GENERIC_HEADER *> Pei::Hobs() {
    std::vector<EFI_HOB_GENERIC_HEADER *> list;
    for (uint8_t *p = hobs_;;) {
        auto *header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(p);
        // The zero-length check stops the walk from looping forever on a damaged header. The
        // handoff HOB is the first entry of a normal result.
        if (header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header->HobLength == 0) {
            break;
        }
        list.push_back(header);
        p += header->HobLength;
    }
    return list;
}

std::vector<EFI_HOB_GUID_TYPE *> Pei::GuidHobs(const EFI_GUID &guid) {
    std::vector<EFI_HOB_GUID_TYPE *> list;
    for (EFI_HOB_GENERIC_HEADER *header : Hobs()) {
        auto *hob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(header);
        // The type is tested first because other HOBs can be too short to hold a Name, and reading
        // it there would touch foreign or poisoned bytes.
        if (header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && SameGuid(hob->Name, guid)) {
            list.push_back(hob);
        }
    }
    return list;
}

// Installs a PPI on behalf of a test. It goes through InstallPpiService, which acts on Current(),
// so it must be called on the innermost Pei. The GUID is kept by address and must outlive the
// descriptor.
void Pei::Install(const EFI_GUID &guid, void *ppi) {
    auto descriptor = std::make_unique<EFI_PEI_PPI_DESCRIPTOR>();
    descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
    descriptor->Guid = const_cast<EFI_GUID *>(&guid);
    descriptor->Ppi = ppi;
    // Holding the descriptor by unique_ptr keeps its address fixed when this vector grows; the
    // installed list refers to it by raw pointer.
    own_descriptors_.push_back(std::move(descriptor));
    // A failure set up for the module's own calls must not stop the environment's install. The
    // override is lifted while the callbacks run too, so a module's InstallPpi from inside one
    // succeeds as well.
    EFI_STATUS saved = install_result;
    install_result = EFI_SUCCESS;
    InstallPpiService(Services(), own_descriptors_.back().get());
    install_result = saved;
}

void *Pei::Find(const EFI_GUID &guid) const {
    const EFI_PEI_PPI_DESCRIPTOR *d = Descriptor(guid);
    return d != nullptr ? d->Ppi : nullptr;
}

// Returns the first match in installation order, the one LocatePpi gives for instance 0.
const EFI_PEI_PPI_DESCRIPTOR *Pei::Descriptor(const EFI_GUID &guid) const {
    for (const EFI_PEI_PPI_DESCRIPTOR *d : installed) {
        if (SameGuid(*d->Guid, guid)) {
            return d;
        }
    }
    return nullptr;
}

size_t Pei::Count(const EFI_GUID &guid) const {
    size_t n = 0;
    for (const EFI_PEI_PPI_DESCRIPTOR *d : installed) {
        n += SameGuid(*d->Guid, guid) ? 1 : 0;
    }
    return n;
}

void Pei::InstallVariables() {
    Install(kVariableGuid, &variable_ppi);
}

void Pei::SetVariable(const std::u16string &name, const EFI_GUID &guid, std::vector<uint8_t> data) {
    // Replaces an earlier value of the same name and GUID. The key has to be built as in
    // GetVariable or the lookup misses.
    variables[{name, GuidKey(guid)}] = std::move(data);
}

void Pei::InstallSmbus() {
    Install(kSmbusGuid, &smbus_ppi);
}

void Pei::InstallPcd() {
    Install(kPcdGuid, &pcd_ppi);
}

void Pei::InstallRscHandler() {
    Install(kRscGuid, &rsc_ppi);
}

void Pei::InstallPlatformEvent() {
    Install(kPlatformEventGuid, &event_ppi);
}

EFI_STATUS Pei::ReportStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value) {
    static const EFI_GUID caller = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EFI_STATUS status = EFI_NOT_FOUND;
    // Iterates over a copy because a handler may register or unregister callbacks while it runs.
    // With no handler the result stays EFI_NOT_FOUND.
    auto handlers = rsc_handlers;
    for (EFI_PEI_RSC_HANDLER_CALLBACK handler : handlers) {
        status = handler(Services(), type, value, 0, &caller, nullptr);
    }
    return status;
}

}  // namespace fwsim
