"""Random multipart/form-data bodies for the differential test.

Body number i of seed s comes from its own random generator, so any one body can be made again
alone (`make_body(s, i)`). Most bodies are valid RFC 7578 bodies; the rest break the ending on
purpose in the ways a sender does (an epilogue, padding after the closing line, no final CR LF,
a closing delimiter before further parts, a body cut short), so that the test sees what the
component does with each of them.

What a generated body never holds, because the component and Go's reader differ there on
purpose (the test would only see the known difference): a boundary line followed by spaces,
tabs, a lone CR or LF, or "--" anywhere but where it really delimits; backslashes in quoted
values other than before a letter or digit; filename* and other starred parameters. Every
part that is not empty (nothing at all between its delimiters) has at least one header line.
"""

import random
from dataclasses import dataclass

# RFC 2046 bchars; a space may not be the last one.
BCHARS = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'()+_,-./:=?"
TOKEN = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!#$%&'+-.^_`|~"
ALNUM = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
# Printable ASCII that may stand in a quoted value as it is (no quote, no backslash).
QUOTABLE = "".join(chr(c) for c in range(0x20, 0x7F) if chr(c) not in '"\\')

# How a body ends. "valid" ends with its closing delimiter and nothing after it; the others
# break that on purpose.
ENDINGS = [
    ("valid", 70),
    ("epilogue", 6),       # text (or a whole part) after the closing delimiter
    ("padding", 6),        # spaces or tabs before the closing line's CR LF, or CR LF after it
    ("no-final-crlf", 4),  # the closing line without its CR LF
    ("early-close", 8),    # a closing delimiter, then more parts and the real one
    ("cut", 6),            # the body cut off anywhere
]


@dataclass
class Body:
    data: bytes
    boundary: str
    ending: str


def _weighted(rng, choices):
    total = sum(weight for _, weight in choices)
    pick = rng.uniform(0, total)
    for value, weight in choices:
        pick -= weight
        if pick <= 0:
            return value
    return choices[-1][0]


def _boundary(rng):
    length = _weighted(rng, [(1, 3), (rng.randint(2, 16), 20), (rng.randint(17, 40), 40),
                             (rng.randint(41, 68), 15), (69, 6), (70, 10)])
    chars = BCHARS + " "
    boundary = "".join(rng.choice(chars) for _ in range(length - 1))
    return boundary + rng.choice(BCHARS)


def _ows(rng):
    return _weighted(rng, [("", 50), (" ", 25), ("\t", 10), (" \t", 5), ("\t ", 5), ("  ", 5)])


def _safe_after_boundary(rng):
    """A character that, after a boundary line, makes it data for every reader."""
    return rng.choice(ALNUM + "!#$%&*+.:;<=>?@^_`{|}~/,")


def _value_bytes(rng, boundary, binary):
    """A field value or file content: text with line ends, dashes, near-boundary lines and
    (for binary) arbitrary bytes."""
    b = boundary.encode("latin-1")
    pieces = []
    count = _weighted(rng, [(0, 8), (1, 30), (rng.randint(2, 8), 50), (rng.randint(9, 40), 12)])
    for _ in range(count):
        kind = _weighted(rng, [("word", 30), ("crlf", 12), ("cr", 4), ("lf", 4), ("dashes", 6),
                               ("prefix", 10), ("boundary+", 6), ("at-start", 3), ("space", 6),
                               ("binary", 12 if binary else 2), ("utf8", 4), ("long", 3)])
        if kind == "word":
            pieces.append("".join(rng.choice(ALNUM) for _ in range(rng.randint(1, 12))).encode())
        elif kind == "crlf":
            pieces.append(b"\r\n")
        elif kind == "cr":
            pieces.append(b"\r")
        elif kind == "lf":
            pieces.append(b"\n")
        elif kind == "dashes":
            pieces.append(rng.choice([b"--", b"\r\n--", b"-", b"---", b"\r\n-", b"--\r\n"]))
        elif kind == "prefix":
            # The start of a delimiter that turns into data before the boundary is complete.
            k = rng.randint(0, len(b) - 1)
            other = [c for c in ALNUM.encode() if c != b[k]]
            pieces.append(b"\r\n--" + b[:k] + bytes([rng.choice(other)]))
        elif kind == "boundary+":
            # The whole boundary line, then a character that makes it data.
            pieces.append(b"\r\n--" + b + _safe_after_boundary(rng).encode())
        elif kind == "at-start":
            pieces.append(b"--" + b + _safe_after_boundary(rng).encode())
        elif kind == "space":
            pieces.append(rng.choice([b" ", b"\t", b"  ", b" \t "]))
        elif kind == "binary":
            pieces.append(rng.randbytes(rng.randint(1, 64)))
        elif kind == "utf8":
            pieces.append(rng.choice(["é", "ß", "日本", "ü", "€"]).encode("utf-8"))
        elif binary:
            pieces.append(rng.randbytes(rng.randint(200, 6000)))
        else:
            text = "".join(rng.choice(ALNUM + " ") for _ in range(rng.randint(200, 3000)))
            pieces.append(text.encode())
    return b"".join(pieces)


def _param_value(rng, allow_empty):
    """A parameter value as written: a token, or a quoted string with spaces, ; and = inside."""
    if rng.random() < 0.3:
        return "".join(rng.choice(TOKEN) for _ in range(rng.randint(1, 12))).encode()
    chars = []
    for _ in range(rng.randint(0 if allow_empty else 1, 16)):
        kind = _weighted(rng, [("plain", 70), ("special", 15), ("backslash", 3), ("high", 4),
                               ("tab", 3)])
        if kind == "plain":
            chars.append(rng.choice(ALNUM + " ._-").encode())
        elif kind == "special":
            chars.append(rng.choice(QUOTABLE).encode())
        elif kind == "backslash":
            chars.append(b"\\" + rng.choice(ALNUM).encode())  # as a Windows path: C:\dir\a.txt
        elif kind == "high":
            chars.append(bytes([rng.randint(0x80, 0xFF)]))
        else:
            chars.append(b"\t")
    return b'"' + b"".join(chars) + b'"'


def _case(rng, name):
    return _weighted(rng, [(name, 70), (name.lower(), 12), (name.upper(), 8),
                           (name.capitalize(), 10)])


def _disposition(rng, name, filename):
    params = []
    if name is not None:
        params.append((_case(rng, "name").encode(), name))
    if filename is not None:
        params.append((_case(rng, "filename").encode(), filename))
    if rng.random() < 0.2:
        extra = rng.choice(["size", "x-note", "creation-date", "charset"])
        params.append((extra.encode(), _param_value(rng, False)))
    rng.shuffle(params)
    value = _case(rng, "form-data").encode()
    for pname, pvalue in params:
        # A space after ";" as browsers send it, or any mix of SP and HTAB around ; and =.
        if rng.random() < 0.5:
            value += b"; " + pname + b"=" + pvalue
        else:
            value += (_ows(rng) + ";" + _ows(rng)).encode() + pname
            value += (_ows(rng) + "=" + _ows(rng)).encode() + pvalue
    if rng.random() < 0.03:
        value += b";"  # a trailing semicolon
    return value


def _header(rng, name, value):
    return (_case(rng, name) + ":" + _ows(rng)).encode() + value + _ows(rng).encode() + b"\r\n"


def _part(rng, boundary, index):
    """One part's text between its delimiters."""
    kind = _weighted(rng, [("field", 50), ("file", 38), ("empty", 5), ("no-disposition", 3),
                           ("nameless", 4)])
    if kind == "empty":
        return b""
    headers = []
    name = None if kind == "nameless" else _param_value(rng, True)
    filename = None
    if kind == "file":
        filename = _param_value(rng, True) if rng.random() < 0.9 else b'""'
    if kind != "no-disposition":
        headers.append(_header(rng, "Content-Disposition", _disposition(rng, name, filename)))
    if kind == "file" and rng.random() < 0.85 or rng.random() < 0.08:
        mime = rng.choice([b"text/plain", b"application/octet-stream", b"image/png",
                           b"text/plain; charset=utf-8", b"application/x-thing ;\tq=1", b""])
        headers.append(_header(rng, "Content-Type", mime))
    for _ in range(rng.randint(0, 2) if rng.random() < 0.3 or kind == "no-disposition" else 0):
        extra = rng.choice(["X-Note", "Content-Transfer-Encoding", "Content-ID", "X-Upload-Index"])
        headers.append(_header(rng, extra, rng.choice([b"binary", b"8bit", b"quoted-printable",
                                                        b"a: b; c=\"d\"", str(index).encode(),
                                                        b"--" + boundary.encode("latin-1")])))
    if not headers:
        headers.append(_header(rng, "X-Note", b"no disposition"))
    rng.shuffle(headers)
    return b"".join(headers) + b"\r\n" + _value_bytes(rng, boundary, kind == "file")


def _assemble(boundary, parts):
    line = b"--" + boundary.encode("latin-1")
    if not parts:
        return line + b"--\r\n"
    return line + b"\r\n" + (b"\r\n" + line + b"\r\n").join(parts) + b"\r\n" + line + b"--\r\n"


def _clean(boundary, parts):
    """Whether every boundary line inside the parts is data for every reader."""
    prefix = b"\r\n--" + boundary.encode("latin-1")
    for text in parts:
        # The CR LF that ends a part's header block may join a boundary line at the start of
        # the content, and the part's end meets the next delimiter.
        at = text.find(prefix)
        while at != -1:
            after = text[at + len(prefix):at + len(prefix) + 1]
            if not after or after in b" \t\r\n-":
                return False
            at = text.find(prefix, at + 1)
        if text.startswith(prefix[2:]):
            return False  # a part that begins with a boundary line
    return True


def make_body(seed, index):
    rng = random.Random(f"corvane-differential:{seed}:{index}")
    ending = _weighted(rng, ENDINGS)
    for _ in range(100):
        boundary = _boundary(rng)
        count = _weighted(rng, [(0, 4), (1, 25), (rng.randint(2, 4), 50), (rng.randint(5, 12), 21)])
        parts = [_part(rng, boundary, i) for i in range(count)]
        if _clean(boundary, parts):
            break
    else:
        raise RuntimeError(f"no clean body for seed {seed}, body {index}")
    line = b"--" + boundary.encode("latin-1")
    data = _assemble(boundary, parts)
    if ending == "epilogue":
        late_part = b"Content-Disposition: form-data; name=\"late\"\r\n\r\nx"
        data += rng.choice([b"epilogue", b"\r\n", b"\r\n" + line + b"--\r\n", line + b"--\r\n",
                            b"\r\n" + line + b"\r\n" + late_part + b"\r\n" + line + b"--\r\n"])
    elif ending == "padding":
        if rng.random() < 0.6:
            data = data[:-2] + rng.choice([b" ", b"\t", b" \t", b"   "]) + b"\r\n"
        else:
            data += rng.choice([b"\r\n", b"\r\n\r\n", b" ", b"\t\r\n"])
    elif ending == "no-final-crlf":
        data = data[:-2]
    elif ending == "early-close" and parts:
        at = rng.randint(1, len(parts))
        more = [_part(rng, boundary, len(parts) + i) for i in range(rng.randint(0, 3))]
        if not _clean(boundary, more):
            more = []
        head = _assemble(boundary, parts[:at])
        tail = b"".join(b"\r\n" + line + b"\r\n" + p for p in parts[at:] + more)
        data = head + tail + b"\r\n" + line + b"--\r\n"
    elif ending == "cut" and len(data) > 1:
        # Now and then right after the boundary line, where nothing of the form has come yet.
        cut = len(line) + 2 if rng.random() < 0.15 else rng.randint(1, len(data))
        cut = min(cut, len(data) - 1)
        if cut == len(line) + 2 and line.endswith(b"--"):
            # Cut right after the boundary line of a boundary that ends in "--", the body
            # would look like the closing line of a shorter boundary: an empty form.
            cut -= 1
        data = data[:cut]
    else:
        ending = "valid"
    return Body(data, boundary, ending)
