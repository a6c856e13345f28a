#include "settings_place.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "io_error.h"

namespace kisshex::station {

std::string settingsFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/kisshex";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw ? pw->pw_dir : "/";
    }
    return std::string(home) + "/.config/kisshex";
}

std::optional<std::string> readWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throwErrno(errno);
    }
    FileHandle file(fd);
    std::string text;
    char piece[65536];
    while (const std::size_t n = file.read(piece, sizeof piece))
        text.append(piece, n);
    return text;
}

bool replaceFile(const std::string& path, std::string_view text,
                 const std::function<bool(const FileText& now)>& stillAsSeen) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (::mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
            throwErrno(errno);
    }
    // The lock file stays: one removed while another writer waits on it would let a third in.
    const int lockFd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0)
        throwErrno(errno);
    const FileHandle lock(lockFd);
    while (::flock(lockFd, LOCK_EX) != 0) {
        if (errno != EINTR)
            throwErrno(errno);
    }
    if (stillAsSeen && !stillAsSeen(readWholeFile(path)))
        return false;
    // A name of this writer's own: two writers never write into one file.
    std::string beside = path + ".XXXXXX";
    const int fd = ::mkostemp(beside.data(), O_CLOEXEC);
    if (fd < 0)
        throwErrno(errno);
    try {
        FileHandle file(fd, beside);
        file.writeAll(text.data(), text.size());
        file.sync();
        if (::rename(beside.c_str(), path.c_str()) != 0)
            throwErrno(errno);
    } catch (...) {
        ::unlink(beside.c_str());
        throw;
    }
    return true;
}

} // namespace kisshex::station
