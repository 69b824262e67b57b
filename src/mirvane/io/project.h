#pragma once

// Project files: the setup document and the parameters document kept
// together.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "mirvane/base/types.h"
#include "mirvane/model/program_variables.h"
#include "mirvane/setup/lcsetup.h"

namespace mirvane {

// The two documents of a project. A file that holds a bare setup document
// has no parameters document.
struct Project {
    nlohmann::ordered_json setup;
    std::optional<nlohmann::ordered_json> optimizer_parameters;
    // The target chosen when the project was saved (a key of the target
    // table: "resolution", ...), if any.
    std::optional<std::string> target;
    // The runs document of the measured runs, kept with the project so that
    // the next session fits on from them; none in older files.
    std::optional<nlohmann::ordered_json> runs = std::nullopt;
};

// Reads a project from its text: an object with the members "setup" and
// "optimizer_parameters" (both objects), optionally "target" (a target's
// key) and "runs" (a runs document, an object; read as it stands, checked
// where it is used); a "result" member, which the command-line program
// adds, is ignored;
// or a bare setup document (an object with setup document keys). `what` names the source in
// messages
// ("file 'x.json'"). Throws Error ("JSONSyntaxError") with the place of a
// syntax fault, or Error ("FileError") for anything else.
Project parse_project(const std::string& text, const std::string& what);

// read_text_file, then parse_project.
Project read_project(const std::string& path);

// A project as one document: {"setup": ..., "optimizer_parameters": ...,
// "target": ..., "runs": ...}, the target and the runs only when given.
nlohmann::ordered_json project_document(
    const nlohmann::ordered_json& setup, const nlohmann::ordered_json& optimizer_parameters,
    const std::optional<std::string>& target = std::nullopt,
    const std::optional<nlohmann::ordered_json>& runs = std::nullopt);

// The text of a project file: project_document written by document_text,
// with a line feed at the end.
std::string project_text(const nlohmann::ordered_json& setup,
                         const nlohmann::ordered_json& optimizer_parameters,
                         const std::optional<std::string>& target = std::nullopt,
                         const std::optional<nlohmann::ordered_json>& runs = std::nullopt);

// The setup document with step_phis and step_times replaced by the given
// program, in their places; ramp_times, if there, cut or padded with
// instant switches to the new number of switching times; every other key
// and value stays as it was.
nlohmann::ordered_json with_program(nlohmann::ordered_json setup, const RealVector& step_phis,
                                    const RealVector& step_times);

// The setup document of a session: `setup`, the document the session was
// opened with, with what the session may have changed written into it:
// step_phis and step_times whole (as with_program), and the ramps, end_phi
// and dwell_time where the session's differ from the document's (a
// document without a key gets it only where the session's value is not the
// default). Every other key keeps its value and its place.
nlohmann::ordered_json session_document(nlohmann::ordered_json setup, const LCSetup& session);
// The setup document with ramp_times replaced whole (in its place, or added
// after step_times), or removed when `ramps` is empty.
nlohmann::ordered_json with_ramp_times(nlohmann::ordered_json setup, const RealVector& ramps);

// with_program, and then, of the parts that moved, ramp_times (as
// with_ramp_times) and end_phi.
nlohmann::ordered_json with_program_values(nlohmann::ordered_json setup,
                                           const ProgramValues& values, const VariedParts& moved);

// The program as the pump runs it, as a CSV timetable to type into a pump:
// a header "time (min),B (%)", then rows of time and phi in percent (4 and
// 3 decimals, as the output texts), linear between rows, a step as two rows
// at one time, from 0 to the run time, then back to the first phi and held
// for the setup's reequilibration_time (see pump_method). Throws Error
// ("SetupError") naming the first entry of the program in use (step_phis[i]
// or end_phi) outside 0 to 1 when the timetable would hold one: a pump
// takes %B from 0 to 100.
std::string timetable_csv(const LCSetup& setup);

}  // namespace mirvane
