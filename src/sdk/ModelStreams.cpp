/*
 * Moves text between memory and plain, gzip or bzip2 files, and cuts input lines into tokens and
 * numbers. On the way in, a File made by openModelFile or openModelFd fills the buffer of
 * IFileStream, readLine collects its characters into a LineBuffer, and the parse methods consume
 * that line from its current position. On the way out, the OStream helpers turn values into
 * characters and OFileStream hands them to its File. Both directions share one number spelling:
 * what formatDouble prints, scanNumber accepts. Output may sit in buffers until close, so a file
 * is complete only when close returns true.
 */
#include "sdk/ModelStreams.h"

#include <bzlib.h>
#include <zlib.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace ADMM {

namespace {

// The suffix must be in lower case with n its length; only the path's letters are folded. A path
// no longer than the suffix fails, so ".gz" alone counts as plain.
bool endsWithNoCase(const char* path, std::size_t n, const char* suffix) {
    const std::size_t len = std::strlen(path);
    if (len <= n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = path[len - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// The three File classes share one contract: read gives the byte count, 0 at the end and -1 on
// error; write gives the full length or -1, never a partial count.
class PlainFile final : public File {
public:
    PlainFile(FILE* fp, bool forRead) : fp_(fp), forRead_(forRead) {}
    ~PlainFile() override { close(); }
    bool isOpen() const override { return fp_ != nullptr; }
    int read(char* buf, int len) override {
        if (!fp_) return -1;
        const std::size_t n = std::fread(buf, 1, static_cast<std::size_t>(len), fp_);
        // Bytes that arrived before an error are delivered first; the error shows on a later call
        // that gets nothing.
        if (n > 0) return static_cast<int>(n);
        return std::ferror(fp_) ? -1 : 0;
    }
    int write(const char* data, int len) override {
        if (!fp_) return -1;
        if (len <= 0) return 0;
        const std::size_t n = std::fwrite(data, 1, static_cast<std::size_t>(len), fp_);
        if (n == static_cast<std::size_t>(len)) return static_cast<int>(n);
        return -1;
    }
    // A repeated call returns the stored verdict, so the destructor can follow an explicit close.
    // The error flag is read before fclose, after which fp_ is no longer valid.
    bool close() override {
        if (!fp_) return ok_;
        const bool flushed = forRead_ || std::fflush(fp_) == 0;
        const bool errored = std::ferror(fp_) != 0;
        const bool closed = std::fclose(fp_) == 0;
        fp_ = nullptr;
        ok_ = flushed && !errored && closed;
        return ok_;
    }

private:
    FILE* fp_;
    bool forRead_;
    bool ok_ = true;
};

class GzFile final : public File {
public:
    explicit GzFile(gzFile gz) : gz_(gz) {}
    ~GzFile() override { close(); }
    bool isOpen() const override { return gz_ != nullptr; }
    int read(char* buf, int len) override {
        if (!gz_) return -1;
        const int n = gzread(gz_, buf, static_cast<unsigned>(len));
        if (n != 0) return n < 0 ? -1 : n;
        // gzread gives 0 both at a proper end and when a truncated file runs out; the stored zlib
        // error tells them apart.
        int err = Z_OK;
        gzerror(gz_, &err);
        return err != Z_OK ? -1 : 0;
    }
    int write(const char* data, int len) override {
        if (!gz_) return -1;
        if (len <= 0) return 0;
        const int n = gzwrite(gz_, data, static_cast<unsigned>(len));
        return n == len ? n : -1;
    }
    bool close() override {
        if (!gz_) return ok_;
        ok_ = gzclose(gz_) == Z_OK;
        gz_ = nullptr;
        return ok_;
    }

private:
    gzFile gz_;
    bool ok_ = true;
};

// bz_ is the codec on top of fp_ and is replaced for each concatenated stream, while fp_ lives
// until close. With bz_ null, ended_ separates a finished input (read gives 0) from a failure
// (read gives -1).
class BzFile final : public File {
public:
    BzFile(FILE* fp, bool forRead) : fp_(fp), forRead_(forRead) {
        if (!fp_) return;
        int err = BZ_OK;
        bz_ = forRead ? BZ2_bzReadOpen(&err, fp_, 0, 0, nullptr, 0)
                      : BZ2_bzWriteOpen(&err, fp_, 9, 0, 30);
        // With no codec isOpen is false, but fp_ is kept and released by close.
        if (err != BZ_OK) {
            if (bz_) closeBz(false);
            bz_ = nullptr;
        }
    }
    ~BzFile() override { close(); }
    bool isOpen() const override { return bz_ != nullptr; }
    int read(char* buf, int len) override {
        if (!bz_) return ended_ ? 0 : -1;
        int err = BZ_OK;
        const int n = BZ2_bzRead(&err, bz_, buf, len);
        if (err == BZ_OK) return n;
        if (err != BZ_STREAM_END) return -1;  // corrupt or truncated
        // A stream ended: go on with a concatenated one, if any follows.
        void* unused = nullptr;
        int nUnused = 0;
        BZ2_bzReadGetUnused(&err, bz_, &unused, &nUnused);
        if (err != BZ_OK) return -1;
        // The unused bytes lie in the decoder's own buffer, so they are copied before
        // BZ2_bzReadClose frees it. They are already gone from fp_; unless the next decoder gets
        // them, the following stream loses its beginning.
        std::vector<char> rest(static_cast<const char*>(unused), static_cast<const char*>(unused) + nUnused);
        BZ2_bzReadClose(&err, bz_);
        bz_ = nullptr;
        ended_ = true;
        if (rest.empty()) {
            // With nothing left over, one character is probed: a clean EOF leaves ended_ true, so
            // the next read gives 0; any other character is pushed back for the next decoder.
            const int c = std::fgetc(fp_);
            if (c == EOF) return std::ferror(fp_) ? -1 : n;
            std::ungetc(c, fp_);
        }
        bz_ = BZ2_bzReadOpen(&err, fp_, 0, 0, rest.empty() ? nullptr : rest.data(),
                             static_cast<int>(rest.size()));
        if (err != BZ_OK) {
            if (bz_) BZ2_bzReadClose(&err, bz_);
            bz_ = nullptr;
            ended_ = false;  // garbage after the stream end
            return n > 0 ? n : -1;
        }
        ended_ = false;
        // A 0 would mean end of file to the caller, so when the finished stream gave no bytes,
        // reading goes on in the next one.
        return n > 0 ? n : read(buf, len);
    }
    int write(const char* data, int len) override {
        if (!bz_) return -1;
        if (len <= 0) return 0;
        int err = BZ_OK;
        BZ2_bzWrite(&err, bz_, const_cast<char*>(data), len);
        return err == BZ_OK ? len : -1;
    }
    // bzip2 closes first because that writes the last compressed data into fp_; flush, error test
    // and fclose follow. In these lines good stands last in each &&, so the flush and fclose run
    // even after an earlier failure.
    bool close() override {
        if (!fp_) return ok_;
        bool good = true;
        if (bz_) good = closeBz(true);
        if (!forRead_) good = std::fflush(fp_) == 0 && good;
        good = std::ferror(fp_) == 0 && !failed_ && good;
        good = std::fclose(fp_) == 0 && good;
        fp_ = nullptr;
        ok_ = good;
        return ok_;
    }

private:
    // With flush false the pending output is abandoned. bz_ is null afterwards whatever the
    // result, so no handle is closed twice; fp_ is left to close.
    bool closeBz(bool flush) {
        int err = BZ_OK;
        if (forRead_) {
            BZ2_bzReadClose(&err, bz_);
        } else {
            BZ2_bzWriteClose(&err, bz_, flush ? 0 : 1, nullptr, nullptr);
            if (err != BZ_OK) {
                // A failed close keeps the compressor's state (several MB);
                // only an abandoning close frees it, and that one too refuses
                // to run while the stream's error flag is set.
                std::clearerr(fp_);
                int ignored = BZ_OK;
                BZ2_bzWriteClose(&ignored, bz_, 1, nullptr, nullptr);
                failed_ = true;
            }
        }
        bz_ = nullptr;
        return err == BZ_OK;
    }

    FILE* fp_;
    BZFILE* bz_ = nullptr;
    bool forRead_;
    bool ended_ = false;
    bool failed_ = false;  // a write failed (its error flag is cleared by then)
    bool ok_ = true;
};

}  // namespace

FileCodec codecOfName(const char* path) {
    if (endsWithNoCase(path, 3, ".gz")) return FileCodec::Gzip;
    if (endsWithNoCase(path, 4, ".bz2")) return FileCodec::Bzip2;
    return FileCodec::Plain;
}

// Never returns null: a failed open gives an object whose isOpen is false, and the caller owns it
// either way.
File* openModelFile(const char* path, bool forRead) {
    switch (codecOfName(path)) {
        case FileCodec::Gzip: return new GzFile(gzopen(path, forRead ? "rb" : "wb"));
        case FileCodec::Bzip2: return new BzFile(std::fopen(path, forRead ? "rb" : "wb"), forRead);
        case FileCodec::Plain: break;
    }
    return new PlainFile(std::fopen(path, forRead ? "rb" : "wb"), forRead);
}

// Takes over fd in both outcomes: closing the File closes it, and on failure it is closed here,
// since gzdopen and fdopen then leave it open. The codec is passed in because a descriptor has no
// name to judge by.
File* openModelFd(int fd, FileCodec codec, bool forRead) {
    const char* mode = forRead ? "rb" : "wb";
    if (codec == FileCodec::Gzip) {
        gzFile gz = gzdopen(fd, mode);
        if (!gz) ::close(fd);
        return new GzFile(gz);
    }
    FILE* fp = fdopen(fd, mode);
    if (!fp) ::close(fd);
    if (codec == FileCodec::Bzip2) return new BzFile(fp, forRead);
    return new PlainFile(fp, forRead);
}

// The unread characters are position_ to filled_ - 1; the buffer is refilled when the two meet.
// False covers both end and error, but only an error sets failed_.
bool IFileStream::getChar(char& c) {
    if (position_ < filled_) {
        c = buffer_[static_cast<std::size_t>(position_++)];
        return true;
    }
    const int n = file_->read(buffer_.data(), static_cast<int>(buffer_.size()));
    position_ = 0;
    if (n > 0) {
        filled_ = n;
        c = buffer_[0];
        position_ = 1;
        return true;
    }
    filled_ = 0;
    if (n < 0) failed_ = true;
    return false;
}

bool IStringStream::getChar(char& c) {
    if (position_ >= text_.size()) return false;
    c = text_[position_++];
    return true;
}

// Once failed_ is set, writes are dropped, so a caller may issue many and test once at the end.
void OFileStream::write(const char* data, int len) {
    if (failed_) return;
    if (file_->write(data, len) < 0) setFailed();
}

// A negative len means the text runs to its NUL; otherwise len bytes are written and no terminator
// is needed. The result reports failed_, which an earlier write may have set.
bool OStream::writeStr(const char* text, int len) {
    if (len < 0) len = static_cast<int>(std::strlen(text));
    if (len > 0) write(text, len);
    return !failed_;
}

bool OStream::writeLine(const char* text, int len) {
    writeStr(text, len);
    write("\n", 1);
    return !failed_;
}

bool OStream::writeSpaces(int count) {
    for (int i = 0; i < count; ++i) write(" ", 1);
    return !failed_;
}

bool OStream::writeIndented(const char* text, int indent, int len) {
    writeSpaces(indent);
    return writeStr(text, len);
}

bool OStream::writeInt(int value) {
    // The longest 32-bit value, -2147483648, takes 11 characters, so to_chars cannot run out of
    // room. It writes no NUL; r.ptr marks the end.
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return writeStr(buf, static_cast<int>(r.ptr - buf));
}

bool OStream::writeInt64(long long value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return writeStr(buf, static_cast<int>(r.ptr - buf));
}

// The exponent form is used where it is shorter: 100000 becomes "1e+05", 5 characters against 6.
// The sign of a NaN needs signbit, because a NaN compares false with 0.
std::string formatDouble(double value) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[32];
    // Shortest form that reads back exactly; independent of the locale.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

bool OStream::writeDouble(double value) {
    const std::string text = formatDouble(value);
    return writeStr(text.data(), static_cast<int>(text.size()));
}

}  // namespace ADMM

// ---- line buffer -------------------------------------------------------------

bool LineBuffer::isBlank(char c) {
    // As a signed char, a byte of 128 or more would be negative and pass the <= 32 test; unsigned,
    // the bytes of UTF-8 letters stay in their token.
    const auto u = static_cast<unsigned char>(c);
    return u <= 32 || u == 127;
}

bool LineBuffer::getChar(char& c) {
    if (atEnd()) return false;
    c = data_[static_cast<std::size_t>(position_++)];
    return true;
}

void LineBuffer::skipSpaces() {
    while (!atEnd() && isBlank(data_[static_cast<std::size_t>(position_)])) ++position_;
}

int LineBuffer::firstNonBlank() const {
    if (atEnd()) return position_;
    int p = position_;
    while (p < length() && isBlank(data_[static_cast<std::size_t>(p)])) ++p;
    return p;
}

// Compares exactly at position_, without skipping blanks or moving, and asks for no word end:
// "max" matches at "maximize".
bool LineBuffer::matchPrefix(const char* word, bool ignoreCase) const {
    const int n = static_cast<int>(std::strlen(word));
    if (length() - position_ < n) return false;
    for (int i = 0; i < n; ++i) {
        char a = data_[static_cast<std::size_t>(position_ + i)], b = word[i];
        if (ignoreCase) {
            if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
            if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
        }
        if (a != b) return false;
    }
    return true;
}

// Trailing blanks are skipped too, so atEnd is true right after the last token. In "  ab  cd" the
// first call gives start 2, len 2 and leaves position_ at 6. On false the outputs are untouched.
bool LineBuffer::nextToken(int& start, int& len) {
    skipSpaces();
    if (atEnd()) return false;
    start = position_;
    while (!atEnd() && !isBlank(data_[static_cast<std::size_t>(position_)])) ++position_;
    len = position_ - start;
    skipSpaces();
    return true;
}

int LineBuffer::scanDigits(int p) const {
    while (p < length() && data_[static_cast<std::size_t>(p)] >= '0' && data_[static_cast<std::size_t>(p)] <= '9') ++p;
    return p;
}

// A sign without digits is not consumed: the result is then p, which callers read as no number.
int LineBuffer::scanSignedDigits(int p) const {
    int q = p;
    if (q < length() && (data_[static_cast<std::size_t>(q)] == '+' || data_[static_cast<std::size_t>(q)] == '-')) ++q;
    const int end = scanDigits(q);
    return end == q ? p : end;
}

namespace {

// The text is a slice of the line, so avail bounds the comparison; word must be in lower case.
bool matchesNoCase(const char* text, int avail, const char* word) {
    const int n = static_cast<int>(std::strlen(word));
    if (avail < n) return false;
    for (int i = 0; i < n; ++i) {
        char a = text[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != word[i]) return false;
    }
    return true;
}

}  // namespace

// Gives the position after the number, or p when there is none. Digits on one side of the point
// suffice: "5." and ".5" both end at p + 2, while "." gives p. A sign must be followed directly by
// a digit, or a minus by inf or nan, so "-.5" and "+inf" give p.
int LineBuffer::scanNumber(int p) const {
    const char* at = data_.data() + p;
    const int avail = length() - p;
    // The special values, as the writer writes them.
    for (const char* word : {"inf", "-inf", "nan", "-nan"})
        if (matchesNoCase(at, avail, word)) return p + static_cast<int>(std::strlen(word));
    int q = scanSignedDigits(p);
    const bool intDigits = q > p;
    int start = q;
    if (!intDigits) {
        // No digits yet: the sign was given back; nothing is taken before the point.
        start = p;
    }
    if (start < length() && data_[static_cast<std::size_t>(start)] == '.') {
        const int frac = scanDigits(start + 1);
        if (!intDigits && frac == start + 1) return p;
        q = frac;
    } else if (!intDigits) {
        return p;
    }
    // An exponent without digits rejects the whole number: "2e" gives p, not p + 1.
    if (q < length() && data_[static_cast<std::size_t>(q)] == 'e') {
        const int e = scanSignedDigits(q + 1);
        if (e == q + 1) return p;
        q = e;
    }
    return q;
}

// On success position_ stands right after the text, with following blanks unread; on failure it
// stands at the first non-blank. With wholeToken the text must end at a blank or the line's end,
// so "12abc" is refused, while without it "12" is taken and "abc" remains.
bool LineBuffer::parseWhole(int (LineBuffer::*scan)(int) const, bool wholeToken, std::string& text) {
    skipSpaces();
    const int begin = position_;
    const int end = (this->*scan)(begin);
    if (end == begin) return false;
    if (wholeToken && end < length() && !isBlank(data_[static_cast<std::size_t>(end)])) {
        position_ = begin;
        return false;
    }
    text.assign(data_.data() + begin, data_.data() + end);
    position_ = end;
    return true;
}

namespace {

// from_chars accepts a minus but no plus, so a leading plus is dropped. An out-of-range value such
// as 2147483648 for a 32-bit int fails and leaves out unchanged.
template <class T>
bool convertInt(const std::string& text, T& out) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    T value{};
    const auto r = std::from_chars(first, last, value);
    if (r.ec != std::errc() || r.ptr != last) return false;
    out = value;
    return true;
}

}  // namespace

// parseWhole has already moved past the digits when convertInt finds an overflow, so the start is
// noted beforehand and restored.
bool LineBuffer::parseInt(int& out) {
    std::string text;
    const int begin = firstNonBlank();
    if (!parseWhole(&LineBuffer::scanSignedDigits, true, text)) return false;
    if (!convertInt(text, out)) { position_ = begin; return false; }
    return true;
}

bool LineBuffer::parseInt64(long long& out) {
    std::string text;
    const int begin = firstNonBlank();
    if (!parseWhole(&LineBuffer::scanSignedDigits, true, text)) return false;
    if (!convertInt(text, out)) { position_ = begin; return false; }
    return true;
}

bool LineBuffer::parseIntPrefix(int& out) {
    std::string text;
    const int begin = firstNonBlank();
    if (!parseWhole(&LineBuffer::scanSignedDigits, false, text)) return false;
    if (!convertInt(text, out)) { position_ = begin; return false; }
    return true;
}

bool LineBuffer::parseDouble(double& out) {
    std::string text;
    const int begin = firstNonBlank();
    if (!parseWhole(&LineBuffer::scanNumber, true, text)) return false;
    const char* first = text.data();
    const char* last = first + text.size();
    bool negative = false;
    // The sign is taken off by hand, as from_chars refuses a plus, and put back at the end, so it
    // also reaches the out-of-range results: "-1e400" becomes minus infinity.
    if (*first == '+' || *first == '-') {
        negative = *first == '-';
        ++first;
    }
    double value = 0;
    const auto r = std::from_chars(first, last, value);
    // Out of range: from_chars refuses; overflow reads as infinity, underflow as zero.
    if (r.ec == std::errc::result_out_of_range && r.ptr == last) {
        const char* e = std::strchr(text.c_str(), 'e');
        value = (e && e[1] == '-') ? 0.0 : HUGE_VAL;
    } else if (r.ec != std::errc() || r.ptr != last) {
        position_ = begin;
        return false;
    }
    out = negative ? -value : value;
    return true;
}

// False means that not one character could be read. An empty line gives true with length 0, and a
// last line without a newline is still delivered. A read error within a line ends it as the end of
// input does.
bool readLine(ADMM::IStream& in, LineBuffer& line) {
    line.clear();
    char c;
    if (!in.getChar(c)) return false;
    do {
        if (c == '\n') break;
        line.push(c);
    } while (in.getChar(c));
    // Drops the carriage return of a CRLF ending, one at most; those inside the line stay.
    if (line.length() > 0 && line.last() == '\r') line.pop();
    return true;
}
