// What the browser build's C++ library (the libc++ 13 of Debian's
// emscripten) lacks of C++20 and the code uses: std::bit_cast, and
// std::from_chars and the shortest std::to_chars for floating-point types. Included ahead of every source
// of that build only (cmake/web.cmake), so the code itself stays standard.
#pragma once

#include <version>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The shortest text that reads back as the same float, in fixed or
// exponent notation, whichever is shorter (fixed on a tie), as printf
// writes them: the C library's correctly rounded conversions do the work.
inline to_chars_result to_chars(char* first, char* last, float value) {
    char text[64];
    if (!std::isfinite(value)) {
        std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    } else {
        int digits = 1;
        while (digits < 9) {
            std::snprintf(text, sizeof text, "%.*e", digits - 1, static_cast<double>(value));
            if (::strtof(text, nullptr) == value) break;
            ++digits;
        }
        char exponent_form[64];
        std::snprintf(exponent_form, sizeof exponent_form, "%.*e", digits - 1, static_cast<double>(value));
        const int exponent = std::atoi(std::strchr(exponent_form, 'e') + 1);
        const int decimals = digits - 1 - exponent > 0 ? digits - 1 - exponent : 0;
        std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
        if (std::strlen(exponent_form) < std::strlen(text)) std::strcpy(text, exponent_form);
    }
    const std::size_t size = std::strlen(text);
    if (static_cast<std::size_t>(last - first) < size) return {last, errc::value_too_large};
    std::memcpy(first, text, size);
    return {first + size, errc{}};
}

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
