"""scripts/install-deps by profile, and the first line of `make serve`.

The script runs in a copy of the repository's scripts/ (and Makefile) with a PATH that holds only
stand-ins: dpkg-query answers from a list of "installed" packages, and apt-get, dpkg, sudo and npm
record their calls instead of acting. Nothing is installed. One test configures the real tree as
`make serve` does and checks that every file CMake found there comes with the serve profile.
"""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "install-deps"

# Found by the serve build when present, not needed by it: the man pages are made only with it.
OPTIONAL_FOR_SERVE = {"SCDOC"}
# What only the tests or the Windows builds use; none of it belongs on a machine that only serves.
TEST_ONLY = {"chromium", "firefox-esr", "golang-go", "prometheus", "nginx", "lighttpd", "nodejs",
             "npm", "libgtest-dev", "clang", "scdoc", "lintian"}
WINDOWS_ONLY = {"g++-mingw-w64-x86-64", "g++-mingw-w64-i686", "wine", "wine64", "wine32:i386",
                "wine64-tools"}

STUBS = {
    # dpkg-query -W -f='${Status}' PKG: installed when PKG is a line of $STUB_INSTALLED.
    "dpkg-query": r"""
pkg=${@: -1}
if grep -qxF -- "$pkg" "$STUB_INSTALLED"; then printf 'install ok installed'; exit 0; fi
echo "dpkg-query: no packages found matching $pkg" >&2; exit 1
""",
    "dpkg": r"""
case "$1" in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) cat "$STUB_FOREIGN" ;;
  *) echo "dpkg $*" >>"$STUB_LOG" ;;
esac
""",
    # Installing npm puts the npm stand-in on the PATH.
    "apt-get": r"""
echo "apt-get $*" >>"$STUB_LOG"
[[ " $* " == *" npm "* ]] && ln -sf npm-stub "$(dirname "$0")/npm"
exit 0
""",
    "npm-stub": r'echo "npm $* (in ${PWD##*/})" >>"$STUB_LOG"',
    "sudo": r'echo "sudo $1" >>"$STUB_LOG"; exec "$@"',
    "id": r'echo "$STUB_UID"',
    # make serve goes on to configure: the stand-in stops it there.
    "cmake": r'echo "cmake $*" >>"$STUB_LOG"; exit 1',
}


class Sandbox:
    """A copy of the scripts and the Makefile, and a PATH of stand-ins."""

    def __init__(self, tmp, installed=(), uid=0, foreign="", node=True, node_modules=False):
        self.root = Path(tmp) / "root"
        (self.root / "scripts").mkdir(parents=True)
        shutil.copy2(SCRIPT, self.root / "scripts" / "install-deps")
        shutil.copy2(ROOT / "Makefile", self.root / "Makefile")
        for folder in ("tests/e2e", "bench/serve/peers/node"):
            (self.root / folder).mkdir(parents=True)
            (self.root / folder / "package.json").write_text("{}\n")
        if node_modules:
            for name in ("playwright-core", "puppeteer-core"):
                (self.root / "tests/e2e/node_modules" / name).mkdir(parents=True)
        self.bin = Path(tmp) / "bin"
        self.bin.mkdir()
        for name, body in STUBS.items():
            path = self.bin / name
            path.write_text("#!/bin/bash\n" + body.lstrip())
            path.chmod(0o755)
        if node:
            (self.bin / "node").symlink_to(self.bin / "id")
            (self.bin / "npm").symlink_to(self.bin / "npm-stub")
        for tool in ("bash", "dirname", "grep", "cat", "ln", "make"):
            (self.bin / tool).symlink_to(shutil.which(tool))
        self.log = Path(tmp) / "log"
        self.log.write_text("")
        installed_file = Path(tmp) / "installed"
        installed_file.write_text("".join(p + "\n" for p in installed))
        foreign_file = Path(tmp) / "foreign"
        foreign_file.write_text(foreign)
        self.env = {"PATH": str(self.bin), "STUB_LOG": str(self.log),
                    "STUB_INSTALLED": str(installed_file), "STUB_FOREIGN": str(foreign_file),
                    "STUB_UID": str(uid), "HOME": str(tmp)}

    def run(self, *args, env=None, check=True):
        result = subprocess.run(["/bin/bash", str(self.root / "scripts/install-deps"), *args],
                                env={**self.env, **(env or {})}, capture_output=True, text=True,
                                timeout=30)
        if check and result.returncode != 0:
            raise AssertionError(f"install-deps {args} failed: {result.stderr}")
        return result

    def calls(self):
        return self.log.read_text().splitlines()


def listed(*args, env=None):
    with tempfile.TemporaryDirectory() as tmp:
        return Sandbox(tmp).run(*args, "--list", env=env).stdout.split()


class Profiles(unittest.TestCase):
    def test_each_profile_asks_for_its_own(self):
        serve, test, windows = listed("serve"), listed("test"), listed("windows")
        self.assertTrue({"cmake", "g++", "libboost-dev", "prometheus-cpp-dev"} <= set(serve))
        self.assertFalse(set(serve) & (TEST_ONLY | WINDOWS_ONLY), "serve asks for test packages")
        self.assertTrue(TEST_ONLY <= set(test))
        self.assertFalse(set(test) & WINDOWS_ONLY)
        self.assertTrue(WINDOWS_ONLY <= set(windows))
        self.assertFalse(set(windows) & TEST_ONLY)
        for name, pkgs in (("serve", serve), ("test", test), ("windows", windows)):
            self.assertEqual(len(pkgs), len(set(pkgs)), f"{name} lists a package twice")

    def test_combinations(self):
        serve, test, windows = listed("serve"), listed("test"), listed("windows")
        bench = listed("bench")
        self.assertIn("wrk", bench)
        cases = [
            ((), None, serve + test + windows),  # as before profiles: everything the tests need
            (("--no-windows",), None, serve + test),
            ((), {"CORVANE_NO_WINDOWS": "1"}, serve + test),
            (("serve", "test"), None, serve + test),
            (("test", "serve"), None, serve + test),
            (("serve", "windows"), None, serve + windows),
            (("serve", "test", "bench"), None, serve + test + bench),
            (("--bench",), None, serve + test + windows + bench),
            (("bench",), None, bench),
        ]
        for args, env, parts in cases:
            with self.subTest(args=args, env=env):
                got = listed(*args, env=env)
                want = list(dict.fromkeys(p for p in parts if p not in ("nodejs", "npm")))
                want += [p for p in ("nodejs", "npm") if p in parts]
                self.assertEqual(got, want)

    def test_unknown_profile_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            result = Sandbox(tmp).run("serving", check=False)
        self.assertEqual(result.returncode, 2)
        self.assertIn("unknown option serving", result.stderr)

    def test_serve_profile_brings_what_the_serve_build_finds(self):
        """Configure as make serve does; each file CMake found must come with the serve profile
        (its packages and what they depend on) or with a minimal Debian (required, essential)."""
        serve = listed("serve")
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run(["cmake", "-S", str(ROOT), "-B", tmp, "-DCMAKE_BUILD_TYPE=Release",
                            "-DCORVANE_BUILD_TESTS=OFF", "-DCORVANE_BUILD_BENCH=OFF"],
                           check=True, capture_output=True, timeout=90)
            cache = (Path(tmp) / "CMakeCache.txt").read_text()
        found = {}
        for line in cache.splitlines():
            if line.startswith(("#", "//")) or ":" not in line or "=" not in line:
                continue
            key, value = line.split("=", 1)
            name, kind = key.split(":", 1)
            if (kind not in ("FILEPATH", "PATH", "STRING") or not value.startswith("/usr/")
                    or name in OPTIONAL_FOR_SERVE):
                continue
            for path in value.split(";"):
                if os.path.exists(path):
                    found[name] = path
        self.assertIn("Boost_INCLUDE_DIR", found)
        owners = {}
        for name, path in found.items():
            for candidate in (path, os.path.realpath(path)):
                result = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
                if result.returncode == 0:
                    # "pkg[, pkg...]: path" (a folder has several owners)
                    owners[name] = {pkg.strip().split(":")[0] for line in result.stdout.splitlines()
                                    if ": " in line for pkg in line.split(": ")[0].split(",")}
                    break
        closure = set(subprocess.run(
            ["apt-cache", "depends", "--recurse", "--installed", "--no-recommends",
             "--no-suggests", "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances",
             *serve], capture_output=True, text=True, check=True).stdout.split("\n"))
        closure = {line.split(":")[0] for line in closure if line and not line.startswith((" ", "<"))}
        minimal = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Priority} ${Essential}\n"],
                                 capture_output=True, text=True, check=True).stdout
        closure |= {line.split()[0].split(":")[0] for line in minimal.splitlines()
                    if " required " in f"{line} " or line.endswith(" yes")}
        self.assertTrue(owners)
        for name, pkgs in owners.items():
            with self.subTest(entry=name, packages=sorted(pkgs)):
                self.assertTrue(pkgs & closure,
                                f"{name}={found[name]} comes from {sorted(pkgs)}, which the serve "
                                "profile does not bring")


class Installing(unittest.TestCase):
    def test_only_what_is_missing(self):
        serve = listed("serve")
        cases = [
            ("nothing there", [], 0, serve),
            ("half there", serve[::2], 0, serve[1::2]),
            ("as a user, through sudo", serve[1:], 1000, serve[:1]),
        ]
        for name, installed, uid, missing in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                box = Sandbox(tmp, installed=installed, uid=uid)
                result = box.run("serve")
                sudo = ["sudo apt-get"] if uid else []
                update = "apt-get update -qq"
                install = ("apt-get install -y -qq --no-install-recommends " + " ".join(missing))
                self.assertEqual(box.calls(), sudo + [update] + sudo + [install])
                self.assertEqual(result.stderr.splitlines()[0],
                                 "install-deps: installing for serve: " + " ".join(missing))

    def test_nothing_when_all_there(self):
        everything = listed("serve") + listed("test")
        with tempfile.TemporaryDirectory() as tmp:
            box = Sandbox(tmp, installed=everything, node_modules=True)
            result = box.run("serve", "test")
            self.assertEqual(box.calls(), [])
            self.assertIn("nothing to install for serve+test", result.stderr)

    def test_node_and_its_packages_only_for_the_tests(self):
        serve, test = listed("serve"), listed("test")
        with tempfile.TemporaryDirectory() as tmp:
            box = Sandbox(tmp, installed=serve, node=False)
            box.run("serve")
            self.assertEqual(box.calls(), [])
        with tempfile.TemporaryDirectory() as tmp:
            box = Sandbox(tmp, installed=serve + test, node=False)
            box.run("serve", "test")
            self.assertEqual(box.calls(), [
                "apt-get update -qq",
                "apt-get install -y -qq --no-install-recommends nodejs npm",
                "npm install --no-audit --no-fund --silent (in e2e)"])

    def test_i386_architecture_only_for_the_windows_profile(self):
        windows = listed("windows")
        cases = [
            ("serve", [], "", False),
            ("windows", [], "", True),
            ("windows", [], "i386\n", False),  # already there
            ("windows", ["wine32:i386"], "", False),  # nothing 32-bit to install
        ]
        for profile, installed, foreign, adds in cases:
            with self.subTest(profile=profile, installed=installed, foreign=foreign), \
                    tempfile.TemporaryDirectory() as tmp:
                box = Sandbox(tmp, installed=installed, foreign=foreign)
                box.run(profile)
                calls = box.calls()
                self.assertEqual("dpkg --add-architecture i386" in calls, adds, calls)
                if adds:
                    self.assertEqual(calls[0], "dpkg --add-architecture i386")
                if profile == "windows":
                    self.assertTrue(calls[-1].endswith(" ".join(
                        p for p in windows if p not in installed)))


class MakeServe(unittest.TestCase):
    def test_first_line_names_what_it_installs(self):
        serve = listed("serve")
        with tempfile.TemporaryDirectory() as tmp:
            box = Sandbox(tmp, installed=serve[:2])
            result = subprocess.run(["make", "-s", "serve"], cwd=box.root, env=box.env,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                    timeout=30)
            lines = result.stdout.splitlines()
            self.assertEqual(lines[0], "install-deps: installing for serve: " + " ".join(serve[2:]))
            # Then it configures the Release tree without the tests (the stand-in cmake stops it).
            cmake = [c for c in box.calls() if c.startswith("cmake ")]
            self.assertTrue(cmake and "-DCORVANE_BUILD_TESTS=OFF" in cmake[0], box.calls())


if __name__ == "__main__":
    unittest.main()
