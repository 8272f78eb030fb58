/*
 * Computes the targets q of coupling terms and adds their own-transposed products to a point
 * buffer, working on pointers and flat arrays gathered once. Terms are added in order, scaleLast
 * follows the add it concerns, and finish then merges neighbours into longer passes. In each
 * iteration bindImages must succeed before form or addOwnTransposed reads the terms that use an
 * image. The dual, value and image arrays belong to others and must stay in place while their
 * pointers are held.
 */
#include "admm/TermTargets.h"

#include <algorithm>

#include "expr/Value.h"
#include "matrix/Matrix.h"
#include "matrix/RowPermutationMatrix.h"
#include "matrix/StructuredMatrix.h"
#include "util/HotLoops.h"

namespace zq {

namespace {

int termRows(const CouplingTerm& t) { return t.constant ? t.constant->rows : 1; }

}  // namespace

bool hasRowEntryProducts(const brask::Matrix* m) {
    return m && (brask::isKind(*m, brask::MatrixKind::RowPermutationMatrix) ||
                 brask::isKind(*m, brask::MatrixKind::DiagMatrix) ||
                 brask::isKind(*m, brask::MatrixKind::ScaleMatrix));
}

// To be asked before add, which relies on these conditions without testing them again. The
// constant column must have exactly one entry per row, because add copies it whole and the passes
// read it by row index.
bool TermTargets::supports(const CouplingTerm& t, bool withOwn) {
    if (t.scalar || t.ownIndex < 0 || !t.own || !t.constant) return false;
    const int m = termRows(t);
    if (t.own->rows != m) return false;
    if (!t.constantIsZero && static_cast<int>(t.constantColumn.size()) != m) return false;
    if (withOwn && !hasRowEntryProducts(t.own.get())) return false;
    // An x term's other side is multiplied here; a z term reads the image.
    if (t.other && t.otherIndex >= 0 && t.ownSideIsX && (!hasRowEntryProducts(t.other.get()) || t.other->rows != m))
        return false;
    return true;
}

// Appends all entries first and cuts them off again if they prove to be a scaled identity. The
// reference cast throws std::bad_cast for a matrix that cannot be walked by rows, so
// hasRowEntryProducts should be true beforehand. A matrix without rows is not unit.
RowEntries appendRowEntries(const brask::Matrix& m, std::vector<int>& columns, std::vector<double>& values) {
    const auto& walk = dynamic_cast<const brask::RowPermutationAble&>(m);
    RowEntries e;
    e.first = static_cast<int>(columns.size());
    e.unit = m.rows > 0;
    const double v0 = m.rows > 0 ? walk.rowEntry(0).value : 0.0;
    for (int i = 0; i < m.rows; ++i) {
        const brask::RowEntry r = walk.rowEntry(i);
        // Only the entries count, not the matrix kind: columns 0, 1, 2 with the value 2 throughout
        // give unit with value 2, while columns 0, 2, 1 keep their three entries in the arrays. A
        // row selection of the leading columns is therefore unit too.
        e.unit = e.unit && r.column == i && util::sameBits(r.value, v0);
        columns.push_back(r.column);
        values.push_back(r.value);
    }
    e.value = v0;
    if (e.unit) {
        columns.resize(static_cast<size_t>(e.first));
        values.resize(static_cast<size_t>(e.first));
    }
    return e;
}

bool TermTargets::add(const CouplingTerm& t, ValueManager& manager, const double* own, int point, bool withOwn,
                      int fills) {
    Term k;
    k.rows = termRows(t);
    k.record = t.record;
    k.u = manager.dualValues(t.record);
    if (!t.constantIsZero) {
        // An offset rather than a pointer, since later adds may reallocate constants_. The entry
        // arrays are addressed through `first` for the same reason.
        k.c = static_cast<int>(constants_.size());
        constants_.insert(constants_.end(), t.constantColumn.begin(), t.constantColumn.end());
    }
    if (t.other && t.otherIndex >= 0) {
        if (t.ownSideIsX) {
            k.other = Other::Entries;
            k.otherValues = manager.zValues(t.otherIndex);
            k.otherEntries = appendRowEntries(*t.other, columns_, values_);
        } else {
            k.other = Other::Image;
            readsImage_ = true;
        }
    }
    k.own = own;
    k.withOwn = withOwn;
    if (withOwn) k.ownEntries = appendRowEntries(*t.own, columns_, values_);
    k.point = point;
    // Overwriting is right only if the term covers the whole stretch: 5 unit rows with fills 5
    // assign, 4 rows with fills 5 must add. The default fills of 0 never assigns.
    k.assign = withOwn && fills > 0 && k.ownEntries.unit && k.rows == fills;
    k.parts = static_cast<int>(parts_.size());
    k.partCount = 1;
    parts_.push_back({k.record, k.rows});
    terms_.push_back(k);
    // images_ runs parallel to terms_, and a new term makes any earlier binding incomplete.
    images_.push_back(nullptr);
    imagesBound_ = false;
    work_.resize(std::max(work_.size(), static_cast<size_t>(k.rows)));
    return k.assign;
}

// True when one loop over l.rows + t.rows would read and write the same elements as two loops. If
// l has 3 rows, constants from 0 and point 6, then t needs its duals 3 further on, constants from
// 3 and point 9. Entries that are not unit do not merge, as their columns count from each term's
// own values. Image addresses are not known yet, so bindImages checks those.
bool TermTargets::continues(const Term& l, const Term& t) const {
    if (l.other != t.other || l.u + l.rows != t.u || (l.c >= 0) != (t.c >= 0) || (t.c >= 0 && l.c + l.rows != t.c))
        return false;
    if (t.other == Other::Entries &&
        !(l.otherEntries.unit && t.otherEntries.unit && util::sameBits(l.otherEntries.value, t.otherEntries.value) &&
          l.otherValues + l.rows == t.otherValues))
        return false;
    if (l.withOwn != t.withOwn) return false;
    if (!t.withOwn) return true;
    return l.ownEntries.unit && t.ownEntries.unit && util::sameBits(l.ownEntries.value, t.ownEntries.value) &&
           l.own + l.rows == t.own && l.point + l.rows == t.point && l.assign == t.assign && l.scaled == t.scaled &&
           util::sameBits(l.scale, t.scale);
}

// Each term is compared with the merged one before it, whose rows have already grown, so a chain
// of 3, 3 and 2 rows ends as one term of 8 rows with partCount 3. Terms keep their order, which
// the assigning ones depend on.
void TermTargets::finish() {
    std::vector<Term> merged;
    for (const Term& t : terms_) {
        if (!merged.empty() && continues(merged.back(), t)) {
            merged.back().rows += t.rows;
            merged.back().partCount += t.partCount;
        } else {
            merged.push_back(t);
        }
    }
    terms_.swap(merged);
    // A merged term needs a work buffer for all its rows, more than add reserved for each part.
    for (const Term& t : terms_) work_.resize(std::max(work_.size(), static_cast<size_t>(t.rows)));
    images_.assign(terms_.size(), nullptr);
    imagesBound_ = false;
}

// Has to come before finish, after which the last entry may stand for several blocks. The factor
// is stored negated, so d = 0.5 gives scale -0.5.
bool TermTargets::scaleLast(double d) {
    if (terms_.empty() || !terms_.back().assign) return false;
    terms_.back().scaled = true;
    terms_.back().scale = -d;
    return true;
}

// Also true when no term reads an image. The search for the first one ends because readsImage_ is
// set only along with such a term, and merging keeps its kind.
bool TermTargets::bindImages(ValueManager& manager) {
    if (!readsImage_) return true;
    size_t first = 0;
    while (terms_[first].other != Other::Image) ++first;
    const double* image = manager.xSideImage(terms_[first].record);
    if (!image) return false;
    if (imagesBound_ && image == images_[first]) return true;
    // Cleared before the walk, so that a failure part way leaves nothing marked as bound and the
    // next call reads every pointer again.
    imagesBound_ = false;
    for (size_t k = first; k < terms_.size(); ++k) {
        const Term& t = terms_[k];
        if (t.other != Other::Image) continue;
        images_[k] = manager.xSideImage(t.record);
        if (!images_[k]) return false;
        // A merged term reads its parts' rows one after the other.
        int at = 0;
        // Parts of 3, 3 and 2 rows must have their images at offsets 0, 3 and 6 from the first. If
        // the images are not laid out one after the other, the answer is false, just as for a
        // missing image.
        for (int j = t.parts; j < t.parts + t.partCount; ++j) {
            if (manager.xSideImage(parts_[static_cast<size_t>(j)].first) != images_[k] + at) return false;
            at += parts_[static_cast<size_t>(j)].second;
        }
    }
    imagesBound_ = true;
    return true;
}

// targetVector's passes over the term's rows, in its order.
void TermTargets::formTerm(const Term& t, const double* image, double* b, bool relax, double alpha) const {
    // Builds b = u - c + other, or relaxed b = u + alpha (other - c) + (alpha - 1) own. With u =
    // 1, c = 2, other = 4, own = 3 and alpha = 1.5 that is 1 - 3 + 6 + 1.5 = 5.5, against 3
    // unrelaxed. b needs room for t.rows values.
    const int m = t.rows;
    const double cScale = relax ? alpha : 1.0;
    for (int i = 0; i < m; ++i) b[i] = t.u[i];
    if (t.c >= 0) {
        const double* c = constants_.data() + t.c;
        for (int i = 0; i < m; ++i) b[i] -= cScale * c[i];
    }
    auto addOther = [&](double f) {
        if (t.other == Other::Image) {
            for (int i = 0; i < m; ++i) b[i] += f * image[i];
        } else if (t.other == Other::Entries) {
            const double* w = t.otherValues;
            const Entries& e = t.otherEntries;
            if (e.unit) {
                const double vf = e.value * f;
                for (int i = 0; i < m; ++i) b[i] = vf * w[i] + b[i];
            } else {
                const int* col = columns_.data() + e.first;
                const double* val = values_.data() + e.first;
                // The entry is multiplied by the factor before the value, as the matrix product
                // does it; another grouping could round differently.
                for (int i = 0; i < m; ++i) b[i] = val[i] * f * w[col[i]] + b[i];
            }
        }
    };
    if (relax) {
        addOther(alpha);
        const double* z = t.own;
        const double am1 = alpha - 1.0;
        const Entries& e = t.ownEntries;
        if (e.unit) {
            const double va = e.value * am1;
            for (int i = 0; i < m; ++i) b[i] = va * z[i] + b[i];
        } else {
            const int* col = columns_.data() + e.first;
            const double* val = values_.data() + e.first;
            for (int i = 0; i < m; ++i) b[i] = val[i] * am1 * z[col[i]] + b[i];
        }
    } else {
        addOther(1.0);
    }
}

namespace {

// Row i of formTerm in one pass: the passes there touch row i alone, so
// taking them row by row gives the same values. Other side none or the
// image; `own` read in the relaxed form through unit entries.
template <bool HasC, bool HasImage, bool Relax>
inline double rowTarget(const double* __restrict u, const double* __restrict c, const double* __restrict image,
                        const double* __restrict own, int i, double cScale, double f, double va) {
    // Unrelaxed, both factors are 1 and their products exact.
    double q = u[i];
    if constexpr (HasC) q -= Relax ? cScale * c[i] : c[i];
    if constexpr (HasImage) q += Relax ? f * image[i] : image[i];
    if constexpr (Relax) q = va * own[i] + q;
    return q;
}

// p[i] += v * q_i (or 0.0 + v * q_i, the first addition to a cleared point;
// Scaled: then times -d).
template <bool HasC, bool HasImage, bool Relax, bool Assign, bool Scaled>
void addUnitTerm(double* __restrict p, const double* u, const double* c, const double* image, const double* own,
                 int m, double cScale, double f, double va, double v, double minusD) {
    for (int i = 0; i < m; ++i) {
        const double q = rowTarget<HasC, HasImage, Relax>(u, c, image, own, i, cScale, f, va);
        // The added 0.0 is not idle: it turns a product of -0.0 into +0.0, as adding to a cleared
        // element would, so assigning and adding leave the same bits.
        if constexpr (Scaled) p[i] = minusD * (0.0 + v * q);
        else if constexpr (Assign) p[i] = 0.0 + v * q;
        else p[i] += v * q;
    }
}

// out[i] = q_i of an x term whose other side is a scaled identity.
template <bool HasC>
void storeUnitOtherTerm(double* __restrict out, const double* __restrict u, const double* __restrict c,
                        const double* __restrict w, int m, double vf) {
    for (int i = 0; i < m; ++i) {
        double q = u[i];
        if constexpr (HasC) q -= 1.0 * c[i];
        out[i] = vf * w[i] + q;
    }
}

}  // namespace

// The targets lie one after the other, so out must hold the rows of all terms together. Terms of
// one-entry matrices in scaled identity form take a single pass when unrelaxed; the others go
// through formTerm.
void TermTargets::form(double* out, bool relax, double alpha) const {
    for (size_t k = 0; k < terms_.size(); ++k) {
        const Term& t = terms_[k];
        if (!relax && t.other == Other::Entries && t.otherEntries.unit) {
            const double* c = t.c >= 0 ? constants_.data() + t.c : nullptr;
            const double vf = t.otherEntries.value * 1.0;
            // withFlag passes the flag on as a type, so the choice is made once per term and not
            // in each row.
            util::withFlag(c != nullptr, [&](auto hc) { storeUnitOtherTerm<decltype(hc)::value>(out, t.u, c, t.otherValues, t.rows, vf); });
        } else {
            formTerm(t, images_[k], out, relax, alpha);
        }
        out += t.rows;
    }
}

// The terms must have been added withOwn, relaxed or not. Assigning terms overwrite their stretch
// of point and the others add to it, so the caller clears whatever no term assigns, and the terms
// must run in the order they were added.
void TermTargets::addOwnTransposed(double* point, bool relax, double alpha) {
    double* q = work_.data();
    const double cScale = relax ? alpha : 1.0;
    const double f = relax ? alpha : 1.0;
    for (size_t k = 0; k < terms_.size(); ++k) {
        const Term& t = terms_[k];
        double* p = point + t.point;
        const Entries& e = t.ownEntries;
        // Here q is used row by row as it is formed and work_ is not touched.
        if (e.unit && t.other != Other::Entries) {
            const double* c = t.c >= 0 ? constants_.data() + t.c : nullptr;
            const double va = e.value * (alpha - 1.0);
            util::withFlag(c != nullptr, [&](auto hc) {
                util::withFlag(t.other == Other::Image, [&](auto hi) {
                    util::withFlag(relax, [&](auto r) {
                        auto add = [&](auto a, auto sc) {
                            addUnitTerm<decltype(hc)::value, decltype(hi)::value, decltype(r)::value, decltype(a)::value,
                                        decltype(sc)::value>(p, t.u, c, images_[k], t.own, t.rows, cScale, f, va, e.value,
                                                             t.scale);
                        };
                        // scaled is asked first because a scaled term is also an assigning one.
                        if (t.scaled) add(std::true_type{}, std::true_type{});
                        else if (t.assign) add(std::true_type{}, std::false_type{});
                        else add(std::false_type{}, std::false_type{});
                    });
                });
            });
            continue;
        }
        // The remaining terms form q in work_ first, with the same three ways of writing it back
        // for unit entries.
        formTerm(t, images_[k], q, relax, alpha);
        if (e.unit) {
            if (t.scaled)
                for (int i = 0; i < t.rows; ++i) p[i] = t.scale * (0.0 + e.value * q[i]);
            else if (t.assign)
                for (int i = 0; i < t.rows; ++i) p[i] = 0.0 + e.value * q[i];
            else
                for (int i = 0; i < t.rows; ++i) p[i] += e.value * q[i];
        } else {
            const int* col = columns_.data() + e.first;
            const double* val = values_.data() + e.first;
            // Several rows may name the same column, and their contributions then add up in that
            // element, which is why such a term cannot assign.
            for (int i = 0; i < t.rows; ++i) p[col[i]] += val[i] * q[i];
        }
    }
}

}  // namespace zq
