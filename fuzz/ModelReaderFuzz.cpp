// Fuzzes the model file reader. The first byte picks the codec (plain, gzip
// or bzip2); the rest is the file's bytes. A refused file must leave the
// model empty; an accepted one must write, read back and write again to the
// same bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "admm.h"
#include "sdk/ModelFile.h"
#include "sdk/SdkModel.h"

namespace {

std::string scratch(const char* suffix) {
    static std::string dir = [] {
        std::string t = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/admm_fuzz_XXXXXX");
        if (!mkdtemp(t.data())) std::abort();
        return t;
    }();
    return dir + "/" + suffix;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const kSuffixes[] = {"in.txt", "in.gz", "in.bz2"};
    static const char* const kOut[][2] = {{"a.txt", "b.txt"}, {"a.gz", "b.gz"}, {"a.bz2", "b.bz2"}};
    const int codec = data[0] % 3;
    const std::string in = scratch(kSuffixes[codec]);
    spit(in, data + 1, size - 1);

    SdkModel* h = nullptr;
    if (admm_create(&h, nullptr, nullptr, nullptr) != ADMM_OKAY) std::abort();
    const int code = admm_model_read(h, in.c_str());
    if (code != ADMM_OKAY) {
        check(modelIsEmpty(*h), "a refused file left rows in the model");
        admm_destroy(h);
        return 0;
    }
    const std::string a = scratch(kOut[codec][0]), b = scratch(kOut[codec][1]);
    const int written = admm_model_write(h, a.c_str());
    // A file may hold what cannot be written again (for instance an unused
    // constant the writer leaves out is fine, a bad sense is not readable).
    check(written == ADMM_OKAY, "an accepted model could not be written");
    SdkModel* back = nullptr;
    if (admm_create(&back, nullptr, nullptr, nullptr) != ADMM_OKAY) std::abort();
    check(admm_model_read(back, a.c_str()) == ADMM_OKAY, "a written model did not read back");
    check(admm_model_write(back, b.c_str()) == ADMM_OKAY, "a read-back model could not be written");
    if (codec == 0) check(slurp(a) == slurp(b), "the second write differs from the first");
    else {
        // Compressed bytes may differ in headers only; compare the texts.
        SdkModel* third = nullptr;
        admm_create(&third, nullptr, nullptr, nullptr);
        check(admm_model_read(third, b.c_str()) == ADMM_OKAY, "the second write did not read back");
        ADMM::OStringStream ta, tb;
        check(writeModel(*back, ta) == ADMM_OKAY && writeModel(*third, tb) == ADMM_OKAY, "text write failed");
        check(ta.text() == tb.text(), "the second write differs from the first");
        admm_destroy(third);
        check(slurp(a) == slurp(b), "the second compressed write differs from the first");
    }
    admm_destroy(back);
    admm_destroy(h);
    return 0;
}
