#pragma once

#include <string>

// The system's own words for why the most recent failed platform call failed. Call it straight
// after the failure, before anything else can replace the error.
std::string last_error_reason();
