#pragma once
// What both zip components use to hand the libraries' C callbacks on to the
// handlers of the component that runs: a resolved address as its procedure
// type, and a handler's exception held until the library has returned, since
// no exception may unwind through the library's C frames.
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

namespace zelt::trampolim {

template <typename F>
F como(void* p) {
    F f;
    static_assert(sizeof f == sizeof p);
    std::memcpy(&f, &p, sizeof f);
    return f;
}

class Pendente {
  public:
    // Runs a handler; its exception (the first of a run) waits here.
    template <typename F>
    void protege(F&& f) noexcept {
        try {
            f();
        } catch (...) {
            if (!erro_) erro_ = std::current_exception();
        }
    }

    // A handler that answers through its last argument; padrao when none is set.
    template <typename H, typename... A>
    std::int32_t responde(const H& handler, std::int32_t padrao, A... args) noexcept {
        std::int32_t r = padrao;
        if (handler) protege([&] { handler(args..., r); });
        return r;
    }

    // The service handler's answer: one that raised stops the run, and its
    // exception follows once the library returns.
    template <typename H, typename... A>
    std::int32_t servico(const H& handler, A... args) noexcept {
        const std::int32_t r = responde(handler, 0, args...);
        return erro_ && r == 0 ? 1 : r;
    }

    // One call into the library with the handlers in place.
    template <typename F>
    std::int32_t chama(F&& f) {
        erro_ = nullptr;
        const std::int32_t r = f();
        if (erro_) std::rethrow_exception(std::exchange(erro_, nullptr));
        return r;
    }

  private:
    std::exception_ptr erro_;
};

}  // namespace zelt::trampolim
