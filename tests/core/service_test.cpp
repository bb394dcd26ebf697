// The service manager's documents at their real paths: validation, enumeration, the three
// documents and their merge, run state, package flag, lists and atomic writes.
#include <json-c/json.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/service.h"
#include "core/servicecfg.h"
#include "core/sz_list.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

// One folder for each document type. A service has the same file name in all three, and in a merge
// the run-time document wins over the override document, which wins over the base document.
const std::string kBaseDir = VEXO_SERVICE_CFG_DIR;
const std::string kOverrideDir = VEXO_SERVICE_CFG_OVERRIDE_DIR;
const std::string kRuntimeDir = VEXO_SERVICE_CFG_RUNTIME_DIR;

// The smallest document that passes validation, with `extra` members added.
std::string Doc(const std::string &extra = "") {
    // The raw string stops before the closing brace so that `extra` can follow a comma. `extra`
    // must therefore be bare members with no braces and no comma at either end, such as "a": 1.
    return R"({ "auto_start": "yes", "init_job_map": { "upstart": [ "job" ] })" +
           (extra.empty() ? "" : ", " + extra) + " }";
}

// The folder is created first because a test may write to one that does not exist yet. Writing the
// same name again replaces the earlier document, which the table-driven tests rely on.
void Write(const std::string &dir, const std::string &name, const std::string &text) {
    MakeDirs(dir);
    WriteFile(dir + "/" + name + ".cfg", text);
}

// Copies the items out, so the result stays usable after the list is freed or cleared.
std::vector<std::string> Items(const VXLIBSzList *list) {
    std::vector<std::string> v;
    for (int i = 0; i < list->count; ++i) {
        v.emplace_back(VXLIBSzListGet(list, i));
    }
    return v;
}

// Works on its own copy. Enumeration follows the directory order, which is unspecified, so those
// results are compared only after sorting.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The parsed document at `path` in json-c's compact form, or "missing".
std::string Compact(const std::string &path) {
    json_object *o = json_object_from_file(path.c_str());
    if (o == nullptr) {
        return "missing";
    }
    // The text belongs to the json-c object and goes away with it, so it is copied into `s` before
    // the reference is dropped. Without the no-slash-escape flag "a/b" would come out as "a\/b".
    std::string s =
        json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    json_object_put(o);
    return s;
}

// This overload only borrows the object; the caller still has to release it. A null pointer gives
// "null", so a failed read shows up in a comparison instead of crashing it.
std::string Compact(json_object *o) {
    return o == nullptr ? "null"
                        : json_object_to_json_string_ext(
                              o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

}  // namespace

TEST(ServiceCfgValidate, SchemaViolations) {
    struct Case {
        std::string text;
        const char *message;  // first violation logged; null: valid
    };
    const Case cases[] = {
        {Doc(), nullptr},
        {Doc(R"("service_name": "s", "required_resource": { "volume": ["v"] },
                "init_job_map_extra": 1, "request_service": ["x"])"),
         nullptr},
        {Doc(R"("required_resource": {})"), nullptr},
        {R"({ "init_job_map": { "upstart": ["j"] } })", "required key [auto_start] not exist"},
        {R"({ "auto_start": true, "init_job_map": { "upstart": ["j"] } })",
         "[auto_start] json type is not correct"},
        {R"({ "auto_start": null, "init_job_map": { "upstart": ["j"] } })",
         "[auto_start] json type is not correct"},
        {R"({ "auto_start": "yes" })", "required key [init_job_map] not exist"},
        {R"({ "auto_start": "yes", "init_job_map": [] })",
         "[init_job_map] json type is not correct"},
        {R"({ "auto_start": "yes", "init_job_map": {} })", "required key [upstart] not exist"},
        {R"({ "auto_start": "yes", "init_job_map": { "upstart": [] } })",
         "[upstart] json array is empty"},
        {Doc(R"("required_resource": ["volume"])"),
         "[required_resource] is not a json type object"},
        {Doc(R"("required_resource": { "share": [] })"), "[share] json array is empty"},
        {Doc(R"("required_resource": { "custom": "x" })"), "[custom] json type is not correct"},
        {R"({ "auto_start": "yes", "init_job_map": { "upstart": ["j"], "sysv": "s" } })",
         "[sysv] json type is not correct"},
        {Doc(R"("stop_hook": 5)"), "[stop_hook] json type is not correct"},
        {Doc(R"("set_stop_on_bootup": ["x"])"), "[set_stop_on_bootup] json type is not correct"},
        // the first violation in schema order is the one reported
        {R"({ "auto_start": 1, "display_name": 2, "init_job_map": {"upstart": ["j"]} })",
         "[auto_start] json type is not correct"},
    };
    int i = 0;
    for (const Case &c : cases) {
        // Each row gets a path of its own, which ties the message naming the file to this row.
        std::string path = "/tmp/doc" + std::to_string(i++) + ".cfg";
        WriteFile(path, c.text);
        // Cleared for each row, since several rows expect the same message and an earlier one
        // would otherwise satisfy the wait below.
        ClearSyslog();
        if (c.message == nullptr) {
            EXPECT_EQ(VEXOServiceCfgValidate(path.c_str()), 0) << c.text;
            // A valid document ends its turn here, because the error code and the log messages are
            // checked for failures only.
            continue;
        }
        EXPECT_EQ(VEXOServiceCfgValidate(path.c_str()), -1) << c.text;
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_FORMAT);
        // A violation is logged in two messages, one with the detail and one with the path. Both
        // are matched as the code logs them, so a change of wording there has to be repeated here.
        EXPECT_TRUE(WaitForSyslog(c.message).priority == LOG_ERR) << c.message;
        EXPECT_TRUE(WaitForSyslog("[" + path + "] CheckFromat failed").priority == LOG_ERR);
    }
}

TEST(ServiceCfgValidate, NotADocument) {
    using namespace std::string_literals;
    // The `s` suffix matters for the entry with the zero byte: a plain "\0" literal would append
    // nothing and leave a valid document. The array and the quoted text are well-formed JSON, yet
    // they are refused because the top level must be an object. The last entry nests 100000 levels
    // deep and has to end in an ordinary error.
    const std::string notJson[] = {
        "",
        "   ",
        "{",
        "{\"auto_start\": \"yes\",}x",
        "[1, 2]",
        "\"text\"",
        "nul",
        Doc() + " trailing",
        Doc() + "\0"s,
        std::string(100000, '['),
    };
    for (const std::string &text : notJson) {
        WriteFile("/tmp/bad.cfg", text);
        EXPECT_EQ(VEXOServiceCfgValidate("/tmp/bad.cfg"), -1) << text.substr(0, 40);
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_FORMAT);
    }
    EXPECT_TRUE(WaitForSyslog("[/tmp/bad.cfg] is not a json format file.").priority == LOG_ERR);
    // White space before and after the object is allowed, in contrast to the trailing word and the
    // trailing zero byte above.
    WriteFile("/tmp/blanks.cfg", "\n\t " + Doc() + " \n\n");
    EXPECT_EQ(VEXOServiceCfgValidate("/tmp/blanks.cfg"), 0);

    EXPECT_EQ(VEXOServiceCfgValidate("/tmp/missing.cfg"), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_FILE_NOT_FOUND);
    // A directory exists but cannot be read as a file, so it is reported as a failed system call
    // and not as a missing file.
    MakeDirs("/tmp/dir.cfg");
    EXPECT_EQ(VEXOServiceCfgValidate("/tmp/dir.cfg"), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_SYSTEM_CALL);
    EXPECT_EQ(VEXOServiceCfgValidate(nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
}

TEST(ServiceEnum, ValidDocumentsAndInvalidOnesMovedAside) {
    // alpha and beta are valid. broken does not parse, while noupstart parses but violates the
    // schema, so both ways of being invalid are covered. The text file lacks the suffix and
    // dir.cfg has it but is a directory; neither may appear in the result.
    Write(kBaseDir, "alpha", Doc());
    Write(kBaseDir, "beta", Doc(R"("is_package": "yes")"));
    Write(kBaseDir, "broken", R"({ "auto_start": "yes" )");
    Write(kBaseDir, "noupstart", R"({ "auto_start": "yes", "init_job_map": {} })");
    WriteFile(kBaseDir + "/readme.txt", "not a document");
    MakeDirs(kBaseDir + "/dir.cfg");

    VXLIBSzList *paths = VXLIBSzListAlloc(1024);
    // The list is passed by address, so the call can replace the pointer. The caller frees
    // whatever the variable holds afterwards.
    ASSERT_EQ(VEXOServiceCfgEnum(&paths), 0);
    EXPECT_EQ(Sorted(Items(paths)),
              (std::vector<std::string>{kBaseDir + "/alpha.cfg", kBaseDir + "/beta.cfg"}));
    VXLIBSzListFree(paths);
    for (const char *name : {"broken.cfg", "noupstart.cfg"}) {
        EXPECT_FALSE(FileExists(kBaseDir + "/" + name)) << name;
        EXPECT_TRUE(FileExists(kBaseDir + "/error/" + name)) << name;
    }
    struct stat st;
    ASSERT_EQ(stat((kBaseDir + "/error").c_str(), &st), 0);
    // The mask removes the file type and keeps the permission, set-id and sticky bits, so the
    // comparison is exact.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The file is moved with its content unchanged, so the rejected text can still be inspected.
    EXPECT_EQ(ReadFile(kBaseDir + "/error/broken.cfg"), R"({ "auto_start": "yes" )");

    // the names, appended to what the list holds
    VXLIBSzList *names = VXLIBSzListAlloc(1024);
    VXLIBSzListPush(&names, "already");
    // By now the invalid documents have been moved away, so only alpha and beta are added. The
    // names come without folder and suffix, unlike the paths returned above.
    ASSERT_EQ(VEXOServiceEnum(&names), 0);
    EXPECT_EQ(Sorted(Items(names)), (std::vector<std::string>{"alpha", "already", "beta"}));
    VXLIBSzListFree(names);

    // The caller has to supply an allocated list: a pointer to a null list is refused just like a
    // null pointer.
    VXLIBSzList *none = nullptr;
    EXPECT_EQ(VEXOServiceEnum(&none), -1);
    EXPECT_EQ(VEXOServiceEnum(nullptr), -1);
    EXPECT_EQ(VEXOServiceCfgEnum(nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
}

TEST(ServiceEnum, MissingFolderFails) {
    // A missing folder is an error and must not be mistaken for a system without services.
    RemoveTree(kBaseDir);
    VXLIBSzList *names = VXLIBSzListAlloc(1024);
    EXPECT_EQ(VEXOServiceEnum(&names), -1);
    VXLIBSzListFree(names);
}

TEST(ServiceCfgDocuments, MergeOrder) {
    // Each member tests one rule. "a" exists only in the base, "b" is taken from the override, and
    // "d" from the run-time document although the override has it too. "c" is replaced as a whole,
    // so its "y" is gone: the merge does not descend into objects.
    Write(kBaseDir, "svc", Doc(R"("a": "base", "b": "base", "c": { "x": 1, "y": 2 })"));
    Write(kOverrideDir, "svc", R"({ "b": "override", "c": { "x": 3 }, "d": "override" })");
    Write(kRuntimeDir, "svc", R"({ "d": "runtime" })");
    json_object *merged = VEXOServiceCfgRootObjectGetMerged("svc");
    ASSERT_NE(merged, nullptr);
    json_object *expected = json_tokener_parse(
        Doc(R"("a": "base", "b": "override", "c": { "x": 3 }, "d": "runtime")").c_str());
    // The comparison ignores the order of members, so the test does not depend on the order in
    // which the merge inserts them.
    EXPECT_TRUE(json_object_equal(merged, expected)) << Compact(merged);
    json_object_put(expected);
    json_object_put(merged);

    // a document of each type on its own
    json_object *o = VEXOServiceCfgRootObjectGet("svc", VEXO_SERVICE_CFG_RUNTIME);
    // A single document comes back as it stands, without members of the other two. The caller owns
    // the returned object and releases it.
    EXPECT_EQ(Compact(o), R"({"d":"runtime"})");
    json_object_put(o);
    o = VEXOServiceCfgRootObjectGet("other", VEXO_SERVICE_CFG_OVERRIDE);  // missing: empty
    EXPECT_EQ(Compact(o), "{}");
    json_object_put(o);
}

TEST(ServiceCfgDocuments, BadDocumentsAndNames) {
    Write(kBaseDir, "svc", Doc());
    Write(kOverrideDir, "svc", "[ \"not an object\" ]");
    // a broken override document is removed: this read fails, the next one works without it
    EXPECT_EQ(VEXOServiceCfgRootObjectGetMerged("svc"), nullptr);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_FORMAT);
    EXPECT_TRUE(WaitForSyslog("Incorrect object format on service [svc] type [1] config, remove "
                              "file [" +
                              kOverrideDir + "/svc.cfg]")
                    .priority == LOG_ERR);
    EXPECT_FALSE(FileExists(kOverrideDir + "/svc.cfg"));
    json_object *o = VEXOServiceCfgRootObjectGetMerged("svc");
    EXPECT_NE(o, nullptr);
    json_object_put(o);

    // a run-time document that cannot be read is not the document's fault: it stays
    MakeDirs(kRuntimeDir + "/svc.cfg");
    EXPECT_EQ(VEXOServiceCfgRootObjectGet("svc", VEXO_SERVICE_CFG_RUNTIME), nullptr);
    EXPECT_EQ(VXLIBErrGet(), ERR_SYSTEM_CALL);
    // The directory has to go before a regular file of the same name can be written below.
    RemoveTree(kRuntimeDir + "/svc.cfg");
    // nor is one too large to be a document read into memory
    const std::string huge = "{\"pad\": \"" + std::string(17 << 20, 'p') + "\"}";
    // The padding alone is 17 << 20 = 17825792 bytes. The text is a valid object, so its size is
    // the only ground for refusing it, and the file must survive the refusal.
    Write(kRuntimeDir, "svc", huge);
    EXPECT_EQ(VEXOServiceCfgRootObjectGet("svc", VEXO_SERVICE_CFG_RUNTIME), nullptr);
    EXPECT_EQ(VXLIBErrGet(), ERR_SYSTEM_CALL);
    EXPECT_TRUE(FileExists(kRuntimeDir + "/svc.cfg"));
    RemoveTree(kRuntimeDir + "/svc.cfg");

    // the base document must exist and be valid
    EXPECT_EQ(VEXOServiceCfgRootObjectGet("nosuch", VEXO_SERVICE_CFG_BASE), nullptr);
    EXPECT_EQ(VXLIBErrGet(), ERR_FILE_NOT_FOUND);
    EXPECT_TRUE(WaitForSyslog("service config for service [nosuch] is not exist").priority ==
                LOG_ERR);
    Write(kBaseDir, "invalid", R"({ "auto_start": "yes" })");
    // The document parses but has no init_job_map. Reading it through the merge applies the schema
    // to the base document, as validating it directly would.
    EXPECT_EQ(VEXOServiceCfgRootObjectGetMerged("invalid"), nullptr);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_FORMAT);
    EXPECT_TRUE(FileExists(kBaseDir + "/invalid.cfg"));  // only the enumeration moves it

    // names that would leave the document folders, or cannot be a file name
    const std::string names[] = {"", ".", "..", "../svc", "a/b", std::string(252, 'n')};
    // The last name has 252 characters; with ".cfg" it makes 256, one more than the 255 bytes a
    // Linux file name may have. The others are empty, refer to a directory or contain a slash.
    for (const std::string &name : names) {
        EXPECT_EQ(VEXOServiceCfgRootObjectGet(name.c_str(), VEXO_SERVICE_CFG_OVERRIDE), nullptr)
            << name;
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(VEXOServiceCfgRootObjectGet(nullptr, VEXO_SERVICE_CFG_BASE), nullptr);
    // A number that stands for no document type is refused before it can select a folder.
    EXPECT_EQ(VEXOServiceCfgRootObjectGet("svc", 3), nullptr);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_TRUE(WaitForSyslog("Fail to get config for service [svc]").priority == LOG_ERR);
}

TEST(ServiceCfgDocuments, AtomicWrite) {
    json_object *o = json_tokener_parse(R"({ "custom": ["a/b"], "n": 1 })");
    // the folder is created when missing
    ASSERT_EQ(VEXOServiceCfgRootObjectSet("svc", o, VEXO_SERVICE_CFG_RUNTIME), 0);
    const std::string path = kRuntimeDir + "/svc.cfg";
    EXPECT_EQ(Compact(path), R"({"custom":["a/b"],"n":1})");
    // Compact parses the file again and so hides its layout. This looks at the raw text: one
    // member per line, indented by two spaces, with no space after the colon.
    EXPECT_NE(ReadFile(path).find("\n  \"n\":1\n"), std::string::npos) << ReadFile(path);
    struct stat st;
    // The modes are compared in full, so the written file has to end up readable for everyone and
    // the created folder searchable for everyone.
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat(kRuntimeDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // The folder is listed anew at each call. `ls` sorts the names and prints one per line into a
    // pipe, so the checks can compare the whole output and notice an extra file.
    auto leftovers = [&] {
        RunResult r = RunProgram({"/bin/sh", "-c", "ls " + kRuntimeDir});
        return r.out;
    };
    // no room for the new document: the old one stays whole, no temporary file is left
    ASSERT_EQ(mount("tmpfs", kRuntimeDir.c_str(), "tmpfs", 0, "size=4k"), 0);
    // The new file system hides the document written before, so an old one is created on it. This
    // has to happen before the filler uses up what is left of the 4 KiB.
    WriteFile(path, R"({ "old": true })");
    RunProgram({"/bin/sh", "-c", "cat /dev/zero > " + kRuntimeDir + "/filler"});
    json_object *big = json_object_new_object();
    // The value alone has 8192 characters, twice the size of the file system, so the write cannot
    // succeed. The new string belongs to `big` from here on and is released with it.
    json_object_object_add(big, "pad", json_object_new_string(std::string(8192, 'p').c_str()));
    EXPECT_EQ(VEXOServiceCfgRootObjectSet("svc", big, VEXO_SERVICE_CFG_RUNTIME), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_WRITE_FAILED);
    // The raw text is compared, spaces included, which shows that the old file was not rewritten
    // at all.
    EXPECT_EQ(ReadFile(path), R"({ "old": true })");
    EXPECT_EQ(leftovers(), "filler\nsvc.cfg\n");
    // Unmounting uncovers the original folder with the first svc.cfg in it; the unlink that
    // follows needs that file.
    umount(kRuntimeDir.c_str());

    // the rename fails: a directory holds the document's name
    ASSERT_EQ(unlink(path.c_str()), 0);
    // A regular file cannot be renamed onto a directory, so this attempt fails at its very last
    // step, after the new content has been written. The listing then has to show the directory
    // alone.
    MakeDirs(path);
    EXPECT_EQ(VEXOServiceCfgRootObjectSet("svc", o, VEXO_SERVICE_CFG_RUNTIME), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_RENAME_FAILED);
    EXPECT_EQ(leftovers(), "svc.cfg\n");

    // a file where the folder should be is replaced by the folder
    RemoveTree("/run/vexoservice");
    // The directory from the previous step is gone, and a plain file now blocks the path. The call
    // has to clear it away before it can create the folder and write the document.
    WriteFile("/run/vexoservice", "in the way");
    EXPECT_EQ(VEXOServiceCfgRootObjectSet("svc", o, VEXO_SERVICE_CFG_RUNTIME), 0);
    EXPECT_EQ(Compact(path), R"({"custom":["a/b"],"n":1})");

    // Refused are a null object, a root that is not an object, an unknown type and a name that
    // leaves the folder. The error code is looked at once, after the last of them.
    EXPECT_EQ(VEXOServiceCfgRootObjectSet("svc", nullptr, VEXO_SERVICE_CFG_RUNTIME), -1);
    json_object *array = json_object_new_array();
    EXPECT_EQ(VEXOServiceCfgRootObjectSet("svc", array, VEXO_SERVICE_CFG_RUNTIME), -1);
    EXPECT_EQ(VEXOServiceCfgRootObjectSet("svc", o, 7), -1);
    EXPECT_EQ(VEXOServiceCfgRootObjectSet("../x", o, VEXO_SERVICE_CFG_RUNTIME), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    // Writing a document does not take over the object: `o` was passed to several calls and is
    // still the caller's to release.
    json_object_put(array);
    json_object_put(big);
    json_object_put(o);
}

TEST(ServiceCfgValues, StringsAndRunState) {
    Write(kBaseDir, "svc", Doc(R"("text": "0123456789", "num": 5, "none": null)"));
    char buf[8];
    // The result is 1 for a string found, 0 for an absent member and -1 for an error. The 10
    // characters of "text" meet 8 bytes, so 7 and the terminator are stored and the result is
    // still 1.
    EXPECT_EQ(VEXOServiceCfgStringValueGet("svc", "text", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "0123456");  // cut to the buffer
    EXPECT_EQ(VEXOServiceCfgStringValueGet("svc", "absent", buf, sizeof buf), 0);
    // A member that exists with another type is an error, not an absence. That includes an
    // explicit JSON null.
    for (const char *key : {"num", "none", "init_job_map"}) {
        EXPECT_EQ(VEXOServiceCfgStringValueGet("svc", key, buf, sizeof buf), -1) << key;
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_FORMAT);
    }
    EXPECT_EQ(VEXOServiceCfgStringValueGet("svc", "text", buf, 0), -1);
    EXPECT_EQ(VEXOServiceCfgStringValueGet("svc", nullptr, buf, 8), -1);
    EXPECT_EQ(VEXOServiceCfgStringValueGet("nosuch", "text", buf, 8), -1);

    struct Case {
        const char *autoStart;
        const char *pause;  // null: no member
        int rc, state, enabled;
    };
    // "pause" counts only while auto_start is "yes"; with "no" the service stays disabled. A
    // paused service is still reported as enabled. Upper case is accepted for auto_start, and
    // "pause" is also a value of auto_start itself.
    const Case cases[] = {
        {"yes", nullptr, 0, VEXO_SERVICE_ENABLED, 1},
        {"YES", "no", 0, VEXO_SERVICE_ENABLED, 1},
        {"yes", "yes", 0, VEXO_SERVICE_PAUSED, 1},
        {"no", "yes", 0, VEXO_SERVICE_DISABLED, 0},
        {"pause", nullptr, 0, VEXO_SERVICE_PAUSED, 1},
        {"pauseX", nullptr, -1, 0, 0},  // not cut down to "pause"
        {"maybe", nullptr, -1, 0, 0},
        {"", nullptr, -1, 0, 0},
    };
    for (const Case &c : cases) {
        // The text starts with a comma because it follows the init_job_map member directly;
        // without a pause value nothing is added.
        std::string extra = c.pause ? std::string(R"(, "pause": ")") + c.pause + "\"" : "";
        // The document is spelled out here because Doc fixes auto_start to "yes".
        Write(kBaseDir, "run",
              std::string(R"({ "auto_start": ")") + c.autoStart +
                  R"(", "init_job_map": { "upstart": ["j"] })" + extra + " }");
        int state = 0;
        EXPECT_EQ(VEXOServiceCfgRunKeyGet("run", &state), c.rc) << c.autoStart;
        if (c.rc == 0) {
            EXPECT_EQ(state, c.state) << c.autoStart;
        } else {
            EXPECT_EQ(VXLIBErrGet(), ERR_BAD_FORMAT);
        }
        // Checked for the failing rows too: a value that cannot be understood makes the service
        // count as not enabled.
        EXPECT_EQ(VEXOServiceIsEnabled("run"), c.enabled) << c.autoStart;
    }
    // the override document decides over the base document
    Write(kBaseDir, "run", Doc());
    // An override may consist of the one member it changes; the required init_job_map still comes
    // from the base document.
    Write(kOverrideDir, "run", R"({ "auto_start": "no" })");
    EXPECT_EQ(VEXOServiceIsEnabled("run"), 0);
    // The run-time document turns auto_start back to "yes" and adds a pause. The state is then
    // paused, which counts as enabled.
    Write(kRuntimeDir, "run", R"({ "pause": "yes", "auto_start": "yes" })");
    EXPECT_EQ(VEXOServiceIsEnabled("run"), 1);

    int state = 0;
    EXPECT_EQ(VEXOServiceCfgRunKeyGet(nullptr, &state), -1);
    EXPECT_EQ(VEXOServiceCfgRunKeyGet("run", nullptr), -1);
    // This function has no separate failure result: bad input gives 0, and only the error code
    // tells it from a disabled service.
    EXPECT_EQ(VEXOServiceIsEnabled(nullptr), 0);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_TRUE(WaitForSyslog("Invaild Argument (").priority == LOG_ERR);
    EXPECT_EQ(VEXOServiceIsEnabled("nosuch"), 0);
}

TEST(ServiceCfgValues, PackageFlag) {
    struct Case {
        const char *member;
        int want;
    };
    // Only the exact string "yes" marks a package. Unlike auto_start, "Yes" does not count, and
    // neither do a trailing space or a JSON true.
    const Case cases[] = {
        {R"("is_package": "yes")", 1},  {R"("is_package": "Yes")", 0},
        {R"("is_package": "yes ")", 0}, {R"("is_package": true)", 0},
        {R"("other": "yes")", 0},
    };
    for (const Case &c : cases) {
        Write(kBaseDir, "pkg", Doc(c.member));
        EXPECT_EQ(VEXOServiceIsPackage("pkg"), c.want) << c.member;
    }
    // The last row left a base document without the flag, so the 1 below can only come from the
    // run-time document.
    Write(kRuntimeDir, "pkg", R"({ "is_package": "yes" })");
    EXPECT_EQ(VEXOServiceIsPackage("pkg"), 1);
    EXPECT_EQ(VEXOServiceIsPackage("nosuch"), 0);
    EXPECT_EQ(VEXOServiceIsPackage(nullptr), 0);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
}

TEST(ServiceCfgLists, ReadFromTheMergedDocument) {
    Write(kBaseDir, "svc",
          R"({ "auto_start": "yes",
               "init_job_map": { "upstart": ["u1", "u2"], "sysv": ["s1"] },
               "required_resource": { "volume": ["v1", 7, "v2", "v1"] },
               "custom": ["base"] })");
    // The schema is not applied to the override document: a conflict list that is no array makes
    // an empty list further down, not an error.
    Write(kOverrideDir, "svc",
          R"({ "required_vexoservice": ["r1"], "conflict_vexoservice": "not an array" })");
    Write(kRuntimeDir, "svc", R"({ "custom": ["c1", "u1"] })");
    struct Case {
        int kind;
        std::vector<std::string> items;
    };
    // The kinds are bits and can be combined. The lists then follow one another and repeats are
    // dropped across them: upstart gives u1 and u2, sysv gives s1, and of the custom items c1 and
    // u1 only c1 is new.
    const Case cases[] = {
        {VEXO_SERVICE_LIST_UPSTART, {"u1", "u2"}},
        {VEXO_SERVICE_LIST_VOLUME, {"v1", "v2"}},  // non-strings and repeats left out
        {VEXO_SERVICE_LIST_SHARE, {}},
        {VEXO_SERVICE_LIST_CONFLICT, {}},
        {VEXO_SERVICE_LIST_REQUIRED, {"r1"}},
        {VEXO_SERVICE_LIST_CUSTOM, {"c1", "u1"}},  // the run-time list replaces the base one
        {VEXO_SERVICE_LIST_UPSTART | VEXO_SERVICE_LIST_SYSV | VEXO_SERVICE_LIST_CUSTOM,
         {"u1", "u2", "s1", "c1"}},
    };
    for (const Case &c : cases) {
        VXLIBSzList *list = VXLIBSzListAlloc(512);
        ASSERT_EQ(VEXOServiceCfgConfigInfoGet("svc", c.kind, &list), 0) << c.kind;
        EXPECT_EQ(Items(list), c.items) << c.kind;
        VXLIBSzListFree(list);
    }
    VXLIBSzList *list = VXLIBSzListAlloc(512);
    // Zero selects no list, and a value with any bit outside the known kinds is refused even if it
    // contains known ones, as -1 does.
    for (int kind : {0, 0x200, -1}) {
        EXPECT_EQ(VEXOServiceCfgConfigInfoGet("svc", kind, &list), -1) << kind;
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(VEXOServiceCfgConfigInfoGet(nullptr, VEXO_SERVICE_LIST_CUSTOM, &list), -1);
    EXPECT_EQ(VEXOServiceCfgConfigInfoGet("svc", VEXO_SERVICE_LIST_CUSTOM, nullptr), -1);
    // an enclosing member that is not an object
    Write(kOverrideDir, "svc", R"({ "init_job_map": ["u"] })");
    // The override replaces the whole init_job_map with an array, so there is no object in which
    // to look for the list. That is an error, whereas a list that is merely absent is returned
    // empty.
    EXPECT_EQ(VEXOServiceCfgConfigInfoGet("svc", VEXO_SERVICE_LIST_SYSV, &list), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_FORMAT);
    VXLIBSzListFree(list);
}

TEST(ServiceCfgLists, WrittenToTheirOwnDocument) {
    const std::string base = Doc(R"("custom": ["keep", "drop"], "required_resource": {
                                     "share": ["s"] })");
    Write(kBaseDir, "svc", base);
    // Kept to show that no write below touches the base document, whichever list is stored.
    const std::string baseBefore = ReadFile(kBaseDir + "/svc.cfg");

    // remove an entry of the custom list: the run-time document takes the list
    VXLIBSzList *list = VXLIBSzListAlloc(512);
    ASSERT_EQ(VEXOServiceCfgConfigInfoGet("svc", VEXO_SERVICE_LIST_CUSTOM, &list), 0);
    // The index is zero-based: "drop" is the second item, so 1 is also the position to remove.
    ASSERT_EQ(VXLIBSzListFind(list, "drop"), 1);
    VXLIBSzListRemove(list, 1);
    ASSERT_EQ(VEXOServiceCfgConfigInfoSet("svc", VEXO_SERVICE_LIST_CUSTOM, list), 0);
    // Only the list itself is stored. The other merged members are not copied, so later changes in
    // the base document still take effect.
    EXPECT_EQ(Compact(kRuntimeDir + "/svc.cfg"), R"({"custom":["keep"]})");
    EXPECT_EQ(ReadFile(kBaseDir + "/svc.cfg"), baseBefore);
    EXPECT_FALSE(FileExists(kOverrideDir + "/svc.cfg"));
    // Emptied first, so that the items compared below come from this read alone.
    VXLIBSzListClear(list);
    ASSERT_EQ(VEXOServiceCfgConfigInfoGet("svc", VEXO_SERVICE_LIST_CUSTOM, &list), 0);
    EXPECT_EQ(Items(list), std::vector<std::string>{"keep"});

    // nested lists go to the override document, creating or replacing the enclosing object
    Write(kOverrideDir, "svc", R"({ "init_job_map": "broken", "other": 1 })");
    VXLIBSzListClear(list);
    // Pushed in reverse alphabetical order, so the result shows that items are stored in list
    // order and not sorted.
    VXLIBSzListPush(&list, "v2");
    VXLIBSzListPush(&list, "v1");
    ASSERT_EQ(VEXOServiceCfgConfigInfoSet("svc", VEXO_SERVICE_LIST_VOLUME, list), 0);
    ASSERT_EQ(VEXOServiceCfgConfigInfoSet("svc", VEXO_SERVICE_LIST_SYSV, list), 0);
    // A null list is a valid way to store an empty one: the member is written as [].
    ASSERT_EQ(VEXOServiceCfgConfigInfoSet("svc", VEXO_SERVICE_LIST_REQUEST_SERVICE, nullptr), 0);
    // Each call reads the document, changes one member and writes it back. The broken init_job_map
    // becomes an object in its old place, "other" is kept, and new members go to the end.
    EXPECT_EQ(Compact(kOverrideDir + "/svc.cfg"),
              R"({"init_job_map":{"sysv":["v2","v1"]},"other":1,)"
              R"("required_resource":{"volume":["v2","v1"]},"request_service":[]})");
    EXPECT_EQ(ReadFile(kBaseDir + "/svc.cfg"), baseBefore);

    // A write takes exactly one kind. 0x3 has two bits set and is refused here, although a read
    // accepts combined kinds.
    for (int kind : {0, 0x3, 0x200}) {
        EXPECT_EQ(VEXOServiceCfgConfigInfoSet("svc", kind, list), -1) << kind;
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(VEXOServiceCfgConfigInfoSet(nullptr, VEXO_SERVICE_LIST_CUSTOM, list), -1);
    EXPECT_EQ(VEXOServiceCfgConfigInfoSet("../../etc/x", VEXO_SERVICE_LIST_CUSTOM, list), -1);
    // This is where the name would lead from the run-time folder, so its absence shows that the
    // name was refused before anything was written.
    EXPECT_FALSE(FileExists("/run/etc/x.cfg"));
    EXPECT_TRUE(WaitForSyslog("Failed to get json object for set service config info").priority ==
                LOG_ERR);
    VXLIBSzListFree(list);
}
