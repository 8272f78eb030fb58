/*
 * Keeps a deadline, its limit and a work tally per thread; nested scopes save and restore the
 * first two, and the checks throw once the clock is past the deadline.
 */
#include "util/RunDeadline.h"

#include <cmath>
#include <limits>

#include "util/ProcessInfo.h"

namespace util {

namespace {

constexpr double kNone = std::numeric_limits<double>::infinity();

thread_local double tDeadline = kNone;
thread_local double tLimit = 0.0;
thread_local std::size_t tWork = 0;

}  // namespace

RunDeadline::RunDeadline(double start, double limitSeconds) : previousAt_(tDeadline), previousLimit_(tLimit) {
    const bool limited = limitSeconds > 0.0 && std::isfinite(limitSeconds);
    tDeadline = limited ? start + limitSeconds : kNone;
    tLimit = limited ? limitSeconds : 0.0;
    tWork = 0;
}

RunDeadline::~RunDeadline() {
    tDeadline = previousAt_;
    tLimit = previousLimit_;
}

void checkRunDeadline(std::size_t work) {
    if (tDeadline == kNone) return;
    tWork += work;
    // With the default work of 1, 65536 calls cost one clock reading; a single report of 65536 or
    // more reads it at once.
    if (tWork < kDeadlineWork) return;
    tWork = 0;
    checkRunDeadlineNow();
}

void checkRunDeadlineNow() {
    if (tDeadline == kNone) return;
    if (secondsSinceFirstCall() > tDeadline) throw RunDeadlinePassed{tLimit};
}

}  // namespace util
