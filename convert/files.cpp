/*
 * Keeps one event hook for the whole process and gives FileHandle its moves and destruction, which
 * leave a single handle responsible for closing each descriptor.
 */
#include "files.h"

#include <utility>

namespace kisshex {

namespace {

// Built on first use, so it exists even for a call made during static initialization.
FileEventHook& hook() {
    static FileEventHook h;
    return h;
}

} // namespace

void setFileEventHook(FileEventHook h) {
    hook() = std::move(h);
}

void fileEvent(FileEvent event, const std::string& path) {
    if (const FileEventHook& h = hook())
        h(event, path);
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, kNoFile)), path_(std::move(other.path_)), id_(other.id_),
      size_(other.size_) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        if (isOpen())
            closeQuietly(fd_);
        fd_ = std::exchange(other.fd_, kNoFile);
        path_ = std::move(other.path_);
        id_ = other.id_;
        size_ = other.size_;
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (isOpen())
        closeQuietly(fd_);
}

} // namespace kisshex
