/*
 * Checks the form of the text before `from_chars` converts it, as that alone would also take "-5",
 * "1e3" or "inf".
 */
#include "base/plain_decimal.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>

namespace zarvo {

std::optional<double> parsePlainDecimal(std::string_view text) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  // Without a dot "0" is checked instead, so "5" passes; "5." leaves an empty fraction.
  std::string_view fraction = dot == std::string_view::npos ? std::string_view("0") : text.substr(dot + 1);
  for (std::string_view digits : {whole, fraction}) {
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) return std::nullopt;
  }
  double value = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace zarvo
