#include "app/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ondrel {

std::filesystem::path lock_file_path(const DataPaths& paths) {
    return paths.base_dir / LOCK_FILE_NAME;
}

InstanceLock::InstanceLock(const std::filesystem::path& path) {
    // O_CLOEXEC: a command started while we run must not inherit the lock and
    // keep it alive after we are gone.
    do {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        failure_ = path.string() + ": " + std::strerror(errno);
        return;
    }
    int result;
    do {
        result = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        status_ = Status::held;
        return;
    }
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK) {
        status_ = Status::held_elsewhere;
    } else {
        failure_ = path.string() + ": " + std::strerror(error);
    }
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace ondrel
