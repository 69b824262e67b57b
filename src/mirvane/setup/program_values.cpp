/*
 * Copies the program's step times, step phis, ramp times and end phi out into ProgramValues and
 * back; the step pair goes through set_program.
 */
#include "mirvane/setup/program_values.h"

namespace mirvane {

ProgramValues program_values(const LCSetup& setup) {
    return {setup.step_times, setup.step_phis, setup.instrument.ramp_times, setup.end_phi};
}

void set_program_values(LCSetup& setup, const ProgramValues& values) {
    setup.set_program(values.step_times, values.step_phis);
    setup.instrument.ramp_times = values.ramp_times;
    setup.end_phi = values.end_phi;
}

}  // namespace mirvane
