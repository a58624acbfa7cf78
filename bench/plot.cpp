// SPDX-License-Identifier: BSD-3-Clause
#include "plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace bench {
namespace {

constexpr int width = 720, panel_height = 260, left = 70, right = 150, top = 30, bottom = 50;

struct Series {
	const std::vector<Sized> *points;
	const char *name, *colour, *dash;
};

// The least of 1, 2, 3, 4, 5, 6 or 8 times a power of ten at or above V.
double nice_ceiling(double v)
{
	if (v <= 0)
		return 1;
	const double ten = std::pow(10, std::floor(std::log10(v)));
	for (const double m : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0})
		if (m * ten >= v)
			return m * ten;
	return 10 * ten;
}

double x_of(int prefix, int from, int to)
{
	return left + static_cast<double>(from - prefix) * (width - left - right) / std::max(1, from - to);
}

// One panel at Y0: VALUE of each series' points against the prefixes FROM to TO.
void panel(std::FILE *f, int y0, const char *title, double (*value)(const Sized &), const Series (&series)[2], int from,
           int to)
{
	double most = 0;
	for (const Series &s : series)
		for (const Sized &p : *s.points)
			most = std::max(most, value(p));
	const double ceiling = nice_ceiling(most);
	const int plot_h = panel_height - top - bottom;
	auto y_of = [&](double v) { return y0 + top + plot_h - v / ceiling * plot_h; };
	std::fprintf(f, "<text x=\"%d\" y=\"%d\" font-weight=\"bold\">%s</text>\n", left, y0 + 18, title);
	for (int i = 0; i <= 4; ++i) {
		const double v = ceiling * i / 4, y = y_of(v);
		std::fprintf(f, "<line x1=\"%d\" x2=\"%d\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", left, width - right, y, y);
		std::fprintf(f, "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%g</text>\n", left - 6, y + 4, v);
	}
	for (int p = from; p >= to; --p) {
		const double x = x_of(p, from, to);
		std::fprintf(f, "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">/%d</text>\n", x, y0 + panel_height - bottom + 18, p);
		std::fprintf(f, "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\" fill=\"#666\">%ld</text>\n", x,
		             y0 + panel_height - bottom + 34, (1L << (32 - p)) - 2);
	}
	for (std::size_t i = 0; i < 2; ++i) {
		const Series &s = series[i];
		std::fprintf(f, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"2\" stroke-dasharray=\"%s\" points=\"", s.colour,
		             s.dash);
		for (const Sized &p : *s.points)
			std::fprintf(f, "%.1f,%.1f ", x_of(p.prefix, from, to), y_of(value(p)));
		std::fprintf(f, "\"/>\n");
		for (const Sized &p : *s.points)
			std::fprintf(f, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"%s\"/>\n", x_of(p.prefix, from, to),
			             y_of(value(p)), s.colour);
		const int ly = y0 + top + 20 + static_cast<int>(i) * 20;
		std::fprintf(f, "<line x1=\"%d\" x2=\"%d\" y1=\"%d\" y2=\"%d\" stroke=\"%s\" stroke-width=\"2\" stroke-dasharray=\"%s\"/>\n",
		             width - right + 12, width - right + 36, ly, ly, s.colour, s.dash);
		std::fprintf(f, "<text x=\"%d\" y=\"%d\">%s</text>\n", width - right + 42, ly + 4, s.name);
	}
}

double seconds_of(const Sized &p) { return p.seconds; }
double megabytes_of(const Sized &p) { return static_cast<double>(p.peak_kb) / 1024; }

} // namespace

bool write_plot(const char *path, const Sizes &s)
{
	if (s.sweep.empty())
		return false;
	std::FILE *f = std::fopen(path, "w");
	if (!f)
		return false;
	const int from = s.sweep.front().prefix, to = s.sweep.back().prefix;
	const Series series[2] = {{&s.sweep, "random order", "#1f5fa8", "none"}, {&s.workers, "workers (-T tcp)", "#d9822b", "6,4"}};
	std::fprintf(f, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" "
	                "font-size=\"12\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
	             width, 2 * panel_height);
	const std::string title = std::string("time of a run (s), -t ") + sizes_limit + " -r 1000000, nothing answers";
	panel(f, 0, title.c_str(), seconds_of, series, from, to);
	panel(f, panel_height, "peak resident memory of a run (MB)", megabytes_of, series, from, to);
	std::fprintf(f, "<text x=\"%d\" y=\"%d\" fill=\"#666\">block, and its hosts</text>\n</svg>\n", left,
	             2 * panel_height - 4);
	return std::fclose(f) == 0;
}

} // namespace bench
