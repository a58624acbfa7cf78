// SPDX-License-Identifier: BSD-3-Clause
// The README's table from symptom to cause, which the fault tests hold to what
// a caller saw, so that its words cannot drift.
#pragma once
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace faults {

// Each row's two cells.
inline std::vector<std::pair<std::string, std::string>> readme_table()
{
	std::ifstream in(PMAPLOOKUP_README);
	std::vector<std::pair<std::string, std::string>> rows;
	bool inside = false;
	for (std::string line; std::getline(in, line);) {
		if (line.rfind("#", 0) == 0 && line.find("What you see when") != std::string::npos)
			inside = true;
		else if (inside && line.rfind("#", 0) == 0)
			break;
		else if (inside && line.rfind("| ", 0) == 0 && line.find("---") == std::string::npos) {
			std::size_t mid = line.find(" | ");
			if (mid != std::string::npos)
				rows.emplace_back(line.substr(2, mid - 2), line.substr(mid + 3));
		}
	}
	return rows;
}

// What a user would read, with the host and the limit as the README names them.
inline std::string in_readme_terms(std::string text)
{
	text = std::regex_replace(text, std::regex("pmaplookup: "), "");
	text = std::regex_replace(text, std::regex("127\\.0\\.0\\.1"), "HOST");
	text = std::regex_replace(text, std::regex("within [0-9]+ s"), "within SECONDS s");
	while (!text.empty() && text.back() == '\n')
		text.pop_back();
	return text;
}

// Whether one row names both the symptom and the cause.
inline bool readme_names(const std::string &symptom, const std::string &cause)
{
	for (const auto &[seen, why] : readme_table())
		if (seen.find(symptom) != std::string::npos && why.find(cause) != std::string::npos)
			return true;
	return false;
}

} // namespace faults
