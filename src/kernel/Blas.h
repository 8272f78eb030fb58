// The system CBLAS; kernel/BlasOverloads.h adds float/double overloads.
#pragma once

#include <cblas.h>
