// SPDX-License-Identifier: BSD-3-Clause
// The table from symptom to cause in docs/faults.md, which the fault tests hold to what
// a caller saw, so that its words cannot drift.
#pragma once
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace faults {

struct Row {
	std::string seen, cause, outcome; // the outcome word without its backquotes
};

// Each row's three cells.
inline std::vector<Row> doc_table()
{
	std::ifstream in(PMAPLOOKUP_FAULTS_DOC);
	std::vector<Row> rows;
	bool inside = false;
	for (std::string line; std::getline(in, line);) {
		if (line.rfind("#", 0) == 0 && line.find("What you see when") != std::string::npos)
			inside = true;
		else if (inside && line.rfind("#", 0) == 0)
			break;
		else if (inside && line.rfind("| ", 0) == 0 && line.find("---") == std::string::npos) {
			const std::size_t mid = line.find(" | "), last = line.rfind(" | ");
			if (mid != std::string::npos && last > mid)
				rows.push_back({line.substr(2, mid - 2), line.substr(mid + 3, last - mid - 3),
				                std::regex_replace(line.substr(last + 3), std::regex("[` |]"), "")});
		}
	}
	return rows;
}

// What a user would read, with the host and the limit as the faults table names them.
inline std::string in_doc_terms(std::string text)
{
	text = std::regex_replace(text, std::regex("pmaplookup: "), "");
	text = std::regex_replace(text, std::regex("127\\.0\\.0\\.1"), "HOST");
	text = std::regex_replace(text, std::regex("within [0-9.]+ s"), "within SECONDS s");
	while (!text.empty() && text.back() == '\n')
		text.pop_back();
	return text;
}

// Whether one row names both the symptom and the cause.
inline bool doc_names(const std::string &symptom, const std::string &cause)
{
	for (const Row &row : doc_table())
		if (row.seen.find(symptom) != std::string::npos && row.cause.find(cause) != std::string::npos)
			return true;
	return false;
}

// The outcome word of the row that names both, or empty.
inline std::string doc_outcome(const std::string &symptom, const std::string &cause)
{
	for (const Row &row : doc_table())
		if (row.seen.find(symptom) != std::string::npos && row.cause.find(cause) != std::string::npos)
			return row.outcome;
	return "";
}

} // namespace faults
