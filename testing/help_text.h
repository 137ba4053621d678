// What tests read off a command's --help text: the options it lists, as help2man reads
// them for the manual page, and the lines that do not fit a terminal. Without
// GoogleTest.
#pragma once

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zarvo::testing {

// Every option that `help` lists: at the start of a line indented 1 to 10 columns,
// a short one and its long one ("-h, --help"), or a long one alone ("--data TYPE=PATH",
// "      --version"). Options named in the text around them (a continuation line is
// indented further) are not listed.
inline std::set<std::string> optionsListedInHelp(const std::string& help) {
  std::set<std::string> listed;
  std::istringstream lines(help);
  const std::regex entry(R"(^ {1,10}(?:(-[A-Za-z0-9]), )?(--?[A-Za-z0-9][A-Za-z0-9-]*))");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, entry)) continue;
    if (match[1].matched) listed.insert(match[1].str());
    listed.insert(match[2].str());
  }
  return listed;
}

// The lines of `text` wider than `columns` or holding a tab (which a terminal and
// help2man widen), each as "line N: ...": none when all fit.
inline std::vector<std::string> linesThatDoNotFit(const std::string& text, std::size_t columns) {
  std::vector<std::string> wide;
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (line.size() > columns || line.find('\t') != std::string::npos) {
      wide.push_back("line " + std::to_string(number) + ": " + line);
    }
  }
  return wide;
}

}  // namespace zarvo::testing
