// Small helpers for tests that make and look at files: recognisable bytes, bytes shown
// in hexadecimal, a whole file's contents, a file's mode, and waiting for a file that
// another program makes. Header-only, without GoogleTest. (A umask for the
// length of a scope is in process_state_guard.h.)
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

namespace zarvo::testing {

// `length` bytes of every value, NUL among them, in a pattern that does not repeat at a
// page or a power of two, so that a byte out of place shows.
inline std::string binaryBytes(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 256);
  return bytes;
}

// `bytes` as hexadecimal pairs ("FE FF 00 41"), "(empty)" for none: for traces of
// bytes that are not text.
inline std::string hexBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (!text.empty()) text += ' ';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text.empty() ? "(empty)" : text;
}

// The whole contents of `path`; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The permission bits of `path` (following a symbolic link), or -1 when it cannot be
// looked at.
inline int modeOf(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return -1;
  return static_cast<int>(status.st_mode & 07777);
}

// Waits until `path` exists, for what a program that runs on its own (an application
// the desktop started, detached) makes when it has done its work: true once it is there,
// false when it has not come within `patience`. The program should make it whole at
// once (written elsewhere and renamed into place).
inline bool waitForFile(const std::filesystem::path& path,
                        std::chrono::milliseconds patience = std::chrono::seconds(20)) {
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  std::error_code error;
  while (!std::filesystem::exists(path, error)) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace zarvo::testing
