#pragma once
// A set of enumeration members held in an unsigned integer, bit n = member
// with ordinal n, like the option sets of the archive components.
#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace zelt {

template <typename E, typename Bits>
class Conjunto {
  public:
    constexpr Conjunto() = default;
    constexpr Conjunto(std::initializer_list<E> membros) {
        for (E m : membros) bits_ |= bit(m);
    }
    static constexpr Conjunto deBits(Bits b) {
        Conjunto c;
        c.bits_ = b;
        return c;
    }
    constexpr bool contem(E m) const { return (bits_ & bit(m)) != 0; }
    constexpr Conjunto& inclui(E m) {
        bits_ = static_cast<Bits>(bits_ | bit(m));
        return *this;
    }
    constexpr Conjunto& exclui(E m) {
        bits_ = static_cast<Bits>(bits_ & ~bit(m));
        return *this;
    }
    constexpr Bits bits() const { return bits_; }
    constexpr bool vazio() const { return bits_ == 0; }
    constexpr bool operator==(const Conjunto&) const = default;

  private:
    static constexpr Bits bit(E m) {
        return static_cast<Bits>(Bits{1} << static_cast<std::underlying_type_t<E>>(m));
    }
    Bits bits_ = 0;
};

}  // namespace zelt
