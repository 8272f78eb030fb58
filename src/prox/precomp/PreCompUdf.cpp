// Instantiation of the user-defined function wrapper listed in PreCompInstances.h.
#include <cstddef>
#include <type_traits>
#include <vector>

#include "expr/ArrayLayout.h"

#include "prox/precomp/PreCompImpl.h"
#include "prox/precomp/PreCompInstances.h"
#include "util/MyException.h"

namespace zq {

namespace {

// Every argument a vector (or empty): the callbacks read the solver's layout.
bool vectorArguments(const std::vector<Var>& args) {
    // An argument without a view passes, as does one with a single row or column, since its
    // row-major and column-major orders are the same. A 2 x 3 argument makes the answer false.
    for (const Var& a : args)
        if (a.hasView() && a.rows() > 1 && a.cols() > 1) return false;
    return true;
}

// One argument's block in the solver's array.
struct Block {
    std::size_t offset;
    int rows, cols;
};

// Blocks follow each other in argument order, with offsets counted in elements. Arguments of 2 x 3
// and 4 x 1 give {0, 2, 3} and {6, 4, 1}; one without a view gives a block of no elements and
// leaves the next offset alone.
std::vector<Block> blocksOf(const std::vector<Var>& args) {
    std::vector<Block> blocks;
    std::size_t o = 0;
    for (const Var& a : args) {
        const int r = a.hasView() ? a.rows() : 0, k = a.hasView() ? a.cols() : 0;
        blocks.push_back({o, r, k});
        o += static_cast<std::size_t>(r) * static_cast<std::size_t>(k);
    }
    return blocks;
}

// The offset of element i, where the variant has one.
template <precomp::Variant V>
const double* offsetAt(const double* b, std::size_t i) {
    // A purely scaled wrapper may have an empty offset, whose data() may be null, and no index may
    // be added to that. The Scaled maps do not read b.
    if constexpr (V == precomp::Variant::Scaled) {
        return nullptr;
    } else {
        return b + i;
    }
}

// The mapped point in the callbacks' layout, each matrix block mapped while
// it is transposed (one pass over the data instead of a map and a transpose).
template <precomp::Variant V>
void mapForwardRowMajor(const std::vector<Block>& blocks, const double* x, double* y, double t, const double* b) {
    for (const Block& k : blocks) {
        const std::size_t o = k.offset;
        // A single row or column has the same order in both layouts, so a plain map is enough; an
        // empty block maps zero elements.
        if (k.rows <= 1 || k.cols <= 1) {
            precomp::mapForward<V>(x + o, y + o, t, offsetAt<V>(b, o), k.rows * k.cols);
            continue;
        }
        // Column-major rows x cols is row-major cols x rows.
        transposeBlocked(y + o, x + o, static_cast<std::size_t>(k.cols), static_cast<std::size_t>(k.rows),
                         [t, b, o](double v, std::size_t src, std::size_t) {
                             double r;
                             // b is stored in the solver's order, so it is indexed by the source
                             // position. Using mapForward with n = 1 keeps the rounding equal to
                             // that of the vector path.
                             precomp::mapForward<V>(&v, &r, t, offsetAt<V>(b, o + src), 1);
                             return r;
                         });
    }
}

// The inverse map, from the callbacks' layout back to the solver's.
template <precomp::Variant V>
void mapBackColMajor(const std::vector<Block>& blocks, const double* y, double* x, double t, const double* b) {
    for (const Block& k : blocks) {
        const std::size_t o = k.offset;
        if (k.rows <= 1 || k.cols <= 1) {
            precomp::mapBack<V>(y + o, x + o, t, offsetAt<V>(b, o), k.rows * k.cols);
            continue;
        }
        // The dimensions are swapped against the forward map, because the source y is now
        // row-major rows x cols. The solver's order is on the destination side here, so b is
        // indexed by dst.
        transposeBlocked(x + o, y + o, static_cast<std::size_t>(k.rows), static_cast<std::size_t>(k.cols),
                         [t, b, o](double v, std::size_t, std::size_t dst) {
                             double r;
                             precomp::mapBack<V>(&v, &r, t, offsetAt<V>(b, o + dst), 1);
                             return r;
                         });
    }
}

// Call this only when mapsPoint(v) holds: the default branch treats whatever is left as
// ScaledShifted, which would be wrong for Pass and Constant.
template <class Make>
auto byVariant(precomp::Variant v, Make make) {
    using precomp::Variant;
    switch (v) {
        case Variant::Scaled: return make(std::integral_constant<Variant, Variant::Scaled>{});
        case Variant::Shifted: return make(std::integral_constant<Variant, Variant::Shifted>{});
        default: return make(std::integral_constant<Variant, Variant::ScaledShifted>{});
    }
}

bool mapsPoint(precomp::Variant v) { return v != precomp::Variant::Pass && v != precomp::Variant::Constant; }

}  // namespace

using UdfWrapper = precomp::Wrapper<UDFProxFun>;

template <>
DVecFun UdfWrapper::getDVecFun() const {
    // Without a value callback, or without a map to apply, the general path does the work.
    if (valueCb == nullptr || !mapsPoint(variant()))
        return precomp::Bodies::getValue<double>(this, UDFProxFun::getDVecFun());
    d_.innerValue = UDFProxFun::getDVecFun();
    d_.valueBuf.resize(static_cast<std::size_t>(elementCount_));
    const bool vectors = vectorArguments(vars);
    // The layout is worked out once, when the getter runs, and kept in the callable. The callable
    // also holds this, so the wrapper must outlive it.
    return byVariant(variant(), [this, vectors, blocks = blocksOf(vars)](auto v) -> DVecFun {
        return [this, vectors, blocks](const double* x) {
            constexpr precomp::Variant V = decltype(v)::value;
            double* y = d_.valueBuf.data();
            if (vectors) {
                precomp::mapForward<V>(x, y, scale_, offset_.data(), elementCount_);
            } else {
                mapForwardRowMajor<V>(blocks, x, y, scale_, offset_.data());
            }
            double r = 0.0;
            // The callback receives the wrapper's buffer and not x, so whatever it writes there
            // does not reach the caller's array. A nonzero return becomes an exception.
            if (valueCb(udfCtx, static_cast<int>(vars.size()), const_cast<int*>(argNdims.data()),
                        const_cast<int*>(argDims.data()), y, &r) != 0)
                throw UDFArgminError();
            return weight == 1.0 ? r : weight * r;
        };
    });
}

template <>
DVecProxFun UdfWrapper::getDVecProxFun() const {
    if (proxCb == nullptr || !mapsPoint(variant()))
        return precomp::Bodies::getProx<double>(this, UDFProxFun::getDVecProxFun());
    d_.innerProx = UDFProxFun::getDVecProxFun();
    d_.pointBuf.resize(static_cast<std::size_t>(elementCount_));
    const bool vectors = vectorArguments(vars);
    // As for the value, the form and the layout are fixed here, so a call only chooses between the
    // vector and the matrix path.
    return byVariant(variant(), [this, vectors, blocks = blocksOf(vars)](auto v) -> DVecProxFun {
        return [this, vectors, blocks](double lambda, double* x) {
            constexpr precomp::Variant V = decltype(v)::value;
            double* y = d_.pointBuf.data();
            if (vectors) {
                precomp::mapForward<V>(x, y, scale_, offset_.data(), elementCount_);
            } else {
                mapForwardRowMajor<V>(blocks, x, y, scale_, offset_.data());
            }
            // The callback knows nothing of the map or the weight, so both go into its step. With
            // scale 2, lambda 0.5 and weight 3, the step is 4 * 0.5 = 2, then 6.
            double step = V == precomp::Variant::Shifted ? lambda : (scale_ * scale_) * lambda;
            if (weight != 1.0) step *= weight;
            // A failing callback leaves the caller's array as it was.
            if (proxCb(udfCtx, step, static_cast<int>(vars.size()), const_cast<int*>(argNdims.data()),
                       const_cast<int*>(argDims.data()), y) != 0)
                throw UDFArgminError();
            // The callback has replaced y by its result, still in row-major order, so the way back
            // must match the path taken forward.
            if (vectors) {
                precomp::mapBack<V>(y, x, scale_, offset_.data(), elementCount_);
            } else {
                mapBackColMajor<V>(blocks, y, x, scale_, offset_.data());
            }
        };
    });
}

// The two double getters specialised above are left out of this instantiation, which generates the
// remaining members, such as the float getters, from the general definitions.
template class precomp::Wrapper<UDFProxFun>;
template class PreComp<UDFProxFun, const std::string&, void*, std::vector<Var>, std::vector<int>, std::vector<int>,
                       admm_udf_value_fn, admm_udf_prox_fn, admm_udf_grad_fn>;

}  // namespace zq
