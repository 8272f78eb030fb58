// The solver's public options: 17 integer, 22 real and 11 Boolean options,
// registered in this order. The C interface numbers them by that order, with
// Boolean option i at integer index 17 + i.
#pragma once

inline constexpr int kAdmmIntOptionCount = 17;
inline constexpr int kAdmmRealOptionCount = 22;
inline constexpr int kAdmmBoolOptionCount = 11;

// Defines the table on the first call; every later call returns at once. The
// options live until process exit.
void defineAdmmOptions();
