// Row names moved to the test-support library; this name is kept for the
// tests that still include it.
#pragma once

#include "tests/support/rows.h"
