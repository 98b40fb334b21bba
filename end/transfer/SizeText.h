// The byte counts of the upload dialog, in groups of binary thousands
// ("1,512,300" for 1 MiB + 512 KiB + 300 bytes), and its progress percentage.
#pragma once

#include <cstdint>
#include <string>

namespace transfer {

// "大小:..." for the file's total.
std::string TotalSizeText(uint32_t bytes);
// The groups alone, for the bytes sent.
std::string SentSizeText(uint32_t bytes);
// sent * 100 / total without overflow, capped at 100; -1 while total is 0.
int ProgressPercent(uint32_t sent, uint32_t total);

}  // namespace transfer
