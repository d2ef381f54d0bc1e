// Pictures made in memory for the preview tests and benchmarks.
#pragma once
#include <cstdint>
#include <string>

// An 8-bit grey PNG of the given size, every pixel 0x80. Rows are compressed one at a time, so a
// huge picture costs little memory to make (ImageMagick's policy refuses very large ones).
std::string greyPng(uint32_t w, uint32_t h);
