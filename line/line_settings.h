#pragma once

#include "record/record_settings.h"

namespace line {

// The settings file's line= checked as a connection string the station may use: one that cannot
// be parsed or holds a secret is a problem of the file, named with its line but never repeated
// (it may hold a password), and is dropped, so that nothing is forwarded.
void CheckLineSetting(record::RecordSettings& settings);

}  // namespace line
