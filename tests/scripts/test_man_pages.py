"""The man pages (packaging/man/*.1.scd) against the programs they describe.

An option that --help lists and the page lacks, or a page's option the program no longer has,
fails here, so the pages cannot drift from the programs. The built pages must render without
a warning from man and carry the package's version.
"""

import gzip
import os
import re
import shutil
import subprocess
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
MAN = ROOT / "packaging" / "man"
COMMON_SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES", "SEE ALSO"]
# What each page holds besides the common sections, and what names its settings.
PAGES = {
    "corvane-serve": {"env": "CORVANE_SERVE", "args": ["--help"], "names": r"--[a-z][a-z0-9-]*",
                      "sections": ["OPTIONS", "ENDPOINTS", "SIGNALS", "ENVIRONMENT", "FILES"],
                      "groups": ["Listening", "Limits", "Timeouts", "Storage", "Logging"]},
    "corvane-cgi": {"env": "CORVANE_CGI", "args": ["--help"], "names": r"CORVANE_[A-Z_]+",
                    "sections": ["ENVIRONMENT", "FILES"],
                    "groups": ["Limits", "Timeouts", "Storage"]},
    "corvane-inspect": {"env": "CORVANE_INSPECT", "args": ["--help"],
                        "names": r"--[a-z][a-z0-9-]*", "sections": ["OPTIONS"], "groups": []},
    "corvane-idl": {"env": "CORVANE_IDL", "args": ["--help"], "names": r"--[a-z][a-z0-9-]*",
                    "sections": ["OPTIONS"], "groups": []},
}


def source(tool):
    # scdoc's escapes (CORVANE\_MAX\_BODY) read as the plain text.
    return (MAN / f"{tool}.1.scd").read_text().replace("\\_", "_")


def help_text(tool):
    page = PAGES[tool]
    # Outside a web server (corvane-cgi reads its arguments only there).
    env = {k: v for k, v in os.environ.items() if k != "REQUEST_METHOD"}
    result = subprocess.run([os.environ[page["env"]], *page["args"]], capture_output=True,
                            text=True, timeout=20, env=env)
    return result.stdout + result.stderr


def names(pattern, text):
    return set(re.findall(rf"(?<![\w-]){pattern}", text))


def item_names(pattern, text):
    """The settings a page describes: its bold item lines (*--max-body* _BYTES_, ...)."""
    items = set()
    for line in text.splitlines():
        if line.startswith("*"):
            items |= set(re.findall(rf"\*({pattern})\*", line))
            items |= set(re.findall(rf"\*({pattern})\[", line))
    return items


class ManPages(unittest.TestCase):
    def test_every_setting_the_program_has_and_no_other(self):
        for tool, page in PAGES.items():
            with self.subTest(tool=tool):
                text = source(tool)
                listed = names(page["names"], help_text(tool))
                self.assertTrue(listed, f"{tool} --help lists nothing")
                missing = sorted(n for n in listed if not re.search(rf"\*{re.escape(n)}[*\[]", text))
                self.assertEqual(missing, [], f"packaging/man/{tool}.1.scd lacks these of --help")
                stale = sorted(item_names(page["names"], text) - listed)
                self.assertEqual(stale, [], f"packaging/man/{tool}.1.scd describes what {tool} "
                                 "does not have")

    def test_sections(self):
        for tool, page in PAGES.items():
            with self.subTest(tool=tool):
                text = source(tool)
                sections = re.findall(r"^# (.+)$", text, re.M)
                for wanted in COMMON_SECTIONS + page["sections"]:
                    self.assertIn(wanted, sections)
                groups = re.findall(r"^## (.+)$", text, re.M)
                for wanted in page["groups"]:
                    self.assertIn(wanted, groups)

    @unittest.skipUnless(shutil.which("man"), "man is not installed")
    def test_built_pages_render_cleanly_with_the_version(self):
        built = Path(os.environ["CORVANE_MAN_DIR"])
        if not (built / "corvane-serve.1.gz").exists():
            self.skipTest("the man pages are not built here (no scdoc)")
        for tool in PAGES:
            with self.subTest(tool=tool):
                page = built / f"{tool}.1.gz"
                result = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8",
                                         "-Z", str(page)], capture_output=True, text=True,
                                        timeout=20)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr, "")
                roff = gzip.decompress(page.read_bytes()).decode()
                self.assertIn(f"Corvane {os.environ['CORVANE_VERSION']}", roff)


if __name__ == "__main__":
    unittest.main()
