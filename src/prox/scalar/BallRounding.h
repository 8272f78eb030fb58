// How the ball and cone indicators store results in their working precision.
//
// Their membership tests allow 1e-8 beyond the radius, far less than one
// float rounding of a point on a sphere of radius 1 (6e-8), so a float
// projection rounded to nearest would often fail the test of its own set.
// The float operators therefore round towards the centre (magnitudes down)
// and the cone's t upwards; the spectral balls, whose norms do not follow
// the magnitudes of the entries, aim at a radius a few float roundings
// smaller. In double these are the plain conversions.
#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

namespace zq::ballround {

template <class T>
inline T outside() {
    return std::numeric_limits<T>::infinity();
}

template <class T>
inline T insideOrNot(bool inside) {
    return inside ? T(0) : outside<T>();
}

// v in T with |result| <= |v|.
template <class T>
inline T towardZero(double v) {
    if constexpr (std::is_same_v<T, float>) {
        float f = static_cast<float>(v);
        if (std::fabs(static_cast<double>(f)) > std::fabs(v)) f = std::nextafter(f, 0.0f);
        return f;
    } else {
        return static_cast<T>(v);
    }
}

// v in T with result >= v.
template <class T>
inline T upward(double v) {
    if constexpr (std::is_same_v<T, float>) {
        float f = static_cast<float>(v);
        if (static_cast<double>(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
        return f;
    } else {
        return static_cast<T>(v);
    }
}

// The radius a spectral projection aims at: r in double; in float r less
// twice the bound sqrt(k) * 2^-24 * r on the spectral and nuclear norms of
// the rounding error of a rank-k result.
template <class T>
inline double spectralTarget(double r, int k) {
    if constexpr (std::is_same_v<T, float>) {
        const double bound = std::sqrt(static_cast<double>(k > 1 ? k : 1)) * 0x1p-24;
        return r * (1.0 - 2.0 * bound);
    } else {
        return r;
    }
}

}  // namespace zq::ballround
