// The C runtime calls of the minidriver's logs. On Windows these are an fopen in append text mode
// with fprintf and fclose, localtime_s and gmtime_s; here they are POSIX calls.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// Appends text to the file, creating the file (never its folder) when missing, and never through
// a link planted in the folder. Returns the open's error number (nothing written) or the result of
// the close. The text is written as it is: line ends are the caller's.
int AppendToFile(const std::string& path, std::string_view text);

// The broken-down local time and UTC of a calendar time.
std::tm LocalTime(std::time_t time);
std::tm UtcTime(std::time_t time);
