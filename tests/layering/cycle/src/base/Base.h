#pragma once
#include "top/Record.h"
