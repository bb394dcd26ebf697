// The signature of a signed package (B2SUMS and B2SUMS.minisig), through lib/sign: with a public
// key, the whole check a unit that trusts that key makes; without one, everything but the
// signature itself: every line of B2SUMS against its file, every file listed, the signature
// readable and its trusted comment naming this VERSION.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/owner.h"
#include "lib/cksum/cksum.h"
#include "lib/sign/sign.h"
#include "tools/package_build/check/check.h"

namespace package_build {

namespace {

// A key file that cannot be parsed ends the program, since it is the caller's argument and not
// part of the package. Whatever is wrong with the package itself becomes a single finding built
// from the library's verdict.
void CheckWithKey(const Package &pkg, const std::string &keyFile, Findings *f) {
    std::string text = ReadSmallFile(keyFile, "public key");
    SignPublicKey key;
    if (SignPublicKeyParse(text.data(), text.size(), &key) != SIGN_OK) {
        Fail("%s is not a minisign public key", keyFile.c_str());
    }
    auto res = std::make_unique<SignPackageResult>();
    SignVerdict v = SignPackageCheckWithKey(pkg.folder.c_str(), &key, 0, res.get());
    if (v != SIGN_PACKAGE_OK) {
        // The finding names the file the library blamed, or the signature file when it blamed
        // none. The detail follows the verdict after a comma, and the comma is left out when there
        // is no detail.
        f->Add(res->file[0] != '\0' ? res->file : SIGN_SIGNATURE_NAME, 0, "%s%s%s",
               SignVerdictText(v), res->detail[0] != '\0' ? ", " : "", res->detail);
    }
}

// Hashes all listed files in one call, then judges them one by one. The arrays run parallel to the
// manifest's entries: index i is the same file in names, digests and errors. The names point into
// the manifest, so the caller may free it only after this returns.
void CheckManifestLines(const Package &pkg, const SignManifest &m, Findings *f) {
    std::vector<const char *> names;
    for (size_t i = 0; i < m.count; ++i) {
        names.push_back(m.entries[i].name);
    }
    vxlib::Fd dir(open(pkg.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        Fail("cannot open the folder %s", pkg.folder.c_str());
    }
    // A vector cannot hold bare arrays, hence the wrapper. The cast in the hashing call relies on
    // the struct holding nothing but the array.
    struct Digest {
        unsigned char bytes[SIGN_DIGEST_BYTES];
    };
    std::vector<Digest> digests(m.count);
    std::vector<int> errors(m.count);
    SignHashFiles(dir.Get(), names.data(), m.count, 0,
                  reinterpret_cast<unsigned char(*)[SIGN_DIGEST_BYTES]>(digests.data()),
                  errors.data());
    std::set<std::string> listed;
    for (size_t i = 0; i < m.count; ++i) {
        // Recorded even when the file cannot be read, so that the coverage loop below does not
        // report the same file again.
        listed.insert(m.entries[i].name);
        if (errors[i] != 0) {
            f->Add(m.entries[i].name, 0, "listed in %s but %s", SIGN_MANIFEST_NAME,
                   errors[i] == ENOENT ? "missing" : "not a readable regular file");
        } else if (std::memcmp(digests[i].bytes, m.entries[i].digest, SIGN_DIGEST_BYTES) != 0) {
            f->Add(m.entries[i].name, 0, "does not match its line in %s", SIGN_MANIFEST_NAME);
        }
    }
    std::vector<std::string> files = pkg.files;
    // The package's file list holds what the checksum manifest must list, so that manifest is
    // added here to have B2SUMS cover it as well.
    files.push_back(CKSUM_MANIFEST_NAME);
    for (const std::string &n : files) {
        if (listed.count(n) == 0 && !SignPackageFileExempt(n.c_str())) {
            f->Add(n, 0, "not listed in %s", SIGN_MANIFEST_NAME);
        }
    }
}

void CheckWithoutKey(const Package &pkg, Findings *f) {
    std::string text = ReadSmallFile(pkg.folder + "/" + SIGN_MANIFEST_NAME, "manifest");
    SignManifest m{};
    size_t bad = 0;
    // A manifest that does not parse is reported at the line the parser gave, and the signature is
    // still examined afterwards, so one run can show problems in both files.
    if (SignManifestParse(text.data(), text.size(), &m, &bad) != SIGN_OK) {
        f->Add(SIGN_MANIFEST_NAME, static_cast<int>(bad), "not a line of the form b2sum writes");
    } else {
        CheckManifestLines(pkg, m, f);
        // Only a parsed manifest is freed, and only once its lines have been checked.
        SignManifestFree(&m);
    }
    std::string sigText = ReadSmallFile(pkg.folder + "/" + SIGN_SIGNATURE_NAME, "signature");
    auto sig = std::make_unique<SignSignature>();
    if (SignSignatureParse(sigText.data(), sigText.size(), sig.get()) != SIGN_OK) {
        f->Add(SIGN_SIGNATURE_NAME, 0, "not a minisign signature");
        // Without a readable signature there is no trusted comment to compare.
        return;
    }
    char comment[512];
    // The comparison is exact and is made only when the expected comment could be built from the
    // package.
    if (SignPackageComment(pkg.folder.c_str(), comment, sizeof comment) == 0 &&
        std::string(comment) != sig->trustedComment) {
        f->Add(SIGN_SIGNATURE_NAME, 0,
               "the trusted comment \"%s\" does not name this VERSION (\"%s\")",
               sig->trustedComment, comment);
    }
}

}  // namespace

// Having neither file means an unsigned package, which is a finding only if the caller gave a key.
// Having one without the other is always a finding, filed under the absent one: B2SUMS alone is
// reported as B2SUMS.minisig missing beside it. Only with both present does the check go on, with
// or without the key.
void CheckSignature(const Package &pkg, const std::string &keyFile, Findings *f) {
    bool manifest = Exists(pkg.folder + "/" + SIGN_MANIFEST_NAME);
    bool signature = Exists(pkg.folder + "/" + SIGN_SIGNATURE_NAME);
    if (!manifest && !signature) {
        if (!keyFile.empty()) {
            f->Add(SIGN_SIGNATURE_NAME, 0, "missing: the package is not signed");
        }
        return;
    }
    if (!manifest || !signature) {
        f->Add(manifest ? SIGN_SIGNATURE_NAME : SIGN_MANIFEST_NAME, 0,
               "missing beside %s: a unit with update keys refuses the package",
               manifest ? SIGN_MANIFEST_NAME : SIGN_SIGNATURE_NAME);
        return;
    }
    if (!keyFile.empty()) {
        CheckWithKey(pkg, keyFile, f);
        return;
    }
    CheckWithoutKey(pkg, f);
    // A notice and not a finding: it tells the reader that the result says nothing about who
    // signed the package.
    std::fprintf(stderr, "%s: %s: signature not verified (no --verify PUBLIC_KEY_FILE)\n", kProgram,
                 pkg.folder.c_str());
}

}  // namespace package_build
