// The option table and the hyper-parameter and attribute records in the flat,
// index-addressed form the C interface's catalogues are built from.
//
// kind 0: options (type 0: integer options, then Boolean options as 0/1
// integers; type 1: real options). kind 1: hyper-parameters (type 0: integer
// records, type 1: real records; writable records first, then the solver's
// read-only attribute records).
#pragma once

// Number of entries of one catalogue part. Defines the option table and both
// record lists on first use. Another kind or type throws zq::CPythonGetError.
int getOptionCount(int kind, int type);

// Fills the descriptor of entry `index`: min, max and value point to int for
// type 0 and to double for type 1 (any may be null, as may the other outputs).
// text1 is the Chinese description (empty where none is kept), text2 the
// English one; the texts live until the process ends. writable is 1 for
// options and writable records, 0 for attribute records. An index outside
// [0, count), another kind or type throws zq::CPythonGetError.
void getOptionInfo(int kind, int type, int index, void* min, void* max, void* value,
                   const char** name, const char** text1, const char** text2, int* writable);
