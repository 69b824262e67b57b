/*
 * Reads, writes and merges the "hardware" section of a setup document. require_setup_keys decides
 * which top-level keys a document must hold, refusing the ones the section replaces.
 * hardware_from_json checks each member's JSON form and fills a Hardware, leaving members it does
 * not find at their defaults; hardware_json writes one back with every member. with_hardware
 * splices a section into an existing document and drops the keys the section supplies.
 * keys_hardware_gives is the list that the key check and the splice share, and given_by_hardware
 * gives the reason shown for each of its keys.
 */
#include "mirvane/io/hardware_document.h"

#include <cstring>
#include <string>
#include <vector>

#include "mirvane/base/error.h"
#include "mirvane/base/format.h"

namespace mirvane {

namespace {

using json = nlohmann::ordered_json;

// Why each of keys_hardware_gives cannot stand beside the section.
const char* given_by_hardware(const std::string& key) {
    // Only called with a key from keys_hardware_gives, so the final return stands for
    // "extra_column_time"; any other key would also get that text.
    if (key == "column_lengths")
        return "each column's hold-up volume (mL, from hardware.columns) is its length";
    if (key == "v0") return "the flow (hardware.flow, mL/min) is the walk's v0";
    if (key == "dwell_time") return "the dwell time is hardware.dwell_volume / hardware.flow";
    return "the extra-column time is hardware.extra_column_volume / hardware.flow";
}

// Every value other than methanol is written as acetonitrile, the one other name
// hardware_from_json accepts.
const char* organic_name(Organic organic) {
    return organic == Organic::methanol ? "methanol" : "acetonitrile";
}

}  // namespace

const std::array<const char*, 4> keys_hardware_gives = {"column_lengths", "v0", "dwell_time",
                                                        "extra_column_time"};

// Without the section, every key of setup_document_keys is required. With it, the four replaced
// keys are refused first, and the failure names the first one found. Then the rest is required,
// with only column_lengths and v0 taken out of the needed list.
void require_setup_keys(const json& doc, const ValueReader& read) {
    if (!doc.contains("hardware")) {
        read.require_keys(doc, setup_document_keys, "the setup document");
        return;
    }
    for (const char* key : keys_hardware_gives)
        if (doc.contains(key))
            read.fail("'" + std::string(key) +
                      "' cannot be given with 'hardware': " + given_by_hardware(key));
    // Built by string comparison, because setup_document_keys holds C strings and pointer equality
    // would not match them.
    std::vector<const char*> needed;
    for (const char* key : setup_document_keys)
        if (std::strcmp(key, "column_lengths") != 0 && std::strcmp(key, "v0") != 0)
            needed.push_back(key);
    read.require_keys(doc, needed, "the setup document");
}

// Checks the object, unknown members and the two required members before reading any value.
// Columns are read before flow, so a fault in a column is reported first. For example, columns
// [{"length":150,"inner_diameter":2.1,"particle_size":1.7}] gives one PackedColumn whose
// porosities keep their defaults.
Hardware hardware_from_json(const json& value, const ValueReader& read) {
    if (!value.is_object()) read.wrong_form("hardware", "an object", value);
    read.only_keys(value,
                   {"flow", "temperature", "organic", "dwell_volume", "extra_column_volume",
                    "max_pressure", "columns"},
                   "hardware");
    read.require_keys(value, std::array{"flow", "columns"}, "hardware");
    Hardware h;
    const json& columns = value.at("columns");
    if (!columns.is_array())
        read.wrong_form("hardware.columns", "an array of objects, one per column", columns);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const json& column = columns[c];
        // Each column's path goes into its messages, so a bad diameter in the second column is
        // named 'hardware.columns[1].inner_diameter'.
        const std::string at = "hardware.columns[" + std::to_string(c) + "]";
        if (!column.is_object()) read.wrong_form(at, "an object", column);
        read.only_keys(
            column,
            {"length", "inner_diameter", "particle_size", "total_porosity", "external_porosity"},
            at);
        read.require_keys(column, std::array{"length", "inner_diameter", "particle_size"}, at);
        PackedColumn col{read.real(column.at("length"), at + ".length"),
                         read.real(column.at("inner_diameter"), at + ".inner_diameter"),
                         read.real(column.at("particle_size"), at + ".particle_size")};
        if (column.contains("total_porosity"))
            col.total_porosity = read.real(column.at("total_porosity"), at + ".total_porosity");
        if (column.contains("external_porosity"))
            col.external_porosity =
                read.real(column.at("external_porosity"), at + ".external_porosity");
        h.columns.push_back(col);
    }
    h.flow = read.real(value.at("flow"), "hardware.flow");
    if (value.contains("temperature"))
        h.eluent.temperature = read.real(value.at("temperature"), "hardware.temperature");
    if (value.contains("organic")) {
        const json& organic = value.at("organic");
        const std::string wanted = "\"acetonitrile\" or \"methanol\"";
        // A value that is not a string must be refused before get<std::string>, which throws the
        // library's own type error for other types. "acetonitrile" leaves the eluent's default
        // untouched.
        if (!organic.is_string()) read.wrong_form("hardware.organic", wanted, organic);
        const std::string name = organic.get<std::string>();
        if (name == "methanol")
            h.eluent.organic = Organic::methanol;
        else if (name != "acetonitrile")
            read.wrong_form("hardware.organic", wanted, organic);
    }
    if (value.contains("dwell_volume"))
        h.dwell_volume = read.real(value.at("dwell_volume"), "hardware.dwell_volume");
    if (value.contains("extra_column_volume"))
        h.extra_column_volume =
            read.real(value.at("extra_column_volume"), "hardware.extra_column_volume");
    if (value.contains("max_pressure"))
        h.max_pressure = read.real(value.at("max_pressure"), "hardware.max_pressure");
    return h;
}

// Writes every member, defaults included, so the document shows the values in use. max_pressure is
// left out when it is unset.
json hardware_json(const Hardware& h) {
    json out = json::object();
    out["flow"] = h.flow;
    out["temperature"] = h.eluent.temperature;
    out["organic"] = organic_name(h.eluent.organic);
    out["dwell_volume"] = h.dwell_volume;
    out["extra_column_volume"] = h.extra_column_volume;
    if (h.max_pressure) out["max_pressure"] = *h.max_pressure;
    json columns = json::array();
    for (const PackedColumn& c : h.columns)
        columns.push_back({{"length", c.length},
                           {"inner_diameter", c.inner_diameter},
                           {"particle_size", c.particle_size},
                           {"total_porosity", c.total_porosity},
                           {"external_porosity", c.external_porosity}});
    out["columns"] = columns;
    return out;
}

// ordered_json keeps key order, so the copy walks the old keys in order. The section takes the
// place of the old "hardware" key, or else of the first column_lengths, or else goes last. For
// example, {"substances":…,"column_lengths":…,"v0":…,"dwell_time":…} becomes
// {"substances":…,"hardware":{…}}.
json with_hardware(const json& setup, const json& hardware) {
    if (!setup.is_object())
        throw Error("SetupError", "the setup document must be a JSON object, not " +
                                      std::string(setup.type_name()));
    // When the document already has a section, column_lengths is only dropped, so the section is
    // never placed twice.
    const bool had = setup.contains("hardware");
    json out = json::object();
    bool placed = false;
    for (const auto& item : setup.items()) {
        const std::string& key = item.key();
        if (key == "hardware" || (key == "column_lengths" && !had)) {
            out["hardware"] = hardware;
            placed = true;
            continue;
        }
        bool given = false;
        for (const char* k : keys_hardware_gives) given = given || key == k;
        if (!given) out[key] = item.value();
    }
    // Reached when the document has neither "hardware" nor column_lengths.
    if (!placed) out["hardware"] = hardware;
    return out;
}

}  // namespace mirvane
