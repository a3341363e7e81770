#pragma once
// An open file descriptor, closed with its owner. Header-only and free of Qt
// so that the extraction library and the program share the one holder.
#include <unistd.h>

#include <utility>

namespace zelt {

class Descritor {
  public:
    Descritor() = default;
    explicit Descritor(int fd) : fd_(fd < 0 ? -1 : fd) {}
    Descritor(Descritor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Descritor& operator=(Descritor&& o) noexcept {
        if (this != &o) {
            fecha();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    ~Descritor() { fecha(); }

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // False when close(2) reports an error: for a file just written, data
    // that may not have reached the disk. Closed either way.
    bool fecha() {
        if (fd_ < 0) return true;
        return ::close(std::exchange(fd_, -1)) == 0;
    }

  private:
    int fd_ = -1;
};

}  // namespace zelt
