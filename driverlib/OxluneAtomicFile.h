#pragma once
#include "driverlib/OxlunePreset.h"

#include <string>

// Whole-file reads and writes for files that several processes share (the preset store):
// a writer puts the bytes into a new file beside the target, flushes it and renames it over
// the target in one step, so a reader sees the old file or the new one, never half of one,
// and of two writers racing one wins whole.

// replace: false fails with ERROR_FILE_EXISTS (or ERROR_ALREADY_EXISTS) when the target is there.
OxlunePresetResult OxluneWriteFileAtomically(const std::wstring& path, const std::string& bytes, bool replace);

// Fails with OBJECT_NOT_FOUND when there is no such file and INVALID_LENGTH when it is
// larger than maxBytes (checked before anything is read).
OxlunePresetResult OxluneReadWholeFile(const std::wstring& path, size_t maxBytes, std::string* bytes);

// Creates the folder and those above it that are missing.
OxlunePresetResult OxluneCreateFolders(const std::wstring& folder);
