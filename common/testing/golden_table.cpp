#include "common/testing/golden_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zkm37::golden {
namespace {

std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

}  // namespace

std::string HashHex(std::span<const uint8_t> bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

bool ReadTable(const std::string& path, Table& table, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot be read";
    return false;
  }
  table = {};
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (Trim(line).empty()) continue;
    if (line[0] == '#') {
      if (table.rows.empty()) table.comments.push_back(line);
      continue;
    }
    Row row;
    row.line = number;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '|')) row.fields.push_back(Trim(field));
    table.rows.push_back(std::move(row));
  }
  return true;
}

bool WriteTable(const std::string& path, const Table& table, std::string& error) {
  std::vector<size_t> widths;
  for (const Row& row : table.rows) {
    if (widths.size() < row.fields.size()) widths.resize(row.fields.size(), 0);
    for (size_t i = 0; i < row.fields.size(); ++i) {
      widths[i] = std::max(widths[i], row.fields[i].size());
    }
  }
  std::ofstream out(path, std::ios::trunc);
  for (const std::string& c : table.comments) out << c << '\n';
  for (const Row& row : table.rows) {
    std::string line;
    for (size_t i = 0; i < row.fields.size(); ++i) {
      if (i > 0) line += " | ";
      line += row.fields[i];
      if (i + 1 < row.fields.size()) line.append(widths[i] - row.fields[i].size(), ' ');
    }
    out << line << '\n';
  }
  out.close();
  if (!out) {
    error = path + ": cannot be written";
    return false;
  }
  return true;
}

bool Regenerating() {
  const char* v = std::getenv("ZKM37_GOLDEN_WRITE");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace zkm37::golden
