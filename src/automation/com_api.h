// The one include through which the automation layer sees the platform's automation runtime:
// our stand-in (comrt) on Linux, the system's OLE headers on Windows. Only standard names are
// used behind it, so the same sources build on both.
#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX  // keep std::min, std::max and numeric_limits usable
#endif
// windows.h comes first.
// clang-format off
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>  // SELFREG_E_*
// clang-format on
#else
#include <corvane/comrt.h>
#endif

#include <corvane/corvane.h>

// Exported entry points: the version script (or .def file) decides what leaves the module;
// this only keeps -fvisibility=hidden from hiding them first.
#if defined(_WIN32)
#define CORVANE_EXPORT
#else
#define CORVANE_EXPORT __attribute__((visibility("default")))
#endif
