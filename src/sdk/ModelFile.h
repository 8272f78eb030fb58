// The model text file: the writer and the reader over the streams of
// ModelStreams.h, and the file-level operations behind admm_model_write and
// admm_model_read.
#pragma once

#include "sdk/ModelStreams.h"

struct SdkModel;

// Writes the used part of the model; 0 or an error code (IO_ERROR once the
// stream has failed, IO_BAD_FIELD for a user-defined function).
int writeModel(const SdkModel& model, ADMM::OStream& out);

// Reads a model into `model`, which must be empty (no table rows, no
// constraints, no objective; IO_BAD_FIELD otherwise). Everything is read into
// a scratch model, checked, and moved in only on success: a failed read
// leaves the model as it was.
// `why`, when given, receives what was wrong and where ("line N: ...").
int readModel(SdkModel& model, ADMM::IStream& in, std::string* why = nullptr);

// True when the model holds no entity, constraint or objective.
bool modelIsEmpty(const SdkModel& model);

// The file operations. Writing goes to a temporary file beside a regular (or
// not yet existing) target, renamed over it only when everything, the final
// flush included, succeeded.
int writeModelFile(const SdkModel& model, const char* path);
int readModelFile(SdkModel& model, const char* path);
