#pragma once

// The setup document's "hardware" section: the columns in mm and um, the
// flow in mL/min, the dwell and extra-column volumes in mL, the eluent and
// the pump's limit. With it, the document gives neither column_lengths nor
// v0, dwell_time or extra_column_time: the section makes them.

#include <array>
#include <nlohmann/json.hpp>

#include "mirvane/io/documents.h"
#include "mirvane/setup/lcsetup.h"

namespace mirvane {

// The keys the section replaces, which a document with it must not give.
extern const std::array<const char*, 4> keys_hardware_gives;

// With "hardware" in `doc`: fails (Error "SetupError", naming the key and
// 'hardware') at the first of keys_hardware_gives that `doc` gives, then at
// once for every missing key of the nine others; without it, as the eleven
// keys were always checked.
void require_setup_keys(const nlohmann::ordered_json& doc, const ValueReader& read);

// The section read, each value's JSON form checked (the message names the
// member: 'hardware.columns[1].inner_diameter' must be a number, not "2,1"),
// with the defaults of what it leaves out. Ranges are LCSetup::
// set_hardware's to check.
Hardware hardware_from_json(const nlohmann::ordered_json& value, const ValueReader& read);

// The section as a document holds it: every member, max_pressure only when
// there is a limit.
nlohmann::ordered_json hardware_json(const Hardware& hardware);

// The setup document with its "hardware" section replaced by `hardware`
// (in its place, or where column_lengths stood, or at the end), and
// without the keys it gives; every other key stays as it was.
nlohmann::ordered_json with_hardware(const nlohmann::ordered_json& setup,
                                     const nlohmann::ordered_json& hardware);

}  // namespace mirvane
