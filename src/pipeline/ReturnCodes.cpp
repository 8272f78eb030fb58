/*
 * Turns an exception caught by the solve run into a return code and a readable text. The exception
 * is rethrown locally so that the handlers can select on its type, and the first match decides the
 * result. No state is kept between calls.
 */
#include "pipeline/ReturnCodes.h"

#include <string_view>

#include "util/MyException.h"

namespace zq {

const char* const kUnknownInternalErrorText =
    "Unknown internal error. Check that the model has an objective and at least one variable.";

namespace {

// A standard exception may come without a text of its own.
std::string nonEmpty(const char* text) {
    // A null text, an empty one and the bare class name tell the user nothing, so all three get
    // the same replacement.
    if (text == nullptr || *text == '\0' || std::string_view(text) == "std::exception")
        return "internal failure without a message (std::exception)";
    return text;
}

}  // namespace

// A null pointer means that nothing was thrown and gives RUN_OK with an empty text.
RunFailure classifyRunException(std::exception_ptr error) {
    if (!error) return {RUN_OK, {}};
    try {
        // Handlers are tried in order, so the general std::exception handler must stay behind the
        // specific ones.
        std::rethrow_exception(error);
    } catch (const CPythonGetError& e) {
        return {RUN_MODEL_READ_ERROR, e.describe()};
    } catch (const DimConsistentException& e) {
        return {RUN_DIM_ERROR, e.describe()};
    } catch (const OpMisMatchException& e) {
        return {RUN_OP_MISMATCH, e.describe()};
    } catch (const ObjNotScalarError& e) {
        return {RUN_OBJ_NOT_SCALAR, e.describe()};
    } catch (const ObjNotProximable& e) {
        return {RUN_OBJ_NOT_PROXIMABLE, e.describe()};
    } catch (const ElemSymArgNOTSingleError& e) {
        return {RUN_ELEM_SYM_ARG, e.describe()};
    } catch (const PSDNOTSQUARDError& e) {
        return {RUN_PSD_NOT_SQUARE, e.describe()};
    } catch (const UDFArgminError& e) {
        // A callback failure shares the internal error code, so the class name in the text is what
        // sets it apart.
        if (e.message.empty())
            return {RUN_INTERNAL_ERROR,
                    "a user-defined function's callback reported failure (UDFArgminError)"};
        return {RUN_INTERNAL_ERROR, e.message + " (UDFArgminError)"};
    } catch (const std::exception& e) {
        return {RUN_INTERNAL_ERROR, nonEmpty(e.what())};
    } catch (...) {
        return {RUN_INTERNAL_ERROR, kUnknownInternalErrorText};
    }
}

}  // namespace zq
