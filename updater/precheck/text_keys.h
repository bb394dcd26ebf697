// The keys of the strings dictionary that the precheck and its soft checks read: each with the
// buffer its text is read into (a longer text counts as missing) and the number of "%s" places
// the code fills in it. The checks read their texts through these rows only, and the package
// builder's check lints a package's dictionaries against the same rows.
#pragma once

#include <cstddef>

namespace updt {

struct TextKey {
    const char *key;
    size_t size;
    int values;  // the "%s" places the code fills; a text without any is shown as it stands
};

// Hard checks
inline constexpr TextKey kTextVmmIncompatible{"vmm_incompatible_upgrade_suggest", 8192, 0};
inline constexpr TextKey kTextNotEnoughVersion{"not_enough_version", 512, 1};
inline constexpr TextKey kTextFullVolume{"full_volume_desc", 512, 0};  // also a soft check
inline constexpr TextKey kTextLdapWithPair{"ldap_with_vha_desc", 512, 0};
inline constexpr TextKey kTextPairPackage{"not_supported_pkg_for_vha", 512, 1};
inline constexpr TextKey kTextDisasterRecovery{"block_new_qor_dr_desc", 512, 0};
inline constexpr TextKey kTextContainerSystem{"QOR7_not_support_dqor", 1024, 0};
inline constexpr TextKey kTextVideoPackage{"update_to_new_reeldeck", 512, 2};
// Soft checks
inline constexpr TextKey kTextExpansionUnits{"exp_fw_need_update_softcheck_desc", 1024, 0};
inline constexpr TextKey kTextIncompatible{"incompatible_desc", 512, 0};
inline constexpr TextKey kTextNeverSupported{"never_support_desc", 512, 0};
inline constexpr TextKey kTextDocumentSuite{"update_to_tabula3", 512, 0};
inline constexpr TextKey kTextDocumentSuiteCloud{"update_to_tabula3_and_replace_cloud", 512, 0};
inline constexpr TextKey kTextDrives{"fwupgrade_upgrade_qor_warning", 1024, 0};
inline constexpr TextKey kTextVirtualization{"vmm_will_enter_incompatible_after_update_desc", 512,
                                             0};
inline constexpr TextKey kTextLeadingNote{"must_read_description_short", 1024, 0};

// Every key above, once.
inline constexpr const TextKey *kTextKeys[] = {
    &kTextVmmIncompatible,    &kTextNotEnoughVersion, &kTextFullVolume,      &kTextLdapWithPair,
    &kTextPairPackage,        &kTextDisasterRecovery, &kTextContainerSystem, &kTextVideoPackage,
    &kTextExpansionUnits,     &kTextIncompatible,     &kTextNeverSupported,  &kTextDocumentSuite,
    &kTextDocumentSuiteCloud, &kTextDrives,           &kTextVirtualization,  &kTextLeadingNote,
};

}  // namespace updt
