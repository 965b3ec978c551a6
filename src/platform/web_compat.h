// What the browser build's C++ library (the libc++ 13 of Debian's
// emscripten) lacks of C++20 and the code uses: std::bit_cast, and
// std::from_chars for floating-point types. Included ahead of every source
// of that build only (cmake/web.cmake), so the code itself stays standard.
#pragma once

#include <version>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace std {

template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
    return __builtin_bit_cast(To, from);
}

namespace echolab_detail {

// The C library's conversion is correctly rounded and knows only the C
// locale here. As from_chars does, a result that overflows to an infinity
// or underflows to zero is out of range and leaves the value alone.
template <class T, class Convert>
from_chars_result floating_from_chars(const char* first, const char* last, T& value, Convert convert) {
    const string text(first, last);
    char* end = nullptr;
    errno = 0;
    const T result = convert(text.c_str(), &end);
    if (end == text.c_str()) return {first, errc::invalid_argument};
    const char* stop = first + (end - text.c_str());
    const bool nonzero = text.find_first_of("123456789") < text.find_first_of("eE");
    if (std::isinf(result) || (result == 0 && nonzero)) return {stop, errc::result_out_of_range};
    value = result;
    return {stop, errc{}};
}

}  // namespace echolab_detail

inline from_chars_result from_chars(const char* first, const char* last, float& value) {
    return echolab_detail::floating_from_chars(first, last, value, ::strtof);
}
inline from_chars_result from_chars(const char* first, const char* last, double& value) {
    return echolab_detail::floating_from_chars(first, last, value, ::strtod);
}
inline from_chars_result from_chars(const char* first, const char* last, long double& value) {
    return echolab_detail::floating_from_chars(first, last, value, ::strtold);
}

}  // namespace std
#endif
