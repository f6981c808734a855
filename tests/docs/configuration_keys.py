#!/usr/bin/env python3
"""Checks docs/ against the keys that the product's sources name.

A key is a text literal of one of the configuration's families. Its default is the literal that a read gives
as its fallback (ConfigGetInt("key", 5), also through a named constant of the file or of a header it includes)
or that stands beside the key in a settings table ({"key", "5", ...}). Every key must have a row in docs; where
the code has a default the row's Default must be it (or name each, where two readers differ; where a key has rows
in several places, one per reader, each row gives one of them and together they give all), and docs name no key
that the code does not. Keys that the code builds from parts at run time match a row's pattern,
in which shelfS, cardC, portP and NN stand for numbers (a port may have a letter before it).
"""
import re
import sys
from pathlib import Path

ROOT = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
PRODUCT = ["server", "qif", "mediares", "filegen", "webmgr", "webfront", "lib", "proto", "tools"]
FAMILIES = {
    "app_db", "application", "debug", "dect", "feature_codes", "Handset_sharing", "installation", "language",
    "log", "msf", "MSF", "network", "phonebook", "redundancy", "rfp", "RS232",
    "rs232", "rtp", "security", "sip", "snmp", "system", "system_event", "TAP", "tx_power", "wn04",
}
KEY = r"[A-Za-z][A-Za-z0-9_-]*(?:\.[A-Za-z0-9_%-]+)*"
LITERAL = r'"(?:[^"\\]|\\.)*"|-?(?:0x[0-9a-fA-F]+|\d+\.\d+|\d+)|true|false'
# A reader that replaces the fallback of its read by a named constant of its file when the key is unset.
FIXED_AFTER_READ = {("dect.radio.HoMask", "server/rfp/ip/settings.cpp"): "kDefaultHandoverMask"}
PLACEHOLDERS = [("shelfS", r"shelf\d+"), ("cardC", r"card\d+"), ("portP", r"port[A-Z]?\d+"), ("NN", r"\d\d")]


def is_key(text):
    family = text.split(".")[0]
    return family in FAMILIES and ("." in text or text == "language") and "*" not in text


def value_of(literal):
    if literal.startswith('"'):
        return bytes(literal[1:-1], "utf-8").decode("unicode_escape")
    if literal in ("true", "false"):
        return literal
    if "." in literal:
        return str(float(literal))
    if re.fullmatch(r"-?0\d+", literal):  # octal, as the configuration reads it
        return str(int(literal, 8))
    return str(int(literal, 0))


def constants_of(path):
    """The named literals that a source sees: its own, then those of the project's headers that it includes,
    nearest first (a key's name or default is often a constant of a header, or an enumerator)."""
    constants = {}
    seen, queue = set(), [path]
    while queue:
        current = queue.pop(0)
        if current in seen or not current.is_file():
            continue
        seen.add(current)
        source = current.read_text(errors="replace")
        for name, value in re.findall(r"\b(k\w+)(?:\[\])?\s*=\s*(" + LITERAL + r")\s*[;,}]", source):
            constants.setdefault(name, value)
        queue += [ROOT / header for header in re.findall(r'#include "([^"]+)"', source)]
    return constants


def code_keys():
    """{key: {default or None: [files]}}"""
    keys = {}
    literal_key = re.compile(r'"(' + KEY + r')"')
    for folder in PRODUCT:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h", ".c"):
                continue
            source = path.read_text(errors="replace")
            name = str(path.relative_to(ROOT))
            constants = constants_of(path)
            found = {}
            for match in literal_key.finditer(source):
                if is_key(match.group(1)):
                    found.setdefault(match.group(1), set())
            argument = "(" + LITERAL + r"|(?:\w+::)*k\w+)"
            # ConfigGetInt(key, 5), and the server's own wrappers such as ReadText(key, "public").
            reads = r"\b(?!ConfigSet|ConfigSubscribe)\w+\(\s*" + argument + r"\s*,\s*" + argument + r"\s*[,)]"
            # {"key", "5", ...} and {"key", &Record::field, 5}
            rows = r'\{\s*("' + KEY + r'")\s*,\s*(?:&[\w:]+\s*,\s*)?' + argument + r"\s*[,}]"
            for key, fallback in re.findall(reads, source) + re.findall(rows, source):
                key = constants.get(key.rsplit("::", 1)[-1], key)
                fallback = constants.get(fallback.rsplit("::", 1)[-1], fallback)
                if not key.startswith('"') or not re.fullmatch(LITERAL, fallback):
                    continue
                key, fallback = value_of(key), value_of(fallback)
                if is_key(key) and not is_key(fallback):  # not a list of keys
                    found.setdefault(key, set()).add(fallback)
            for (key, file), constant in FIXED_AFTER_READ.items():
                if file == name and key in found:
                    found[key] = {value_of(constants[constant])}
            for key, defaults in found.items():
                for default in defaults or {None}:
                    keys.setdefault(key, {}).setdefault(default, []).append(name)
    return keys


def expand(cell):
    """The keys that a row's first cell names: `a.b.c`, `d` to `f`, `.g` are siblings of the last full key."""
    names = []
    tokens = re.findall(r"`([^`]+)`|\bto\b", cell)
    text = re.findall(r"`[^`]+`|\bto\b", cell)
    last = None
    for i, token in enumerate(tokens):
        if text[i] == "to":
            continue
        if is_key(token) or "%" in token:
            last = token
            if token.endswith("."):  # `dect.radio.` + `BmcDebug`, ...
                continue
        elif last and re.fullmatch(r"\.?[A-Za-z0-9_-]+", token):
            token = last.rsplit(".", 1)[0] + "." + token.lstrip(".")
        else:
            continue
        if i >= 2 and text[i - 1] == "to" and names:
            first = re.fullmatch(r"(.*?)(\d+)", names[-1])
            end = re.fullmatch(r"(.*?)(\d+)", token)
            if first and end and first.group(1) == end.group(1):
                names += [first.group(1) + str(n) for n in range(int(first.group(2)) + 1, int(end.group(2)) + 1)]
                continue
        names.append(token)
    return names


def defaults_for(keys, cell):
    cell = cell.replace("`", "").strip()
    if cell.lower() == "empty":
        cell = ""
    for separator in (";", ","):
        parts = [part.strip() for part in cell.split(separator)]
        if len(keys) > 1 and len(parts) == len(keys):
            return ["" if part.lower() == "empty" else part for part in parts]
    span = re.fullmatch(r"(\d+) to (\d+)", cell)
    if span and int(span.group(2)) - int(span.group(1)) + 1 == len(keys):
        return [str(n) for n in range(int(span.group(1)), int(span.group(2)) + 1)]
    return [cell] * len(keys)


def documented():
    """{key pattern: [default or None of each row that names it]}"""
    rows = {}
    for path in sorted((ROOT / "docs").rglob("*.md")):
        columns = None
        for line in path.read_text().splitlines():
            if not line.startswith("|"):
                columns = None
                continue
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            if columns is None:
                columns = [cell.lower() for cell in cells]
                continue
            if set(line) <= set("|-: ") or "key" not in columns:
                continue
            keys = expand(cells[columns.index("key")])
            default = cells[columns.index("default")] if "default" in columns else None
            values = defaults_for(keys, default) if default is not None else [None] * len(keys)
            for key, value in zip(keys, values):
                rows.setdefault(key, []).append(value)
    return rows


def pattern(key):
    text = re.escape(key)
    for placeholder, meaning in PLACEHOLDERS:
        text = text.replace(placeholder, meaning)
    return re.compile(text)


def names_default(cell, default):
    word = re.escape(default) if default else "empty"
    return re.search(rf"(^|[\s(]){word}($|[\s);,])", cell) is not None


def find_row(key, patterns):
    """The row whose pattern covers a key that the code makes with a format: %d is a number, and a last %s any
    name of the row's family."""
    sample = re.sub(r"%\d*[du]", "1", key)
    sample = re.sub(r"%s(?=\.)", "A1", sample)
    if sample.endswith(".%s"):
        prefix = sample[: -len(".%s")]
        return next((doc for regex, doc in patterns if regex.pattern.startswith(pattern(prefix).pattern + r"\.")
                     or re.fullmatch(regex.pattern.rsplit(r"\.", 1)[0], prefix)), None)
    return next((doc for regex, doc in patterns if regex.fullmatch(sample)), None)


def default_faults(key, known, given):
    if known and given is None:
        return [f"{key}: docs give no default; the code's is {next(iter(known))!r}"]
    if len(known) > 1 and not all(names_default(given, default) for default in known):
        return [f"{key}: the code has defaults {sorted(known)}; docs must give each, and give {given!r}"]
    if len(known) == 1 and given not in known:
        return [f"{key}: docs give the default {given!r}; the code's is {next(iter(known))!r}"]
    return []


def main():
    keys = code_keys()
    rows = documented()
    patterns = [(pattern(key), key) for key in rows]
    faults = []
    for key, defaults in sorted(keys.items()):
        files = sorted({name for names in defaults.values() for name in names})
        row = key if key in rows else find_row(key, patterns)
        if row is None:
            faults.append(f"{key}: not in docs/ (named in {', '.join(files)})")
            continue
        known = {default for default in defaults if default is not None}
        if len(rows[row]) == 1:
            faults += default_faults(key, known, rows[row][0])
            continue
        # Rows in several places speak of different readers: together they give each of the code's defaults.
        # Each row must still give one of them, so that one wrong row is not hidden by a right one, unless a
        # reader's default is out of sight (held in a record's initialiser or set after the read).
        gives = [[d for d in known if given == d or names_default(given or "", d)] for given in rows[row]]
        missing = [d for d in known if not any(d in each for each in gives)]
        if missing or (known and not all(gives) and None not in defaults):
            faults.append(f"{key}: its rows in docs give {rows[row]}; the code's defaults are {sorted(known)}")
    made = [re.compile(re.escape(key).replace("%d", r"\d+").replace("%s", r"\w+")) for key in keys if "%" in key]
    for row in sorted(rows):
        sample = row
        for placeholder, number in (("shelfS", "shelf1"), ("cardC", "card0"), ("portP", "port1"), ("NN", "01")):
            sample = sample.replace(placeholder, number)
        if sample not in keys and not any(regex.fullmatch(sample) for regex in made):
            faults.append(f"{row}: in docs/, but the product names no such key")
    # A reader's idiom that the patterns above no longer see must not pass as a family without keys.
    for family in sorted(FAMILIES - {key.split(".")[0] for key in keys}):
        faults.append(f"{family}: no key of this family found in the product")
    if not any(default is not None for defaults in keys.values() for default in defaults):
        faults.append("no default found in the product")
    for fault in faults:
        print(fault)
    print(f"{len(keys)} keys in the code, {len(rows)} in docs/, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
