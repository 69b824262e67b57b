#pragma once

// A progress bar on standard error, and Ctrl+C that ends a run gently.

#include <chrono>
#include <cstdio>
#include <string>

#include "mirvane/base/types.h"

namespace mirvane::cli {

// While alive, Ctrl+C only sets a flag (a second one ends the program as
// usual); afterwards the old handling is back.
class Interrupts {
public:
    Interrupts();
    ~Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;
    // Whether Ctrl+C was pressed since this object was made.
    static bool requested();
};

// Draws "done of budget, best value, evaluations per second" on one line of
// standard error, a few times a second, and only when standard error is a
// terminal.
class Progress {
public:
    Progress(std::string unit, long long budget);
    ~Progress();
    void show(long long done, Real best, long long evaluations);

private:
    bool enabled_;
    std::string unit_;
    long long budget_;
    std::chrono::steady_clock::time_point start_, last_;
    bool drawn_ = false;
};

}  // namespace mirvane::cli
