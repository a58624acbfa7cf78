// SPDX-License-Identifier: BSD-3-Clause
// JSON lines as a real parser reads them (jq), and files for a program to read.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace harness {

struct JsonValue {
	std::string type; // jq's: "null", "number", "string", ...
	std::string text; // a string's bytes, or the value as jq writes it
	bool operator==(const JsonValue &o) const { return type == o.type && text == o.text; }
};
using JsonObject = std::map<std::string, JsonValue>;

inline JsonValue json_null() { return {"null", "null"}; }
inline JsonValue json_string(std::string s) { return {"string", std::move(s)}; }
inline JsonValue json_number(long long n) { return {"number", std::to_string(n)}; }

// Each line of TEXT parsed on its own as one JSON object; nullopt, with why,
// when any line is not one, or jq cannot run.
std::optional<std::vector<JsonObject>> json_lines(const std::string &text, std::string *why);

// The one line of OUT, which must be one JSON object (a test failure
// otherwise, and an empty object); with its port, or 0 when it has none.
JsonObject one_json_line(const std::string &out);
int json_port(const JsonObject &o);

// Where jq is, or empty.
std::string jq_path();

// A file of the given bytes in a directory of its own, removed with it.
// The whole of the file at PATH; empty when it cannot be read.
std::string read_file(const std::string &path);

class TempFile {
public:
	explicit TempFile(const std::string &bytes);
	~TempFile();
	TempFile(const TempFile &) = delete;
	TempFile &operator=(const TempFile &) = delete;
	const std::string &path() const { return path_; }
	bool ok() const { return ok_; }

private:
	std::string dir_, path_;
	bool ok_ = false;
};

} // namespace harness
