// CORVANE_API marks what libcorvane++ exports; everything else in it stays hidden.
#pragma once

#if defined(_WIN32)
#define CORVANE_API
#else
#define CORVANE_API __attribute__((visibility("default")))
#endif
