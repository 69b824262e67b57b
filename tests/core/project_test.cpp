/*
 * Tests how projects are saved and opened: reading a project or a bare setup file, writing the
 * project text, printing numbers as the shortest text that reads back exactly, replacing files
 * atomically, and building setups from a program or a session. The ProjectFiles fixture gives each
 * test a fresh temporary folder, and its helpers write, read and count files there. The tests
 * check round trips byte for byte and check that failures name the file and the fault with a
 * "FileError: " prefix. They also check that a failed write leaves the old file whole, and that
 * new files follow the umask while symbolic links stay links. The remaining tests cover
 * with_program, timetable_csv, session_document and the optional runs document.
 */
#include "mirvane/io/project.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include "fixtures.h"
#include "mirvane/fit/runs.h"
#include "mirvane/io/files.h"
#include "mirvane/io/json_text.h"

namespace mirvane {
namespace {

using json = nlohmann::ordered_json;
using test::failure_of;
namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
class ProjectFiles : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer; it returns
    // null when no folder could be made.
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "mirvane-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        dir = name;
    }
    void TearDown() override {
        // Owner rights are added back first, in case a test left the folder read-only, so that
        // remove_all can delete its entries.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
    // Writes the bytes in binary mode, with no newline translation, and returns the full path.
    // Success is not checked here; reading the file back later shows the result.
    std::string file(const std::string& name, const std::string& bytes) const {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Returns the whole file as bytes, or an empty string if the file cannot be opened.
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Counts only the folder's top level, which is enough to spot a temporary file left beside the
    // target.
    std::size_t entries() const {
        return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    }
    fs::path dir;
};

const json builtin_params = json::parse(std::string(default_optimizer_parameters));

TEST_F(ProjectFiles, OpenSaveOpenGivesTheSameTexts) {
    json setup = test::builtin_document();
    // These numbers need 17 significant digits, an exponent, or are the smallest subnormal double,
    // so any lossy print would show up.
    setup["step_phis"] = {0.35000000000000003, 0.1 + 0.2, 1e-5, 5e-324};
    setup["substances"] = {"A", "B", "C"};
    const std::string path = file("p.json", project_text(setup, builtin_params));
    const Project first = read_project(path);
    ASSERT_TRUE(first.optimizer_parameters);
    // Writes the text of what was read back over the same path, and then reads that file again.
    write_file_atomically(path, project_text(first.setup, *first.optimizer_parameters));
    const Project second = read_project(path);
    // Texts are compared, not JSON values, so number spelling, indentation and key order must all
    // match.
    EXPECT_EQ(document_text(second.setup), document_text(first.setup));
    EXPECT_EQ(document_text(*second.optimizer_parameters), document_text(builtin_params));
    // Numbers read back exactly; keys keep the file's order.
    EXPECT_EQ(second.setup["step_phis"][0].get<Real>(), 0.35000000000000003);
    EXPECT_EQ(second.setup["step_phis"][1].get<Real>(), 0.1 + 0.2);
    EXPECT_EQ(second.setup["step_phis"][3].get<Real>(), 5e-324);
    EXPECT_EQ(second.setup.begin().key(), "substances");
    // Four-space indentation, and the integer 5 stays 5 rather than becoming 5.0.
    EXPECT_NE(document_text(second.setup).find("\n    \"column_lengths\": [\n        5,"),
              std::string::npos);
}

TEST_F(ProjectFiles, BareSetupDocumentAndCommandLineResultOpen) {
    // A plain setup document, without the project wrapper, opens with no optimizer parameters.
    const Project bare = read_project(file("s.json", std::string(default_setup)));
    EXPECT_FALSE(bare.optimizer_parameters);
    EXPECT_EQ(bare.setup, test::builtin_document());
    json with_result = json::parse(project_text(test::builtin_document(), builtin_params));
    // An extra "result" member is accepted, unlike the "notes" member in the stray-member row
    // below.
    with_result["result"] = {{"value", 1.5}};
    const Project p = read_project(file("r.json", with_result.dump()));
    EXPECT_EQ(p.setup, test::builtin_document());
}

TEST_F(ProjectFiles, BadFilesFailNamingTheFileAndTheFault) {
    // One byte over the limit; the message names the limit as 16 MiB.
    const std::string big(max_file_size + 1, ' ');
    const json not_object_setup = {{"setup", {1, 2}}, {"optimizer_parameters", json::object()}};
    const json stray = {
        {"setup", json::object()}, {"optimizer_parameters", json::object()}, {"notes", "x"}};
    struct Row {
        const char* what;
        std::string path;
        std::vector<std::string> named;
    };
    std::vector<Row> rows = {
        {"missing", (dir / "none.json").string(), {"none.json", "No such file"}},
        {"a folder", dir.string(), {"folder"}},
        {"over 16 MiB", file("big.json", big), {"big.json", "16 MiB"}},
        {"not UTF-8",
         file("latin1.json", "{\"substances\": [\"\xe9\"]}"),
         {"latin1.json", "not UTF-8", "line 1, column 18"}},
        {"a surrogate", file("sur.json", "[\"\xed\xa0\x80\"]"), {"not UTF-8"}},
        {"cut UTF-8 at the end", file("cut.json", "[\"\xe6\x97"), {"not UTF-8"}},
        {"not JSON",
         file("broken.json", "{\n  \"setup\": [1,\n}"),
         {"JSONSyntaxError", "broken.json", "line 3, column 1"}},
        {"an array", file("array.json", "[1]"), {"array.json", "array"}},
        {"neither project nor setup",
         file("other.json", "{\"a\": 1}"),
         {"other.json", "neither a project"}},
        {"setup not an object", file("ns.json", not_object_setup.dump()), {"\"setup\"", "object"}},
        {"a stray member", file("stray.json", stray.dump()), {"'notes'"}},
    };
    // Root bypasses permission checks, so the unreadable-file case is added only for other users.
    if (::geteuid() != 0) {  // root reads anything
        const std::string locked = file("locked.json", "{}");
        ::chmod(locked.c_str(), 0);
        rows.push_back({"no permission", locked, {"locked.json", "Permission denied"}});
    }
    for (const Row& row : rows) {
        const std::string msg = failure_of([&] { read_project(row.path); });
        // Syntax errors carry the JSONSyntaxError name instead of the FileError prefix, so the
        // prefix is not checked for that row.
        if (row.named[0] != "JSONSyntaxError") {
            EXPECT_EQ(msg.rfind("FileError: ", 0), 0u) << row.what << " -> " << msg;
        }
        for (const auto& n : row.named)
            EXPECT_NE(msg.find(n), std::string::npos) << row.what << ": '" << n << "' in " << msg;
    }
}

TEST_F(ProjectFiles, FailedWritesLeaveTheOldFileWhole) {
    const std::string old_text = project_text(test::builtin_document(), builtin_params);
    const std::string path = file("keep.json", old_text);

    // A disk that fills up: writes beyond 100 bytes fail.
    struct sigaction ignore {
    }, before{};
    // Ignoring SIGXFSZ makes a write past RLIMIT_FSIZE fail with an error instead of ending the
    // process.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &before);
    rlimit limit{}, saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    limit = saved;
    // Only the soft limit drops to 100 bytes, so the 1000-byte write fails; the limit and the
    // signal handler are restored right after the write.
    limit.rlim_cur = 100;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string full =
        failure_of([&] { write_file_atomically(path, std::string(1000, 'x')); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &before, nullptr);
    // The message starts with the FileError prefix and the target's path.
    EXPECT_EQ(full.rfind("FileError: file '" + path + "'", 0), 0u) << full;
    EXPECT_EQ(contents(path), old_text);
    // The only entry is keep.json, so no temporary file was left behind.
    EXPECT_EQ(entries(), 1u) << "a temporary file was left behind";

    // A folder that does not exist, and a folder as the target.
    EXPECT_NE(failure_of([&] {
                  // The parent folder "no" does not exist.
                  write_file_atomically((dir / "no/x.json").string(), "{}");
              }).find("cannot write in its folder"),
              std::string::npos);
    fs::create_directory(dir / "sub");
    EXPECT_NE(
        failure_of([&] { write_file_atomically((dir / "sub").string(), "{}"); }).find("folder"),
        std::string::npos);
    // With the folder at 0555, no temporary file can be created beside the target. The message
    // must name the target, and the folder is opened again before the old text is checked.
    if (::geteuid() != 0) {
        ::chmod(dir.c_str(), 0555);
        EXPECT_NE(failure_of([&] { write_file_atomically(path, "{}"); }).find("keep.json"),
                  std::string::npos);
        ::chmod(dir.c_str(), 0755);
        EXPECT_EQ(contents(path), old_text);
    }

    // A successful write replaces the whole file and keeps its permissions.
    ::chmod(path.c_str(), 0640);
    write_file_atomically(path, "{}\n");
    EXPECT_EQ(contents(path), "{}\n");
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // keep.json and the sub folder are the only entries.
    EXPECT_EQ(entries(), 2u);  // keep.json and sub
}

TEST_F(ProjectFiles, NewFilesTakeTheUmaskAndLinksStay) {
    // A new file has the permissions the umask gives, as any file the user
    // makes (not a fixed 0644).
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
        // The umask is set only for this write and then restored. 0666 & ~mask gives 0644 for 022,
        // 0600 for 077 and 0664 for 002.
        const mode_t old_mask = ::umask(mask);
        const std::string path = (dir / ("new-" + std::to_string(mask) + ".json")).string();
        write_file_atomically(path, "{}");
        ::umask(old_mask);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << "umask " << std::oct << mask;
    }
    // Saving to a symbolic link writes the file it leads to and keeps the
    // link: absolute, relative from another folder, through two links, and
    // a link to a file not there yet.
    fs::create_directory(dir / "data");
    const std::string real = file("data/real.json", "old");
    fs::create_symlink(real, dir / "absolute.json");
    fs::create_symlink("data/real.json", dir / "relative.json");
    fs::create_symlink("relative.json", dir / "twice.json");
    // data/later.json does not exist yet, so writing through this link creates it.
    fs::create_symlink("data/later.json", dir / "dangling.json");
    // Relative links resolve from the links' own folder, and twice.json resolves through
    // relative.json, so the first three links all reach real.json.
    const std::pair<const char*, fs::path> links[] = {{"absolute.json", real},
                                                      {"relative.json", real},
                                                      {"twice.json", real},
                                                      {"dangling.json", dir / "data/later.json"}};
    for (const auto& [link, leads_to] : links) {
        const std::string text = std::string("written through ") + link;
        write_file_atomically((dir / link).string(), text);
        // The link itself is not replaced; only the file it leads to gets the new text.
        EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
        EXPECT_EQ(contents(leads_to.string()), text) << link;
    }
    // No temporary file is left beside the real file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "data"), fs::directory_iterator()), 2);
}

TEST(Project, DocumentTextWritesTheShortestNumbers) {
    // The JSON library's own printer gives 4.1752050594835004e+78 here.
    const std::pair<Real, const char*> numbers[] = {
        {4.1752050594835e+78, "4.1752050594835e+78"},
        {7.4416723852399e-208, "7.4416723852399e-208"},
        {2.0, "2.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-5, "1e-05"},
        {-0.0, "-0.0"},
        {123456789012345680.0, "123456789012345680.0"},
        {std::numeric_limits<Real>::infinity(), "null"},
    };
    for (const auto& [x, text] : numbers) {
        EXPECT_EQ(document_text(json(x)), text);
        // Infinity is written as null, so it cannot read back as a number and the round trip is
        // skipped for it.
        if (std::isfinite(x)) {
            EXPECT_EQ(json::parse(document_text(json(x))).get<Real>(), x) << text;
        }
    }
    // Everything else as the library writes it with 4 spaces.
    const json doc = json::parse(R"({"a": [1, -2, true, null, "\u00e9\n"], "b": {}, "c": []})");
    // Apart from numbers, the text must match the library's 4-space dump exactly.
    EXPECT_EQ(document_text(doc), doc.dump(4));
}

TEST(Project, WithProgramReplacesOnlyTheProgram) {
    json setup = test::builtin_document();
    const json out = with_program(setup, {0.31, 0.35000000000000003}, {2.5, 9});
    std::vector<std::string> keys, out_keys;
    for (const auto& item : setup.items()) keys.push_back(item.key());
    for (const auto& item : out.items()) out_keys.push_back(item.key());
    // Every key stays, in the same order.
    EXPECT_EQ(out_keys, keys);
    for (const auto& k : keys) {
        if (k == "step_phis" || k == "step_times") continue;
        EXPECT_EQ(out[k], setup[k]) << k;
    }
    EXPECT_EQ(out["step_phis"][1].get<Real>(), 0.35000000000000003);
    // The times are stored as doubles, so 9 is written as 9.0.
    EXPECT_EQ(out["step_times"].dump(), "[2.5,9.0]");
    // The result builds the setup with that program.
    const LCSetup s = lcsetup_from_json(json::parse(document_text(out)));
    EXPECT_EQ(s.step_phis, (RealVector{0.31, 0.35000000000000003}));
}

TEST(Project, TimetablesAsAPumpRunsThem) {
    struct Row {
        const char* what;
        json changes;
        const char* csv;
    };
    // phi[k] holds until step_times[k], then moves to the next phi or to end_phi, stepping at once
    // or ramping over ramp_times[k]. In the third row, 30 % ramps to 40 % between 1 and 2 and
    // steps to 50 % at 3. From 4 it ramps toward 100 % over 20 minutes but is cut at 10, at 50 +
    // 50 × 6/20 = 65 %.
    const Row rows[] = {
        {"the built-in steps", json::object(),
         "time (min),B (%)\n0.0000,30.000\n2.0000,30.000\n2.0000,32.500\n4.0000,32.500\n"
         "4.0000,35.000\n6.0000,35.000\n6.0000,37.500\n8.0000,37.500\n8.0000,100.000\n"
         "10.0000,100.000\n"},
        {"a linear gradient from 5 % to 80 % over 8 minutes",
         {{"step_phis", {0.05}}, {"step_times", {0}}, {"ramp_times", {8}}, {"end_phi", 0.8}},
         "time (min),B (%)\n0.0000,5.000\n8.0000,80.000\n10.0000,80.000\n"},
        {"a hold, a ramp, a step and a ramp cut by the next switch",
         {{"step_phis", {0.3, 0.4, 0.5}},
          {"step_times", {1, 3, 4}},
          {"ramp_times", {1, 0, 20}},
          {"end_phi", 1}},
         "time (min),B (%)\n0.0000,30.000\n1.0000,30.000\n2.0000,40.000\n3.0000,40.000\n"
         "3.0000,50.000\n4.0000,50.000\n10.0000,65.000\n"},
        {"a dwell time does not show: these are the pump's times",
         {{"step_phis", {0.3}}, {"step_times", {4}}, {"dwell_time", 1.5}},
         "time (min),B (%)\n0.0000,30.000\n4.0000,30.000\n4.0000,100.000\n10.0000,100.000\n"},
        {"a switch at 0, two at one time, one past the run, a surplus time",
         {{"step_phis", {0.3, 0.4, 0.5, 0.6}}, {"step_times", {0, 5, 5, 12, 13}}},
         "time (min),B (%)\n0.0000,40.000\n5.0000,40.000\n5.0000,60.000\n10.0000,60.000\n"},
        {"a time below the one before counts as the one before",
         {{"step_phis", {0.3, 0.4}}, {"step_times", {6, 2}}},
         "time (min),B (%)\n0.0000,30.000\n6.0000,30.000\n6.0000,100.000\n10.0000,100.000\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(timetable_csv(test::setup_with(row.changes)), row.csv) << row.what;
}

TEST(Project, WithProgramKeepsOneRampPerSwitch) {
    json setup = test::builtin_document();
    setup["ramp_times"] = {1, 2, 3, 4};
    // ramp_times are cut to one per switch, or padded with 0 up to one per switch.
    EXPECT_EQ(with_program(setup, {0.3, 0.4}, {1, 2})["ramp_times"], json({1, 2}));
    EXPECT_EQ(with_program(setup, {0.3, 0.4, 0.5, 0.6, 0.7}, {1, 2, 3, 4, 5})["ramp_times"],
              json({1, 2, 3, 4, 0.0}));
    // A document without ramp_times gets none added.
    EXPECT_FALSE(with_program(test::builtin_document(), {0.3}, {1}).contains("ramp_times"));
}

}  // namespace
}  // namespace mirvane

namespace mirvane {
namespace {

// A saved session is built from the session's setup: what it changed is
// written, what it did not keeps the document's own spelling and place.
TEST(Project, SessionDocumentIsTheSessionsSetup) {
    json doc = test::builtin_document();
    doc["dwell_time"] = 0.4;
    doc["ramp_times"] = {0, 1, 0, 2};
    doc["end_phi"] = 1.5;
    LCSetup session = lcsetup_from_json(doc);
    // Unchanged: the document with the program, byte for byte.
    EXPECT_EQ(document_text(session_document(doc, session)),
              document_text(with_program(doc, session.step_phis, session.step_times)));
    // A dwell time of 0 from a map's cell is written, not dropped.
    session.instrument.dwell_time = 0.0;
    session.instrument.ramp_times[1] = 0.5;
    // set_program takes the times first and the phis second, the reverse of with_program's order.
    session.set_program({2, 4, 6}, {0.3, 0.35, 0.4});
    const json out = session_document(doc, session);
    EXPECT_EQ(out["dwell_time"], json(0.0));
    // The original {0, 1, 0, 2}, with entry 1 set to 0.5, is cut to the three switches.
    EXPECT_EQ(out["ramp_times"], json({0, 0.5, 0}));
    EXPECT_EQ(out["end_phi"], json(1.5));  // capped at 1 in the session, as 1.5 is
    EXPECT_EQ(out["step_times"], json({2.0, 4.0, 6.0}));
    // A document without the keys gets none where the session has their
    // defaults.
    const LCSetup plain = lcsetup_from_json(test::builtin_document());
    const json bare = session_document(test::builtin_document(), plain);
    EXPECT_FALSE(bare.contains("dwell_time"));
    EXPECT_FALSE(bare.contains("ramp_times"));
    // No keys are added or removed.
    EXPECT_EQ(bare.size(), test::builtin_document().size());
}

// The runs document rides along with the project: written only when there,
// read back as it was, and anything but an object refused by name.
TEST_F(ProjectFiles, TheRunsDocumentComesBackAsItWas) {
    const json setup = test::builtin_document();
    json runs = example_runs_document();
    // A value that needs 17 digits, to show the runs document is written without loss.
    runs["runs"][1]["time_error"] = 0.1 + 0.2;
    const std::string with = project_text(setup, builtin_params, std::string("resolution"), runs);
    const Project read = read_project(file("with.json", with));
    ASSERT_TRUE(read.runs);
    EXPECT_EQ(document_text(*read.runs), document_text(runs));
    EXPECT_EQ(read.target, std::optional<std::string>("resolution"));
    // Writing back what was read gives the very same text.
    EXPECT_EQ(project_text(read.setup, *read.optimizer_parameters, read.target, read.runs), with);

    const std::string without = project_text(setup, builtin_params);
    // Without runs, no "runs" member is written at all.
    EXPECT_EQ(without.find("\"runs\""), std::string::npos);
    EXPECT_FALSE(read_project(file("without.json", without)).runs);

    const struct {
        const char* name;
        const char* runs;
    } bad[] = {{"array", "[]"}, {"null", "null"}, {"string", "\"runs.json\""}};
    for (const auto& row : bad) {
        json doc = json::parse(without);
        doc["runs"] = json::parse(row.runs);
        // The second argument names the source; the message starts with it after the FileError
        // prefix.
        const std::string message = failure_of([&] { parse_project(doc.dump(), "file 'p.json'"); });
        EXPECT_NE(message.find("FileError: file 'p.json': the project's \"runs\""),
                  std::string::npos)
            << row.name << ": " << message;
    }
}

}  // namespace
}  // namespace mirvane
