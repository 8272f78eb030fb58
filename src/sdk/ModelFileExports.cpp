// Model text files: admm_model_write and admm_model_read (plain, gzip or
// bzip2 by the file name).
//
// Not built yet: writing returns INTERNAL_ERROR; reading cannot open any file
// and returns IO_ERROR without touching the model (so admm_create given a
// model file hands out a valid, empty handle with that code).
#include "admm.h"

extern "C" {

int admm_model_write(SdkModel*, const char*) { return ADMM_INTERNAL_ERROR; }

int admm_model_read(SdkModel*, const char*) { return ADMM_IO_ERROR; }

}  // extern "C"
