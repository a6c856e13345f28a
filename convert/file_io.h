// File services: byte reading, line reading and line writing over POSIX descriptors.
//
// Every open, read, write and close is checked and a failure throws IoError, whose code and
// message follow the runtime's table (2 "File not found", 5 "File access denied", 100 "Read
// beyond end of file", other codes "I/O error N"). Files are closed by their destructors on
// every path; a writer that is destroyed while open first hands its buffer to the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace kisshex {

inline constexpr int kFileNotFound = 2;
inline constexpr int kInvalidFilename = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kReadBeyondEnd = 100;
inline constexpr int kDiskFull = 101;
inline constexpr int kInvalidNumericInput = 106;

/// The message the runtime gives for an I/O error code.
std::string ioMessage(int code);

/// Maps an errno value onto the runtime's code where both mean the same thing.
int ioCodeFromErrno(int err);

class IoError : public std::runtime_error {
public:
    explicit IoError(int code) : IoError(code, ioMessage(code)) {}
    IoError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

/// The IoError for errno value `err`: the table's message where the meaning is the same,
/// "I/O error N" with the system's number otherwise.
IoError ioErrorFromErrno(int err);
/// Throws ioErrorFromErrno(err).
[[noreturn]] void throwErrno(int err);

/// A file's identity, so that two spellings of one file compare equal.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

/// The identity of the file `path` names (links followed), or nothing if it cannot be seen.
std::optional<FileId> fileIdOf(const std::string& path);

/// Asks for large pages under a big buffer that is filled once, to spare page faults.
void adviseLargePages(void* data, std::size_t size);

/// The process's working directory.
std::string currentDir();
/// Changes the working directory; the outcome is deliberately not reported.
void setCurrentDir(const std::string& path);

/// An owned descriptor, closed on destruction.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    ~FileHandle();

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    /// Closes the descriptor and reports a failure of the close.
    void close();

private:
    int fd_ = -1;
};

/// A block of bytes that grows without a copy where the system can move its pages.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(ByteBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {
    }
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer() { std::free(data_); }

    char* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }
    /// Makes room for `capacity` bytes, keeping what is there; throws std::bad_alloc.
    void grow(std::size_t capacity);

private:
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

/// Reads a file one byte at a time and keeps every byte it read: a capture is kept whole
/// anyway, so its frames stay where they were read to. Other programs may go on reading and
/// writing the file meanwhile; the size is asked again when the position reaches it, so a
/// capture that is still growing is read as far as it has got.
class ByteReader {
public:
    /// `chunk` is the most one read from the system asks for.
    explicit ByteReader(const std::string& path, std::size_t chunk = 1024 * 1024);

    /// The next byte; reading at the end throws "Read beyond end of file".
    std::uint8_t readByte() {
        if (pos_ == len_ && !more())
            throw IoError(kReadBeyondEnd);
        return static_cast<std::uint8_t>(bytes_.data()[pos_++]);
    }
    /// The bytes read but not consumed yet.
    std::string_view unread() const { return {bytes_.data() + pos_, len_ - pos_}; }
    void consume(std::size_t count) { pos_ += count; }
    /// Reads more of the file; false at its end.
    bool more();
    /// True when the position has reached the file's size.
    bool atEnd();

    /// Every byte read so far, from the start of the file. It moves when more is read.
    char* data() const { return bytes_.data(); }
    /// Hands over the bytes read, to keep them when the reader is gone.
    ByteBuffer release() { return std::move(bytes_); }

    std::uint64_t position() const { return pos_; }
    std::uint64_t size() const { return size_; }
    FileId id() const { return id_; }
    void close() { file_.close(); }

private:
    FileHandle file_;
    FileId id_;
    std::uint64_t size_ = 0;
    ByteBuffer bytes_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

/// Reads lines of a text file: a line ends at LF, a CR is never part of a line, lines of any
/// length come back whole. Ctrl+Z ends the file where the end test meets it at the start of a
/// line and where it is the file's first byte; elsewhere it is an ordinary character.
class TextReader {
public:
    explicit TextReader(const std::string& path, std::size_t bufferSize = 1024 * 1024);

    /// The next line, empty at the end of the file. It points into the reader's buffer, or into
    /// `scratch` when the line had to be put together, and holds until the next read.
    std::string_view readLine(std::string& scratch);
    /// The end test, asked at the start of a line.
    bool eof();

    FileId id() const { return id_; }
    void close() { file_.close(); }

private:
    bool fill();

    FileHandle file_;
    FileId id_;
    std::unique_ptr<char[]> buf_;
    std::size_t cap_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool firstByte_ = true;
    bool ended_ = false;
};

/// Creates or truncates a text file and writes to it through a buffer.
class TextWriter {
public:
    explicit TextWriter(const std::string& path, std::size_t bufferSize = 1024 * 1024);
    ~TextWriter();
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    void write(std::string_view text);
    /// Writes `text` and the line end CR LF.
    void writeLine(std::string_view text);
    /// Room for up to `n` bytes at the end of the buffer, handed over with commit(); nothing
    /// when the buffer cannot hold `n` bytes at all.
    char* reserve(std::size_t n);
    void commit(std::size_t n) { len_ += n; }
    /// Hands the buffer to the system and closes the file, reporting either failure.
    void close();

private:
    void flush();

    FileHandle file_;
    std::unique_ptr<char[]> buf_;
    std::size_t cap_;
    std::size_t len_ = 0;
};

} // namespace kisshex
