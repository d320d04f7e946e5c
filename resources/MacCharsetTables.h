#pragma once
// The eight pairs of tables between the Macintosh character sets of the older
// host's texts and the Windows code pages; MacCharsetTables.cpp is generated
// by tables/gen_mac_tables.py. Row t is conversion type t:
//   0 Mac OS Roman / 1252       4 Mac OS Turkish / 1254
//   1 Mac OS Central Eur. / 1250  5 Mac OS Romanian / 1250
//   2 Mac OS Cyrillic / 1251    6 Mac OS Croatian / 1250
//   3 Mac OS Greek / 1253       7 Mac OS Icelandic / 1252
// Each host-to-Windows row is a permutation of 0-255 and the matching
// Windows-to-host row is its inverse, so every byte survives the way there
// and back.
namespace resources {

inline constexpr int kMacCharsetTypes = 8;

extern const unsigned char kMacHostToAnsi[kMacCharsetTypes][256];
extern const unsigned char kMacAnsiToHost[kMacCharsetTypes][256];

} // namespace resources
