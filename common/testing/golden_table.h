// Golden tables for tests: a text file of cases, one a line, each a row of
// fields separated by '|' ("#" lines are comments), holding what a case puts
// in and the hash of what comes out. A test reads its table and checks every
// row; scripts/regen-golden runs it with ZKM37_GOLDEN_WRITE=1, and then it
// writes the table back with the hashes it computed instead.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zkm37::golden {

// 64-bit FNV-1a of the bytes, as 16 lowercase hex digits.
std::string HashHex(std::span<const uint8_t> bytes);

// The next number of a SplitMix64 sequence: the tables' inputs are made from
// a seed with it, so that a row's input is the same on every machine.
uint64_t SplitMix(uint64_t& state);

struct Row {
  int line = 0;  // in the file, for messages
  std::vector<std::string> fields;
};

struct Table {
  std::vector<std::string> comments;  // the leading "#" lines, kept when written
  std::vector<Row> rows;
};

// False, with `error` saying why, when the file cannot be read.
bool ReadTable(const std::string& path, Table& table, std::string& error);
// Writes the comments, then the rows with their columns lined up.
bool WriteTable(const std::string& path, const Table& table, std::string& error);

// True when the test is to write its table (ZKM37_GOLDEN_WRITE=1).
bool Regenerating();

}  // namespace zkm37::golden
