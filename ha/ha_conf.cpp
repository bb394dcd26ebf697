// The pair's configuration store: values read by numeric type, "local" and "remote" types
// resolved by the host direction, and a run-time copy of every value read.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/file_key_value.h"
#include "core/file_keys.h"
#include "core/file_tmp.h"
#include "core/owner.h"
#include "core/sz_hash.h"
#include "core/sz_list.h"
#include "ha/ha.h"
#include "ha/ha_internal.h"

namespace {

struct ConfKey {
    const char *name;
    bool indexed;  // the index 0..11 follows the name
};

// Keys of the real types 0 to 40, by type.
constexpr ConfKey kKeys[] = {
    {"drbd_if", false},
    {"drbd_if_origin", false},
    {"drbd_ip0", false},
    {"drbd_ip1", false},
    {"drbd_netmask", false},
    {"drbd_bond_mode_origin", false},
    {"drbd_mtu_origin", false},
    {"host0", false},
    {"host1", false},
    {"ip0", false},
    {"ip1", false},
    {"ping_serv_ip", false},
    {"corosync_key", false},
    {"ha_sn", false},
    {"ha_sn_custom", false},
    {"ha_model", false},
    {"ha_unique", false},
    {"ha_hostname", false},
    {"ha_if_main", false},
    {"ha_gateway", false},
    {"begin_time", false},
    {"is_hybrid", false},
    {"model_group", false},
    {"model0", false},
    {"model1", false},
    {"maxdisks0", false},
    {"maxdisks1", false},
    {"sn0", false},
    {"sn1", false},
    {"lan_num", false},
    {"ha_if", true},
    {"ha_ip", true},
    {"ha_netmask", true},
    {"ha_if_enabled", true},
    {"ha_bond_if", true},
    {"ha_bond_ip", true},
    {"ha_bond_netmask", true},
    {"ha_bond_if_enabled", true},
    {"ha_mac_", true},
    {"mac0_", true},
    {"mac1_", true},
};
static_assert(sizeof kKeys / sizeof kKeys[0] == HA_CONF_LAST_REAL + 1);

// A virtual type: this unit's value is `base` + 1 - d, the peer's `base` + d, where d is 1 on
// "host0" and 0 on "host1".
struct VirtualType {
    int base;
    bool remote;
};

// Virtual types 41 to 48, by type - 41.
constexpr VirtualType kVirtual[] = {
    {HA_CONF_DRBD_IP0, false}, {HA_CONF_DRBD_IP0, true}, {HA_CONF_HOST0, false},
    {HA_CONF_HOST0, true},     {HA_CONF_IP0, false},     {HA_CONF_IP0, true},
    {HA_CONF_MAC0, false},     {HA_CONF_MAC0, true},
};
static_assert(sizeof kVirtual / sizeof kVirtual[0] ==
              HA_CONF_REMOTE_MAC - HA_CONF_LOCAL_DRBD_IP + 1);

// Stores a value read from the configuration in the run-time copy. Whatever is at the copy's
// name and is not this process's own file (a link, or a file someone else made in /tmp) is
// replaced by a file of its own first, so that it is neither followed nor taken over.
void StoreRuntimeCopy(const char *key, const char *value) {
    int fd = VXLIBTmpFileOpen(HA_CONF_RUNTIME_FILE, VXLIB_TMP_REUSE_OWN, 0644);
    if (fd < 0 || close(fd) != 0 ||
        VXLIBFileSetKeyValue(HA_CONF_RUNTIME_FILE, key, value, nullptr) < 0) {
        HA_LOG("Failed to set key");
    }
}

}  // namespace

extern "C" {

int HAConfReadKey(const char *path, const char *key, char *value) {
    if (path == nullptr || key == nullptr || value == nullptr) {
        HA_LOG("%s", std::strerror(EINVAL));
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vxlib::SzListOwner wanted(VXLIBSzListAlloc(0));
    vxlib::SzHashOwner hash(VXLIBSzHashAlloc(0));
    if (!wanted || !hash) {
        HA_LOG("%s", std::strerror(ENOMEM));
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (VXLIBSzListPush(wanted.InOut(), key) < 0) {
        HA_LOG("Failed to push key into list");
        return -1;
    }
    if (VXLIBFileGetKeys(path, wanted.Get(), hash.InOut(), "=") != 1) {
        return -1;
    }
    const char *found = VXLIBSzHashGetValue(hash.Get(), key);
    if (found == nullptr) {
        HA_LOG("Failed to get value from hash");
        return -1;
    }
    if (std::snprintf(value, HA_CONF_VALUE_SIZE, "%s", found) < 0) {
        HA_LOG("%s", std::strerror(errno));
        return -1;
    }
    return 0;
}

bool HAConfKeyName(int type, int index, char *name) {
    if (name == nullptr || type < 0 || type > HA_CONF_LAST_REAL ||
        (kKeys[type].indexed && (index < 0 || index > HA_CONF_INDEX_MAX))) {
        HA_LOG("%s", std::strerror(EINVAL));
        return false;
    }
    if (kKeys[type].indexed) {
        std::snprintf(name, HA_CONF_KEY_SIZE, "%s%d", kKeys[type].name, index);
    } else {
        std::snprintf(name, HA_CONF_KEY_SIZE, "%s", kKeys[type].name);
    }
    return true;
}

bool HAConfMapType(int type, int *real) {
    if (real == nullptr || type < 0 || type > HA_CONF_REMOTE_MAC) {
        HA_LOG("%s", std::strerror(EINVAL));
        return false;
    }
    if (type < HA_CONF_LOCAL_DRBD_IP) {
        *real = type;
        return true;
    }
    int direction = HAHostDirection();
    if (direction < 0) {
        HA_LOG("Failed to get host direction");
        HA_LOG("Failed to map virtual conf type %d to real conf type", type);
        return false;
    }
    // the direction is 0 on "host0"; the table's d is 1 there
    int d = 1 - direction;
    const VirtualType &v = kVirtual[type - HA_CONF_LOCAL_DRBD_IP];
    *real = v.base + (v.remote ? d : 1 - d);
    return true;
}

int HAConfGet(int type, int index, char *buf, int size) {
    if (buf == nullptr || size <= 0) {
        HA_LOG("%s", std::strerror(EINVAL));
        return -1;
    }
    int real = 0;
    if (!HAConfMapType(type, &real)) {
        HA_LOG("Failed to map conf type %d to real conf type", type);
        return -1;
    }
    char key[HA_CONF_KEY_SIZE];
    if (!HAConfKeyName(real, index, key)) {
        HA_LOG("Failed to get the key of conf type %d, idx %d", type, index);
        return -1;
    }
    char value[HA_CONF_VALUE_SIZE];
    // The cluster key is a secret: it is only ever read from the configuration itself.
    bool copied = real != HA_CONF_COROSYNC_KEY && ha::OwnFile(HA_CONF_RUNTIME_FILE) &&
                  HAConfReadKey(HA_CONF_RUNTIME_FILE, key, value) == 0;
    if (!copied) {
        if (HAConfReadKey(HA_CONF_FILE, key, value) != 0) {
            return -1;
        }
        if (real != HA_CONF_COROSYNC_KEY) {
            StoreRuntimeCopy(key, value);
        }
    }
    std::snprintf(buf, static_cast<size_t>(size), "%s", value);
    return 0;
}

}  // extern "C"
