// What every part of the C interface shares: the error names, the zero
// threshold, the report of an internal inconsistency and the guard that keeps
// C++ exceptions from crossing the C boundary.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "admm.h"
#include "util/WorkLimit.h"

class SdkShape;

namespace sdk {

// The name of an error code, null outside 0..37.
const char* errorName(int code);

// ---- sizes -------------------------------------------------------------------
// One element-count rule, applied where a shape enters (the C interface and
// the model file reader alike): what is stored or solved for element by
// element (variables, parameters, dense data) holds at most
// kMaxModelElements elements, the count the store's tables and the solver's
// 32-bit indices hold; every other shape (sparse data, expression results,
// reshape targets, tensors) must only be countable, below 2^63 elements, and
// what a computation on it allocates is bounded by the work limit instead.
constexpr int64_t kMaxModelElements = INT32_MAX;
constexpr int64_t kMaxTensorElements = INT64_MAX - 1;
// SIZE_TOO_LARGE, with a message naming the shape on standard error, when the
// shape has more than `limit` elements (or more than can be counted).
int checkElementCount(const SdkShape& shape, int64_t limit = kMaxModelElements);
// The text "(2, 3)" of a shape, for messages.
std::string shapeText(const SdkShape& shape);

// The largest array (in bytes) one tensor computation allocates; 4 GiB unless
// changed (tests and fuzz targets lower it). A computation that would need a
// larger one fails with SIZE_TOO_LARGE before it allocates or walks it.
uint64_t workLimitBytes();
// Returns the previous limit.
uint64_t setWorkLimitBytes(uint64_t bytes);
// Thrown by requireWork (the library's one size rule, util/WorkLimit.h);
// guarded() turns it into SIZE_TOO_LARGE.
using TooLargeError = util::TooLargeError;
// Throws TooLargeError (after logging what needed it) when count items of
// itemBytes exceed the work limit.
void requireWork(uint64_t count, uint64_t itemBytes, const char* what);

// The most arithmetic one call may spend on decompositions and dense
// products (multiply-adds of their leading term, summed over the blocks of a
// call); 1e12 unless changed. Memory alone does not bound time: a 64 MB
// matrix takes minutes to decompose.
uint64_t operationLimit();
// Returns the previous limit.
uint64_t setOperationLimit(uint64_t ops);
// Throws TooLargeError (after logging what needed it) when ops, added to what
// the current guarded() call has already spent, exceed the operation limit.
void requireOperations(uint64_t ops, const char* what);
// What guarded() opens: the operations of one top-level call are counted
// together; nested scopes belong to the outer one.
class OperationScope {
public:
    OperationScope();
    ~OperationScope();
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;
};

// The process-wide zero threshold (initially the machine epsilon of double).
double zeroThreshold();

// Reports a stored reference or row that does not resolve ("Error %d at
// %s:%d\n" on standard error) and returns the code, so the caller can hand it
// back instead of going on.
int reportInconsistency(int code, const char* file, int line);

// Runs an export body; an exception escaping it becomes INTERNAL_ERROR.
template <class Body>
int guarded(Body&& body) noexcept {
    try {
        const OperationScope scope;
        return body();
    } catch (const TooLargeError&) {
        return ADMM_SIZE_TOO_LARGE;
    } catch (...) {
        return ADMM_INTERNAL_ERROR;
    }
}

}  // namespace sdk
