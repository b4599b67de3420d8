// Field arithmetic modulo the P-256 prime, just enough for the curve equation. Speed does not
// matter (a handful of keys per run), so multiplication is plain double-and-add.
#include "patchlib/p256_curve.hpp"

#include <array>
#include <cstdint>

namespace patchlib::detail {
namespace {

using U256 = std::array<std::uint64_t, 4>;  // least significant limb first

// p = 2^256 - 2^224 + 2^192 + 2^96 - 1, and the curve's b, from SEC 2.
constexpr U256 P = {0xFFFFFFFFFFFFFFFFu, 0x00000000FFFFFFFFu, 0x0000000000000000u, 0xFFFFFFFF00000001u};
constexpr U256 B = {0x3BCE3C3E27D2604Bu, 0x651D06B0CC53B0F6u, 0xB3EBBD55769886BCu, 0x5AC635D8AA3A93E7u};

U256 from_big_endian(std::string_view bytes) {
  U256 out{};
  for (std::size_t i = 0; i < 32; ++i) out[3 - i / 8] = (out[3 - i / 8] << 8) | static_cast<unsigned char>(bytes[i]);
  return out;
}

bool below(const U256& a, const U256& b) {
  for (int i = 3; i >= 0; --i)
    if (a[i] != b[i]) return a[i] < b[i];
  return false;
}

// a - b, returning the borrow.
bool subtract(U256& a, const U256& b) {
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint64_t d = a[i] - b[i] - borrow;
    borrow = (a[i] < b[i] || (a[i] == b[i] && borrow)) ? 1 : 0;
    a[i] = d;
  }
  return borrow != 0;
}

// (a + b) mod p, for a and b below p.
U256 add_mod(const U256& a, const U256& b) {
  U256 sum{};
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint64_t s = a[i] + b[i];
    const std::uint64_t c1 = s < a[i];
    sum[i] = s + carry;
    carry = c1 | (sum[i] < s);
  }
  if (carry || !below(sum, P)) subtract(sum, P);  // the wrapped-around sum minus p is the true one
  return sum;
}

U256 sub_mod(U256 a, const U256& b) {
  if (subtract(a, b)) {
    U256 wrapped = a;
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::uint64_t s = wrapped[i] + P[i];
      const std::uint64_t c1 = s < wrapped[i];
      wrapped[i] = s + carry;
      carry = c1 | (wrapped[i] < s);
    }
    return wrapped;
  }
  return a;
}

U256 mul_mod(const U256& a, const U256& b) {
  U256 r{};
  for (int bit = 255; bit >= 0; --bit) {
    r = add_mod(r, r);
    if ((a[static_cast<std::size_t>(bit / 64)] >> (bit % 64)) & 1u) r = add_mod(r, b);
  }
  return r;
}

}  // namespace

bool is_on_p256(std::string_view xy) {
  if (xy.size() != 64) return false;
  const U256 x = from_big_endian(xy.substr(0, 32)), y = from_big_endian(xy.substr(32));
  if (!below(x, P) || !below(y, P)) return false;
  const U256 x3 = mul_mod(mul_mod(x, x), x);
  const U256 three_x = add_mod(add_mod(x, x), x);
  return mul_mod(y, y) == add_mod(sub_mod(x3, three_x), B);
}

}  // namespace patchlib::detail
