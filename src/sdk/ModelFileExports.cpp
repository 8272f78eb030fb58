// Model text files: admm_model_write and admm_model_read (plain, gzip or
// bzip2 by the file name).
#include "admm.h"
#include "sdk/ModelFile.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkModel.h"

int readModelFile(SdkModel& model, const char* path) {
    ADMM::File* file = ADMM::openModelFile(path, true);
    if (!file->isOpen()) {
        delete file;
        return ADMM_IO_ERROR;
    }
    model.clearSolution();
    int code;
    {
        ADMM::IFileStream stream(file, 256);
        code = readModel(model, stream);
    }
    delete file;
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
