#include "settings_place.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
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

void replaceFile(const std::string& path, std::string_view text) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (::mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
            throwErrno(errno);
    }
    const std::string beside = path + ".new";
    {
        FileHandle file = FileHandle::create(beside);
        file.writeAll(text.data(), text.size());
        file.sync();
    }
    if (::rename(beside.c_str(), path.c_str()) != 0)
        throwErrno(errno);
}

} // namespace kisshex::station
