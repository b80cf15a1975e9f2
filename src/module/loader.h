// Loading and unloading by name: the drive check, opening the file, telling an S3M
// file from a MOD file and handing it to its reader; and giving every block of the
// loaded module back. Called by the main loop (load by name, the file selector's
// choice, the module named at start-up) and by shutdown.
#pragma once

#include <cstdint>

class HostFile;

constexpr const char* MSG_INVALID_DRIVE = "Invalid drive.";
constexpr const char* MSG_OPEN_FAILED = "Open failed on song file.";

// Whether the drive a name starts with can be used: 0 yes, -1 no. A name without a
// drive letter passes; Linux has no drive letters, so any "X:" prefix fails. This is
// where the file selector's drive preparation plugs in.
int check_drive(const char* name);

// Opens `name` and reads it as S3M or MOD. Precondition: no module is loaded. Answers
// 0, or -1 with the failure's text in `message`.
int load_module(const char* name, const char*& message);

// 1 when the open file is an S3M file (the "SCRM" mark, type 16 and a version word of
// at least 0x1300), else 0; any failing seek or read answers 0.
int is_s3m_file(HostFile& file);

// Frees every sample and pattern of the loaded module and puts the model back to its
// no-module values. Harmless with nothing loaded. Broken bookkeeping is the fatal stop.
void unload_module();
