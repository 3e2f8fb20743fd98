// What the zkm37 commands share on their command lines: the option table and
// its messages (common/command_line.h), and reading an input file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/command_line.h"

namespace zkm37::tools {

using cli::ArgsAfterName;
using cli::Failure;
using cli::FrameRateOption;
using cli::IsHelp;
using cli::IsOption;
using cli::JoinNames;
using cli::KeepOneOperand;
using cli::KeepOperands;
using cli::kExitFailure;
using cli::kExitOk;
using cli::kExitUsage;
using cli::NeedsValue;
using cli::NumberBase;
using cli::Option;
using cli::OptionValue;
using cli::ParseCommandLine;
using cli::ParseSeconds;
using cli::ParseSigned;
using cli::ParseSize;
using cli::ParseStreamSize;
using cli::ParseUnsigned;
using cli::PictureSize;
using cli::ShowHelp;
using cli::UnexpectedArgument;
using cli::UnknownOption;
using cli::UsageError;
using cli::ValueKind;
using cli::WhatOptionTakes;
using cli::WrapWords;
// A subcommand's help; its name is "zkm37 NAME".
using CommandHelp = cli::ProgramHelp;

// Reads a whole input file of at most `maxBytes`; on failure says why as
// "NAME: ..." and returns false.
bool ReadInputFile(const char* name, const std::string& path, uint64_t maxBytes,
                   std::vector<uint8_t>& bytes);

}  // namespace zkm37::tools
