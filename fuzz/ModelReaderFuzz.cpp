// Fuzzes the model file reader. The first byte picks the codec (plain, gzip
// or bzip2); the rest is the file's bytes. A refused file must leave the
// model empty; an accepted one must write, read back and write again to the
// same bytes, and then solve (bounded) without a crash, a hang or an
// unbounded allocation.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "admm.h"
#include "sdk/ModelFile.h"
#include "sdk/SdkModel.h"

using fuzz::check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const kSuffixes[] = {"in.txt", "in.gz", "in.bz2"};
    static const char* const kOut[][2] = {{"a.txt", "b.txt"}, {"a.gz", "b.gz"}, {"a.bz2", "b.bz2"}};
    const int codec = data[0] % 3;
    const std::string in = fuzz::scratch(kSuffixes[codec]);
    fuzz::spit(in, data + 1, size - 1);

    SdkModel* h = nullptr;
    if (admm_create(&h, nullptr, nullptr, nullptr) != ADMM_OKAY) std::abort();
    const int code = fuzz::checked(admm_model_read(h, in.c_str()), "admm_model_read");
    if (code != ADMM_OKAY) {
        check(modelIsEmpty(*h), "a refused file left rows in the model");
        admm_destroy(h);
        return 0;
    }
    const std::string a = fuzz::scratch(kOut[codec][0]), b = fuzz::scratch(kOut[codec][1]);
    const int written = admm_model_write(h, a.c_str());
    // A file may hold what cannot be written again (for instance an unused
    // constant the writer leaves out is fine, a bad sense is not readable).
    check(written == ADMM_OKAY, "an accepted model could not be written");
    SdkModel* back = nullptr;
    if (admm_create(&back, nullptr, nullptr, nullptr) != ADMM_OKAY) std::abort();
    check(admm_model_read(back, a.c_str()) == ADMM_OKAY, "a written model did not read back");
    check(admm_model_write(back, b.c_str()) == ADMM_OKAY, "a read-back model could not be written");
    if (codec == 0) check(fuzz::slurp(a) == fuzz::slurp(b), "the second write differs from the first");
    else {
        // Compressed bytes may differ in headers only; compare the texts.
        SdkModel* third = nullptr;
        admm_create(&third, nullptr, nullptr, nullptr);
        check(admm_model_read(third, b.c_str()) == ADMM_OKAY, "the second write did not read back");
        ADMM::OStringStream ta, tb;
        check(writeModel(*back, ta) == ADMM_OKAY && writeModel(*third, tb) == ADMM_OKAY, "text write failed");
        check(ta.text() == tb.text(), "the second write differs from the first");
        admm_destroy(third);
        check(fuzz::slurp(a) == fuzz::slurp(b), "the second compressed write differs from the first");
    }
    admm_destroy(back);
    // What was read is solved, within a budget of elements (a model of
    // millions of elements may rightly take its time and memory).
    if (fuzz::smallEnoughToSolve(*h)) fuzz::boundedSolve(h, nullptr);
    admm_destroy(h);
    return 0;
}
