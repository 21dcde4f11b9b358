// The former home of the child-process helpers, now in process.h; kept until the download
// tests include that header.
#pragma once

#include "tests/unit/process.h"
