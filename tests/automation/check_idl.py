#!/usr/bin/env python3
"""corvane-idl's output, checked two ways.

  check_idl.py golden IDL_TOOL EXPECTED_IDL
      the printed library equals the committed one: the published face has not drifted
      (GUIDs, DISPIDs, slot order, help texts).
  check_idl.py widl IDL_TOOL CORVANE_H
      widl compiles the printed IDL into a type library and a C header, and the vtable order of
      every interface in widl's header is the one in corvane.h. Skipped (exit 77) without widl.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def printed_idl(tool):
    result = subprocess.run([tool], capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        sys.exit(f"corvane-idl failed ({result.returncode}): {result.stderr}")
    return result.stdout


def vtable_slots(header_text):
    """Interface name -> its method names in vtable order, from a C header's Vtbl structs."""
    slots = {}
    for name, body in re.findall(r"typedef struct (\w+?)Vtbl\s*\{(.*?)\}\s*\1Vtbl;", header_text,
                                 re.S):
        methods = re.findall(r"STDMETHODCALLTYPE\s*\*\s*(\w+)\s*\)", body)
        if "CORVANE_DISPATCH_SLOTS" in body:
            methods = ["QueryInterface", "AddRef", "Release", "GetTypeInfoCount", "GetTypeInfo",
                       "GetIDsOfNames", "Invoke"] + methods
        slots[name] = methods
    return slots


def golden(tool, expected_path):
    with open(expected_path, encoding="utf-8") as f:
        expected = f.read()
    actual = printed_idl(tool)
    if actual != expected:
        import difflib
        diff = difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                    expected_path, "corvane-idl")
        sys.stdout.writelines(diff)
        sys.exit("the printed library differs from the committed one")
    print("corvane-idl prints the committed library")


def widl(tool, corvane_h):
    widl_path = shutil.which("widl")
    include = "/usr/include/wine/wine/windows"
    stdole = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
    if not widl_path or not os.path.isdir(include) or not os.path.isdir(stdole):
        print("skipped: widl (wine64-tools) with the Wine IDL files is not installed")
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory() as tmp:
        idl = os.path.join(tmp, "corvane.idl")
        with open(idl, "w", encoding="utf-8") as f:
            f.write(printed_idl(tool))
        for flag, out in (("-t", "corvane.tlb"), ("-h", "corvane_widl.h")):
            result = subprocess.run([widl_path, flag, "-I", include, "-L", stdole, "-o",
                                     os.path.join(tmp, out), idl],
                                    capture_output=True, text=True, timeout=60)
            if result.returncode != 0:
                sys.exit(f"widl {flag} rejected the IDL:\n{result.stderr}")
        with open(os.path.join(tmp, "corvane_widl.h"), encoding="utf-8") as f:
            theirs = vtable_slots(f.read())
    with open(corvane_h, encoding="utf-8") as f:
        ours = vtable_slots(f.read())
    if not ours:
        sys.exit("found no interfaces in corvane.h")
    for name, methods in ours.items():
        if theirs.get(name) != methods:
            sys.exit(f"{name}: corvane.h has {methods},\n  the type library {theirs.get(name)}")
    print(f"widl accepts the IDL; {len(ours)} interfaces have corvane.h's slot order")


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ("golden", "widl"):
        sys.exit(__doc__)
    (golden if sys.argv[1] == "golden" else widl)(sys.argv[2], sys.argv[3])
