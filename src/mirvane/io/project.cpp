/*
 * Reads and writes project files and folds a running session's values back into a setup document.
 * parse_project accepts either a bare setup document, recognised by any one setup key, or a
 * project object with a fixed set of members, and checks the form of each member it keeps;
 * read_project adds reading the file. project_document and project_text build the saved form.
 * with_program, with_ramp_times and with_program_values edit a setup's program keys and keep
 * ramp_times one per switching time, beside step_times. session_document applies the same edits
 * from an LCSetup and writes back only what changed; timetable_csv turns the pump program into CSV
 * rows in %B.
 */
#include "mirvane/io/project.h"

#include <algorithm>

#include "mirvane/base/error.h"
#include "mirvane/base/format.h"
#include "mirvane/io/documents.h"
#include "mirvane/io/files.h"
#include "mirvane/io/json_text.h"
#include "mirvane/model/program.h"
#include "mirvane/model/pump_method.h"
#include "mirvane/setup/targets.h"

namespace mirvane {

namespace {

using json = nlohmann::ordered_json;

// A single top-level key from setup_document_keys is enough to take the object as a bare setup
// document.
bool has_setup_key(const json& doc) {
    for (const auto& item : doc.items())
        for (const char* k : setup_document_keys)
            if (item.key() == k) return true;
    return false;
}

}  // namespace

// Without "setup", the object is taken as a bare setup. With it, only five member names are
// allowed; "result" is accepted but not read into the Project. The target is checked before the
// setup's form, so a bad target is reported first.
Project parse_project(const std::string& text, const std::string& what) {
    const json doc = parse_json(text, what);
    if (!doc.is_object())
        throw Error("FileError", what + ": holds " + std::string(doc.type_name()) +
                                     ", not a project or a setup document");
    if (!doc.contains("setup")) {
        if (!has_setup_key(doc))
            throw Error("FileError", what +
                                         ": neither a project (\"setup\" and "
                                         "\"optimizer_parameters\") nor a setup document");
        // The whole object becomes the setup, with neither optimizer parameters nor runs.
        return {doc, std::nullopt, std::nullopt};
    }
    for (const auto& item : doc.items()) {
        const std::string& key = item.key();
        if (key != "setup" && key != "optimizer_parameters" && key != "target" && key != "runs" &&
            key != "result")
            throw Error("FileError", what + ": unexpected member '" + key + "' in a project");
    }
    Project project{doc.at("setup"), std::nullopt, std::nullopt};
    if (doc.contains("target")) {
        const json& target = doc.at("target");
        // A value that is not a string is refused before get, which would otherwise throw the
        // library's type error; a string must name a target that find_target knows.
        if (!target.is_string() || !find_target(target.get<std::string>()))
            throw Error("FileError", what +
                                         ": the project's \"target\" must be one of the "
                                         "targets' names, not " +
                                         target.dump());
        project.target = target.get<std::string>();
    }
    if (!project.setup.is_object())
        throw Error("FileError", what + ": the project's \"setup\" must be an object, not " +
                                     std::string(project.setup.type_name()));
    if (doc.contains("optimizer_parameters")) {
        project.optimizer_parameters = doc.at("optimizer_parameters");
        if (!project.optimizer_parameters->is_object())
            throw Error("FileError",
                        what + ": the project's \"optimizer_parameters\" must be an object, not " +
                            std::string(project.optimizer_parameters->type_name()));
    }
    if (doc.contains("runs")) {
        project.runs = doc.at("runs");
        if (!project.runs->is_object())
            throw Error("FileError", what +
                                         ": the project's \"runs\" must be a runs document "
                                         "(an object), not " +
                                         std::string(project.runs->type_name()));
    }
    return project;
}

Project read_project(const std::string& path) {
    // The file's name starts every message, as "file 'p.json': ...".
    return parse_project(read_text_file(path), "file '" + path + "'");
}

// Members go in a fixed order (setup, optimizer_parameters, target, runs), so saved files keep a
// stable layout.
json project_document(const json& setup, const json& optimizer_parameters,
                      const std::optional<std::string>& target, const std::optional<json>& runs) {
    json doc = json::object();
    doc["setup"] = setup;
    doc["optimizer_parameters"] = optimizer_parameters;
    if (target) doc["target"] = *target;
    if (runs) doc["runs"] = *runs;
    return doc;
}

std::string project_text(const json& setup, const json& optimizer_parameters,
                         const std::optional<std::string>& target,
                         const std::optional<json>& runs) {
    // The trailing newline ends the file's last line.
    return document_text(project_document(setup, optimizer_parameters, target, runs)) + "\n";
}

// The steps are replaced as a whole. An existing ramp_times array is trimmed or padded with 0 to
// the number of switching times. For example, ramps [0.5,1,2] with two switching times become
// [0.5,1], and with four become [0.5,1,2,0]. No ramp_times key is added here.
json with_program(json setup, const RealVector& step_phis, const RealVector& step_times) {
    setup["step_phis"] = step_phis;
    setup["step_times"] = step_times;
    // One ramp per switching time: a new switch is instant, and the ramps of
    // switches that are gone go with them.
    if (setup.contains("ramp_times") && setup["ramp_times"].is_array()) {
        json& ramps = setup["ramp_times"];
        while (ramps.size() > step_times.size()) ramps.erase(ramps.size() - 1);
        while (ramps.size() < step_times.size()) ramps.push_back(0.0);
    }
    return setup;
}

// An empty list removes the key. An existing key is overwritten in place, and without step_times
// the key goes last. Otherwise the object is rebuilt so that ramp_times follows step_times.
json with_ramp_times(json setup, const RealVector& ramps) {
    if (ramps.empty()) {
        setup.erase("ramp_times");
        return setup;
    }
    if (setup.contains("ramp_times") || !setup.contains("step_times")) {
        setup["ramp_times"] = ramps;
        return setup;
    }
    // Beside the switching times they belong to.
    json out = json::object();
    for (const auto& item : setup.items()) {
        out[item.key()] = item.value();
        if (item.key() == "step_times") out["ramp_times"] = ramps;
    }
    return out;
}

// The steps are always written; ramps and end_phi only when `moved` marks them. with_program trims
// the old ramps first, and with_ramp_times then replaces them.
json with_program_values(json setup, const ProgramValues& values, const VariedParts& moved) {
    setup = with_program(std::move(setup), values.step_phis, values.step_times);
    if (moved.ramp_times) setup = with_ramp_times(std::move(setup), values.ramp_times);
    if (moved.end_phi) setup["end_phi"] = values.end_phi;
    return setup;
}

namespace {

// Writes `value` under `key` unless the document holds that number there
// already (its own spelling then stays) or, without the key, the value is
// the default.
void write_if_changed(json& doc, const char* key, Real value, Real default_value) {
    // For example, a document holding "flow": 1 and a value of 1.0 stays untouched, so its "1" is
    // not rewritten as "1.0". An absent key whose value equals the default is not added.
    if (doc.contains(key)) {
        const json& old = doc[key];
        if (old.is_number() && old.get<Real>() == value) return;
    } else if (value == default_value) {
        return;
    }
    doc[key] = value;
}

// A pump takes %B from 0 to 100: the first phi of the program in use
// outside 0 to 1, when a row holds one.
void require_pump_range(const LCSetup& setup, const std::vector<TimetableRow>& rows) {
    bool outside = false;
    // The negated range test also counts NaN as outside.
    for (const TimetableRow& row : rows) outside = outside || !(row.phi >= 0.0 && row.phi <= 1.0);
    if (!outside) return;
    auto refuse = [](const std::string& entry, Real phi) {
        throw Error("SetupError", "a pump runs 0 to 100 %B, and " + entry + " is " +
                                      format_target(phi) + " (" + format_fixed(phi * 100.0, 3) +
                                      " %B): phi is a fraction from 0 to 1");
    };
    for (std::size_t i = 0; i < setup.nsteps; ++i)
        if (!(setup.step_phis[i] >= 0.0 && setup.step_phis[i] <= 1.0))
            refuse("step_phis[" + std::to_string(i) + "]", setup.step_phis[i]);
    // When no step phi is outside, the message names end_phi.
    refuse("end_phi", setup.end_phi);
}

}  // namespace

// Writes the session's steps, then brings ramp_times in line: it is removed when the session
// cleared it, added after step_times when a ramp is non-zero, or edited element by element. For
// example, session ramps [0,0.5] with three switching times and no key in the document give
// [0,0.5,0]. Numbers that are unchanged keep their spelling.
json session_document(json setup, const LCSetup& session) {
    setup = with_program(std::move(setup), session.step_phis, session.step_times);
    // The ramps, one per switching time as with_program keeps them.
    const RealVector& ramps = session.instrument.ramp_times;
    // Only a non-zero ramp adds a new key, so all-instant steps leave a document without
    // ramp_times as it was.
    const bool ramped = std::any_of(ramps.begin(), ramps.end(), [](Real r) { return r != 0.0; });
    // Ramps cleared in the session: instant steps, and no ramps written.
    if (ramps.empty() && setup.contains("ramp_times") && setup["ramp_times"].is_array() &&
        !setup["ramp_times"].empty())
        setup = with_ramp_times(std::move(setup), ramps);
    if (!setup.contains("ramp_times") && ramped) {
        // Beside the switching times, as a new key.
        RealVector padded(session.step_times.size(), 0.0);
        std::copy_n(ramps.begin(), std::min(ramps.size(), padded.size()), padded.begin());
        setup = with_ramp_times(std::move(setup), padded);
    }
    if (setup.contains("ramp_times")) {
        json& out = setup["ramp_times"];
        // with_program leaves a ramp_times that is not an array alone, so it is replaced here and
        // then filled.
        if (!out.is_array()) out = json::array();
        for (std::size_t i = 0; i < session.step_times.size(); ++i) {
            const Real r = i < ramps.size() ? ramps[i] : 0.0;
            if (i < out.size() && out[i].is_number() && out[i].get<Real>() == r) continue;
            if (i < out.size())
                out[i] = r;
            else
                out.push_back(r);
        }
    }
    // end_phi as the setup holds it: capped at 1, so a document's 1.5
    // stays where the session's is 1.
    if (setup.contains("end_phi") && setup["end_phi"].is_number()) {
        // An end_phi key is only updated, never added.
        const Real doc_end = setup["end_phi"].get<Real>();
        if ((doc_end > 1.0 ? 1.0 : doc_end) != session.end_phi) setup["end_phi"] = session.end_phi;
    }
    // With the hardware, the dwell time follows from its section, where a
    // map cell may have changed the flow, the temperature or the volume.
    if (session.hardware && setup.contains("hardware") && setup["hardware"].is_object()) {
        json& section = setup["hardware"];
        const Hardware& h = *session.hardware;
        const Hardware defaults;
        write_if_changed(section, "flow", h.flow, defaults.flow);
        write_if_changed(section, "temperature", h.eluent.temperature, defaults.eluent.temperature);
        write_if_changed(section, "dwell_volume", h.dwell_volume, defaults.dwell_volume);
        return setup;
    }
    // The default of 0 means a session without dwell time adds no key.
    write_if_changed(setup, "dwell_time", session.instrument.dwell_time, 0.0);
    return setup;
}

std::string timetable_csv(const LCSetup& setup) {
    std::string out = "time (min),B (%)\n";
    std::string last;
    const std::vector<TimetableRow> rows =
        pump_method(setup.pump_program(), setup.run_time, setup.reequilibration_time);
    // The range is checked on the rows in use before any text is built.
    require_pump_range(setup, rows);
    for (const TimetableRow& row : rows) {
        // Rows that the decimals make equal are one row.
        const std::string line =
            format_fixed(row.time, 4) + "," + format_fixed(row.phi * 100.0, 3) + "\n";
        // Only each row and the one before it are compared, so adjacent rows whose time agrees to
        // 4 decimals and whose %B agrees to 3 give one line.
        if (line != last) out += line;
        last = line;
    }
    return out;
}

}  // namespace mirvane
