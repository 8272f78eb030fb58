#include "pipeline/ReturnCodes.h"

#include "util/MyException.h"

namespace zq {

const char* const kUnknownInternalErrorText =
    "Unknown internal error. Check that the model has an objective and at least one variable.";

RunFailure classifyRunException(std::exception_ptr error) {
    if (!error) return {RUN_OK, {}};
    try {
        std::rethrow_exception(error);
    } catch (const CPythonGetError& e) {
        return {RUN_MODEL_READ_ERROR, e.what()};
    } catch (const DimConsistentException& e) {
        return {RUN_DIM_ERROR, e.what()};
    } catch (const OpMisMatchException& e) {
        return {RUN_OP_MISMATCH, e.what()};
    } catch (const ObjNotScalarError& e) {
        return {RUN_OBJ_NOT_SCALAR, e.what()};
    } catch (const ObjNotProximable& e) {
        return {RUN_OBJ_NOT_PROXIMABLE, e.what()};
    } catch (const ElemSymArgNOTSingleError& e) {
        return {RUN_ELEM_SYM_ARG, e.what()};
    } catch (const PSDNOTSQUARDError& e) {
        return {RUN_PSD_NOT_SQUARE, e.what()};
    } catch (const std::exception& e) {
        return {RUN_INTERNAL_ERROR, e.what()};
    } catch (...) {
        return {RUN_INTERNAL_ERROR, kUnknownInternalErrorText};
    }
}

}  // namespace zq
