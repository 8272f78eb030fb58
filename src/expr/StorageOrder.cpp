/*
 * Converts between row-major positions and storage order, where each matrix of the last two axes
 * is held column by column. storageIndex maps one position by arithmetic; the two table builders
 * visit the entries in storage order through walkStorage and record the flat index of each.
 */
#include "expr/StorageOrder.h"

namespace zq {

namespace {

// Calls f(multi-index) for every entry in storage order.
template <class F>
void walkStorage(const std::vector<int>& shape, F&& f) {
    const std::size_t r = shape.size();
    std::size_t n = 1;
    for (int d : shape) n *= static_cast<std::size_t>(d > 0 ? d : 0);
    // A zero or negative size means no entries, so both tables come out empty.
    if (n == 0) return;
    std::vector<int> idx(r, 0);
    // Axis order from fastest to slowest: the row axis, the column axis, then
    // the leading axes from the last to the first.
    std::vector<std::size_t> order;
    if (r == 1) order = {0};
    if (r >= 2) {
        order = {r - 2, r - 1};
        for (std::size_t a = r - 2; a-- > 0;) order.push_back(a);
    }
    for (std::size_t k = 0; k < n; ++k) {
        f(idx);
        // Works like an odometer: the first axis that does not wrap ends the carry.
        for (std::size_t a : order) {
            if (++idx[a] < shape[a]) break;
            idx[a] = 0;
        }
    }
}

}  // namespace

bool storedRowMajor(const std::vector<int>& shape) {
    const std::size_t r = shape.size();
    return r < 2 || shape[r - 2] == 1 || shape[r - 1] == 1;
}

long storageIndex(const std::vector<int>& shape, long f) {
    if (storedRowMajor(shape)) return f;
    const long r = shape[shape.size() - 2], c = shape.back(), cell = r * c;
    // For {2, 2, 3} and f = 7, block and within are both 1, so the result is 6 + 1 * 2 + 0 = 8.
    const long block = f / cell, within = f % cell;
    return block * cell + (within % c) * r + within / c;
}

std::vector<std::size_t> storageToRowMajor(const std::vector<int>& shape) {
    std::vector<std::size_t> out;
    walkStorage(shape, [&](const std::vector<int>& idx) {
        std::size_t flat = 0;
        for (std::size_t a = 0; a < shape.size(); ++a) flat = flat * static_cast<std::size_t>(shape[a]) + idx[a];
        out.push_back(flat);
    });
    if (shape.empty()) out = {0};
    return out;
}

// For {2, 2, 1} the table is 0, 2, 1, 3.
std::vector<std::size_t> storageToFirstAxisFastest(const std::vector<int>& shape) {
    std::vector<std::size_t> out;
    walkStorage(shape, [&](const std::vector<int>& idx) {
        std::size_t flat = 0;
        for (std::size_t a = shape.size(); a-- > 0;) flat = flat * static_cast<std::size_t>(shape[a]) + idx[a];
        out.push_back(flat);
    });
    if (shape.empty()) out = {0};
    return out;
}

}  // namespace zq
