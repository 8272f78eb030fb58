// Mapping of exceptions caught by the solve run to its return codes 37..44.
#pragma once

#include <exception>
#include <string>

namespace zq {

enum RunReturnCode : int {
    RUN_OK = 0,
    RUN_MODEL_READ_ERROR = 37,    // CPythonGetError
    RUN_DIM_ERROR = 38,           // DimConsistentException
    RUN_OP_MISMATCH = 39,         // OpMisMatchException
    RUN_OBJ_NOT_SCALAR = 40,      // ObjNotScalarError
    RUN_OBJ_NOT_PROXIMABLE = 41,  // ObjNotProximable
    RUN_ELEM_SYM_ARG = 42,        // ElemSymArgNOTSingleError
    RUN_PSD_NOT_SQUARE = 43,      // PSDNOTSQUARDError
    RUN_INTERNAL_ERROR = 44,      // everything else
};

struct RunFailure {
    int code;
    std::string text;
};

extern const char* const kUnknownInternalErrorText;

// Classifies an exception caught by the run. The text names what failed: for
// the classes of codes 37..43 their describe() text (message, class and
// location); for everything else (code 44) the exception's own what() text,
// which for the core's classes names class and location when there is no
// message; kUnknownInternalErrorText for something not a std::exception.
RunFailure classifyRunException(std::exception_ptr error);

}  // namespace zq
