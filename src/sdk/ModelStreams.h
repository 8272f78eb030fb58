// The byte streams under the model text file: plain, gzip and bzip2 files
// chosen by the file name's suffix, output and input streams with the few
// text operations the writer needs, and the line buffer with the tokenizer
// the reader uses. Nothing here throws; failures are results or flags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ADMM {

enum class FileCodec { Plain, Gzip, Bzip2 };

// ".gz" (more than 3 characters) is gzip, ".bz2" (more than 4) bzip2, letter
// case ignored; anything else plain.
FileCodec codecOfName(const char* path);

class File {
public:
    virtual bool isOpen() const = 0;
    // Bytes placed in buf (at most len), 0 at end of input, negative on error
    // (a corrupt or truncated compressed stream included).
    virtual int read(char* buf, int len) = 0;
    // Bytes taken, negative on error.
    virtual int write(const char* data, int len) = 0;
    // Flushes and closes; false when anything failed on the way (a full disk
    // is often only seen here). Idempotent; the destructor calls it.
    virtual bool close() = 0;
    virtual ~File() = default;
};

// A new file over path (the caller deletes it); never null, check isOpen.
File* openModelFile(const char* path, bool forRead);
// A file of the given codec over an open descriptor, which it takes over.
File* openModelFd(int fd, FileCodec codec, bool forRead);

class IStream {
public:
    virtual bool getChar(char& c) = 0;
    bool failed() const { return failed_; }

protected:
    ~IStream() = default;
    bool failed_ = false;
};

// Reads through a file it does not own, in blocks of `capacity` bytes.
class IFileStream final : public IStream {
public:
    IFileStream(File* file, int capacity) : buffer_(static_cast<std::size_t>(capacity)), file_(file) {}
    bool getChar(char& c) override;

private:
    std::vector<char> buffer_;
    int filled_ = 0;
    int position_ = 0;
    File* file_;
};

// A stream over a byte string in memory.
class IStringStream final : public IStream {
public:
    explicit IStringStream(std::string text) : text_(std::move(text)) {}
    bool getChar(char& c) override;

private:
    std::string text_;
    std::size_t position_ = 0;
};

class OStream {
public:
    virtual void write(const char* data, int len) = 0;
    bool failed() const { return failed_; }
    void setFailed() { failed_ = true; }

    // Each returns !failed(). A negative length means strlen.
    bool writeStr(const char* text, int len = -1);
    bool writeLine(const char* text, int len = -1);
    bool writeSpaces(int count);
    bool writeIndented(const char* text, int indent, int len = -1);
    bool writeInt(int value);
    bool writeInt64(long long value);
    // The shortest text that reads back as the same double ("inf", "-inf",
    // "nan" for the special values).
    bool writeDouble(double value);

protected:
    ~OStream() = default;
    bool failed_ = false;
};

class OFileStream final : public OStream {
public:
    explicit OFileStream(File* file) : file_(file) {}
    void write(const char* data, int len) override;

private:
    File* file_;
};

class OStringStream final : public OStream {
public:
    void write(const char* data, int len) override { text_.append(data, static_cast<std::size_t>(len)); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The text form of a double as writeDouble writes it.
std::string formatDouble(double value);

}  // namespace ADMM

// One line of input and a parse cursor.
class LineBuffer {
public:
    void clear() { data_.clear(); position_ = 0; }
    void push(char c) { data_.push_back(c); }
    void pop() { if (!data_.empty()) data_.pop_back(); }
    char last() const { return data_.empty() ? '\0' : data_.back(); }
    int length() const { return static_cast<int>(data_.size()); }
    int position() const { return position_; }
    void setPosition(int p) { position_ = p; }
    const char* data() const { return data_.data(); }
    bool atEnd() const { return position_ >= length(); }
    bool getChar(char& c);
    char peek() const { return atEnd() ? '\0' : data_[static_cast<std::size_t>(position_)]; }
    void skipSpaces();
    int firstNonBlank() const;
    bool matchPrefix(const char* word, bool ignoreCase) const;
    bool nextToken(int& start, int& len);
    bool parseInt(int& out);
    bool parseInt64(long long& out);
    bool parseIntPrefix(int& out);
    // Decimal numbers as the writer writes them, plus "inf", "-inf" and "nan"
    // in any letter case.
    bool parseDouble(double& out);

    static bool isBlank(char c);

private:
    int scanDigits(int p) const;
    int scanSignedDigits(int p) const;
    int scanNumber(int p) const;
    bool parseWhole(int (LineBuffer::*scan)(int) const, bool wholeToken, std::string& text);

    std::vector<char> data_;
    int position_ = 0;
};

// The next line of the stream into line (without the line feed and one
// trailing carriage return); false when the input has ended.
bool readLine(ADMM::IStream& in, LineBuffer& line);
