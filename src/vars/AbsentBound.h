// The one rule for absent bounds: a lower bound at or below -1e30 and an upper
// bound at or above 1e30 stand for no bound at all (so do the infinities and
// NaN). Every place that reads bounds from models, constraints or indicators
// asks these.
#pragma once

namespace zq {

inline constexpr double kAbsentBound = 1e30;

inline bool lowerBoundAbsent(double v) { return !(v > -kAbsentBound); }
inline bool upperBoundAbsent(double v) { return !(v < kAbsentBound); }
inline bool lowerBoundPresent(double v) { return !lowerBoundAbsent(v); }
inline bool upperBoundPresent(double v) { return !upperBoundAbsent(v); }

}  // namespace zq
