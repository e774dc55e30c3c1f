// TamrelStatus: how far an upload run got (a published value, declared with the public API).
#pragma once

#include "corvane/status.hpp"
