/*
 * Reads the setup document into an LCSetup. ValueReader turns each JSON value into a number, a
 * list of numbers, a list of names or a map from substances to numbers, and throws Error with its
 * kind and its `where` prefix, naming the key and the value found. lcsetup_from_json first rejects
 * unknown top-level keys, then checks the required keys all at once, then converts the values in
 * constructor order and builds the setup. After that it attaches the instrument, any hardware, the
 * uncertainty and the method keys. With a "hardware" section, the column lengths and v0 come from
 * the hardware instead of from their document keys.
 */
#include "mirvane/io/documents.h"

#include <cmath>

#include "mirvane/base/error.h"
#include "mirvane/base/format.h"
#include "mirvane/io/hardware_document.h"

namespace mirvane {

// Has only the eleven required keys: three substances on three columns, one retention value per
// column for each substance, and four program steps.
const std::string_view default_setup = R"({
    "substances":     ["A", "B", "C"],
    "column_lengths": [5, 5, 5],
    "logkw_values": {
        "A": [36.8, 44.3, 34.3],
        "B": [35.1, 57.5, 46.0],
        "C": [29.4, 43.9, 40.5]
    },
    "s_values": {
        "A": [109.1, 129.4,  96.4],
        "B": [101.3, 163.6, 126.3],
        "C": [ 80.2, 117.1, 105.2]
    },
    "logk_factor": 2.30259,
    "max_logk":    8,
    "step_phis":   [0.300, 0.325, 0.350, 0.375],
    "step_times":  [2,     4,     6,     8],
    "end_phi":     1,
    "run_time":    10,
    "v0":          70.99
})";

const std::string_view default_optimizer_parameters = R"({
    "random_frequency":      0.2,
    "gradient_strength":     0.1,
    "gradient_sample_delta": 1e-3,
    "gradient_iterations":   2,
    "gradient_min_norm":     1e-5
})";

using json = nlohmann::ordered_json;

// Ordered as the LCSetup constructor takes them, so the missing keys are listed in that order.
const std::array<const char*, 11> setup_document_keys = {
    "substances", "column_lengths", "logkw_values", "s_values", "logk_factor", "max_logk",
    "step_phis",  "step_times",     "v0",           "end_phi",  "run_time"};

const std::array<const char*, 9> optional_setup_keys = {
    "plate_numbers",   "ramp_times",         "dwell_time", "extra_column_time",
    "injection_sigma", "extra_column_sigma", "s2_values",  "parameter_covariances",
    "tolerances"};

const std::array<const char*, 2> method_setup_keys = {"required_resolution",
                                                      "reequilibration_time"};

// The message is `where_` (such as "run 2: ") followed by `why`, and it is thrown under `kind_`
// (such as "SetupError").
void ValueReader::fail(const std::string& why) const { throw Error(kind_, where_ + why); }

void ValueReader::wrong_form(const std::string& key, const std::string& expected,
                             const json& value) const {
    fail("'" + key + "' must be " + expected + ", not " + shown_value(value));
}

// is_number holds for integers as well as floats, so 5 and 5.0 both read as 5.
Real ValueReader::real(const json& value, const std::string& key) const {
    if (!value.is_number()) wrong_form(key, "a number", value);
    return value.get<Real>();
}

// Each element is checked under its own key, so a bad entry is named as, for example,
// "step_phis[2]".
RealVector ValueReader::reals(const json& value, const std::string& key) const {
    if (!value.is_array()) wrong_form(key, "an array of numbers", value);
    RealVector out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i)
        out.push_back(real(value[i], key + "[" + std::to_string(i) + "]"));
    return out;
}

std::vector<std::string> ValueReader::names(const json& value, const std::string& key) const {
    if (!value.is_array()) wrong_form(key, "an array of strings", value);
    std::vector<std::string> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string())
            wrong_form(key + "[" + std::to_string(i) + "]", "a string", value[i]);
        out.push_back(value[i].get<std::string>());
    }
    return out;
}

// Entry errors name both the substance and the index, as in logkw_values["A"][1].
RetentionMap ValueReader::retention(const json& value, const std::string& key) const {
    if (!value.is_object())
        wrong_form(key, "an object from substance names to arrays of numbers", value);
    RetentionMap out;
    for (const auto& [name, vec] : value.items())
        out[name] = reals(vec, key + "[\"" + name + "\"]");
    return out;
}

// Stops at the first unknown member in document order; an empty `keys` list rejects every member.
void ValueReader::only_keys(const json& object, std::initializer_list<const char*> keys,
                            const std::string& what) const {
    for (const auto& item : object.items()) {
        bool known = false;
        for (const char* k : keys) known = known || item.key() == k;
        if (!known) fail("unexpected key '" + item.key() + "' in " + what);
    }
}

namespace {

// Optional: what the method requires of the separation, and the pump's
// re-equilibration after the run.
void read_method_keys(const ValueReader& read, const json& doc, LCSetup& setup) {
    // The negated comparison also rejects NaN; zero and negatives fail, and isfinite rejects
    // infinities.
    if (doc.contains("required_resolution")) {
        const Real r = read.real(doc.at("required_resolution"), "required_resolution");
        if (!(r > 0.0) || !std::isfinite(r))
            read.fail("'required_resolution' must be a finite number above 0, not " +
                      format_target(r));
        setup.required_resolution = r;
    }
    if (doc.contains("reequilibration_time")) {
        const Real t = read.real(doc.at("reequilibration_time"), "reequilibration_time");
        // Unlike required_resolution, zero is allowed here.
        if (!(t >= 0.0) || !std::isfinite(t))
            read.fail("'reequilibration_time' must be a finite number of at least 0, not " +
                      format_target(t));
        setup.reequilibration_time = t;
    }
}

}  // namespace

LCSetup lcsetup_from_json(const json& doc) {
    const ValueReader read("SetupError");
    if (!doc.is_object())
        read.fail("the setup document must be a JSON object, not " + std::string(doc.type_name()));
    // Runs before the check for missing keys, so a misspelt key is reported as unexpected before
    // the key it should have been is reported as missing.
    for (const auto& item : doc.items()) {
        bool known = false;
        for (const char* k : setup_document_keys) known = known || item.key() == k;
        for (const char* k : optional_setup_keys) known = known || item.key() == k;
        known = known || item.key() == "hardware";
        for (const char* k : method_setup_keys) known = known || item.key() == k;
        if (!known) read.fail("unexpected key '" + item.key() + "' in the setup document");
    }
    require_setup_keys(doc, read);

    // Converted in constructor order, so the first bad value in that order
    // is the one reported.
    auto substances = read.names(doc.at("substances"), "substances");
    // With the hardware, the columns in laboratory units: the walk's lengths
    // are their hold-up volumes, and v0 the flow.
    std::optional<Hardware> hardware;
    RealVector column_lengths;
    // With hardware, the document's column_lengths value is never read; the lengths are the ones
    // ColumnChain derives from the hardware's columns.
    if (doc.contains("hardware")) {
        hardware = hardware_from_json(doc.at("hardware"), read);
        column_lengths = ColumnChain::of(hardware->columns).lengths;
    } else {
        column_lengths = read.reals(doc.at("column_lengths"), "column_lengths");
    }
    auto logkw_values = read.retention(doc.at("logkw_values"), "logkw_values");
    auto s_values = read.retention(doc.at("s_values"), "s_values");
    const Real logk_factor = read.real(doc.at("logk_factor"), "logk_factor");
    const Real max_logk = read.real(doc.at("max_logk"), "max_logk");
    auto step_phis = read.reals(doc.at("step_phis"), "step_phis");
    auto step_times = read.reals(doc.at("step_times"), "step_times");
    // Likewise, the hardware's flow replaces the document's v0.
    const Real v0 = hardware ? hardware->flow : read.real(doc.at("v0"), "v0");
    const Real end_phi = read.real(doc.at("end_phi"), "end_phi");
    const Real run_time = read.real(doc.at("run_time"), "run_time");
    // Optional: the plate number of each column.
    RealVector plate_numbers;
    if (doc.contains("plate_numbers")) {
        plate_numbers = read.reals(doc.at("plate_numbers"), "plate_numbers");
        // Plate numbers must match the column count, such as three entries for the default three
        // columns.
        if (plate_numbers.size() != column_lengths.size())
            read.fail("'plate_numbers' must have one entry per column (" +
                      std::to_string(column_lengths.size()) + "), not " +
                      std::to_string(plate_numbers.size()));
    }
    // Optional: the curvature of ln k in phi (the curved model).
    RetentionMap s2_values;
    // When the key is absent, an empty map is passed.
    if (doc.contains("s2_values")) s2_values = read.retention(doc.at("s2_values"), "s2_values");
    // The retention entries of each listed substance are checked inside this constructor, which is
    // why an error there names the substance rather than a JSON position.
    LCSetup setup(std::move(substances), std::move(column_lengths), logkw_values, s_values,
                  logk_factor, max_logk, std::move(step_phis), std::move(step_times), v0, end_phi,
                  run_time, std::move(plate_numbers), s2_values);
    // Optional: what the instrument adds to the ideal program.
    Instrument instrument;
    if (doc.contains("ramp_times"))
        instrument.ramp_times = read.reals(doc.at("ramp_times"), "ramp_times");
    // The scalar instrument keys: any that are absent keep the values the Instrument already
    // holds.
    const std::pair<const char*, Real*> times[] = {
        {"dwell_time", &instrument.dwell_time},
        {"extra_column_time", &instrument.extra_column_time},
        {"injection_sigma", &instrument.injection_sigma},
        {"extra_column_sigma", &instrument.extra_column_sigma}};
    for (const auto& [key, value] : times)
        if (doc.contains(key)) *value = read.real(doc.at(key), key);
    setup.set_instrument(std::move(instrument));
    // Set after the instrument, on the already built setup.
    if (hardware) setup.set_hardware(std::move(*hardware));
    // Optional: how uncertain the parameters and the instrument are.
    Uncertainty uncertainty;
    if (doc.contains("parameter_covariances")) {
        const json& covs = doc.at("parameter_covariances");
        if (!covs.is_object())
            read.wrong_form("parameter_covariances",
                            "an object from substance names to square arrays of arrays", covs);
        // In the document's logarithm, as logkw_values: the natural one
        // scales ln kw and S by logk_factor, so a covariance of two of them
        // by its square, of one with S2 (a plain number) by it once.
        const std::size_t np = setup.nparams();
        // Positions 0 and 1 of each block (ln kw and S) take logk_factor, and others take 1. With
        // np = 3 and a factor of 2.30259, entry (0,1) is scaled by about 5.3019, entry (1,2) by
        // 2.30259 and entry (2,2) by 1.
        const auto scale = [&](std::size_t r, std::size_t c) {
            return (r % np < 2 ? logk_factor : 1.0) * (c % np < 2 ? logk_factor : 1.0);
        };
        for (const auto& [name, rows] : covs.items()) {
            const std::string key = "parameter_covariances[\"" + name + "\"]";
            if (!rows.is_array()) read.wrong_form(key, "an array of rows", rows);
            RealVector flat;
            // Every row must be as long as the number of rows. The size is not checked against the
            // number of parameters here.
            for (std::size_t r = 0; r < rows.size(); ++r) {
                const RealVector row = read.reals(rows[r], key + "[" + std::to_string(r) + "]");
                if (row.size() != rows.size())
                    read.fail("'" + key + "' must be square: row " + std::to_string(r) + " has " +
                              std::to_string(row.size()) + " entries, not " +
                              std::to_string(rows.size()));
                // Stored row after row in one flat vector, already in natural-logarithm units.
                for (std::size_t c = 0; c < row.size(); ++c) flat.push_back(row[c] * scale(r, c));
            }
            uncertainty.covariances[name] = std::move(flat);
        }
    }
    // Each of the four tolerances is optional; any other key fails through only_keys.
    if (doc.contains("tolerances")) {
        const json& tol = doc.at("tolerances");
        if (!tol.is_object()) read.wrong_form("tolerances", "an object", tol);
        read.only_keys(tol, {"step_times", "step_phis", "dwell_time", "v0"}, "tolerances");
        const std::pair<const char*, Real*> members[] = {{"step_times", &uncertainty.step_times},
                                                         {"step_phis", &uncertainty.step_phis},
                                                         {"dwell_time", &uncertainty.dwell_time},
                                                         {"v0", &uncertainty.v0}};
        for (const auto& [key, value] : members)
            if (tol.contains(key))
                *value = read.real(tol.at(key), std::string("tolerances.") + key);
    }
    // Set even when empty, so a setup without these keys carries a default Uncertainty.
    setup.set_uncertainty(std::move(uncertainty));
    // Read last, so their range errors come only after everything else has been read and the setup
    // has been built.
    read_method_keys(read, doc, setup);
    return setup;
}

}  // namespace mirvane
