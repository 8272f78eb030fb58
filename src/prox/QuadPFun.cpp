#include "prox/QuadPFun.h"

#include <Eigen/Cholesky>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <utility>

#include "expr/Simplify.h"
#include "matrix/DenseMat.h"
#include "matrix/Matrix.h"
#include "matrix/MatrixConstruction.h"
#include "prox/ErrorSites.h"
#include "vars/IndexRange.h"
#include "vars/VarIndexMap.h"

namespace zq {

namespace {

std::shared_ptr<brask::Matrix> asMatrixPart(const ValuePtr& v) {
    if (!v) return nullptr;
    ValuePtr s = simplify(v);
    if (!s) return nullptr;
    if (auto m = std::dynamic_pointer_cast<brask::Matrix>(s)) return m;
    return brask::toMatrix(s, true);
}

}  // namespace

QuadPFun::QuadPFun(const ValuePtr& Q, const ValuePtr& c, const std::vector<Var>& v, double w) {
    vars = v;
    weight = w;
    finish(Q, c);
}

QuadPFun::QuadPFun(const ValuePtr& Q, const std::vector<Var>& v, double w) : QuadPFun(Q, nullptr, v, w) {}

QuadPFun::QuadPFun(const std::vector<Var>& v, double w) : QuadPFun(nullptr, nullptr, v, w) {}

void QuadPFun::finish(const ValuePtr& Q, const ValuePtr& c) {
    quad = asMatrixPart(Q);
    lin = asMatrixPart(c);
    dim = 0;
    for (const auto& x : vars) dim += x.rows();
}

std::shared_ptr<ProximalFunction> QuadPFun::clone() const { return std::make_shared<QuadPFun>(*this); }

void QuadPFun::collectParams(std::set<ValuePtr>& out) const {
    if (quad) out.insert(quad);
    if (lin) out.insert(lin);
}

bool QuadPFun::isWellFormed() const {
    if (hasOverlappingVars(vars)) return false;
    for (const auto& x : vars) {
        if (x.cols() > 1) return false;
    }
    if (!(weight >= 0.0)) return false;
    if (quad && (quad->rows != dim || quad->cols != dim)) return false;
    if (lin && (lin->rows != 1 || lin->cols != dim)) return false;
    return true;
}

namespace {

// Whether the symmetric matrix given by its (row, col, value) entries, which
// hold every entry twice mirrored or are summed with their mirror here, is
// positive semidefinite up to `shift` on the diagonal.
bool shiftedFactorises(int n, const std::vector<int>& r, const std::vector<int>& c, const std::vector<double>& v,
                       double shift) {
    const std::size_t nnz = v.size();
    if (nnz > static_cast<std::size_t>(n) * static_cast<std::size_t>(n) / 4 && n <= 4096) {
        Eigen::MatrixXd S = Eigen::MatrixXd::Zero(n, n);
        for (std::size_t k = 0; k < nnz; ++k) S(r[k], c[k]) += v[k];
        S.diagonal().array() += shift;
        Eigen::LLT<Eigen::MatrixXd> llt(S);
        return llt.info() == Eigen::Success;
    }
    std::vector<Eigen::Triplet<double>> t;
    t.reserve(nnz + static_cast<std::size_t>(n));
    for (std::size_t k = 0; k < nnz; ++k) t.emplace_back(r[k], c[k], v[k]);
    for (int i = 0; i < n; ++i) t.emplace_back(i, i, shift);
    Eigen::SparseMatrix<double> S(n, n);
    S.setFromTriplets(t.begin(), t.end());
    Eigen::SimplicialLLT<Eigen::SparseMatrix<double>> llt(S);
    return llt.info() == Eigen::Success;
}

}  // namespace

bool QuadPFun::isConvex() const {
    if (weight == 0.0 || !quad) return true;
    if (!(weight == weight)) return false;
    const int n = quad->rows;
    if (n != quad->cols || n <= 0) return false;
    std::vector<int> qi, qj;
    std::vector<double> qv;
    quad->emitTriplets(qi, qj, qv);
    // Diagonal dominance of the symmetric part of w * Q first: an entry and
    // its mirror each count half, an upper bound of the symmetric part's
    // off-diagonal entry.
    std::vector<double> diag(static_cast<std::size_t>(n), 0.0), offRowSum(static_cast<std::size_t>(n), 0.0);
    for (std::size_t k = 0; k < qv.size(); ++k) {
        const double e = weight * qv[k];
        if (!std::isfinite(e)) return false;
        if (qi[k] < 0 || qi[k] >= n || qj[k] < 0 || qj[k] >= n) return false;
        if (qi[k] == qj[k]) {
            diag[static_cast<std::size_t>(qi[k])] += e;
        } else {
            offRowSum[static_cast<std::size_t>(qi[k])] += 0.5 * std::fabs(e);
            offRowSum[static_cast<std::size_t>(qj[k])] += 0.5 * std::fabs(e);
        }
    }
    double scale = 0.0;
    bool dominant = true;
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (diag[k] < 0.0) return false;  // a PSD matrix has no negative diagonal entry
        dominant = dominant && diag[k] >= offRowSum[k];
        scale = std::max(scale, diag[k] + offRowSum[k]);
    }
    if (dominant) return true;
    // The symmetric part: every entry halved here and in its mirror.
    std::vector<int> r, c;
    std::vector<double> v;
    r.reserve(2 * qv.size());
    c.reserve(2 * qv.size());
    v.reserve(2 * qv.size());
    for (std::size_t k = 0; k < qv.size(); ++k) {
        const double e = 0.5 * weight * qv[k];
        if (e == 0.0) continue;
        r.push_back(qi[k]);
        c.push_back(qj[k]);
        v.push_back(e);
        r.push_back(qj[k]);
        c.push_back(qi[k]);
        v.push_back(e);
    }
    return shiftedFactorises(n, r, c, v, 1e-9 * scale);
}

namespace {

struct QuadData {
    std::shared_ptr<const brask::Matrix> Q, c;
    int n;
    double w;
};

QuadData quadData(const QuadPFun& f) {
    const int n = f.dim;
    if (n > 0) {
        if (f.quad && (f.quad->rows != n || f.quad->cols != n)) {
            throw DimConsistentException(prox_error::kQuadPFun,
                                         "quadratic matrix does not match the element count");
        }
        if (f.lin && !(f.lin->rows == 1 && (f.lin->cols == n || f.lin->cols == 1))) {
            throw DimConsistentException(prox_error::kQuadPFun,
                                         "linear coefficients do not match the element count");
        }
    }
    return {f.quad, f.lin, n, f.weight};
}

}  // namespace

DVecFun QuadPFun::getDVecFun() const {
    QuadData d = quadData(*this);
    if (d.n <= 0 || (!d.Q && !d.c)) return [](const double*) { return 0.0; };
    return [d](const double* x) {
        const int n = d.n;
        double s = 0.0;
        if (d.Q) {
            std::vector<double> y(static_cast<std::size_t>(n), 0.0);
            d.Q->gemv(x, y.data(), false, 1.0, 0.0);
            for (int i = 0; i < n; ++i) s += y[i] * x[i];
            if (!d.c) return s * d.w * 0.5;
            s = 0.5 * s;
        }
        for (int i = 0; i < n; ++i) s += d.c->getBroadcast(0, i) * x[i];
        return s * d.w;
    };
}

SVecFun QuadPFun::getSVecFun() const {
    QuadData d = quadData(*this);
    if (d.n <= 0 || (!d.Q && !d.c)) return [](const float*) { return 0.0f; };
    return [d](const float* x) {
        const int n = d.n;
        float s = 0.0f;
        if (d.Q) {
            std::vector<float> y(static_cast<std::size_t>(n), 0.0f);
            d.Q->sgemv(x, y.data(), false, 1.0f, 0.0f);
            for (int i = 0; i < n; ++i) s += y[i] * x[i];
            if (!d.c) return static_cast<float>(static_cast<double>(s) * d.w * 0.5);
            s = 0.5f * s;
        }
        for (int i = 0; i < n; ++i) {
            s = static_cast<float>(static_cast<double>(s) + d.c->getBroadcast(0, i) * static_cast<double>(x[i]));
        }
        return static_cast<float>(static_cast<double>(s) * d.w);
    };
}

std::ostream& QuadPFun::print(std::ostream& os, DumpContext ctx) const {
    const bool single = vars.size() == 1;
    auto writeVars = [&](bool transposed) {
        if (single) {
            vars.front().dump(os, ctx);
            if (transposed) os << "^T*";
            return;
        }
        os << "[";
        for (std::size_t k = 0; k < vars.size(); ++k) {
            if (k > 0) os << ",";
            vars[k].dump(os, ctx);
        }
        os << (transposed ? "]^T*" : "]");
    };
    if (quad) {
        os << "0.5*";
        writeVars(true);
        quad->dump(os, ctx);
        os << "*";
        writeVars(false);
    }
    if (lin) {
        if (quad) os << " + ";
        lin->dump(os, ctx);
        os << "*";
        writeVars(false);
    }
    return os;
}

// ---- merging ---------------------------------------------------------------------

namespace {

// Positions of storage indices within a sorted list of disjoint ranges.
class RangePositions {
public:
    explicit RangePositions(const RangeList& sorted) : ranges_(sorted) {
        std::uint64_t before = 0;
        for (const auto& r : ranges_) {
            offsets_.push_back(before);
            before += r.length();
        }
        total_ = before;
    }
    std::uint64_t total() const { return total_; }
    int operator()(std::uint64_t index) const {
        auto it = std::upper_bound(ranges_.begin(), ranges_.end(), index,
                                   [](std::uint64_t i, const IndexRange& r) { return i < r.start; });
        const auto k = static_cast<std::size_t>(it - ranges_.begin()) - 1;
        return static_cast<int>(offsets_[k] + (index - ranges_[k].start));
    }

private:
    RangeList ranges_;
    std::vector<std::uint64_t> offsets_;
    std::uint64_t total_ = 0;
};

}  // namespace

std::shared_ptr<QuadPFun> mergeQuadPFuns(const std::vector<VarQuadraticForm>& forms) {
    if (forms.empty()) throw DimConsistentException(prox_error::kQuadPFun, "nothing to merge");
    const Memory memory = forms.front().var.memory();
    RangeList all;
    for (const auto& f : forms) {
        if (f.var.memory() != memory)
            throw DimConsistentException(prox_error::kQuadPFun, "forms over different storages");
        RangeList r = f.var.normalizedRanges();
        all.insert(all.end(), r.begin(), r.end());
    }
    sortRanges(all);
    mergeSortedRanges(all);
    const RangePositions position(all);

    std::vector<int> rows, cols;
    std::vector<double> values;
    std::vector<std::pair<int, double>> linear;
    for (const auto& f : forms) {
        std::vector<int> P;
        for (const auto& r : f.var.normalizedRanges()) {
            for (std::uint64_t j = r.start; j < r.end; ++j) P.push_back(position(j));
        }
        const std::size_t m = P.size();
        if (f.form.Q) {
            if (static_cast<std::size_t>(f.form.Q->rows) > m || static_cast<std::size_t>(f.form.Q->cols) > m) {
                throw DimConsistentException(prox_error::kQuadPFun,
                                             "quadratic part larger than its variable");
            }
            std::vector<int> r, c;
            std::vector<double> v;
            f.form.Q->emitTriplets(r, c, v);
            for (std::size_t k = 0; k < r.size(); ++k) {
                rows.push_back(P[static_cast<std::size_t>(r[k])]);
                cols.push_back(P[static_cast<std::size_t>(c[k])]);
            }
            values.insert(values.end(), v.begin(), v.end());
        }
        if (f.form.c.size() > m)
            throw DimConsistentException(prox_error::kQuadPFun,
                                         "more linear coefficients than elements");
        for (std::size_t k = 0; k < f.form.c.size(); ++k) linear.emplace_back(P[k], f.form.c[k]);
    }
    const int N = static_cast<int>(position.total());
    ValuePtr Q = brask::fromTriplets(rows, cols, values, N, N);

    linear.erase(std::remove_if(linear.begin(), linear.end(), [](const auto& e) { return e.second == 0.0; }),
                 linear.end());
    std::sort(linear.begin(), linear.end());
    std::vector<std::pair<int, double>> folded;
    for (const auto& e : linear) {
        if (!folded.empty() && folded.back().first == e.first) {
            folded.back().second += e.second;  // a sum of 0 stays
        } else {
            folded.push_back(e);
        }
    }
    std::vector<Var> vars{Var(memory, all)};
    if (folded.empty()) return std::make_shared<QuadPFun>(Q, vars, 1.0);
    std::vector<double> row(static_cast<std::size_t>(N), 0.0);
    for (const auto& [p, v] : folded) row[static_cast<std::size_t>(p)] = v;
    return std::make_shared<QuadPFun>(Q, brask::makeDenseMat(1, N, row), vars, 1.0);
}

}  // namespace zq
