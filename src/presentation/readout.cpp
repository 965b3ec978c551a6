// Reading values off a chart on the screen: what its axes say at a pixel,
// which spike a click means, and the texts a window's title shows for them.
#include "presentation/readout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "numeric/numeric.h"
#include "presentation/charts.h"
#include "presentation/report.h"

namespace echolab {
namespace {

Extended power_of_ten(int k) {
    Extended p = 1;
    for (int i = 0; i < (k < 0 ? -k : k); ++i) p *= 10;
    return p;
}

// n * 10^k as a decimal text with no more digits than k asks for.
std::string decimal(long long n, int k) {
    if (k >= 0) return std::to_string(n * static_cast<long long>(power_of_ten(k)));
    const long long unit = static_cast<long long>(power_of_ten(-k));
    const long long whole = (n < 0 ? -n : n) / unit, part = (n < 0 ? -n : n) % unit;
    std::string digits = std::to_string(part);
    digits.insert(0, static_cast<std::size_t>(-k) - digits.size(), '0');
    return (n < 0 ? "-" : "") + std::to_string(whole) + "." + digits;
}

// The value to show at `pixel` of an axis whose chart maps a value v to
// trunc(origin + scale * v) (`to_pixel`, the chart's own expression): the
// decimal with the fewest digits that lands on exactly that pixel, of those
// the nearest to the pixel's middle. Empty when the axis has no scale.
template <class ToPixel>
std::string value_at(int pixel, double origin, float scale, ToPixel to_pixel) {
    if (!std::isfinite(scale) || scale == 0) return "";
    const Extended width = 1 / ext_fabs(ext(scale));
    const Extended middle = (ext(pixel) + Extended{0.5} - origin) / scale;
    const int finest = static_cast<int>(std::floor(std::log10(static_cast<double>(width)))) - 2;
    // Whole numbers are always tried, so that a pixel holding 0 reads "0".
    // Only where to start and stop looking: double's log10 is near enough.
    const double size = static_cast<double>(ext_fabs(middle) + width);
    const int coarsest = std::max(0, static_cast<int>(std::floor(std::log10(size))) + 1);
    for (int k = coarsest; k >= finest; --k) {
        const Extended step = k < 0 ? 1 / power_of_ten(-k) : power_of_ten(k);
        const auto value = [&](long long n) { return k < 0 ? n / power_of_ten(-k) : n * step; };
        const long long low = static_cast<long long>(ext_floor((middle - width) / step)) - 1;
        const long long high = static_cast<long long>(ext_ceil((middle + width) / step)) + 1;
        std::optional<long long> best;
        for (long long n = low; n <= high; ++n) {
            if (to_pixel(value(n)) != pixel) continue;
            if (!best || ext_fabs(value(n) - middle) < ext_fabs(value(*best) - middle)) best = n;
        }
        if (best) return decimal(*best, k);
    }
    return "";  // not reached for a finite scale: some value lands on every pixel
}

bool in_plot_area(const ChartLayout& l, int x, int y) {
    return x >= l.left && x <= l.right && y >= l.top && y <= l.bottom;
}

const char* const plain_title = "echolab";

}  // namespace

std::optional<Reading> read_chart(const ChartLayout& l, int x, int y) {
    if (!in_plot_area(l, x, y)) return std::nullopt;
    Reading r;
    if (l.chart == Chart::paths) {
        // The distance axis counts cm from x = 60; the title shows mm. The
        // time labels i mark 10 i, in µs.
        r.first = value_at(x, 60, l.decada / 10, [&](Extended mm) {
            return trunc16(ext(l.decada) * (mm / 10) + 60);
        });
        r.second = value_at(y, 32, l.esec, [&](Extended t) { return trunc16(ext(l.esec) * t + 32); });
    } else {
        // The spikes' own mappings: time to the right from x = 60, amplitude
        // up from the baseline.
        r.first = value_at(x, 60, l.esec, [&](Extended t) { return trunc16(t * l.esec + 60); });
        r.second = value_at(y, 288, -l.decada, [&](Extended a) { return trunc16(288 - a * l.decada); });
    }
    return r;
}

std::optional<std::size_t> spike_near(const ChartLayout& l, int x, int y) {
    std::optional<std::size_t> nearest;
    long best = 0;
    for (std::size_t n = 0; n < l.spikes.size(); ++n) {
        const Spike& s = l.spikes[n];
        const long low = std::min<long>(s.top, l.bottom), high = std::max<long>(s.top, l.bottom);
        const long dx = x - s.x;
        const long dy = y < low ? low - y : y > high ? y - high : 0;
        const long d2 = dx * dx + dy * dy;
        // A later spike is drawn over an earlier one in the same column.
        if (d2 <= 9 && (!nearest || d2 <= best)) {
            nearest = n;
            best = d2;
        }
    }
    return nearest;
}

std::string pointer_title(const ChartLayout& l, int x, int y) {
    const std::optional<Reading> r = read_chart(l, x, y);
    if (!r) return plain_title;
    std::string title = plain_title;
    const auto part = [&](const char* name, const std::string& value, const char* unit) {
        if (value.empty()) return;
        title += title.size() == std::string(plain_title).size() ? " — " : ", ";
        title += std::string(name) + " = " + value + unit;
    };
    if (l.chart == Chart::paths) {
        part("X", r->first, " мм");
        part("t", r->second, " мкс");
    } else {
        part("t", r->first, " мкс");
        part("A", r->second, "");
    }
    return title;
}

std::string spike_title(const ChartLayout& l, std::size_t n) {
    const Spike& s = l.spikes.at(n);
    return std::string(plain_title) + " — эхо " + std::to_string(n + 1) + ": время " +
           shown_time(s.dt) + ", интенс. " + two_decimals(static_cast<double>(s.amplitude));
}

std::string saved_title(std::string_view file) {
    return std::string(plain_title) + " — сохранено: " + std::string(file);
}

std::string save_failed_title(std::string_view reason) {
    return std::string(plain_title) + " — не сохранено: " + std::string(reason);
}

}  // namespace echolab
