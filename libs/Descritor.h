#pragma once
// An open file descriptor (a HANDLE on Windows), closed with its owner.
// Header-only and free of Qt so that the extraction library and the program
// share the one holder.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <utility>

namespace zelt {

#ifdef _WIN32

class Descritor {
  public:
    using Nativo = HANDLE;

    Descritor() = default;
    explicit Descritor(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Descritor(Descritor&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Descritor& operator=(Descritor&& o) noexcept {
        if (this != &o) {
            fecha();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    ~Descritor() { fecha(); }

    HANDLE nativo() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

    bool fecha() {
        if (!h_) return true;
        return CloseHandle(std::exchange(h_, nullptr)) != 0;
    }

  private:
    HANDLE h_ = nullptr;
};

#else

class Descritor {
  public:
    using Nativo = int;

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
    int nativo() const { return fd_; }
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

#endif

}  // namespace zelt
