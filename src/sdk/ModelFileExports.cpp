// Model text files: admm_model_write and admm_model_read (plain, gzip or
// bzip2 by the file name).
#include <cerrno>
#include <cstring>
#include <string>

#include "admm.h"
#include "sdk/ModelFile.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkModel.h"
#include "util/Log.h"

int readModelFile(SdkModel& model, const char* path) {
    // Cleared so that a value left by an earlier call is not reported as the reason; if it is
    // still 0 after a failed open, the general text below is used.
    errno = 0;
    ADMM::File* file = ADMM::openModelFile(path, true);
    if (!file->isOpen()) {
        // Saved before the delete, which may change errno while it cleans up.
        const int error = errno;
        delete file;
        util::logErr("cannot open the model file \"%s\": %s\n", path,
                     error ? std::strerror(error) : "it could not be opened for reading");
        return ADMM_IO_ERROR;
    }
    // Comes after the open, so a wrong path does not cost the model its solution.
    model.clearSolution();
    int code;
    std::string why;
    {
        // The inner block ends the stream's life before the file it reads from is deleted.
        ADMM::IFileStream stream(file, 256);
        code = readModel(model, stream, &why);
    }
    delete file;
    if (code) util::logErr("model file \"%s\", %s\n", path, why.c_str());
    return code;
}

extern "C" {

int admm_model_write(SdkModel* h, const char* path) {
    if (!h || !h->store || !h->dedup) return ADMM_INTERNAL_ERROR;
    if (!path) return ADMM_IO_ERROR;
    return sdk::guarded([&] { return writeModelFile(*h, path); });
}

int admm_model_read(SdkModel* h, const char* path) {
    if (!h || !h->store || !h->dedup) return ADMM_INTERNAL_ERROR;
    if (!path) return ADMM_IO_ERROR;
    return sdk::guarded([&] { return readModelFile(*h, path); });
}

}  // extern "C"
