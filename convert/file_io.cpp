#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kisshex {

std::string ioMessage(int code) {
    switch (code) {
    case kFileNotFound:
        return "File not found";
    case kInvalidFilename:
        return "Invalid filename";
    case kTooManyOpenFiles:
        return "Too many open files";
    case kAccessDenied:
        return "File access denied";
    case kReadBeyondEnd:
        return "Read beyond end of file";
    case kDiskFull:
        return "Disk full";
    case kInvalidNumericInput:
        return "Invalid numeric input";
    default:
        return "I/O error " + std::to_string(code);
    }
}

namespace {

// The runtime's code for an errno value that means the same thing, or 0.
int mappedCode(int err) {
    switch (err) {
    case ENOENT:
        return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EILSEQ:
        return kInvalidFilename;
    case EMFILE:
    case ENFILE:
        return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: // a directory where a file is wanted is refused like a protected file
        return kAccessDenied;
    default:
        return 0;
    }
}

} // namespace

int ioCodeFromErrno(int err) {
    int code = mappedCode(err);
    return code != 0 ? code : err;
}

IoError ioErrorFromErrno(int err) {
    // An unmapped errno keeps its number even where it equals a code of the table (EIO is 5).
    if (int code = mappedCode(err))
        return IoError(code);
    return IoError(err, "I/O error " + std::to_string(err));
}

void throwErrno(int err) {
    throw ioErrorFromErrno(err);
}

namespace {

FileId idOf(const struct stat& st) {
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Opens `path` for reading; a directory is refused here rather than failing at the first read.
FileHandle openForReading(const std::string& path, FileId& id, struct stat& st) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throwErrno(errno);
    FileHandle file(fd);
    if (::fstat(fd, &st) != 0)
        throwErrno(errno);
    if (S_ISDIR(st.st_mode))
        throw IoError(kAccessDenied);
    id = idOf(st);
    return file;
}

// One read() call into buf; 0 at the end of the file.
std::size_t readSome(int fd, void* buf, std::size_t count) {
    for (;;) {
        ssize_t n = ::read(fd, buf, count);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throwErrno(errno);
    }
}

} // namespace

std::optional<FileId> fileIdOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return idOf(st);
}

void adviseLargePages(void* data, std::size_t size) {
    constexpr std::uintptr_t kLarge = 2 * 1024 * 1024;
    auto begin = (reinterpret_cast<std::uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLarge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::string currentDir() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr)
            return std::string(buf.data());
        if (errno != ERANGE)
            throwErrno(errno);
        buf.resize(buf.size() * 2);
    }
}

void setCurrentDir(const std::string& path) {
    int rc = ::chdir(path.c_str());
    (void)rc;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0)
        ::close(fd_);
}

void FileHandle::close() {
    if (fd_ < 0)
        return;
    int fd = release();
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    if (::close(fd) != 0 && errno != EINTR)
        throwErrno(errno);
}

// ---------------------------------------------------------------------------------------------

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void ByteBuffer::grow(std::size_t capacity) {
    if (capacity <= capacity_)
        return;
    // realloc moves the pages of a large block rather than copying them.
    auto* data = static_cast<char*>(std::realloc(data_, capacity));
    if (!data)
        throw std::bad_alloc();
    data_ = data;
    capacity_ = capacity;
    adviseLargePages(data_, capacity_);
}

ByteReader::ByteReader(const std::string& path, std::size_t chunk)
    : chunk_(std::max<std::size_t>(chunk, 1)) {
    struct stat st;
    file_ = openForReading(path, id_, st);
    size_ = static_cast<std::uint64_t>(st.st_size);
    // The whole file and one byte more, so the read that meets the end needs no more room.
    bytes_.grow(static_cast<std::size_t>(size_) + 1);
}

bool ByteReader::more() {
    if (bytes_.capacity() == len_)
        bytes_.grow(std::max(2 * bytes_.capacity(), len_ + chunk_));
    const std::size_t want = std::min(chunk_, bytes_.capacity() - len_);
    const std::size_t got = readSome(file_.get(), bytes_.data() + len_, want);
    len_ += got;
    return got > 0;
}

bool ByteReader::atEnd() {
    if (position() < size_)
        return false;
    struct stat st;
    if (::fstat(file_.get(), &st) != 0)
        throwErrno(errno);
    size_ = static_cast<std::uint64_t>(st.st_size);
    return position() >= size_;
}

// ---------------------------------------------------------------------------------------------

TextReader::TextReader(const std::string& path, std::size_t bufferSize)
    : cap_(std::max<std::size_t>(bufferSize, 1)) {
    struct stat st;
    file_ = openForReading(path, id_, st);
    buf_ = std::make_unique_for_overwrite<char[]>(cap_);
}

bool TextReader::fill() {
    pos_ = 0;
    len_ = readSome(file_.get(), buf_.get(), cap_);
    return len_ > 0;
}

std::string_view TextReader::readLine(std::string& scratch) {
    if (ended_)
        return {};
    if (firstByte_) {
        firstByte_ = false;
        if (pos_ == len_ && !fill())
            return {};
        if (buf_[pos_] == '\x1A') {
            ended_ = true;
            return {};
        }
    }
    if (pos_ == len_ && !fill())
        return {};
    // Most lines lie whole in the buffer with at most a CR before their LF.
    const char* start = buf_.get() + pos_;
    if (auto* lf = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_))) {
        const char* end = lf > start && lf[-1] == '\r' ? lf - 1 : lf;
        if (!std::memchr(start, '\r', static_cast<std::size_t>(end - start))) {
            pos_ += static_cast<std::size_t>(lf - start) + 1;
            return std::string_view(start, static_cast<std::size_t>(end - start));
        }
    }
    scratch.clear();
    for (;;) {
        if (pos_ == len_ && !fill())
            return scratch;
        start = buf_.get() + pos_;
        std::size_t avail = len_ - pos_;
        auto* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
        std::size_t segment = lf ? static_cast<std::size_t>(lf - start) : avail;
        // Append the segment without its CRs.
        const char* p = start;
        const char* end = start + segment;
        while (p < end) {
            auto* cr =
                static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
            const char* stop = cr ? cr : end;
            scratch.append(p, static_cast<std::size_t>(stop - p));
            p = cr ? cr + 1 : end;
        }
        pos_ += segment;
        if (lf) {
            ++pos_;
            return scratch;
        }
    }
}

bool TextReader::eof() {
    if (ended_)
        return true;
    firstByte_ = false;
    if (pos_ == len_ && !fill())
        return true;
    if (buf_[pos_] == '\x1A') {
        ended_ = true;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------

TextWriter::TextWriter(const std::string& path, std::size_t bufferSize)
    : cap_(std::max<std::size_t>(bufferSize, 1)) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throwErrno(errno);
    file_ = FileHandle(fd);
    buf_ = std::make_unique_for_overwrite<char[]>(cap_);
}

TextWriter::~TextWriter() {
    if (!file_.isOpen())
        return;
    // A command that failed elsewhere still leaves on disk what it had written.
    try {
        flush();
    } catch (const IoError&) {
    }
}

void TextWriter::flush() {
    std::size_t done = 0;
    while (done < len_) {
        ssize_t n = ::write(file_.get(), buf_.get() + done, len_ - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            len_ = 0; // the block in hand is lost, as with any failed write
            throwErrno(err);
        }
        done += static_cast<std::size_t>(n);
    }
    len_ = 0;
}

void TextWriter::write(std::string_view text) {
    while (!text.empty()) {
        if (len_ == cap_)
            flush();
        std::size_t take = std::min(cap_ - len_, text.size());
        std::memcpy(buf_.get() + len_, text.data(), take);
        len_ += take;
        text.remove_prefix(take);
    }
}

char* TextWriter::reserve(std::size_t n) {
    if (n > cap_)
        return nullptr;
    if (cap_ - len_ < n)
        flush();
    return buf_.get() + len_;
}

void TextWriter::writeLine(std::string_view text) {
    write(text);
    write("\r\n");
}

void TextWriter::close() {
    if (!file_.isOpen())
        return;
    try {
        flush();
    } catch (...) {
        file_ = FileHandle();
        throw;
    }
    file_.close();
}

} // namespace kisshex
