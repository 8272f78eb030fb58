// The wall-clock deadline of the run on this thread. Long phases that have no
// settings at hand (the front end's tree building, analysis and translation)
// report their work here as they go; once the deadline has passed the next
// report throws RunDeadlinePassed, which the run catches to end with the
// time-limit status. Threads without a deadline (every other thread, and this
// one outside a run) never throw.
#pragma once

#include <cstddef>

namespace util {

// Not a std::exception: the handlers that turn failures into other answers
// (a range that cannot be bounded, an error code) must let it through.
struct RunDeadlinePassed {
    double seconds;  // the time limit that passed
};

// Sets this thread's deadline for its lifetime: `limitSeconds` after the
// clock reading `start` (util::secondsSinceFirstCall); a limit that is not
// positive and finite sets none. The previous deadline returns afterwards.
class RunDeadline {
public:
    RunDeadline(double start, double limitSeconds);
    ~RunDeadline();
    RunDeadline(const RunDeadline&) = delete;
    RunDeadline& operator=(const RunDeadline&) = delete;

private:
    double previousAt_, previousLimit_;
};

// Adds `work` units (entries, nodes, rows) to this thread's tally and, every
// kDeadlineWork units, reads the clock: cheap enough for inner loops.
inline constexpr std::size_t kDeadlineWork = std::size_t{1} << 16;
void checkRunDeadline(std::size_t work = 1);
// Reads the clock at once: between phases.
void checkRunDeadlineNow();

}  // namespace util
