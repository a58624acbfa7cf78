// SPDX-License-Identifier: BSD-3-Clause
#include "json.hpp"

#include "process.hpp"

#include <cstdio>
#include <gtest/gtest.h>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace harness {
namespace {

std::string from_base64(const std::string &in)
{
	static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	unsigned bits = 0;
	int have = 0;
	for (char c : in) {
		const std::size_t v = digits.find(c);
		if (v == std::string::npos)
			continue; // '=' padding
		bits = bits << 6 | static_cast<unsigned>(v);
		have += 6;
		if (have >= 8) {
			have -= 8;
			out.push_back(static_cast<char>(bits >> have & 0xff));
		}
	}
	return out;
}

std::vector<std::string> split(const std::string &s, char at)
{
	std::vector<std::string> out;
	std::size_t from = 0;
	for (std::size_t i; (i = s.find(at, from)) != std::string::npos; from = i + 1)
		out.push_back(s.substr(from, i - from));
	out.push_back(s.substr(from));
	return out;
}

// Well-formed UTF-8 (RFC 3629): each sequence decoded, then refused when
// overlong, a surrogate or past U+10FFFF. jq replaces a bad byte with U+FFFD
// as it reads, so a bad byte would not show there.
bool well_formed_utf8(const std::string &s)
{
	for (std::size_t i = 0; i < s.size();) {
		const auto c = static_cast<unsigned char>(s[i]);
		const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
		if (n == 0 || i + n > s.size())
			return false;
		unsigned long cp = n == 1 ? c : c & (0x7fu >> n);
		for (std::size_t k = 1; k < n; ++k) {
			const auto b = static_cast<unsigned char>(s[i + k]);
			if ((b & 0xc0) != 0x80)
				return false;
			cp = cp << 6 | (b & 0x3fu);
		}
		const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
		if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
			return false;
		i += n;
	}
	return true;
}

} // namespace

std::string jq_path()
{
	for (const char *p : {"/usr/bin/jq", "/bin/jq"})
		if (access(p, X_OK) == 0)
			return p;
	return "";
}

// jq reads each line raw and parses it alone (fromjson), so that a line cut
// in two, or two objects on one line, fail; each key comes back with its
// value's type and its bytes in base64.
std::optional<std::vector<JsonObject>> json_lines(const std::string &text, std::string *why)
{
	const std::string jq = jq_path();
	if (jq.empty()) {
		*why = "jq is not installed (scripts/setup installs it)";
		return std::nullopt;
	}
	if (!well_formed_utf8(text)) {
		*why = "not well-formed UTF-8, which JSON text must be";
		return std::nullopt;
	}
	TempFile input(text);
	if (!input.ok()) {
		*why = "cannot write jq's input";
		return std::nullopt;
	}
	const char filter[] = "fromjson | if type != \"object\" then error(\"not an object\") else . end"
	                      " | to_entries | map(\"\\(.key) \\(.value | type) \\(.value | tostring | @base64)\")"
	                      " | join(\",\")";
	Ran ran = run_program(jq.c_str(), {"-R", "-r", filter, input.path()});
	if (ran.status != 0) {
		*why = "jq: " + ran.err;
		return std::nullopt;
	}
	std::vector<JsonObject> out;
	for (const std::string &line : split(ran.out, '\n')) {
		if (line.empty())
			continue;
		JsonObject object;
		for (const std::string &entry : split(line, ',')) {
			const std::vector<std::string> f = split(entry, ' ');
			if (f.size() == 3)
				object[f[0]] = {f[1], from_base64(f[2])};
		}
		out.push_back(std::move(object));
	}
	return out;
}

JsonObject one_json_line(const std::string &out)
{
	std::string why;
	const auto lines = json_lines(out, &why);
	EXPECT_TRUE(lines && lines->size() == 1) << why << out;
	return lines && lines->size() == 1 ? lines->front() : JsonObject{};
}

int json_port(const JsonObject &o)
{
	const auto port = o.find("port");
	return port != o.end() && port->second.type == "number" ? std::stoi(port->second.text) : 0;
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

TempFile::TempFile(const std::string &bytes)
{
	const char *base = std::getenv("TMPDIR");
	std::string dir = std::string(base && *base ? base : "/tmp") + "/pmaplookup-test.XXXXXX";
	if (!mkdtemp(dir.data()))
		return;
	dir_ = dir;
	path_ = dir_ + "/hosts";
	const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	if (fd < 0)
		return;
	ok_ = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
	ok_ = close(fd) == 0 && ok_;
}

TempFile::~TempFile()
{
	if (!path_.empty())
		(void)unlink(path_.c_str());
	if (!dir_.empty())
		(void)rmdir(dir_.c_str());
}

} // namespace harness
